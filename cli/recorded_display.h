// A display for a book some of whose chapters the book record vouches for: those are shown as
// already complete first, and every later count includes them, so the run reads as one over
// the whole requested range.
#pragma once

#include "cli/display.h"

namespace zelbrin::cli {

class RecordedDisplay final : public Display {
public:
    RecordedDisplay(Display& inner, int recorded) : inner_(inner), recorded_(recorded) {}

    // Shows the chapter as complete; call once for each of the `recorded` chapters first.
    void recordedChapter(const ChapterJob& job, std::int64_t size, int requested) {
        RunTotals totals;
        totals.requested = requested;
        totals.alreadyComplete = ++shown_;
        inner_.chapterDone(job, size, true, totals);
    }

    RunTotals counted(RunTotals totals) const {
        totals.requested += recorded_;
        totals.alreadyComplete += recorded_;
        return totals;
    }

    void bookFound(const Book& book, int from, int to, const Text& folder) override {
        inner_.bookFound(book, from, to, folder);
    }
    void chapterStarted(const ChapterJob& job, const RunTotals& totals) override {
        inner_.chapterStarted(job, counted(totals));
    }
    void chapterProgress(const ChapterJob& job, std::int64_t received, std::int64_t size,
                         const RunTotals& totals) override {
        inner_.chapterProgress(job, received, size, counted(totals));
    }
    void chapterRetrying(const ChapterJob& job, int nextTry, const Text& reason) override {
        inner_.chapterRetrying(job, nextTry, reason);
    }
    void chapterTagged(const ChapterJob& job, bool changed) override {
        inner_.chapterTagged(job, changed);
    }
    void chapterKeptAs(const ChapterJob& job, const Text& path) override {
        inner_.chapterKeptAs(job, path);
    }
    void chapterDone(const ChapterJob& job, std::int64_t size, bool alreadyComplete,
                     const RunTotals& totals) override {
        inner_.chapterDone(job, size, alreadyComplete, counted(totals));
    }
    void chapterFailed(const Failure& failure, const RunTotals& totals) override {
        inner_.chapterFailed(failure, counted(totals));
    }
    void playlistWritten(const Text& path) override { inner_.playlistWritten(path); }
    // `totals` already counted.
    void summary(const RunTotals& totals, const Text& folder, bool stopped,
                 const ChapterJob* interrupted) override {
        inner_.summary(totals, folder, stopped, interrupted);
    }

private:
    Display& inner_;
    const int recorded_;
    int shown_ = 0;
};

}  // namespace zelbrin::cli
