#include "cli/book_download.h"

#include <climits>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "cli/service_requests.h"
#include "download/download.h"
#include "download/download_events.h"
#include "download/free_name.h"
#include "download/paths.h"
#include "download/sequence.h"
#include "text/chrono.h"

namespace zelbrin::cli {
namespace {

using Clock = std::chrono::steady_clock;

// How often the waiting thread looks at the stop flag, feeds the display and asks whether the
// next chapter may start. The next chapter does not wait for it: the end of a chapter, or the
// start of a chapter's drain, wakes the thread at once.
constexpr auto kWakePeriod = std::chrono::milliseconds(50);

// Audio addresses looked up ahead of the newest chapter started: the next chapter's is ready
// when its transfer may begin, and more absorb a slow or failed lookup. On a far link chapters
// start about a round trip apart (kMostOverlapping) while each lookup costs a round trip of its
// own (a few run at once: AddressLookahead), and a chapter starts half a round trip after its
// answer: with two ahead, chapters waited for their addresses. Not more than four: an address may
// expire before its chapter comes (one older than five minutes is looked up again).
constexpr int kLookahead = 4;

// At most this many chapters run at once: the one shown and those started while the newest
// before them drained. How many do overlap follows the link by itself: a chapter drains once
// its size is known and its last pieces are asked for, and then stays as long as those pieces
// take to cross the link. On a near link it has ended before the next one drains, and two
// overlap at most. At 150 ms and 100 Mbit/s a 2 MB chapter stays about 1.1 s (a round trip to
// learn its size, four for its first 1 MiB piece at a 256 KB window) while the line carries one
// in 0.17 s: about seven must overlap to keep the line full. Eight bound it: more would only
// hold more partial files and threads (the connections all chapters together run are bounded
// by -c: the engines share that budget). On a far link a chapter need not wait for the one
// before it to drain (mayFollow).
constexpr std::size_t kMostOverlapping = 8;

// What wakes the runner's thread at once: a chapter that ended or began to drain.
struct Wake {
    std::mutex mutex;
    std::condition_variable signal;
    bool poked = false;

    void poke() {
        std::lock_guard lock(mutex);
        poked = true;
        signal.notify_all();
    }
    // Waits for a poke, at most `period`.
    void wait(std::chrono::milliseconds period) {
        std::unique_lock lock(mutex);
        signal.wait_for(lock, period, [this] { return poked; });
        poked = false;
    }
};

// One try of one chapter, shared with the engine's threads through the event callback.
struct Attempt {
    std::mutex mutex;
    bool ended = false;
    DownloadOutcome outcome = DownloadOutcome::connection;
    std::atomic<std::int64_t> size{0};
    std::atomic<std::int64_t> received{0};  // of the chapter, what an earlier try left included
    std::atomic<std::int64_t> resumed{0};   // what an earlier try left
    std::atomic<bool> alreadyComplete{false};
    Text etag;  // set before kEventTaskEnded, read after it
    Text lastModified;
    Text taggedPath;  // with --tags: the chapter file, whose tag does not count as audio
    Text savePath;
    std::shared_ptr<Wake> wake;  // the runner's
    // When a file not the chapter's holds savePath: where the chapter is. Set on an engine
    // thread, read once the task has ended; under `mutex`.
    Text keptAs;

    // Bytes this try fetched.
    std::int64_t fetched() const { return received - resumed; }

    // A file that is not the chapter's holds its name, so the engine saves it as "(1)", "(2)",
    // ... beside it. A copy an earlier run saved so is the chapter, complete: without this every
    // run would fetch the chapter again under the next free name.
    int answerForStrayFile(int downloadSize) {
        for (const Text& copy : existingCopies(savePath)) {
            std::error_code error;
            const auto onDisk = std::filesystem::file_size(nativePath(copy), error);
            if (error) continue;
            int served = static_cast<int>(std::min<std::uintmax_t>(onDisk, INT_MAX));
            if (!taggedPath.empty()) served = sizeCountedAsServed(copy, served, downloadSize);
            if (served != downloadSize) continue;
            keep(copy);
            alreadyComplete = true;
            size = downloadSize;
            return kAnswerGiveUp;
        }
        // The name the engine takes next; a copy's .part left by a stopped run is resumed there.
        keep(firstFreeName(savePath));
        return kAnswerNewName;
    }

