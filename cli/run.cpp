#include "cli/run.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

#include "catalogue/catalogue.h"
#include "cli/book_download.h"
#include "cli/chapter_list.h"
#include "cli/chapter_plan.h"
#include "cli/cookie_jar.h"
#include "cli/display.h"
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

// Why the book page did not come, when the service gave no usable answer; "" when it answered.
// A 4xx is an answer: the page then tells whether there is a book.
Text unreachableReason(int status) {
    if (status == 0) return "no answer (refused, host not found, timed out or a TLS failure)";
    if (status >= 500) return "it answered HTTP " + std::to_string(status);
    return {};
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
        if (page.certificateRefused) return refused(addressHost(page.address));
        if (const Text reason = unreachableReason(page.status); !reason.empty()) {
            const Text through = page.proxy.empty() ? Text() : " through the proxy " + page.proxy;
            err_.write("zelbrin-cli: the service could not be reached at " + page.address +
                       through + ": " + reason + "\n");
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
            err_.write("book " + std::to_string(options_.bookId) + " was not found at " +
                       page.address + " (the service answered with no book there)\n");
            return kExitBookNotFound;
        }
        if (static_cast<int>(book.chapters.size()) != book.info.chapterTotal && !options_.quiet) {
            err_.write("warning: the book declares " + std::to_string(book.info.chapterTotal) +
                       " chapters but the service listed " + std::to_string(book.chapters.size()) +
                       "\n");
        }
        if (!options_.quiet) warnOfUnnamedChapters(book.chapters, err_);
        if (options_.list) {
            (options_.json ? printListJson : printList)(book, out_);
            return kExitComplete;
        }
        return download(book);
    }

private:
    int download(const Book& book) {
        const int count = static_cast<int>(book.chapters.size());
        if (count == 0) {
            err_.write("the service listed no chapters of book " + std::to_string(options_.bookId) +
                       "\n");
            return kExitSomeFailed;
        }
        const int from =
            clampedEnd("--from", options_.from.value_or(1), count, err_, options_.quiet);
        const int to = clampedEnd("--to", options_.to.value_or(count), count, err_, options_.quiet);

        const Text folder = options_.outputFolder + "\\" + safeName(book.info.name);
        if (!folderExists(folder) && ensureFolder(folder) == 0) {
            err_.write("cannot make the folder " + shownPath(folder) + "\n");
            return kExitSomeFailed;
        }
        const auto plan = planChapters(book.chapters, folder + "\\", options_.number);
        const std::vector<ChapterJob> jobs(plan.begin() + (from - 1), plan.begin() + to);

        const auto display = makeDisplay(options_, out_, err_);
        display->bookFound(book, from, to, folder);
        DownloadSettings settings;
        settings.bookId = options_.bookId;
        settings.connections = options_.connections;
        settings.tries = options_.retries;
        settings.rateLimit = options_.rateLimit;
        settings.cookies = cookies_;
        if (options_.tags)
            settings.tags = BookTags{book.info.name, book.info.author, book.info.narrator, count};
        const DownloadRun result = downloadChapters(jobs, settings, *display, stopRequested_);
        // The whole book's files, so chapters of earlier runs outside the range count too.
        const bool playlistWritten =
            !options_.playlist || writeBookPlaylist(book, folder, plan, *display);
        display->summary(result.totals, folder, result.stopped,
                         result.interrupted ? &*result.interrupted : nullptr);
        if (result.stopped) return kExitStopped;
        if (!result.untrustedHost.empty()) return refused(result.untrustedHost);
        return result.totals.failures.empty() && playlistWritten ? kExitComplete : kExitSomeFailed;
    }

    // `host` showed a certificate that failed the check: nothing it answered is used.
    int refused(const Text& host) {
        err_.write("zelbrin-cli: refused " + host +
                   ": its certificate was not trusted (--ca-certificate FILE trusts a private "
                   "authority; see README)\n");
        return kExitUnreachable;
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

// The certificates and the proxy every request of the run goes with; `error` when the options
// or the environment name something unusable.
Reach reachFor(const CliOptions& options, Text& error) {
    Reach reach;
    reach.certificates.check = !options.noCheckCertificate;
    if (options.caCertificateFile) {
        std::ifstream in(nativePath(*options.caCertificateFile), std::ios::binary);
        std::ostringstream pem;
        pem << in.rdbuf();
        reach.certificates.extraAuthorities = pem.str();
        if (!in.is_open() || pemCertificateCount(reach.certificates.extraAuthorities) == 0)
            error = "--ca-certificate: no PEM certificate in " + *options.caCertificateFile;
    }
    if (options.proxy) {
        reach.proxies = ProxyPlan::named(*parseProxy(*options.proxy));
    } else if (!options.noProxy) {
        Text variable;
        reach.proxies = ProxyPlan::conventional(readProxyEnvironment(), variable);
        if (!variable.empty() && error.empty())
            error = "the environment's " + variable +
                    " is no proxy address (host:port or http://[user:password@]host:port); "
                    "--no-proxy ignores it";
    }
    return reach;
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
    Text reachError;
    Reach reach = reachFor(parsed.options, reachError);
    if (!reachError.empty()) return usageError(reachError, err);
    if (parsed.options.noCheckCertificate) {
        err.write(
            "warning: --no-check-certificate: any server certificate is accepted, so "
            "whoever answers gets the requests, your cookies included\n");
    }
    const ReachScope scope(std::move(reach));
    return CliRun(parsed.options, std::move(cookies), out, err, stopRequested).run();
}

}  // namespace zelbrin::cli
