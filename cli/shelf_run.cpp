/*
 * Runs a list of books one after another through runBook, reporting each outcome as a text line or
 * a JSON event, then a total, and folds the books' exit codes into one. The list comes either from
 * book ids (addBatchBooks appends a batch file's ids without repeats) or from a folder's book
 * records (updateShelf). Those records supply each book's service and output settings. The stop
 * flag is checked between books, and a book that stopped ends the loop. Books never reached count
 * as not complete and make the exit kExitStopped.
 */
#include "cli/shelf_run.h"

#include <algorithm>
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "cli/book_run.h"
#include "cli/display.h"
#include "cli/run.h"
#include "cli/shelf_update.h"
#include "download/paths.h"
#include "text/charset.h"

namespace zelbrin::cli {
namespace {

// A batch file is a list of ids; anything this large is not one.
constexpr std::streamsize kMaxBatchBytes = 16 << 20;

// Keeps the request beside its result so that a report can name the book id even when the result
// carries no name.
struct ShelfEntry {
    BookRequest request;
    BookResult result;
};

// The outcome word of the JSON event; any exit code not listed, kExitSomeFailed among them, reads
// "incomplete".
Text outcomeText(const BookResult& result) {
    switch (result.exitCode) {
        case kExitComplete:
            return "complete";
        case kExitBookNotFound:
            return "notFound";
        case kExitUnreachable:
            return "unreachable";
        case kExitStopped:
            return "stopped";
        default:
            return "incomplete";
    }
}

// With complete 3, requested 5 and fetched 2 the counts read "3 of 5 chapters complete, 2 new". A
// complete book that requested no chapters reads "listed".
Text outcomeLine(const BookResult& result) {
    const Text counts = std::to_string(result.complete) + " of " +
                        std::to_string(result.requested) + " chapters complete, " +
                        std::to_string(result.fetched) + " new";
    switch (result.exitCode) {
        case kExitComplete:
            return result.requested == 0 ? "listed" : "complete (" + counts + ")";
        case kExitBookNotFound:
            return "not found";
        case kExitUnreachable:
            return "the service could not be reached";
        case kExitStopped:
            return "stopped (" + counts + ")";
        default:
            return result.requested > 0 ? "not complete (" + counts + ")" : "not complete";
    }
}

void emitJson(const nlohmann::json& line, Output& out) {
    // ASCII only: the output turns the program's code page 936 text into what the console takes.
    out.write(line.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) + "\n");
}

// The JSON event converts the book name from GBK to UTF-8; the text line writes it as it stands.
void reportBook(const CliOptions& options, const ShelfEntry& entry, Output& out) {
    const BookResult& result = entry.result;
    if (options.json) {
        emitJson({{"event", "bookResult"},
                  {"id", entry.request.bookId},
                  {"name", gbkToUtf8(result.name)},
                  {"outcome", outcomeText(result)},
                  {"new", result.fetched},
                  {"complete", result.complete},
                  {"requested", result.requested}},
                 out);
        return;
    }
    Text line = "book " + std::to_string(entry.request.bookId);
    if (!result.name.empty()) line += " " + result.name;
    out.write(line + ": " + outcomeLine(result) + "\n");
}

// Counts against `asked`, not against the books that ran. With 4 asked, 2 run and 1 complete, the
// line reads 3 not complete.
void reportTotal(const CliOptions& options, const std::vector<ShelfEntry>& entries, int asked,
                 Output& out) {
    int complete = 0;
    int fetched = 0;
    for (const ShelfEntry& entry : entries) {
        complete += entry.result.exitCode == kExitComplete;
        fetched += entry.result.fetched;
    }
    const int notComplete = asked - complete;
    if (options.json) {
        emitJson({{"event", "total"},
                  {"books", asked},
                  {"complete", complete},
                  {"notComplete", notComplete},
                  {"new", fetched}},
                 out);
        return;
    }
    out.write("books: " + std::to_string(asked) + ", " + std::to_string(complete) + " complete, " +
              std::to_string(notComplete) + " not complete; " + std::to_string(fetched) +
              (fetched == 1 ? " new chapter\n" : " new chapters\n"));
}

// 0 when every book is complete; a stop wins; else the books' status when they all share one,
// or 1.
int combinedExit(const std::vector<ShelfEntry>& entries, int asked) {
    // Fewer entries than books asked only happens when the loop in runRequests broke on a stop.
    if (static_cast<int>(entries.size()) < asked) return kExitStopped;
    int shared = kExitComplete;
    for (const ShelfEntry& entry : entries) {
        const int code = entry.result.exitCode;
        if (code == kExitStopped) return kExitStopped;
        if (code == kExitComplete) continue;
        // The first failing code becomes the shared one, and a different failing code turns it
        // into kExitSomeFailed. For example, codes 3, 3 give 3, while 3, 4 give 1.
        shared = shared == kExitComplete || shared == code ? code : kExitSomeFailed;
    }
    bool someComplete = false;
    for (const ShelfEntry& entry : entries) someComplete |= entry.result.exitCode == kExitComplete;
    // Complete books mixed with failed ones give kExitSomeFailed: 0, 3, 3 gives 1, and 0, 0 gives
    // 0.
    return someComplete && shared != kExitComplete ? kExitSomeFailed : shared;
}

int runRequests(const CliOptions& options, const std::vector<BookRequest>& requests,
                const CookieJar& cookies, Output& out, Output& err,
                const std::atomic<bool>& stopRequested) {
    std::vector<ShelfEntry> entries;
    for (const BookRequest& request : requests) {
        // Checked before each book, so a stop that came between books starts no further one.
        if (stopRequested) break;
        ShelfEntry entry{request, runBook(options, request, cookies, out, err, stopRequested)};
        reportBook(options, entry, out);
        entries.push_back(std::move(entry));
        // A book that ended stopped has consumed the stop, so no later book is started.
        if (entries.back().result.exitCode == kExitStopped) break;
    }
    const int asked = static_cast<int>(requests.size());
    reportTotal(options, entries, asked, out);
    return combinedExit(entries, asked);
}

}  // namespace

