#include "cli/run.h"

#include <algorithm>
#include <string>

#include "catalogue/catalogue.h"
#include "cli/book_download.h"
#include "cli/chapter_list.h"
#include "cli/chapter_plan.h"
#include "cli/cookie_jar.h"
#include "cli/display.h"
#include "cli/folder_problem.h"
#include "cli/listing.h"
#include "cli/options.h"
#include "cli/playlist.h"
#include "cli/service_requests.h"
#include "download/paths.h"
#include "download/safe_name.h"
#include "ui/settings.h"
#include "ui/shared_state.h"
#include "ui/version.h"

namespace zelbrin::cli {
namespace {

// The shared service prefix, pointed at the chosen service for one run.
class ServiceBaseScope {
public:
    explicit ServiceBaseScope(const Text& base) : saved_(serviceBase) { serviceBase = base; }
    ~ServiceBaseScope() { serviceBase = saved_; }
    ServiceBaseScope(const ServiceBaseScope&) = delete;
    ServiceBaseScope& operator=(const ServiceBaseScope&) = delete;

private:
    Text saved_;
};

// One end of the requested range, clamped to 1..count with a warning when it was outside.
int clampedEnd(const char* option, int asked, int count, Output& err, bool quiet) {
    const int clamped = std::clamp(asked, 1, count);
    if (clamped != asked && !quiet) {
        err.write(Text("warning: ") + option + " " + std::to_string(asked) +
                  " is outside the book's chapters 1.." + std::to_string(count) + "; using " +
                  std::to_string(clamped) + "\n");
    }
    return clamped;
}

// A chapter whose name the list did not give readably (a hostile page's name reads as the empty
// text) is kept, listed without a name and saved under safeName's stand-in; the person is told
// which chapters those are.
void warnOfUnnamedChapters(const std::vector<ChapterEntry>& chapters, Output& err) {
    Text numbers;
    int count = 0;
    for (std::size_t k = 0; k < chapters.size(); ++k) {
        if (!chapters[k].name.empty()) continue;
        numbers += (count++ == 0 ? "" : ", ") + std::to_string(k + 1);
    }
    if (count == 0) return;
    err.write(Text("warning: no readable name in the service's list for ") +
              (count == 1 ? "chapter " : "chapters ") + numbers +
              ": listed without a name, saved as " + safeName("") + "\n");
}

class CliRun {
public:
    CliRun(const CliOptions& options, CookieJar cookies, Output& out, Output& err,
           const std::atomic<bool>& stopRequested)
        : options_(options),
          cookies_(std::move(cookies)),
          out_(out),
          err_(err),
          stopRequested_(stopRequested) {}

    int run() {
        const ServiceBaseScope scope(options_.serviceBase);
        const BookPage page = fetchBookPage(options_.bookId, cookies_);
        if (stopRequested_) return kExitStopped;
        // A 4xx is an answer: the page then tells whether there is a book.
        if (const Text reason = unansweredReason(page.status, page.failure); !reason.empty()) {
            err_.write("zelbrin-cli: the service could not be reached at " + page.address + ": " +
                       reason + "\n");
            return kExitUnreachable;
        }
        Book book;
        book.info = page.info;
        // An error status is the service saying there is no such page: no list to ask for.
        const bool answeredNotFound = page.status >= 400;
        if (!answeredNotFound) {
            book.chapters = fetchChapterPages(options_.bookId,
                                              chapterPageCount(book.info.chapterTotal), cookies_);
        }
        if (stopRequested_) return kExitStopped;
        if (answeredNotFound || (book.chapters.empty() && book.info.chapterTotal == 0)) {
            err_.write("zelbrin-cli: book " + std::to_string(options_.bookId) +
                       " was not found at " + page.address +
                       " (the service answered with no book there); check the book's id, or "
                       "--service-base if the book is on another service\n");
            return kExitBookNotFound;
        }
        if (static_cast<int>(book.chapters.size()) != book.info.chapterTotal && !options_.quiet) {
            err_.write("warning: the book declares " + std::to_string(book.info.chapterTotal) +
                       " chapters but the service listed " + std::to_string(book.chapters.size()) +
                       "\n");
        }
        if (!options_.quiet) warnOfUnnamedChapters(book.chapters, err_);
        const int count = static_cast<int>(book.chapters.size());
        if (count > 0 && rangeMissesBook(count)) return kExitUsage;
        const int from = count == 0 ? 1
                                    : clampedEnd("--from", options_.from.value_or(1), count, err_,
                                                 options_.quiet);
        const int to = count == 0 ? 0
                                  : clampedEnd("--to", options_.to.value_or(count), count, err_,
                                               options_.quiet);
        if (options_.list) {
            if (options_.json) {
                printListJson(book, from, to, out_);
            } else {
                printList(book, from, to, out_);
            }
            return kExitComplete;
        }
        return download(book, from, to);
    }

private:
    // A range with no chapter of the book in it is a mistake, not a request for the nearest one.
    bool rangeMissesBook(int count) {
        const int from = options_.from.value_or(1);
        const int to = options_.to.value_or(count);
        if (to >= 1 && from <= count) return false;
        err_.write("zelbrin-cli: --from " + std::to_string(from) + " --to " + std::to_string(to) +
                   " has no chapter of the book: its chapters are 1.." + std::to_string(count) +
                   "\n");
        return true;
    }

