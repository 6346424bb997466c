// One book of a zelbrin-cli run: looked up, listed or downloaded into its folder. A run of
// several books, or --update, runs one after another; what a book needs comes with it, so
// nothing process-wide changes between books.
#pragma once

#include <atomic>
#include <optional>

#include "cli/cookie_jar.h"
#include "cli/options.h"
#include "cli/output.h"
#include "text/text.h"

namespace zelbrin::cli {

struct BookRequest {
    int bookId = 0;
    Text serviceBase;            // without a trailing "/"
    std::optional<Text> folder;  // the book's folder; absent: <-o>\<the book's safe name>
    bool tags = false;
    bool playlist = false;
    bool number = false;
};

// The run's options for book `bookId`, as the command line asks.
BookRequest requestFor(const CliOptions& options, int bookId);

struct BookResult {
    int exitCode = 0;  // as a run of this book alone would end
    Text name;         // "" when the book page gave none
    int fetched = 0;   // chapters this run downloaded
    int complete = 0;  // chapters of the requested range complete after the run
    int requested = 0;
};

// `options` gives what every book of the run shares (connections, display, range, ...).
BookResult runBook(const CliOptions& options, const BookRequest& request, const CookieJar& cookies,
                   Output& out, Output& err, const std::atomic<bool>& stopRequested);

}  // namespace zelbrin::cli