    void keep(const Text& path) {
        std::lock_guard lock(mutex);
        keptAs = path;
    }
    Text keptPath() {
        std::lock_guard lock(mutex);
        return keptAs;
    }

    int onEvent(int event, std::intptr_t worker, int value, int value2) {
        switch (event) {
            case kEventSizeKnown:
                size = value;
                return 0;
            case kEventWritten:
                received += value;
                // The task itself (worker 0) reports the bytes a resumed file already holds.
                if (worker == 0) resumed += value;
                return 0;
            case kEventFileExists: {
                if (!taggedPath.empty()) value = sizeCountedAsServed(taggedPath, value, value2);
                const int answer = existingFileAnswer(value, value2);
                if (answer == kAnswerGiveUp) {
                    alreadyComplete = true;
                    size = value;
                    return answer;
                }
                return answerForStrayFile(value2);
            }
            case kEventTaskEnded: {
                std::lock_guard lock(mutex);
                ended = true;
                outcome = static_cast<DownloadOutcome>(value2);
                if (wake) wake->poke();
                return 0;
            }
            default:
                return 0;
        }
    }
};

enum class TryResult { complete, alreadyComplete, failed, stopped };

// A chapter's try on one of the run's engines.
struct Running {
    std::size_t index = 0;  // in the run's jobs
    std::shared_ptr<Attempt> attempt;
    Download* engine = nullptr;
    Text address;  // the audio address it fetches
};

class ChapterRunner {
public:
    ChapterRunner(const DownloadSettings& settings, Display& display,
                  const std::atomic<bool>& stopRequested)
        : settings_(settings), display_(display), stopRequested_(stopRequested) {}

    DownloadRun run(const std::vector<ChapterJob>& jobs) {
        jobs_ = &jobs;
        run_.totals.requested = static_cast<int>(jobs.size());
        started_ = Clock::now();
        std::vector<Text> lookups;
        lookups.reserve(jobs.size());
        for (const ChapterJob& job : jobs)
            lookups.push_back(
                audioLookupAddress(settings_.serviceBase, settings_.bookId, job.resId));
        lookahead_.emplace(std::move(lookups), settings_.cookies, kLookahead);
        for (std::size_t index = 0; index < jobs.size(); ++index) {
            if (stopRequested_) {
                run_.stopped = true;
                break;
            }
            runChapter(index);
            // Nothing more can be looked up, or every chapter would meet the same certificate;
            // what is left waits for the next run.
            if (run_.stopped || run_.totals.serviceGone || !run_.untrustedHost.empty()) break;
        }
        stopEngines();
        lookahead_.reset();
        run_.totals.seconds = secondsSinceStart();
        return run_;
    }

private:
    double secondsSinceStart() const {
        return std::chrono::duration<double>(Clock::now() - started_).count();
    }

