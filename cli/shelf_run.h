// Runs of several books: the books of the command line and a batch file, and --update's shelf.
// Each book is run as it would be alone, in its own folder; a line tells how it ended, and a
// last line totals the books.
#pragma once

#include <atomic>
#include <vector>

#include "cli/cookie_jar.h"
#include "cli/options.h"
#include "cli/output.h"

namespace zelbrin::cli {

// Adds the books of the batch file `file` ("-": standard input) to `books`, each once; false
// with `error` set when it cannot be read or holds a line that is no book.
bool addBatchBooks(const Text& file, std::vector<int>& books, Text& error);

// Each of `books` in turn; a book that fails does not stop the others, a stop does.
int runBooks(const CliOptions& options, const std::vector<int>& books, const CookieJar& cookies,
             Output& out, Output& err, const std::atomic<bool>& stopRequested);

// --update: every recorded book under options.update, fetched as its record says.
int updateShelf(const CliOptions& options, const CookieJar& cookies, Output& out, Output& err,
                const std::atomic<bool>& stopRequested);

}  // namespace zelbrin::cli
