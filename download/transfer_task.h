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
#include <condition_variable>  // std::chrono: <chrono> itself does not compile for GBK literals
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

namespace zelbrin {

class TransferTask {
public:
    static constexpr int kMaxConnections = 16;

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
    bool decidePath(int id, std::int64_t size);
    void sizeKnown(std::int64_t size, bool rangesRefused, std::string_view etag,
                   std::string_view lastModified);
    bool waitForFile();
    std::int64_t fileSize() const;  // once the file is made
    // The first answer of a resumed file.
    bool resumeMatches(std::int64_t total, std::string_view etag,
                       std::string_view lastModified) const;
    bool confirmResume();
    void dropResume(std::string_view why);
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
    bool startWorker(int id);
    // Starts connections `open`, `open` + 1, ... up to `wanted`; how many are open after.
    int startWorkers(int open, int wanted);
    // The connections beyond the first (connection_ramp.h).
    void startRamp();
    void judgeRamp();
    void rememberRamp();
    std::optional<DownloadOutcome> createPartFile();
    void finish();
    // After an exception: stops and joins every worker, then ends the task with event 4.
    void endAfterException() noexcept;
    void keepOrRemovePart(DownloadOutcome outcome);
    DownloadOutcome verifyAndRename();
    void deliverPending(std::unique_lock<std::mutex>& lock);
    void wakeSupervisor() { supervisorWake_.notify_one(); }  // under lock_

    // Resuming (transfer_resume.cpp).
    // Takes a partial file an earlier try left, and its journal when it still fits the file.
    PartFile::Open openLeftPart();
    // The Range (and If-Range) of the first request when resuming; `from` its first byte, or -1.
    void addResumeRange(StreamRequest& request, std::int64_t& from) const;
    std::optional<DownloadOutcome> announceResumedFile();
    // Flushes the file, then records its ranges in the journal; true when the journal is current.
    bool saveJournalNow();

    // Each connection's thread (connection_worker.cpp).
    void workerMain(int id, StreamCancel& cancel);
    Retry fetchOnce(int id, StreamCancel& cancel, int& failures, StreamSession& session);
    bool awaitWork(int id);
    bool takeOverSlow(int id);  // under lock_
    // The smallest half of a range in progress worth a split.
    std::int64_t worthSplitting() const;  // under lock_
    bool shouldEnd() const;               // under lock_
    // Counts a connection `id` is about to open; false (the task failed) past the budget.
    bool openConnection(int id);  // under lock_

    // Who may touch what. Set before any thread starts and never changed: control_, param_.
    // Atomics, read anywhere: receivedTotal_, cutShort_. The task thread's alone: workers_,
    // delivering_, ramp_, journaledCovered_, lastJournal_, ended_, openPart_ (and file_'s
    // opening, resizing, renaming and closing, done while no connection writes; connections
    // only write at their claimed offsets). Everything else is guarded by lock_.
    std::shared_ptr<TaskControl> control_;
    const TaskParam& param_;

    mutable std::mutex lock_;
    std::condition_variable changed_;         // the workers' wake-up
    std::condition_variable supervisorWake_;  // the task thread's: only for what it acts on
    std::vector<PendingEvent> events_;
    std::vector<PendingEvent> delivering_;  // swapped with events_
    std::vector<std::unique_ptr<Worker>> workers_;
    int running_ = 0;
    bool stopping_ = false;
    std::atomic<std::int64_t> receivedTotal_{0};
    std::optional<DownloadOutcome> failure_;
    int failureValue_ = 0;
    std::int64_t size_ = -1;
    bool fileRequested_ = false;
    bool fileReady_ = false;
    bool rangesRefused_ = false;
    std::optional<RangePlan> plan_;
    // How fast each connection goes: its current answer, and the rate of its previous one.
    struct Pace {
        std::chrono::steady_clock::time_point since{};     // the request went out
        std::chrono::steady_clock::time_point answered{};  // its answer's head came; {}: not yet
        std::int64_t bytes = 0;
        double lastRate = 0;     // bytes per second
        bool connected = false;  // the worker's last answer ended whole: its connection lives
        bool fresh = false;      // the current request went out on a new connection
    };
    std::array<Pace, kMaxConnections> pace_{};
    // What the link allows, learnt from the answers: the longest wait for the first answer on a
    // new connection (handshakes, a request, redirects) and the shortest round trip seen.
    std::chrono::steady_clock::duration newConnectionWait_{};
    std::chrono::steady_clock::duration roundTrip_{};
    int connectionsOpened_ = 0;
    // Set when another connection took over the rest of this one's range: its answer is of no
    // use any more, and what it gathered is written at once.
    std::array<std::atomic<bool>, kMaxConnections> cutShort_{};
    ConnectionRamp ramp_;
    Text finalPath_;
    PartFile file_;
    Text openPart_;                        // the program path whose ".part" file_ holds
    bool ended_ = false;                   // event 4 raised
    std::optional<ResumeJournal> resume_;  // what an earlier try left, until the server says no
    bool resumeConfirmed_ = false;
    Text etag_;
    Text lastModified_;
    std::int64_t journaledCovered_ = -1;
    std::chrono::steady_clock::time_point lastJournal_{};
};

}  // namespace zelbrin
