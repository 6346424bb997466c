// One task on its own thread: the first connection asks for the file and learns its size, the
// task creates "<savePath>.part" at that size, more connections split the rest, and the task
// thread delivers events 3, 16 and 4 in the order they were raised. The file gets its final
// name only once every byte is on disk and its length checks out. A failed or stopped task
// keeps the ".part" with a journal of the ranges it holds (download/resume_journal.h), and the
// next task for the same path fetches only what is missing, if the server still serves the
// same file.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "download/connection_ramp.h"
#include "download/download_events.h"
#include "download/part_file.h"
#include "download/range_plan.h"
#include "download/resume_journal.h"
#include "download/task_control.h"
#include "net/http_stream.h"
#include "text/thread_annotations.h"

namespace zelbrin {

class TransferTask {
public:
    explicit TransferTask(std::shared_ptr<TaskControl> control);
    ~TransferTask();
    TransferTask(const TransferTask&) = delete;
    TransferTask& operator=(const TransferTask&) = delete;

    // The task thread's whole life; never throws.
    void run();

    // What one connection's answer (segment_sink.h) may do to the transfer; any thread.
    const TaskParam& param() const { return param_; }
    void log(std::string_view text) { control_->log(text); }
    void fail(DownloadOutcome outcome, int value = 0);
    // The first answer: the name to save under (asks event 18 when it is taken; false: give
    // up), then the size, and the wait until the task has made the file.
    bool decidePath(int id, std::int64_t size) EXCLUDES(lock_);
    // `askedEnd`: where the range the first answer brings ends (a 206's), 0 for a whole-file
    // answer, which a split may still cut as before.
    void sizeKnown(std::int64_t size, bool rangesRefused, std::string_view etag,
                   std::string_view lastModified, std::int64_t askedEnd);
    bool waitForFile();
    std::int64_t fileSize() const EXCLUDES(lock_);  // once the file is made
    // The first answer of a resumed file.
    bool resumeMatches(std::int64_t total, std::string_view etag,
                       std::string_view lastModified) const;
    bool confirmResume(std::int64_t askedEnd);
    void dropResume(std::string_view why);
    // The first request asks for the first piece (transfer_resume.cpp); after an answer whose
    // Content-Range is no use, it asks again without a Range and the file is never split. False
    // when it asked without one already.
    bool askWithoutRange();
    bool askedWithoutRange() const;
    // Body bytes as they arrive, before any check.
    void countReceived(std::int64_t bytes);
    // The head of `id`'s answer arrived: what the link's round trip is learnt from.
    void answered(int id);
    // Another connection took over the rest of this one's range.
    bool cutShort(int id) const { return cutShort_[id].load(std::memory_order_relaxed); }
    // No more splitting; true when `id`'s untouched range went back to the one below it.
    bool mergeBack(int id);
    // How many of `length` bytes at `offset` `id` may write: 0 once the task ends or the range
    // ends at `offset`.
    std::int64_t claim(int id, std::int64_t offset, std::int64_t length);
    bool writeAt(std::int64_t offset, const std::uint8_t* data, std::size_t size) {
        return file_.writeAt(offset, data, size);
    }
    // Records `length` bytes at `offset` as on disk, with one event 16 per block of at most
    // `blockSize`.
    void written(int id, std::int64_t offset, std::int64_t length, std::int64_t blockSize);
    int runningWorkers() const;
    // Waits `delay` unless the task ends first; false when it ended.
    bool pauseFor(std::chrono::milliseconds delay);

private:
    struct Worker {
        StreamCancel cancel;
        std::thread thread;
    };
    struct PendingEvent {
        int event;
        std::intptr_t worker;
        int value;
    };
    enum class Retry { done, again, fatal };

    // The task thread (transfer_task.cpp).
    bool httpScheme() const;
    StreamRequest baseRequest() const;
    void superviseTransfer();
    bool startWorker(int id) REQUIRES(lock_);
    // Starts connections `open`, `open` + 1, ... up to `wanted`; how many are open after.
    int startWorkers(int open, int wanted) REQUIRES(lock_);
    // The connections beyond the first (connection_ramp.h).
    void startRamp() REQUIRES(lock_);
    void judgeRamp() REQUIRES(lock_);
    void rememberRamp();
    std::optional<DownloadOutcome> createPartFile();
    void finish();
    // After an exception: stops and joins every worker, then ends the task with event 4.
    void endAfterException() noexcept;
    void keepOrRemovePart(DownloadOutcome outcome);
    DownloadOutcome verifyAndRename();
    void deliverPending() REQUIRES(lock_);
    void wakeSupervisor() REQUIRES(lock_) { supervisorWake_.notify_one(); }

    // Resuming (transfer_resume.cpp).
    // Takes a partial file an earlier try left, and its journal when it still fits the file.
    PartFile::Open openLeftPart();
    // The Range of the first request: the file's first piece, or when resuming the first piece
    // of the first missing range with If-Range; `from` the first byte of a resumed range, or -1.
    void addResumeRange(StreamRequest& request, std::int64_t& from) const REQUIRES(lock_);
    std::optional<DownloadOutcome> announceResumedFile();
    // Flushes the file, then records its ranges in the journal; true when the journal is current.
    bool saveJournalNow();

