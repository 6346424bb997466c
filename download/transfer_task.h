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

    // For the connections (connection_worker.cpp).
    struct Worker {
        int id = 0;
        StreamCancel cancel;
        std::thread thread;
    };
    void workerMain(int id, StreamCancel& cancel);

private:
    struct PendingEvent {
        int event;
        std::intptr_t worker;
        int value;
    };
    enum class Retry { done, again, fatal };
    class SegmentSink;

    bool httpScheme() const;
    StreamRequest baseRequest() const;
    void superviseTransfer();
    bool startWorker(int id);
    // The connections beyond the first: started at the count the engine remembers for the
    // host, then added while they still raise the total rate (under lock_).
    void startRamp();
    void judgeRamp();
    void rememberRamp();
    std::optional<DownloadOutcome> createPartFile();
    void finish();
    // After an exception: stops and joins every worker, then ends the task with event 4.
    void endAfterException() noexcept;
    void keepOrRemovePart(DownloadOutcome outcome);

    // Resuming (transfer_resume.cpp).
    // Takes a partial file an earlier try left, and its journal when it still fits the file.
    PartFile::Open openLeftPart();
    // The Range (and If-Range) of the first request when resuming; `from` its first byte, or -1.
    void addResumeRange(StreamRequest& request, std::int64_t& from) const;
    bool resumeMatches(std::int64_t total, std::string_view etag,
                       std::string_view lastModified) const;
    bool confirmResume();
    void dropResume(std::string_view why);
    std::optional<DownloadOutcome> announceResumedFile();
    // Flushes the file, then records its ranges in the journal; true when the journal is current.
    bool saveJournalNow();
    DownloadOutcome verifyAndRename();
    void deliverPending(std::unique_lock<std::mutex>& lock);
    void wakeSupervisor() { supervisorWake_.notify_one(); }  // under lock_

    // Worker side.
    bool shouldEnd() const;  // under lock_
    void fail(DownloadOutcome outcome, int value = 0);
    bool pauseFor(std::chrono::milliseconds delay);
    Retry fetchOnce(int id, StreamCancel& cancel, int& failures, StreamSession& session);
    bool decidePath(int id, std::int64_t size);
    void sizeKnown(int id, std::int64_t size, bool rangesRefused, std::string_view etag,
                   std::string_view lastModified);
    bool waitForFile();
    // Records `length` bytes at `offset` as on disk, with one event 16 per block of at most
    // `blockSize`.
    void written(int id, std::int64_t offset, std::int64_t length, std::int64_t blockSize);
    int runningWorkers() const;
    bool awaitWork(int id);
    bool takeOverSlow(int id);  // under lock_

    std::shared_ptr<TaskControl> control_;
    const TaskParam& param_;

    mutable std::mutex lock_;
    std::condition_variable changed_;         // the workers' wake-up
    std::condition_variable supervisorWake_;  // the task thread's: only for what it acts on
    std::vector<PendingEvent> events_;
    std::vector<PendingEvent> delivering_;          // the task thread's alone; swapped with events_
    std::vector<std::unique_ptr<Worker>> workers_;  // the task thread's alone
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
        std::chrono::steady_clock::time_point since{};
        std::int64_t bytes = 0;
        double lastRate = 0;  // bytes per second
    };
    std::array<Pace, kMaxConnections> pace_{};
    // Set when another connection took over the rest of this one's range: its answer is of no
    // use any more, and what it gathered is written at once (read without the lock).
    std::array<std::atomic<bool>, kMaxConnections> cutShort_{};
    // The ramp of connections: one measuring window after another, each judged by the total
    // rate against the previous window's with fewer connections.
    struct Ramp {
        bool active = false;
        int limit = 1;    // the task's `connections`
        int count = 1;    // connections started
        int start = 1;    // connections started at once
        int paidOff = 1;  // the most connections that still raised the rate
        double paidRate = 0;
        bool flat = false;     // the rate stopped rising: the memory keeps paidOff as it is
        bool rose = false;     // a step was measured and paid: the next task may try more
        int flatWindows = 0;   // windows in a row that found no rise
        bool settled = false;  // the first answers' waiting bytes are in
        int lastCount = 0;     // connections of the previous window; 0: none yet
        double lastRate = 0;
        std::chrono::steady_clock::time_point windowStart{};
        std::int64_t windowBytes = 0;
        std::chrono::steady_clock::time_point transferStart{};
        ConnectionMemory::Entry remembered;
        Text host;
    };
    Ramp ramp_;
    Text finalPath_;
    PartFile file_;
    Text openPart_;                        // the program path whose ".part" file_ holds
    bool ended_ = false;                   // event 4 raised
    std::optional<ResumeJournal> resume_;  // what an earlier try left, until the server says no
    bool resumeConfirmed_ = false;
    Text etag_;
    Text lastModified_;
    std::int64_t journaledCovered_ = -1;  // the task thread's alone
    std::chrono::steady_clock::time_point lastJournal_{};
};

// The program-path form of `path` with "(1)", "(2)", ... before its extension: the first such
// name no file has yet.
Text firstFreeName(const Text& path);

}  // namespace zelbrin