    int download(const Book& book, int from, int to) {
        const int count = static_cast<int>(book.chapters.size());
        if (count == 0) {
            err_.write("the service listed no chapters of book " + std::to_string(options_.bookId) +
                       "\n");
            return kExitSomeFailed;
        }

        const Text folder = options_.outputFolder + "\\" + safeName(book.info.name);
        if (!folderExists(folder) && ensureFolder(folder) == 0) {
            if (const Text problem = folderProblem(folder); !problem.empty()) {
                err_.write("zelbrin-cli: cannot make the folder " + shownPath(folder) + ": " +
                           problem + "\n");
                return kExitSomeFailed;
            }
        }
        const auto plan = planChapters(book.chapters, folder + "\\", options_.number);
        const std::vector<ChapterJob> jobs(plan.begin() + (from - 1), plan.begin() + to);

        const auto display = makeDisplay(options_, out_, err_);
        display->bookFound(book, from, to, folder);
        DownloadSettings settings;
        settings.bookId = options_.bookId;
        settings.connections = options_.connections;
        settings.tries = options_.retries;
        settings.proxy = options_.proxy;
        settings.rateLimit = options_.rateLimit;
        settings.cookies = cookies_;
        if (options_.tags)
            settings.tags = BookTags{book.info.name, book.info.author, book.info.narrator, count};
        const DownloadRun result = downloadChapters(jobs, settings, *display, stopRequested_);
        // The whole book's files, so chapters of earlier runs outside the range count too.
        const bool playlistWritten =
            !options_.playlist ||
            writeBookPlaylist(book, folder, chapterFilesOnDisk(plan, result.keptAs), *display);
        display->summary(result.totals, folder, result.stopped,
                         result.interrupted ? &*result.interrupted : nullptr);
        if (result.stopped) return kExitStopped;
        if (result.totals.serviceGone) return kExitUnreachable;
        return result.totals.failures.empty() && playlistWritten ? kExitComplete : kExitSomeFailed;
    }

    bool writeBookPlaylist(const Book& book, const Text& folder,
                           const std::vector<ChapterJob>& plan, Display& display) {
        const Text path = playlistPath(folder, book.info.name);
        if (path.empty() || !writePlaylist(path, playlistText(plan))) {
            err_.write("cannot write the playlist in " + shownPath(folder) + "\n");
            return false;
        }
        display.playlistWritten(path);
        return true;
    }

    const CliOptions& options_;
    const CookieJar cookies_;
    Output& out_;
    Output& err_;
    const std::atomic<bool>& stopRequested_;
};

int usageError(const Text& error, Output& err) {
    err.write("zelbrin-cli: " + error + "\nTry 'zelbrin-cli --help'.\n");
    return kExitUsage;
}

}  // namespace

int runCli(const std::vector<Text>& arguments, Output& out, Output& err,
           const std::atomic<bool>& stopRequested) {
    const ParsedCommandLine parsed = parseCommandLine(arguments, settings::kServiceBase);
    switch (parsed.command) {
        case Command::help:
            out.write(usageText());
            return kExitComplete;
        case Command::version:
            out.write("zelbrin-cli " ZELBRIN_VERSION_TEXT "\n");
            return kExitComplete;
        case Command::usageError:
            return usageError(parsed.error, err);
        case Command::run:
            break;
    }
    CookieJar cookies;
    if (parsed.options.cookiesFile) {
        CookieFileResult loaded = loadCookieFile(*parsed.options.cookiesFile);
        if (!loaded.jar) return usageError(loaded.error, err);
        cookies = std::move(*loaded.jar);
    }
    return CliRun(parsed.options, std::move(cookies), out, err, stopRequested).run();
}

}  // namespace zelbrin::cli
