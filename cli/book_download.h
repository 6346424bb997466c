// Downloading a book's chapters one after another with the program's download engine.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "cli/chapter_job.h"
#include "cli/chapter_tagging.h"
#include "cli/cookie_jar.h"
#include "cli/display.h"

namespace zelbrin::cli {

// A chapter whose file is complete: downloaded by this run or found complete, and tagged when
// the run tags.
struct SavedChapter {
    ChapterJob job;
    std::int64_t size = 0;  // as the service serves it
    Text etag;              // as the service sent it, "" when none or not asked for
    Text lastModified;
    bool tagged = false;
};

struct DownloadSettings {
    Text serviceBase;  // the service prefix the audio addresses are asked from
    int bookId = 0;
    int connections = kDefaultConnections;
    int tries = kDefaultRetries;
    int rateLimit = 0;             // bytes per second for each chapter; 0: no limit
    CookieJar cookies;             // sent with the audio-address lookups
    std::optional<BookTags> tags;  // --tags: every complete chapter gets its tag
    // Told of each chapter as its file becomes complete, from the thread that ran it.
    std::function<void(const SavedChapter&)> chapterSaved;
};

struct DownloadRun {
    RunTotals totals;
    bool stopped = false;
    std::optional<ChapterJob> interrupted;  // the chapter a stop cut short
    // Chapters whose file is not their savePath (another file held that name), by number.
    std::map<int, Text> keptAs;
    Text untrustedHost;  // the audio server whose certificate was refused; the run ended there
};

// Downloads `jobs` in order, each as soon as the one before has ended. A chapter whose file
// already holds the service's size is skipped as already complete. Once `stopRequested` is set
// the running chapter is stopped (its partial file is kept, for the next run to resume) and
// nothing else starts.
DownloadRun downloadChapters(const std::vector<ChapterJob>& jobs, const DownloadSettings& settings,
                             Display& display, const std::atomic<bool>& stopRequested);

}  // namespace zelbrin::cli