    void runChapter(std::size_t index) {
        const ChapterJob& job = (*jobs_)[index];
        display_.chapterStarted(job, run_.totals);
        Text reason;
        int tries = 0;
        while (tries < settings_.tries) {
            ++tries;
            if (tries > 1) display_.chapterRetrying(job, tries, reason);
            const TryResult result = tryChapter(index, tries, reason);
            // Another try would meet the same certificate.
            if (result == TryResult::failed && !run_.untrustedHost.empty()) break;
            if (result == TryResult::failed) continue;
            if (result == TryResult::stopped) {
                run_.stopped = true;
                run_.interrupted = job;
                return;
            }
            if (!tagged(job, tries)) return;
            const bool already = result == TryResult::alreadyComplete;
            if (settings_.chapterSaved) {
                // The record names the file the chapter is in, a "(n)" copy included.
                ChapterJob saved = job;
                if (!lastKeptAs_.empty()) saved.savePath = lastKeptAs_;
                settings_.chapterSaved(
                    {saved, lastSize_, lastEtag_, lastModified_, settings_.tags.has_value()});
            }
            ++(already ? run_.totals.alreadyComplete : run_.totals.complete);
            run_.totals.seconds = secondsSinceStart();
            if (!lastKeptAs_.empty()) {
                run_.keptAs[job.number] = lastKeptAs_;
                display_.chapterKeptAs(job, lastKeptAs_);
            }
            display_.chapterDone(job, lastSize_, already, run_.totals);
            return;
        }
        run_.totals.serviceGone = serviceUnanswered_;
        run_.totals.failures.push_back({job, reason, tries});
        run_.totals.seconds = secondsSinceStart();
        display_.chapterFailed(run_.totals.failures.back(), run_.totals);
    }

    // With --tags the complete chapter gets its tag; a chapter whose tag cannot be written
    // fails, its untagged file kept.
    bool tagged(const ChapterJob& job, int tries) {
        if (!settings_.tags) return true;
        const TaggingResult result =
            tagChapterFile(lastKeptAs_.empty() ? job.savePath : lastKeptAs_,
                           chapterTagsFor(*settings_.tags, job), lastSize_);
        if (result == TaggingResult::written || result == TaggingResult::unchanged) {
            display_.chapterTagged(job, result == TaggingResult::written);
            return true;
        }
        run_.totals.failures.push_back({job, toText(result), tries});
        run_.totals.seconds = secondsSinceStart();
        display_.chapterFailed(run_.totals.failures.back(), run_.totals);
        return false;
    }

    TryResult tryChapter(std::size_t index, int tries, Text& reason) {
        const ChapterJob& job = (*jobs_)[index];
        if (job.savePath.empty()) {
            reason = "no file name fits in the folder's path";
            return TryResult::failed;
        }
        Running running;
        lastKeptAs_.clear();
        serviceUnanswered_ = false;
        if (!early_.empty() && early_.front().index == index && tries == 1) {
            // Started while the chapter before it drained.
            running = std::move(early_.front());
            early_.pop_front();
        } else {
            const AudioLookup lookup = lookupFor(index, tries);
            if (stopRequested_) return TryResult::stopped;
            serviceUnanswered_ = !lookup.unanswered.empty();
            if (serviceUnanswered_) {
                reason =
                    "the service did not answer the audio-address lookup: " + lookup.unanswered;
                return TryResult::failed;
            }
            if (lookup.address.empty()) {
                reason = "the service gave no audio address";
                return TryResult::failed;
            }
            running = {index, newAttempt(job), idleEngine(), lookup.address};
            if (!running.engine->addTask(taskFor(job, lookup.address, running.attempt))) {
                reason = "the download engine refused the address";
                return TryResult::failed;
            }
            lookahead_->started(static_cast<int>(index));
        }
        Attempt& attempt = *running.attempt;
        if (!waitForEnd(running)) return TryResult::stopped;
        // Not the window's thread: it can wait out a busy machine rather than have the next
        // chapter refused.
        running.engine->waitUntilIdle(10 * Download::kHandOverMs);

        run_.totals.bytes += attempt.fetched();
        lastSize_ = attempt.size;
        lastEtag_ = attempt.etag;
        lastModified_ = attempt.lastModified;
        lastKeptAs_ = attempt.keptPath();
        const DownloadOutcome outcome = attempt.outcome;
        if (outcome == DownloadOutcome::complete) return TryResult::complete;
        if (outcome == DownloadOutcome::fileExists && attempt.alreadyComplete)
            return TryResult::alreadyComplete;
        reason = toText(outcome);
        if (outcome == DownloadOutcome::untrustedCertificate) {
            run_.untrustedHost = addressHost(running.address);
            reason = "the certificate of " + run_.untrustedHost + " was not trusted";
        }
        return TryResult::failed;
    }

