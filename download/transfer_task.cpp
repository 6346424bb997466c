#include "download/transfer_task.h"

#include <algorithm>
#include <system_error>

#include "download/connection_memory.h"
#include "download/download.h"
#include "download/side_files.h"
#include "net/user_agent.h"

namespace zelbrin {
namespace {

// Below this a range is not worth another connection's request.
constexpr std::int64_t kMinPiece = std::int64_t{64} * 1024;
constexpr auto kSupervisePeriod = std::chrono::milliseconds(50);
// How often the journal of a running transfer is brought up to date: what a crash may cost.
constexpr auto kJournalPeriod = std::chrono::milliseconds(1000);

}  // namespace

TransferTask::TransferTask(std::shared_ptr<TaskControl> control)
    : control_(std::move(control)), param_(control_->param()) {}

TransferTask::~TransferTask() {
    for (auto& worker : workers_) {
        worker->cancel.cancel();
        if (worker->thread.joinable()) worker->thread.join();
    }
}

bool TransferTask::httpScheme() const {
    const Text scheme = addressScheme(param_.url);
    return scheme == "http" || scheme == "https";
}

StreamRequest TransferTask::baseRequest() const {
    StreamRequest request;
    request.url = param_.url;
    request.proxy = param_.httpProxy.value_or(Text{});
    if (param_.httpProxyUser) {
        request.proxyUser = *param_.httpProxyUser;
        request.proxyPassword = param_.httpProxyPassword;
        request.proxyCredentials = true;
    }
    request.certificates = param_.certificates;
    request.connectTimeoutMs = param_.connectTimeout;
    request.sendTimeoutMs = param_.sendTimeout;
    request.receiveTimeoutMs = param_.receiveTimeout;
    request.receiveSize = param_.readSize;
    Text referer = param_.referer
                       ? *param_.referer
                       : param_.url.substr(0, std::min(param_.url.rfind('/'), param_.url.size()));
    request.headers = {"Accept: */*", "Referer: " + referer, "User-Agent: " + Text(kUserAgent)};
    return request;
}

void TransferTask::run() {
    try {
        if (!httpScheme()) {
            control_->raise(kEventTaskEnded, 0, 0, static_cast<int>(DownloadOutcome::notSupported));
            return;
        }
        if (openLeftPart() == PartFile::Open::busy) {
            ended_ = true;
            control_->raise(kEventTaskEnded, 0, 0, static_cast<int>(DownloadOutcome::busy));
            return;
        }
        superviseTransfer();
        finish();
    } catch (...) {
        // Nothing may leave the thread, and the task must still end: its event 4 is what lets
        // the caller, and the engine itself, move on to the next task.
        endAfterException();
    }
}

void TransferTask::endAfterException() noexcept {
    {
        MutexLock lock(lock_);
        if (!failure_) failure_ = DownloadOutcome::internalError;
        stopping_ = true;
        for (auto& worker : workers_) worker->cancel.cancel();
        changed_.notify_all();
    }
    // The file is touched only once no worker can write to it any more.
    for (auto& worker : workers_)
        if (worker->thread.joinable()) worker->thread.join();
    DownloadOutcome outcome = DownloadOutcome::internalError;
    int value = 0;
    {
        MutexLock lock(lock_);
        events_.clear();
        outcome = failure_.value_or(DownloadOutcome::internalError);
        value = failureValue_;
    }
    try {
        keepOrRemovePart(outcome);
    } catch (...) {
    }
    if (ended_) return;
    ended_ = true;
    try {
        control_->raise(kEventTaskEnded, 0, value, static_cast<int>(outcome));
    } catch (...) {
    }
}

bool TransferTask::startWorker(int id) {
    // Chapters overlapping on sibling engines share one set of connections: the whole run opens
    // about as many as one chapter may have (over https, a handshake each), and the pool lends
    // a chapter those the others leave. That many fill a far link (ten connections of a 256 KB
    // window at 150 ms carry 17 MB/s, more than 100 Mbit/s). A task's first connection always
    // starts; one refused more goes on with those it has, and its ramp asks again later.
    ConnectionBudget* budget = control_->budget();
    if (budget && !budget->take(std::clamp(param_.connections, 1, kMaxConnections), id == 0))
        return false;
    auto worker = std::make_unique<Worker>();
    Worker& w = *worker;
    ++running_;
    try {
        w.thread = std::thread([this, &w, id] { workerMain(id, w.cancel); });
    } catch (const std::system_error&) {
        if (budget) budget->give();
        --running_;
        if (id == 0) {
            failure_ = DownloadOutcome::connection;
        }
        return false;
    }
    workers_.push_back(std::move(worker));
    return true;
}

void TransferTask::startRamp() {
    const int start = ramp_.begin(std::clamp(param_.connections, 1, kMaxConnections), param_.url,
                                  control_->memory(), size_);
    const int open = plan_->splitting() ? startWorkers(1, start) : 1;
    // A shared rate limit is not raised by more connections; a server that refuses ranges
    // cannot be split.
    ramp_.started(open, plan_->splitting() && param_.rateLimit <= 0,
                  std::chrono::steady_clock::now(), receivedTotal_);
}

void TransferTask::judgeRamp() {
    ramp_.learnLink(roundTrip_);
    const int wanted = ramp_.judge(std::chrono::steady_clock::now(), receivedTotal_,
                                   plan_->unclaimed(), plan_->splitting());
    if (wanted > ramp_.open()) ramp_.opened(startWorkers(ramp_.open(), wanted));
}

int TransferTask::startWorkers(int open, int wanted) {
    // Ids stay contiguous: a thread that would not start ends the step there.
    while (open < wanted && startWorker(open)) ++open;
    return open;
}

void TransferTask::rememberRamp() {
    ConnectionMemory* memory = control_->memory();
    bool wholeAndSplit = false;
    {
        MutexLock lock(lock_);
        wholeAndSplit = plan_ && plan_->complete() && plan_->splitting();
    }
    if (memory && wholeAndSplit && param_.rateLimit <= 0)
        ramp_.remember(*memory, std::chrono::steady_clock::now(), receivedTotal_);
}

void TransferTask::superviseTransfer() {
    UniqueMutexLock lock(lock_);
    startWorker(0);
    for (;;) {
        deliverPending();
        if (fileRequested_ && !fileReady_ && !shouldEnd()) {
            const bool resuming = resumeConfirmed_;
            lock.unlock();
            const std::optional<DownloadOutcome> problem =
                resuming ? announceResumedFile() : createPartFile();
            lock.lock();
            if (problem) {
                if (!failure_) failure_ = *problem;
            } else {
                plan_.emplace(size_, kMinPiece);
                if (resuming) {
                    plan_->resumeFrom(resume_->ranges, 0);
                } else {
                    plan_->assignWhole(0);
                }
                if (rangesRefused_) plan_->stopSplitting();
                // The first answer's range is on its way: no split may cut it short.
                plan_->asked(0, firstAskedEnd_);
                fileReady_ = true;
                lastJournal_ = std::chrono::steady_clock::now();
                changed_.notify_all();
                startRamp();
            }
        }
        if (fileReady_ && !shouldEnd()) judgeRamp();
        if (fileReady_ && drainingNow() && control_->markDraining() && param_.drainingCallback) {
            MutexUnlock unlocked(lock_);
            param_.drainingCallback();
        }
        if (fileReady_ && !shouldEnd() &&
            std::chrono::steady_clock::now() - lastJournal_ >= kJournalPeriod) {
            lastJournal_ = std::chrono::steady_clock::now();
            lock.unlock();
            saveJournalNow();
            lock.lock();
        }
        if (!stopping_ && shouldEnd()) {
            stopping_ = true;
            for (auto& worker : workers_) worker->cancel.cancel();
            changed_.notify_all();
        }
        if (running_ == 0 && events_.empty()) break;
        // Events queued while the lock was down woke nobody: deliver them first.
        if (events_.empty()) lock.waitFor(supervisorWake_, kSupervisePeriod);
    }
    lock.unlock();
    for (auto& worker : workers_)
        if (worker->thread.joinable()) worker->thread.join();
}

void TransferTask::deliverPending() {
    // A batch at a time, the lock dropped once per batch; the two vectors keep their room, so
    // no event costs an allocation once the transfer runs.
    while (!events_.empty()) {
        delivering_.clear();
        delivering_.swap(events_);
        MutexUnlock unlocked(lock_);
        for (const PendingEvent& event : delivering_)
            control_->raise(event.event, event.worker, event.value);
    }
}

std::optional<DownloadOutcome> TransferTask::createPartFile() {
    Text path;
    std::int64_t size = 0;
    {
        MutexLock lock(lock_);
        path = finalPath_;
        size = size_;
    }
    // The file is created at its full size, sparsely where the file system can: refuse a size
    // the disk cannot hold before reserving any of it, rather than fail once it is full.
    std::error_code error;
    const auto native = enginePath(path + Text(kPartSuffix));
    const auto space = std::filesystem::space(
        native.has_parent_path() ? native.parent_path() : std::filesystem::path("."), error);
    if (!error && static_cast<std::uintmax_t>(size) > space.available) {
        control_->log("not enough free disk space for " + std::to_string(size) + " bytes");
        return DownloadOutcome::fileError;
    }
    if (file_.isOpen() && openPart_ != path) file_.close();
    if (!file_.isOpen()) {
        const PartFile::Open opened = file_.open(native);
        if (opened == PartFile::Open::busy) return DownloadOutcome::busy;
        if (opened == PartFile::Open::failed) return DownloadOutcome::fileError;
        openPart_ = path;
    }
    // With the ".part" held open (its file lock keeps other downloads out), and before the
    // file is emptied: a journal left by an earlier download must never describe this one's
    // bytes. lock_ is not held here.
    removeJournal(path);
    if (!file_.reset(size)) return DownloadOutcome::fileError;
    control_->raise(kEventSizeKnown, 0, clampToInt(size));
    return std::nullopt;
}

DownloadOutcome TransferTask::verifyAndRename() {
    bool whole = false;
    Text path;
    {
        MutexLock lock(lock_);
        whole = plan_ && plan_->complete() && file_.size() == size_;
        path = finalPath_;
    }
    if (!whole) return DownloadOutcome::lengthMismatch;
    // Replaces a file the caller chose to overwrite (event 18 answered 2).
    if (!file_.renameAndClose(enginePath(path + Text(kPartSuffix)), enginePath(path)))
        return DownloadOutcome::fileError;
    removeJournal(path);
    return DownloadOutcome::complete;
}

void TransferTask::finish() {
    // Every worker has been joined: the lock is free, and taken only to read the outcome.
    bool complete = false;
    std::optional<DownloadOutcome> failure;
    int value = 0;
    std::int64_t size = 0;
    Text etag;
    Text lastModified;
    {
        MutexLock lock(lock_);
        failure = failure_;
        complete = plan_ && plan_->complete() && !failure;
        value = failureValue_;
        size = size_;
        etag = etag_;
        lastModified = lastModified_;
    }
    DownloadOutcome outcome = DownloadOutcome::complete;
    // A stop cancels the connections, and a cancelled request may still come back as a failed
    // answer (WinHTTP under Wine does): once stopped, the task ends as stopped.
    if (!complete && control_->stopRequested()) {
        outcome = DownloadOutcome::stopped;
    } else if (failure) {
        outcome = *failure;
    } else {
        outcome = verifyAndRename();
    }
    if (outcome == DownloadOutcome::complete) rememberRamp();
    keepOrRemovePart(outcome);
    if (outcome == DownloadOutcome::stopped)
        value = clampToInt(receivedTotal_);
    else if (size > 0)
        value = clampToInt(size);
    ended_ = true;
    if (param_.validatorsCallback && size > 0) param_.validatorsCallback(etag, lastModified);
    control_->raise(kEventTaskEnded, 0, value, static_cast<int>(outcome));
}

}  // namespace zelbrin
