// The connections of a transfer: each fetches its range (segment_sink.h reads the answers),
// retries with a growing pause from the last byte written, then takes more work: an abandoned
// range, half of the largest one in progress, or at the end the rest of a far slower one.
#include <algorithm>
#include <climits>

#include "download/free_name.h"
#include "download/segment_sink.h"
#include "download/transfer_task.h"

namespace zelbrin {
namespace {

constexpr int kRetries = 3;
constexpr auto kFirstPause = std::chrono::milliseconds(150);
// The endgame: a connection without work watches the ones still running and takes over the
// rest of a range whose connection is far slower than it was itself (a CDN holding one path
// back), instead of leaving the file's tail to that one connection. A connection is judged by
// what its link allows: not before it could have answered, its rate only over a few round trips
// (a window-limited connection delivers a window per round trip), and its range taken only when
// a new connection would clearly finish it sooner; on a far link a hasty take-over costs a
// connection that could not have answered yet, and the next one is judged just as hastily.
constexpr auto kIdlePoll = std::chrono::milliseconds(50);
constexpr double kJudgeAfterSeconds = 0.25;  // a connection's rate means little before this
constexpr double kSlowFactor = 4;            // "far slower"
constexpr double kWorthSeconds = 0.2;        // the rest must take the slow one longer than this
constexpr double kPatience = 2;              // times the longest wait for an answer seen so far
constexpr double kSoonerFactor = 2;          // a take-over must finish at least this much sooner
constexpr double kSplitTrips = 4;            // round trips of transfer a split's half must hold
constexpr double kPieceTrips = 4;            // round trips of transfer a request asks for
constexpr std::int64_t kPiece = std::int64_t{1} << 20;             // the least a request asks for
constexpr std::int64_t kMostPiece = std::int64_t{16} << 20;        // the most
constexpr std::int64_t kLeastTailPiece = std::int64_t{128} << 10;  // the least near the end
// A chapter may open this many connections per connection it may run, plus a few, over its
// whole life: retries and take-overs fit well inside; a connection storm fails the chapter.
constexpr int kConnectionsPerAllowed = 3;
constexpr int kConnectionsBeyond = 10;

double secondsSince(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double seconds(std::chrono::steady_clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

// Tells the task when the head of an answer arrived, for the round trip.
class AnswerClock : public StreamSink {
public:
    AnswerClock(StreamSink& sink, TransferTask& task, int id) : sink_(sink), task_(task), id_(id) {}
    bool onResponse(int status, std::string_view headers) override {
        task_.answered(id_);
        return sink_.onResponse(status, headers);
    }
    bool onBody(const std::uint8_t* data, std::size_t size) override {
        return sink_.onBody(data, size);
    }

private:
    StreamSink& sink_;
    TransferTask& task_;
    int id_;
};

}  // namespace

bool TransferTask::shouldEnd() const {
    return stopping_ || failure_.has_value() || control_->stopRequested();
}

int TransferTask::runningWorkers() const {
    MutexLock lock(lock_);
    return running_;
}

void TransferTask::fail(DownloadOutcome outcome, int value) {
    MutexLock lock(lock_);
    if (!failure_) {
        failure_ = outcome;
        failureValue_ = value;
    }
    changed_.notify_all();
    wakeSupervisor();
}

bool TransferTask::pauseFor(std::chrono::milliseconds delay) {
    UniqueMutexLock lock(lock_);
    return !lock.waitFor(changed_, delay, [this]() REQUIRES(lock_) { return shouldEnd(); });
}

bool TransferTask::decidePath(int id, std::int64_t size) {
    Text path = param_.savePath;
    std::error_code error;
    auto native = enginePath(path);
    if (std::filesystem::exists(native, error)) {
        auto existing = std::filesystem::file_size(native, error);
        int answer = control_->raise(
            kEventFileExists, id + 1,
            error ? 0 : static_cast<int>(std::min<std::uintmax_t>(existing, INT_MAX)),
            static_cast<int>(size));
        if (answer == kAnswerNewName) {
            path = firstFreeName(path);
        } else if (answer != kAnswerOverwrite) {
            fail(DownloadOutcome::fileExists, static_cast<int>(size));
            return false;
        }
    }
    MutexLock lock(lock_);
    finalPath_ = path;
    return true;
}

void TransferTask::sizeKnown(std::int64_t size, bool rangesRefused, std::string_view etag,
                             std::string_view lastModified, std::int64_t askedEnd) {
    MutexLock lock(lock_);
    size_ = size;
    firstAskedEnd_ = askedEnd;
    rangesRefused_ = rangesRefused;
    etag_ = Text(etag);
    lastModified_ = Text(lastModified);
    fileRequested_ = true;
    wakeSupervisor();
}

std::int64_t TransferTask::fileSize() const {
    MutexLock lock(lock_);
    return size_;
}

void TransferTask::countReceived(std::int64_t bytes) {
    receivedTotal_.fetch_add(bytes, std::memory_order_relaxed);
    control_->addReceived(bytes);
}

bool TransferTask::mergeBack(int id) {
    MutexLock lock(lock_);
    return plan_->mergeBack(id);
}

std::int64_t TransferTask::claim(int id, std::int64_t offset, std::int64_t length) {
    MutexLock lock(lock_);
    return shouldEnd() ? 0 : plan_->claim(id, offset, length);
}

bool TransferTask::waitForFile() {
    UniqueMutexLock lock(lock_);
    lock.wait(changed_, [this]() REQUIRES(lock_) { return fileReady_ || shouldEnd(); });
    return fileReady_ && !shouldEnd();
}

void TransferTask::written(int id, std::int64_t offset, std::int64_t length,
                           std::int64_t blockSize) {
    if (length <= 0) return;
    MutexLock lock(lock_);
    plan_->markWritten(offset, length);
    pace_[id].bytes += length;
    // The task thread takes every queued event at once: it is woken only when the queue was
    // empty, not once per block.
    const bool wasEmpty = events_.empty();
    for (std::int64_t done = 0; done < length; done += blockSize)
        events_.push_back(
            {kEventWritten, id + 1, static_cast<int>(std::min(blockSize, length - done))});
    if (wasEmpty) wakeSupervisor();
}

TransferTask::Retry TransferTask::fetchOnce(int id, StreamCancel& cancel, int& failures,
                                            StreamSession& session) {
    StreamRequest request = baseRequest();
    bool probing = false;
    bool ranged = false;
    std::int64_t next = 0;
    std::int64_t resumeAt = -1;
    {
        MutexLock lock(lock_);
        if (shouldEnd()) return Retry::fatal;
        probing = !fileReady_;
        if (probing) addResumeRange(request, resumeAt);
        cutShort_[id] = false;
        Pace& pace = pace_[id];
        pace.since = std::chrono::steady_clock::now();
        pace.answered = {};
        pace.bytes = 0;
        if (!probing) {
            auto segment = plan_->segmentOf(id);
            if (!segment || segment->pos >= segment->end) {
                plan_->release(id);
                return Retry::done;
            }
            next = segment->pos;
            ranged = plan_->splitting();
            // A piece at a time: the answer ends where it was asked to, whatever another
            // connection splits meanwhile, and the next piece goes out on the same connection.
            const std::int64_t until =
                ranged ? std::min(segment->end, next + nextPiece(id)) : segment->end;
            plan_->asked(id, until);
            if (until < segment->end) changed_.notify_all();  // an idle worker may split the rest
            if (ranged) request.headers.push_back(rangeHeader(next, until));
        }
        if (!openConnection(id)) return Retry::fatal;
    }
    SegmentSink sink(*this, id, probing, ranged, next, resumeAt);
    AnswerClock clock(sink, *this, id);
    control_->markAsked();
    StreamResult result = streamGet(request, clock, cancel, &session);
    sink.flush();

    UniqueMutexLock lock(lock_);
    Pace& pace = pace_[id];
    if (pace.bytes > 0)
        pace.lastRate = static_cast<double>(pace.bytes) / std::max(secondsSince(pace.since), 1e-3);
    // A cancelled or broken answer takes its connection with it.
    pace.connected = result.error == StreamError::none;
    if (shouldEnd()) return Retry::fatal;
    if (sink.merged()) return Retry::done;
    if (fileReady_) {
        auto segment = plan_->segmentOf(id);
        if (!segment || segment->pos >= segment->end) {
            plan_->release(id);
            return Retry::done;
        }
        // The answer ended where it said it would, short of this range (the range grew, or
        // the server sends less at a time): go on at once.
        if (result.error == StreamError::none && sink.answeredWhole() && sink.wroteAny())
            return Retry::again;
    }
    // Another try meets the same certificate.
    if (result.error == StreamError::untrusted) {
        lock.unlock();
        fail(DownloadOutcome::untrustedCertificate);
        return Retry::fatal;
    }
    if (++failures > kRetries) {
        DownloadOutcome outcome = result.error == StreamError::timeout ? DownloadOutcome::timeout
                                  : sink.retryable()                   ? DownloadOutcome::httpStatus
                                                     : DownloadOutcome::connection;
        lock.unlock();
        fail(outcome);
        return Retry::fatal;
    }
    lock.unlock();
    control_->log("retrying a range after " + (sink.status()
                                                   ? "status " + std::to_string(sink.status())
                                                   : Text("a connection failure")));
    return pauseFor(std::max<std::chrono::milliseconds>(kFirstPause * (1 << (failures - 1)),
                                                        sink.retryAfter()))
               ? Retry::again
               : Retry::fatal;
}

bool TransferTask::openConnection(int id) {
    Pace& pace = pace_[id];
    pace.fresh = !pace.connected;
    if (!pace.fresh) return true;
    const int allowed =
        kConnectionsPerAllowed * std::clamp(param_.connections, 1, kMaxConnections) +
        kConnectionsBeyond;
    if (++connectionsOpened_ <= allowed) return true;
    if (!failure_) failure_ = DownloadOutcome::tooManyConnections;
    changed_.notify_all();
    wakeSupervisor();
    return false;
}

void TransferTask::answered(int id) {
    MutexLock lock(lock_);
    Pace& pace = pace_[id];
    pace.answered = std::chrono::steady_clock::now();
    const auto wait = pace.answered - pace.since;
    // A new connection's first answer costs at least a handshake and the request: two trips.
    if (pace.fresh) newConnectionWait_ = std::max(newConnectionWait_, wait);
    const auto trip = pace.fresh ? wait / 2 : wait;
    if (roundTrip_ == std::chrono::steady_clock::duration{} || trip < roundTrip_) roundTrip_ = trip;
    if (ConnectionMemory* memory = control_->memory()) memory->learnRoundTrip(trip);
}

bool TransferTask::takeOverSlow(int id) {
    const double myRate = pace_[id].lastRate;
    if (myRate <= 0) return false;
    // Its own connection may be gone (a cut-short answer takes it along): count a new one.
    const double myStart = seconds(newConnectionWait_);
    const double answerPatience = std::max(kJudgeAfterSeconds, kPatience * myStart);
    const double ratePatience = std::max(kJudgeAfterSeconds, kPatience * seconds(roundTrip_));
    int slowest = -1;
    double longest = kWorthSeconds;
    for (const Segment& segment : plan_->segments()) {
        if (segment.owner < 0 || segment.pos >= segment.end) continue;
        const Pace& pace = pace_[segment.owner];
        const auto rest = static_cast<double>(segment.end - segment.pos);
        double rate = 1.0;
        if (pace.answered == std::chrono::steady_clock::time_point{}) {
            // Never before it could have answered.
            if (secondsSince(pace.since) < answerPatience) continue;
        } else {
            const double elapsed = secondsSince(pace.answered);
            if (elapsed < ratePatience) continue;
            rate = std::max(static_cast<double>(pace.bytes) / elapsed, 1.0);
        }
        const double restSeconds = rest / rate;
        const double mySeconds = myStart + rest / myRate;
        if (rate * kSlowFactor < myRate && restSeconds > kSoonerFactor * mySeconds &&
            restSeconds > longest) {
            longest = restSeconds;
            slowest = segment.owner;
        }
    }
    if (slowest < 0 || !plan_->takeOver(id, slowest)) return false;
    cutShort_[slowest] = true;
    return true;
}

std::int64_t TransferTask::pieceFor(int id) const {
    // Each piece costs its connection the round trip of the next request, which brings no byte:
    // a piece holds at least kPieceTrips round trips of what the connection moved last (the
    // request's trip then costs it at most a fifth, and the others fill the line meanwhile),
    // and at least 1 MiB: a link whose window is 256 KB moves a window a round trip, and on
    // loopback a request costs next to nothing. At most 16 MiB, so that a fast link's
    // connections still leave unasked bytes for a split.
    return std::clamp(tripsWorth(id), kPiece, kMostPiece);
}

std::int64_t TransferTask::tripsWorth(int id) const {
    return static_cast<std::int64_t>(pace_[id].lastRate * kPieceTrips * seconds(roundTrip_));
}

std::int64_t TransferTask::nextPiece(int id) const {
    // Near the end the running connections share what is left: a piece asks for no more than
    // their even share of it, so that they end together instead of up to a piece's time apart,
    // and the rest of a slow connection taken over is split again among the idle ones instead
    // of coming over one. Never below kPieceTrips round trips of the connection's rate, though:
    // on a far link a smaller piece would cost more in its request's round trip than it saves.
    const std::int64_t share = plan_->unasked() / std::max(running_, 1);
    return std::min(pieceFor(id), std::max({share, tripsWorth(id), kLeastTailPiece}));
}

bool TransferTask::drainingNow() const {
    // Idle connections of the task may still split such a rest among themselves; a chapter
    // whose rest its running connections ask for in one piece each opens no new one, and on a
    // far link (a 2 MB chapter about a round trip of the line) the next file fills the line
    // while this one's pieces cross it.
    for (const Segment& s : plan_->segments()) {
        if (s.pos >= s.end) continue;
        if (s.owner < 0 || s.unasked() > pieceFor(s.owner)) return false;
    }
    return true;
}

std::int64_t TransferTask::worthSplitting() const {
    // A split takes only bytes nobody has asked for, so the owner's answer and connection go
    // on; the taker's request costs a round trip (two more when it needs a new connection).
    // The half taken must be worth clearly more than that. (The shortest trip seen: a busy
    // machine's pauses on loopback must not stop splitting.)
    double fastest = 0;
    for (const Pace& pace : pace_) fastest = std::max(fastest, pace.lastRate);
    return static_cast<std::int64_t>(fastest * kSplitTrips * seconds(roundTrip_));
}

// True once this worker has a range to fetch; false when there is nothing left to help with.
bool TransferTask::awaitWork(int id) {
    UniqueMutexLock lock(lock_);
    for (;;) {
        if (shouldEnd() || !plan_) return false;
        plan_->setMinPiece(worthSplitting());
        if (plan_->takeWork(id)) return true;
        // A rate limit is shared by the running workers: a waiting one would take its share.
        if (!plan_->splitting() || param_.rateLimit > 0 || plan_->unclaimed() == 0) return false;
        if (takeOverSlow(id)) {
            lock.unlock();
            control_->log("taking over the rest of a slow connection's range");
            return true;
        }
        lock.waitFor(changed_, kIdlePoll);
    }
}

void TransferTask::workerMain(int id, StreamCancel& cancel) {
    try {
        int failures = 0;
        Retry step = Retry::again;
        // One kept-alive connection for every range this worker fetches, taken from the
        // engine's pool and left there for the next task.
        StreamSession session(control_->streamPool());
        if (id == 0) {
            while ((step = fetchOnce(id, cancel, failures, session)) == Retry::again) {
            }
        }
        while (step != Retry::fatal && awaitWork(id)) {
            failures = 0;
            while ((step = fetchOnce(id, cancel, failures, session)) == Retry::again) {
            }
        }
    } catch (...) {
        fail(DownloadOutcome::internalError);
    }
    // Its connection is back in the pool (the session has ended): another task may take it.
    if (ConnectionBudget* budget = control_->budget()) budget->give();
    MutexLock lock(lock_);
    if (plan_) plan_->release(id);
    --running_;
    changed_.notify_all();  // a range given up may be another worker's now
    wakeSupervisor();
}

}  // namespace zelbrin
