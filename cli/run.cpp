/*
 * Runs zelbrin-cli once: runCli reads the command line, answers help, version and usage errors at
 * once, loads the cookie file, settles the certificates and proxy for the whole run, then hands
 * over to updateShelf, runBooks, or runBook when exactly one book was named and no batch file. A
 * BookRun looks a book up (book page, then chapter pages), checks the requested range, and either
 * lists the chapters or downloads them. Downloading plans every chapter of the book, reads the
 * folder's book record, shows chapters the record vouches for as complete, fetches only the rest,
 * then flushes the record, writes the playlist and reports a summary. The recorder is shared with
 * the downloader through the chapterSaved callback, so it must outlive downloadChapters.
 */
#include "cli/run.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "catalogue/catalogue.h"
#include "cli/book_download.h"
#include "cli/book_record.h"
#include "cli/book_run.h"
#include "cli/chapter_list.h"
#include "cli/chapter_plan.h"
#include "cli/cookie_jar.h"
#include "cli/display.h"
#include "cli/folder_problem.h"
#include "cli/listing.h"
#include "cli/options.h"
#include "cli/playlist.h"
#include "cli/recorded_display.h"
#include "cli/service_requests.h"
#include "cli/shelf_run.h"
#include "download/paths.h"
#include "download/safe_name.h"
#include "ui/settings.h"
#include "ui/shared_state.h"
#include "ui/version.h"

namespace zelbrin::cli {
namespace {

// One end of the requested range, clamped to 1..count with a warning when it was outside.
int clampedEnd(const char* option, int asked, int count, Output& err, bool quiet) {
    // std::clamp needs 1 <= count, so callers only reach here with at least one chapter; e.g. with
    // 12 chapters, 0 becomes 1 and 40 becomes 12, each with a warning.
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
        // Numbers are 1-based positions in the service's list, so empty names at k = 2 and k = 6
        // give "3, 7".
        numbers += (count++ == 0 ? "" : ", ") + std::to_string(k + 1);
    }
    if (count == 0) return;
    err.write(Text("warning: no readable name in the service's list for ") +
              (count == 1 ? "chapter " : "chapters ") + numbers +
              ": listed without a name, saved as " + safeName("") + "\n");
}

// A record that cannot be read is moved aside, never deleted or written over: the person may
// want to see what became of it. False when it cannot be moved (the run then keeps no record).
bool setRecordAside(const Text& folder, const Text& problem, Output& err) {
    const Text path = recordPath(folder);
    // Tries ".damaged", then ".damaged-2" up to ".damaged-100", skipping names that exist or
    // cannot be checked; a failed rename ends the tries at once and falls through to the "left as
    // it is" warning.
    for (int k = 1; k <= 100; ++k) {
        const Text aside = path + ".damaged" + (k == 1 ? Text() : "-" + std::to_string(k));
        std::error_code error;
        if (std::filesystem::exists(nativePath(aside), error) || error) continue;
        std::filesystem::rename(nativePath(path), nativePath(aside), error);
        if (error) break;
        err.write("warning: the book record " + shownPath(path) + " is damaged (" + problem +
                  "); it is ignored and kept as " + shownPath(aside) + "\n");
        return true;
    }
    err.write("warning: the book record " + shownPath(path) + " is damaged (" + problem +
              "); it is ignored and left as it is, and this run keeps no record\n");
    return false;
}

// The chapters whose files agree with the book record, complete without asking the service,
// and the others, fetched (or found complete) as without a record.
struct RecordSplit {
    std::vector<std::pair<ChapterJob, RecordedChapter>> recorded;
    std::vector<ChapterJob> toFetch;
};

// Both lists keep the order of `jobs`; whether a chapter is recorded depends on the tags flag as
// well as the file, so a run asking for tags can refetch a chapter an untagged run recorded.
RecordSplit splitByRecord(const std::vector<ChapterJob>& jobs, const BookRecorder& recorder,
                          bool tags) {
    RecordSplit split;
    for (const ChapterJob& job : jobs) {
        if (auto known = recorder.agreeing(job, tags))
            split.recorded.emplace_back(job, std::move(*known));
        else
            split.toFetch.push_back(job);
    }
    return split;
}

// One book's lookup and download; each instance is meant for a single run() call, since result_ is
// filled along the way.
class BookRun {
public:
    BookRun(const CliOptions& options, const BookRequest& request, const CookieJar& cookies,
            Output& out, Output& err, const std::atomic<bool>& stopRequested)
        : options_(options),
          request_(request),
          cookies_(cookies),
          out_(out),
          err_(err),
          stopRequested_(stopRequested) {}

