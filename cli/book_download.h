// Downloading a book's chapters one after another with the program's download engine.
#pragma once

#include <atomic>
#include <optional>
#include <vector>

#include "cli/chapter_job.h"
#include "cli/chapter_tagging.h"
#include "cli/cookie_jar.h"
#include "cli/display.h"

namespace zelbrin::cli {

struct DownloadSettings {
    int bookId = 0;
    int connections = kDefaultConnections;
    int tries = kDefaultRetries;
    int rateLimit = 0;             // bytes per second for each chapter; 0: no limit
    CookieJar cookies;             // sent with the audio-address lookups
    std::optional<BookTags> tags;  // --tags: every complete chapter gets its tag
};

struct DownloadRun {
    RunTotals totals;
    bool stopped = false;
    std::optional<ChapterJob> interrupted;  // the chapter a stop cut short
    Text untrustedHost;  // the audio server whose certificate was refused; the run ended there
};

// Downloads `jobs` in order, each as soon as the one before has ended. A chapter whose file
// already holds the service's size is skipped as already complete. Once `stopRequested` is set
// the running chapter is stopped (its partial file is kept, for the next run to resume) and
// nothing else starts.
DownloadRun downloadChapters(const std::vector<ChapterJob>& jobs, const DownloadSettings& settings,
                             Display& display, const std::atomic<bool>& stopRequested);

}  // namespace zelbrin::cli