    // The first try takes the address looked up ahead; a later one, or one whose address has
    // grown old, asks anew (an expired address may be what failed).
    AudioLookup lookupFor(std::size_t index, int tries) {
        const ChapterJob& job = (*jobs_)[index];
        if (tries == 1) {
            if (auto answer = lookahead_->answer(static_cast<int>(index), stopRequested_)) {
                return {audioAddressFrom(answer->body),
                        unansweredReason(answer->status, answer->failure)};
            }
            if (stopRequested_) return {};
        }
        return lookUpAudioAddress(settings_.serviceBase, settings_.bookId, job.resId,
                                  settings_.cookies);
    }

    std::shared_ptr<Attempt> newAttempt(const ChapterJob& job) const {
        auto attempt = std::make_shared<Attempt>();
        attempt->savePath = job.savePath;
        attempt->wake = wake_;
        if (settings_.tags) attempt->taggedPath = job.savePath;
        return attempt;
    }

    // The next chapter starts on an engine of its own once the newest running one drains, so
    // that the line stays full while the last ranges arrive (kMostOverlapping). Not with a rate
    // limit (two chapters would pass it) nor with one connection (the user asked for no more).
    void maybeStartNext(const Running& current) {
        const Running& newest = early_.empty() ? current : early_.back();
        const std::size_t next = newest.index + 1;
        if (early_.size() + 1 >= kMostOverlapping || earlyTried_ >= next || next >= jobs_->size() ||
            settings_.rateLimit > 0 || settings_.connections < 2 || !mayFollow(newest))
            return;
        const ChapterJob& job = (*jobs_)[next];
        bool samePath = job.savePath == (*jobs_)[current.index].savePath;
        for (const Running& early : early_)
            samePath = samePath || job.savePath == (*jobs_)[early.index].savePath;
        if (job.savePath.empty() || samePath) {
            earlyTried_ = next;
            return;
        }
        const auto answer = lookahead_->readyAnswer(static_cast<int>(next));
        if (!answer) return;  // not looked up yet: the next wake asks again
        earlyTried_ = next;
        const Text address = audioAddressFrom(answer->body);
        if (address.empty()) return;  // its own try reports that
        Running started{next, newAttempt(job), engineBesides(current.engine), address};
        if (!started.engine->addTask(taskFor(job, address, started.attempt))) return;
        lookahead_->started(static_cast<int>(next));
        early_.push_back(std::move(started));
    }

    // Whether the chapter after `newest` may start. Once `newest` drains (or ends) it may. On a
    // far link it may as soon as `newest`'s first request is out: waiting for the drain, which
    // comes once a chapter's first answer told its size, would start chapters a round trip
    // apart, and at 150 ms the line carries a 2 MB chapter in about one. There the run's shared
    // connections must have room for the next chapter's first (which the budget always lets
    // through), so that the chapters started early stay within the budget too. On a near link
    // a chapter is over before the round trip could matter: the drain decides.
    bool mayFollow(const Running& newest) const {
        if (drainingOrEnded(newest)) return true;
        Download& engine = *newest.engine;
        return engine.linkIsFar() && engine.taskAsked() &&
               engine.connectionsRunning() < settings_.connections;
    }

    // A chapter started early may end before the one shown does: the next may start then too.
    static bool drainingOrEnded(const Running& running) {
        {
            std::lock_guard lock(running.attempt->mutex);
            if (running.attempt->ended) return true;
        }
        return running.engine->taskDraining();
    }

    // The engine a new try runs on: one no chapter started early holds.
    Download* idleEngine() { return engineBesides(nullptr); }
    // An engine neither `busy` nor a chapter started early holds; the first is made on first
    // use, the others as its siblings, sharing its kept-alive connections and what it learnt
    // about the host.
    Download* engineBesides(const Download* busy) {
        for (std::size_t k = 0;; ++k) {
            if (k == engines_.size())
                engines_.push_back(k == 0 ? std::make_unique<Download>() : engines_[0]->sibling());
            Download* engine = engines_[k].get();
            if (engine == busy) continue;
            bool held = false;
            for (const Running& early : early_) held = held || early.engine == engine;
            if (!held) return engine;
        }
    }