    // Each connection's thread (connection_worker.cpp).
    void workerMain(int id, StreamCancel& cancel);
    Retry fetchOnce(int id, StreamCancel& cancel, int& failures, StreamSession& session);
    bool awaitWork(int id);
    bool takeOverSlow(int id) REQUIRES(lock_);
    // The smallest half of a range in progress worth a split.
    std::int64_t worthSplitting() const REQUIRES(lock_);
    // How many bytes `id`'s next request asks for at most.
    std::int64_t pieceFor(int id) const REQUIRES(lock_);
    // kPieceTrips round trips of what `id`'s connection moved last.
    std::int64_t tripsWorth(int id) const REQUIRES(lock_);
    // What `id`'s next request asks for: pieceFor, or less near the end.
    std::int64_t nextPiece(int id) const REQUIRES(lock_);
    // Every byte still to come is asked for, or will be with its owner's next request: the task
    // needs no connection more (Download::taskDraining).
    bool drainingNow() const REQUIRES(lock_);
    bool shouldEnd() const REQUIRES(lock_);
    // Counts a connection `id` is about to open; false (the task failed) past the budget.
    bool openConnection(int id) REQUIRES(lock_);

    // How fast each connection goes: its current answer, and the rate of its previous one.
    struct Pace {
        std::chrono::steady_clock::time_point since{};     // the request went out
        std::chrono::steady_clock::time_point answered{};  // its answer's head came; {}: not yet
        std::int64_t bytes = 0;
        double lastRate = 0;     // bytes per second
        bool connected = false;  // the worker's last answer ended whole: its connection lives
        bool fresh = false;      // the current request went out on a new connection
    };

    // Set before any thread starts and never changed.
    std::shared_ptr<TaskControl> control_;
    const TaskParam& param_;

    // What the task thread and the connections share: every member below is GUARDED_BY lock_,
    // which the compiler checks (-Wthread-safety); functions that expect it held say
    // REQUIRES(lock_).
    mutable Mutex lock_;
    std::condition_variable changed_;         // the workers' wake-up
    std::condition_variable supervisorWake_;  // the task thread's: only for what it acts on
    std::vector<PendingEvent> events_ GUARDED_BY(lock_);
    int running_ GUARDED_BY(lock_) = 0;
    bool stopping_ GUARDED_BY(lock_) = false;
    std::optional<DownloadOutcome> failure_ GUARDED_BY(lock_);
    int failureValue_ GUARDED_BY(lock_) = 0;
    std::int64_t size_ GUARDED_BY(lock_) = -1;
    bool fileRequested_ GUARDED_BY(lock_) = false;
    bool fileReady_ GUARDED_BY(lock_) = false;
    bool rangesRefused_ GUARDED_BY(lock_) = false;
    bool withoutRange_ GUARDED_BY(lock_) = false;       // the first request asks for no range
    std::int64_t firstAskedEnd_ GUARDED_BY(lock_) = 0;  // sizeKnown's `askedEnd`
    std::optional<RangePlan> plan_ GUARDED_BY(lock_);
    std::array<Pace, kMaxConnections> pace_ GUARDED_BY(lock_){};
    Text finalPath_ GUARDED_BY(lock_);
    // What an earlier try left, until the server says no.
    std::optional<ResumeJournal> resume_ GUARDED_BY(lock_);
    bool resumeConfirmed_ GUARDED_BY(lock_) = false;
    Text etag_ GUARDED_BY(lock_);
    Text lastModified_ GUARDED_BY(lock_);
    // What the link allows, learnt from the answers: the longest wait for the first answer on a
    // new connection (handshakes, a request, redirects) and the shortest round trip seen.
    std::chrono::steady_clock::duration newConnectionWait_ GUARDED_BY(lock_){};
    std::chrono::steady_clock::duration roundTrip_ GUARDED_BY(lock_){};
    int connectionsOpened_ GUARDED_BY(lock_) = 0;

    // Atomics, read anywhere.
    std::atomic<std::int64_t> receivedTotal_{0};
    // Set when another connection took over the rest of this one's range: its answer is of no
    // use any more, and what it gathered is written at once.
    std::array<std::atomic<bool>, kMaxConnections> cutShort_{};

    // The task thread's alone. file_'s opening, resizing, renaming and closing happen while no
    // connection writes; connections only write at the offsets they claimed.
    std::vector<PendingEvent> delivering_;  // swapped with events_
    std::vector<std::unique_ptr<Worker>> workers_;
    ConnectionRamp ramp_;
    PartFile file_;
    Text openPart_;       // the program path whose ".part" file_ holds
    bool ended_ = false;  // event 4 raised
    std::int64_t journaledCovered_ = -1;
    std::chrono::steady_clock::time_point lastJournal_{};
};

}  // namespace zelbrin