    BookResult run() {
        // Only name and the counts are set besides exitCode, and the counts only when download
        // reaches its end; any earlier return leaves them at their defaults.
        result_.exitCode = lookUpAndFetch();
        return result_;
    }

private:
    int lookUpAndFetch() {
        const BookPage page = fetchBookPage(request_.serviceBase, request_.bookId, cookies_);
        // Checked after each network fetch so that a stop during it ends as kExitStopped rather
        // than being reported as a failure of the service.
        if (stopRequested_) return kExitStopped;
        // A refused certificate is reported before the unanswered check, so nothing from that host
        // is read as a 4xx page or a failure.
        if (page.certificateRefused) return refused(addressHost(page.address));
        // A 4xx is an answer: the page then tells whether there is a book.
        if (const Text reason = unansweredReason(page.status, page.failure); !reason.empty()) {
            const Text through = page.proxy.empty() ? Text() : " through the proxy " + page.proxy;
            err_.write("zelbrin-cli: the service could not be reached at " + page.address +
                       through + ": " + reason + "\n");
            return kExitUnreachable;
        }
        Book book;
        book.info = page.info;
        result_.name = book.info.name;
        // An error status is the service saying there is no such page: no list to ask for.
        const bool answeredNotFound = page.status >= 400;
        if (!answeredNotFound) {
            book.chapters = fetchChapterPages(request_.serviceBase, request_.bookId,
                                              chapterPageCount(book.info.chapterTotal), cookies_);
        }
        if (stopRequested_) return kExitStopped;
        // An empty list with a nonzero declared total still goes on: count is then 0, the range is
        // 1..0, a listing is empty and download reports that no chapters were listed.
        if (answeredNotFound || (book.chapters.empty() && book.info.chapterTotal == 0)) {
            err_.write("zelbrin-cli: book " + std::to_string(request_.bookId) +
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
        // The range is judged unclamped: with 12 chapters, --from 15 is a usage error, while
        // --from 5 --to 40 is clamped to 5..12 with a warning for --to.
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

    // A range with no chapter of the book in it is a mistake, not a request for the nearest one.
    bool rangeMissesBook(int count) {
        const int from = options_.from.value_or(1);
        const int to = options_.to.value_or(count);
        // Only the overlap with 1..count is checked here; each end is clamped to the book
        // afterwards.
        if (to >= 1 && from <= count) return false;
        err_.write("zelbrin-cli: --from " + std::to_string(from) + " --to " + std::to_string(to) +
                   " has no chapter of the book: its chapters are 1.." + std::to_string(count) +
                   "\n");
        return true;
    }

    int download(const Book& book, int from, int to) {
        const int count = static_cast<int>(book.chapters.size());
        if (count == 0) {
            err_.write("the service listed no chapters of book " + std::to_string(request_.bookId) +
                       "\n");
            return kExitSomeFailed;
        }

        // A folder given in the request is used as it is; otherwise the book's name, made safe,
        // under the output folder.
        const Text folder =
            request_.folder.value_or(options_.outputFolder + "\\" + safeName(book.info.name));
        // A zero from ensureFolder stops the book only when folderProblem names a problem; with an
        // empty problem the run goes on in that folder.
        if (!folderExists(folder) && ensureFolder(folder) == 0) {
            if (const Text problem = folderProblem(folder); !problem.empty()) {
                err_.write("zelbrin-cli: cannot make the folder " + shownPath(folder) + ": " +
                           problem + "\n");
                return kExitSomeFailed;
            }
        }
        // The plan covers the whole book, so chapter numbering and the playlist see every chapter;
        // jobs is the slice from..to, e.g. --from 3 --to 5 takes plan[2], plan[3] and plan[4].
        const auto plan = planChapters(book.chapters, folder + "\\", request_.number);
        const std::vector<ChapterJob> jobs(plan.begin() + (from - 1), plan.begin() + to);

        BookRecorder recorder = openRecord(folder, book);
        // Done before splitByRecord, so the split sees the record as followRenamedFiles left it.
        recorder.followRenamedFiles(jobs);
        const RecordSplit split = splitByRecord(jobs, recorder, request_.tags);
        const auto shownDisplay = makeDisplay(options_, out_, err_);
        // The downloader counts only split.toFetch; the wrapper adds the recorded chapters, so
        // with 10 jobs of which 4 are recorded, the 6 requested become 10 and alreadyComplete
        // grows by 4.
        RecordedDisplay display(*shownDisplay, static_cast<int>(split.recorded.size()));
        display.bookFound(book, from, to, folder);
        // Chapters in a "(n)" copy because another file held their name, by number.
        std::map<int, Text> keptAs;
        for (const auto& [job, known] : split.recorded) {
            // A recorded chapter whose file has another name than planned is noted in keptAs, so
            // the playlist points at the file that is really there.
            if (const Text path = folder + "\\" + known.file; path != job.savePath) {
                keptAs[job.number] = path;
                display.chapterKeptAs(job, path);
            }
            // Passes jobs.size() so each recorded chapter is shown against the whole requested
            // range.
            display.recordedChapter(job, known.size, static_cast<int>(jobs.size()));
        }

        DownloadSettings settings;
        settings.serviceBase = request_.serviceBase;
        settings.bookId = request_.bookId;
        settings.connections = options_.connections;
        settings.tries = options_.retries;
        settings.rateLimit = options_.rateLimit;
        settings.cookies = cookies_;
        if (request_.tags)
            settings.tags = BookTags{book.info.name, book.info.author, book.info.narrator, count};
        // Captures the recorder by reference; this holds because downloadChapters has returned
        // before recorder leaves scope.
        settings.chapterSaved = [&recorder](const SavedChapter& saved) {
            recorder.chapterSaved(saved);
        };
        const DownloadRun result =
            downloadChapters(split.toFetch, settings, display, stopRequested_);
        keptAs.insert(result.keptAs.begin(), result.keptAs.end());
        // A record that cannot be written only warns: the exit code is unchanged, and the next run
        // asks the service about those chapters.
        if (!recorder.flush()) {
            err_.write("warning: cannot write the book record " + shownPath(recordPath(folder)) +
                       "; the next run checks its chapters with the service again\n");
        }
        // The whole book's files, so chapters of earlier runs outside the range count too.
        const bool playlistWritten =
            !request_.playlist ||
            writeBookPlaylist(book, folder, chapterFilesOnDisk(plan, keptAs), display);
        // Counted exactly once here; RecordedDisplay::summary passes totals on without adding the
        // recorded chapters again.
        const RunTotals totals = display.counted(result.totals);
        display.summary(totals, folder, result.stopped,
                        result.interrupted ? &*result.interrupted : nullptr);
        result_.fetched = totals.complete;
        // complete counts recorded chapters with fetched ones; fetched only those downloaded in
        // this run.
        result_.complete = totals.complete + totals.alreadyComplete;
        result_.requested = totals.requested;
        // Precedence of outcomes: a stop, then an untrusted host, then the service going away,
        // then failures or a missing playlist.
        if (result.stopped) return kExitStopped;
        if (!result.untrustedHost.empty()) return refused(result.untrustedHost);
        if (totals.serviceGone) return kExitUnreachable;
        return totals.failures.empty() && playlistWritten ? kExitComplete : kExitSomeFailed;
    }

    // The folder's record when it is this book's; a new one otherwise. A record of another
    // book (two books of one name share a folder) is left to that book.
    BookRecorder openRecord(const Text& folder, const Book& book) {
        LoadedRecord loaded = loadBookRecord(folder);
        bool writable = true;
        BookRecord record;
        // A damaged record is replaced by a new one; it is written only when the old file could be
        // moved aside.
        if (loaded.state == RecordState::damaged) {
            writable = setRecordAside(folder, loaded.problem, err_);
        } else if (loaded.state == RecordState::read && loaded.record.bookId != request_.bookId) {
            err_.write("warning: " + shownPath(recordPath(folder)) + " is the record of book " +
                       std::to_string(loaded.record.bookId) +
                       "; it is left as it is, and this run keeps no record\n");
            writable = false;
        } else if (loaded.state == RecordState::read) {
            record = std::move(loaded.record);
        }
        // These fields always follow the current request, so a record read from disk takes on this
        // run's tags, playlist and numbering choices.
        record.serviceBase = request_.serviceBase;
        record.bookId = request_.bookId;
        record.bookName = book.info.name;
        record.tags = request_.tags;
        record.playlist = request_.playlist;
        record.numbered = request_.number;
        return BookRecorder(folder, std::move(record), writable);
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
    const BookRequest& request_;
    const CookieJar& cookies_;
    Output& out_;
    Output& err_;
    const std::atomic<bool>& stopRequested_;
    BookResult result_;
};

// Every usage error goes to err with a hint to --help and exits with kExitUsage.
int usageError(const Text& error, Output& err) {
    err.write("zelbrin-cli: " + error + "\nTry 'zelbrin-cli --help'.\n");
    return kExitUsage;
}

// The certificates and the proxy every request of the run goes with; `error` when the options
// or the environment name something unusable.
Reach reachFor(const CliOptions& options, Text& error) {
    Reach reach;
    // Certificates are checked unless --no-check-certificate was given.
    reach.certificates.check = !options.noCheckCertificate;
    if (options.caCertificateFile) {
        std::ifstream in(nativePath(*options.caCertificateFile), std::ios::binary);
        std::ostringstream pem;
        pem << in.rdbuf();
        reach.certificates.extraAuthorities = pem.str();
        // An unopened file reads as empty text, so a missing file and a file with no certificate
        // give the same error.
        if (!in.is_open() || pemCertificateCount(reach.certificates.extraAuthorities) == 0)
            error = "--ca-certificate: no PEM certificate in " + *options.caCertificateFile;
    }
    if (options.proxy) {
        // Relies on --proxy having been checked when the command line was parsed, so parseProxy's
        // result is taken without a test.
        reach.proxies = ProxyPlan::named(*parseProxy(*options.proxy));
    } else if (!options.noProxy) {
        Text variable;
        reach.proxies = ProxyPlan::conventional(readProxyEnvironment(), variable);
        // The first problem found wins: a bad environment proxy is reported only when the
        // certificate file was usable.
        if (!variable.empty() && error.empty())
            error = "the environment's " + variable +
                    " is no proxy address (host:port or http://[user:password@]host:port); "
                    "--no-proxy ignores it";
    }
    return reach;
}

}  // namespace

// The folder is left unset, so BookRun makes it from the output folder and the book's name.
BookRequest requestFor(const CliOptions& options, int bookId) {
    BookRequest request;
    request.bookId = bookId;
    request.serviceBase = options.serviceBase;
    request.tags = options.tags;
    request.playlist = options.playlist;
    request.number = options.number;
    return request;
}

BookResult runBook(const CliOptions& options, const BookRequest& request, const CookieJar& cookies,
                   Output& out, Output& err, const std::atomic<bool>& stopRequested) {
    return BookRun(options, request, cookies, out, err, stopRequested).run();
}

int runCli(const std::vector<Text>& arguments, Output& out, Output& err,
           const std::atomic<bool>& stopRequested) {
    // The built-in service base is what --service-base replaces.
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
    // A cookie file that cannot be read is a usage error, before any request is made.
    if (parsed.options.cookiesFile) {
        CookieFileResult loaded = loadCookieFile(*parsed.options.cookiesFile);
        if (!loaded.jar) return usageError(loaded.error, err);
        cookies = std::move(*loaded.jar);
    }
    const CliOptions& options = parsed.options;
    Text reachError;
    Reach reach = reachFor(options, reachError);
    if (!reachError.empty()) return usageError(reachError, err);
    // Written even with --quiet, since every request of the run is affected.
    if (options.noCheckCertificate) {
        err.write(
            "warning: --no-check-certificate: any server certificate is accepted, so "
            "whoever answers gets the requests, your cookies included\n");
    }
    // Every book of the run goes with the same certificates and proxy.
    const ReachScope scope(std::move(reach));
    // With --update no book list is used; updateShelf walks the folder instead.
    if (options.update) return updateShelf(options, cookies, out, err, stopRequested);
    std::vector<int> books = options.books;
    if (options.batchFile) {
        Text error;
        // Books from the batch file join those named on the command line.
        if (!addBatchBooks(*options.batchFile, books, error)) return usageError(error, err);
        if (books.empty()) return usageError("no book in " + *options.batchFile, err);
    }
    // Only one book named directly runs alone; a single book from a batch file still goes through
    // runBooks.
    if (books.size() == 1 && !options.batchFile) {
        return runBook(options, requestFor(options, books.front()), cookies, out, err,
                       stopRequested)
            .exitCode;
    }
    return runBooks(options, books, cookies, out, err, stopRequested);
}

}  // namespace zelbrin::cli
