#include "download/transfer_task.h"

#include <algorithm>
#include <system_error>

#include "download/connection_memory.h"
#include "download/side_files.h"

namespace zelbrin {
namespace {

// Below this a range is not worth another connection's request.
constexpr std::int64_t kMinPiece = 64 * 1024;
// Another connection is opened only while this much is still unclaimed (download tools call it
// the minimum split size): a chapter of a megabyte or so stays on the connection that asked.
constexpr std::int64_t kMinSplit = 1024 * 1024;
// How long each count of connections is measured before the next step of the ramp.
constexpr auto kRampWindow = std::chrono::milliseconds(75);
constexpr auto kSettle = std::chrono::milliseconds(25);
// A step pays off when the total rate rose by at least this share of what the added
// connections would bring if each went as fast as the ones before.
constexpr double kRiseShare = 0.3;
// A step that brought at least this share is taken as a server that caps each connection: the
// next step quadruples instead of doubling, so that all connections are open within a few
// windows.
constexpr double kLinearShare = 0.8;
constexpr auto kSupervisePeriod = std::chrono::milliseconds(50);
// How often the journal of a running transfer is brought up to date: what a crash may cost.
constexpr auto kJournalPeriod = std::chrono::milliseconds(1000);

Text lowerAscii(std::string_view text) {
    Text out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

int clampToInt(std::int64_t value) {
    return static_cast<int>(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
}

}  // namespace

namespace {

// The number of a "(n)" that ends `stem` (its length in `markLength`), or 0 when there is none.
int trailingCopyNumber(std::string_view stem, std::size_t& markLength) {
    markLength = 0;
    if (stem.size() < 3 || stem.back() != ')') return 0;
    std::size_t open = stem.rfind('(');
    if (open == std::string_view::npos || open + 2 >= stem.size() || open == 0) return 0;
    std::string_view digits = stem.substr(open + 1, stem.size() - open - 2);
    if (digits.size() > 6 || digits.front() == '0') return 0;
    int number = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return 0;
        number = number * 10 + (c - '0');
    }
    // The "(" must begin a character: a two-byte character's trail byte may be 0x28.
    std::size_t i = 0;
    while (i < open) i += static_cast<unsigned char>(stem[i]) >= 0x80 ? 2 : 1;
    if (i != open) return 0;
    markLength = stem.size() - open;
    return number;
}

}  // namespace

Text firstFreeName(const Text& path) {
    // Walk characters, not bytes: the trail byte of a two-byte character may be 0x5C or 0x2E.
    std::size_t nameStart = 0;
    std::size_t dot = Text::npos;
    for (std::size_t i = 0; i < path.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(path[i]);
        if (c >= 0x80) {
            ++i;
        } else if (c == '\\' || c == '/') {
            nameStart = i + 1;
            dot = Text::npos;
        } else if (c == '.') {
            dot = i;
        }
    }
    std::size_t cut = (dot == Text::npos || dot == nameStart) ? path.size() : dot;
    // A name that already carries a copy number («画皮(1).mp3», as the book's duplicate names
    // get) counts on from it instead of getting a second one («画皮(1)(1).mp3»).
    std::size_t markLength = 0;
    const int first =
        trailingCopyNumber(std::string_view(path).substr(nameStart, cut - nameStart), markLength) +
        1;
    const Text stem = path.substr(0, cut - markLength);
    for (int n = first;; ++n) {
        Text candidate = stem + "(" + std::to_string(n) + ")" + path.substr(cut);
        std::error_code error;
        if (!std::filesystem::exists(enginePath(candidate), error) || n == INT32_MAX)
            return candidate;
    }
}

TransferTask::TransferTask(std::shared_ptr<TaskControl> control)
    : control_(std::move(control)), param_(control_->param()) {}

TransferTask::~TransferTask() {
    for (auto& worker : workers_) {
        worker->cancel.cancel();
        if (worker->thread.joinable()) worker->thread.join();
    }
}

bool TransferTask::httpScheme() const {
    Text scheme = lowerAscii(param_.url.substr(0, param_.url.find("://")));
    return scheme == "http" || scheme == "https";
}

StreamRequest TransferTask::baseRequest() const {
    StreamRequest request;
    request.url = param_.url;
    request.proxy = param_.httpProxy.value_or(Text{});
    request.connectTimeoutMs = param_.connectTimeout;
    request.sendTimeoutMs = param_.sendTimeout;
    request.receiveTimeoutMs = param_.receiveTimeout;
    request.receiveSize = param_.readSize;
    Text referer = param_.referer
                       ? *param_.referer
                       : param_.url.substr(0, std::min(param_.url.rfind('/'), param_.url.size()));
    request.headers = {"Accept: */*", "Referer: " + referer,
                       "User-Agent: Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)"};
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
        std::lock_guard lock(lock_);
        if (!failure_) failure_ = DownloadOutcome::internalError;
        stopping_ = true;
        for (auto& worker : workers_) worker->cancel.cancel();
        changed_.notify_all();
    }
    // The file is touched only once no worker can write to it any more.
    for (auto& worker : workers_)
        if (worker->thread.joinable()) worker->thread.join();
    try {
        events_.clear();
        keepOrRemovePart(*failure_);
    } catch (...) {
    }
    if (ended_) return;
    ended_ = true;
    try {
        control_->raise(kEventTaskEnded, 0, failureValue_, static_cast<int>(*failure_));
    } catch (...) {
    }
}

bool TransferTask::startWorker(int id) {
    auto worker = std::make_unique<Worker>();
    worker->id = id;
    Worker& w = *worker;
    ++running_;
    try {
        w.thread = std::thread([this, &w] { workerMain(w.id, w.cancel); });
    } catch (const std::system_error&) {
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
    ramp_.limit = std::clamp(param_.connections, 1, kMaxConnections);
    ramp_.host = hostOf(param_.url);
    if (ConnectionMemory* memory = control_->memory())
        ramp_.remembered = memory->lookUp(ramp_.host);
    ramp_.start = std::clamp(ramp_.remembered.start, 1, ramp_.limit);
    ramp_.count = 1;
    for (int id = 1; id < ramp_.start && plan_->splitting(); ++id)
        if (startWorker(id)) ramp_.count = id + 1;
    ramp_.start = ramp_.count;
    ramp_.paidOff = ramp_.count;
    // A shared rate limit is not raised by more connections; a server that refuses ranges
    // cannot be split.
    ramp_.active = plan_->splitting() && param_.rateLimit <= 0;
    ramp_.transferStart = ramp_.windowStart = std::chrono::steady_clock::now();
    ramp_.windowBytes = receivedTotal_;
}

void TransferTask::judgeRamp() {
    const auto now = std::chrono::steady_clock::now();
    if (!ramp_.active) return;
    if (!ramp_.settled) {
        // What the first answers had waiting while the file was made (a server's first burst)
        // comes at once; measured with it, the start would look faster than it is and the
        // first step as if it added nothing.
        if (now - ramp_.windowStart < kSettle) return;
        ramp_.settled = true;
        ramp_.windowStart = now;
        ramp_.windowBytes = receivedTotal_;
        return;
    }
    if (now - ramp_.windowStart < kRampWindow) return;
    const std::int64_t bytes = receivedTotal_;
    const double rate = static_cast<double>(bytes - ramp_.windowBytes) /
                        std::chrono::duration<double>(now - ramp_.windowStart).count();
    const std::int64_t windowBytes = bytes - ramp_.windowBytes;
    ramp_.windowStart = now;
    ramp_.windowBytes = bytes;
    // The count to compare with: the previous window's, or for the first window of a task that
    // started beyond what paid off before, the remembered measurement.
    int beforeCount = ramp_.lastCount;
    double beforeRate = ramp_.lastRate;
    if (beforeCount == 0 && ramp_.remembered.rate > 0 && ramp_.count > ramp_.remembered.paidOff) {
        beforeCount = ramp_.remembered.paidOff;
        beforeRate = ramp_.remembered.rate;
    }
    int growth = 2;
    if (beforeCount > 0 && beforeCount < ramp_.count) {
        const double ideal = beforeRate * (ramp_.count - beforeCount) / beforeCount;
        if (rate < beforeRate + kRiseShare * ideal) {
            // Near the end of a chapter connections run out of work and the rate falls
            // whatever their count: such a window says nothing about the count.
            if (plan_->unclaimed() < windowBytes) {
                ramp_.active = false;
                return;
            }
            // One window may be a busy machine's hiccup: a second one decides.
            if (++ramp_.flatWindows < 2) return;
            // The last connections added nothing: no more of them.
            ramp_.active = false;
            ramp_.flat = true;
            ramp_.paidOff = beforeCount;
            ramp_.paidRate = beforeRate;
            return;
        }
        ramp_.rose = true;
        ramp_.flatWindows = 0;
        if (rate >= beforeRate + kLinearShare * ideal) growth = 4;
    }
    ramp_.paidOff = ramp_.count;
    ramp_.paidRate = rate;
    // All connections open, or what is left not worth a split: nothing more to judge (the tail
    // of a chapter slows down whatever the count).
    if (ramp_.count >= ramp_.limit || !plan_->splitting() || plan_->unclaimed() < kMinSplit) {
        ramp_.active = false;
        return;
    }
    // Doubling (or more), as long as each step pays: a throttled server reaches all
    // connections in a few windows, a fast one never gets past the first.
    const int target = std::min(ramp_.limit, ramp_.count * growth);
    ramp_.lastCount = ramp_.count;
    ramp_.lastRate = rate;
    for (int id = ramp_.count; id < target; ++id) {
        if (!startWorker(id)) break;
        ramp_.count = id + 1;
    }
}

void TransferTask::rememberRamp() {
    ConnectionMemory* memory = control_->memory();
    if (!memory || !plan_ || !plan_->complete() || !plan_->splitting() || param_.rateLimit > 0)
        return;
    if (ramp_.paidRate <= 0) return;  // over before a window was measured: nothing learnt
    ConnectionMemory::Entry entry;
    entry.paidOff = ramp_.paidOff;
    entry.rate = ramp_.paidRate;
    // Still rising when the chapter ran out of work to split: the next one tries more.
    entry.start =
        ramp_.rose && !ramp_.flat ? std::min(ramp_.limit, ramp_.paidOff * 2) : ramp_.paidOff;
    memory->remember(ramp_.host, entry);
}

void TransferTask::superviseTransfer() {
    std::unique_lock lock(lock_);
    startWorker(0);
    for (;;) {
        deliverPending(lock);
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
                fileReady_ = true;
                lastJournal_ = std::chrono::steady_clock::now();
                changed_.notify_all();
                startRamp();
            }
        }
        if (fileReady_ && !shouldEnd()) judgeRamp();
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
        if (events_.empty()) supervisorWake_.wait_for(lock, kSupervisePeriod);
    }
    lock.unlock();
    for (auto& worker : workers_)
        if (worker->thread.joinable()) worker->thread.join();
}