// Standard input is read whole; a file is read only up to kMaxBatchBytes. On failure `error` is
// set, false is returned and `books` is left unchanged. New ids are appended in first-seen order
// after those already in `books`.
bool addBatchBooks(const Text& file, std::vector<int>& books, Text& error) {
    Text text;
    if (file == "-") {
        text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    } else {
        std::ifstream in(nativePath(file), std::ios::binary);
        if (!in) {
            error = "cannot read the batch file " + file;
            return false;
        }
        // Reading one byte past the limit is what tells a file of exactly kMaxBatchBytes from a
        // larger one: a gcount above the limit is refused.
        text.resize(kMaxBatchBytes + 1);
        in.read(text.data(), kMaxBatchBytes + 1);
        text.resize(static_cast<std::size_t>(in.gcount()));
        if (in.bad() || text.size() > static_cast<std::size_t>(kMaxBatchBytes)) {
            error = "cannot read the batch file " + file;
            return false;
        }
    }
    // The name given here is what batchBooks puts in its error messages.
    const auto read = batchBooks(text, file == "-" ? Text("standard input") : file, error);
    if (!read) return false;
    for (int id : *read) {
        if (std::find(books.begin(), books.end(), id) == books.end()) books.push_back(id);
    }
    return true;
}

int runBooks(const CliOptions& options, const std::vector<int>& books, const CookieJar& cookies,
             Output& out, Output& err, const std::atomic<bool>& stopRequested) {
    std::vector<BookRequest> requests;
    requests.reserve(books.size());
    for (int id : books) requests.push_back(requestFor(options, id));
    return runRequests(options, requests, cookies, out, err, stopRequested);
}

// A missing folder is a usage error (2), and a folder with no readable record gives 1.
int updateShelf(const CliOptions& options, const CookieJar& cookies, Output& out, Output& err,
                const std::atomic<bool>& stopRequested) {
    const Text& folder = *options.update;
    const Shelf shelf = findShelf(folder);
    if (!shelf.folderFound) {
        err.write("zelbrin-cli: --update: no folder " + shownPath(folder) + "\n");
        return kExitUsage;
    }
    for (const Text& damaged : shelf.damaged)
        err.write("warning: a damaged book record is skipped: " + damaged + "\n");
    if (shelf.books.empty()) {
        err.write("no book record in " + shownPath(folder) + " or the folders in it\n");
        return kExitSomeFailed;
    }
    std::vector<BookRequest> requests;
    for (const ShelfBook& book : shelf.books) {
        BookRequest request;
        request.bookId = book.record.bookId;
        // The service the book came from, unless the command line names another.
        request.serviceBase =
            options.serviceBaseGiven ? options.serviceBase : book.record.serviceBase;
        request.folder = book.folder;
        // A setting is on when either the record or the command line turns it on; the command line
        // can add one but not take one away.
        request.tags = book.record.tags || options.tags;
        request.playlist = book.record.playlist || options.playlist;
        request.number = book.record.numbered || options.number;
        requests.push_back(std::move(request));
    }
    // Damaged records were only warned about, so an otherwise complete run still returns 1.
    const int status = runRequests(options, requests, cookies, out, err, stopRequested);
    // A book whose record cannot be read was not updated.
    return status == kExitComplete && !shelf.damaged.empty() ? kExitSomeFailed : status;
}

}  // namespace zelbrin::cli