    // Stops whatever still runs (its partial file kept for the next run to resume) and counts
    // what the chapters started early received.
    void stopEngines() {
        for (auto& engine : engines_)
            if (engine) engine->stopTask();  // all wind down at once, not one after the other
        // The siblings first, the first engine last, as they were made.
        while (!engines_.empty()) engines_.pop_back();
        for (const Running& early : early_) run_.totals.bytes += early.attempt->fetched();
        early_.clear();
    }

    TaskParam taskFor(const ChapterJob& job, const Text& address,
                      const std::shared_ptr<Attempt>& attempt) const {
        TaskParam task = defaultTaskParam();
        task.url = address;
        task.savePath = job.savePath;
        task.connections = settings_.connections;
        task.rateLimit = settings_.rateLimit;
        applyReach(task);
        task.validatorsCallback = [attempt](std::string_view etag, std::string_view modified) {
            attempt->etag = Text(etag);
            attempt->lastModified = Text(modified);
        };
        // The next chapter may start: the runner's thread need not wait for its next look.
        task.drainingCallback = [wake = wake_] { wake->poke(); };
        // The attempt outlives the engine's last call back: the callback holds it.
        task.eventCallback = [attempt](int event, std::intptr_t worker, int value, int value2,
                                       std::intptr_t) {
            return attempt->onEvent(event, worker, value, value2);
        };
        return task;
    }

    // False when a stop came first; the engines are gone then, their partial files kept for the
    // next run to resume.
    bool waitForEnd(const Running& running) {
        const ChapterJob& job = (*jobs_)[running.index];
        Attempt& attempt = *running.attempt;
        for (;;) {
            {
                std::lock_guard lock(attempt.mutex);
                if (attempt.ended) return true;
            }
            wake_->wait(kWakePeriod);
            {
                std::lock_guard lock(attempt.mutex);
                if (attempt.ended) return true;
            }
            if (stopRequested_) {
                stopEngines();
                run_.totals.bytes += attempt.fetched();
                return false;
            }
            maybeStartNext(running);
            RunTotals now = run_.totals;
            // The chapter started early counts once it is the one shown, so that the total
            // only ever grows.
            now.bytes += attempt.fetched();
            now.seconds = secondsSinceStart();
            display_.chapterProgress(job, attempt.received, attempt.size, now);
        }
    }

    const DownloadSettings& settings_;
    Display& display_;
    const std::atomic<bool>& stopRequested_;
    const std::vector<ChapterJob>* jobs_ = nullptr;
    std::optional<AddressLookahead> lookahead_;
    const std::shared_ptr<Wake> wake_ = std::make_shared<Wake>();
    // The first engine, and its siblings for chapters that start while another drains.
    std::vector<std::unique_ptr<Download>> engines_;
    // The chapters after the one shown, started while the newest before them drained, in order.
    std::deque<Running> early_;
    std::size_t earlyTried_ = 0;  // the last chapter an early start was decided for; 0: none
    DownloadRun run_;
    Clock::time_point started_;
    std::int64_t lastSize_ = 0;
    Text lastEtag_;
    Text lastModified_;
    Text lastKeptAs_;                 // of the last try, as Attempt::keptAs
    bool serviceUnanswered_ = false;  // the last try's lookup got no answer, or a 5xx
};

}  // namespace

DownloadRun downloadChapters(const std::vector<ChapterJob>& jobs, const DownloadSettings& settings,
                             Display& display, const std::atomic<bool>& stopRequested) {
    return ChapterRunner(settings, display, stopRequested).run(jobs);
}

}  // namespace zelbrin::cli