void TransferTask::deliverPending(std::unique_lock<std::mutex>& lock) {
    // A batch at a time, the lock dropped once per batch; the two vectors keep their room, so
    // no event costs an allocation once the transfer runs.
    while (!events_.empty()) {
        delivering_.clear();
        delivering_.swap(events_);
        lock.unlock();
        for (const PendingEvent& event : delivering_)
            control_->raise(event.event, event.worker, event.value);
        lock.lock();
    }
}

std::optional<DownloadOutcome> TransferTask::createPartFile() {
    Text path;
    std::int64_t size = 0;
    {
        std::lock_guard lock(lock_);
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
    // Under the lock, and before the file is emptied: a journal left by an earlier download
    // must never describe this one's bytes.
    removeJournal(path);
    if (!file_.reset(size)) return DownloadOutcome::fileError;
    control_->raise(kEventSizeKnown, 0, clampToInt(size));
    return std::nullopt;
}

DownloadOutcome TransferTask::verifyAndRename() {
    if (!plan_ || !plan_->complete() || file_.size() != size_)
        return DownloadOutcome::lengthMismatch;
    // Replaces a file the caller chose to overwrite (event 18 answered 2).
    if (!file_.renameAndClose(enginePath(finalPath_ + Text(kPartSuffix)), enginePath(finalPath_)))
        return DownloadOutcome::fileError;
    removeJournal(finalPath_);
    return DownloadOutcome::complete;
}

void TransferTask::finish() {
    // Every worker has been joined: what follows needs no lock.
    DownloadOutcome outcome = DownloadOutcome::complete;
    bool complete = plan_ && plan_->complete() && !failure_;
    // A stop cancels the connections, and a cancelled request may still come back as a failed
    // answer (WinHTTP under Wine does): once stopped, the task ends as stopped.
    if (!complete && control_->stopRequested()) {
        outcome = DownloadOutcome::stopped;
    } else if (failure_) {
        outcome = *failure_;
    } else {
        outcome = verifyAndRename();
    }
    if (outcome == DownloadOutcome::complete) rememberRamp();
    keepOrRemovePart(outcome);
    int value = failureValue_;
    if (outcome == DownloadOutcome::stopped)
        value = clampToInt(receivedTotal_);
    else if (size_ > 0)
        value = clampToInt(size_);
    ended_ = true;
    control_->raise(kEventTaskEnded, 0, value, static_cast<int>(outcome));
}

}  // namespace zelbrin
