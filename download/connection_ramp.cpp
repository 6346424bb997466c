#include "download/connection_ramp.h"

#include <algorithm>

namespace zelbrin {
namespace {

// How long each count of connections is measured before the next step.
constexpr auto kWindow = std::chrono::milliseconds(75);
constexpr auto kSettle = std::chrono::milliseconds(25);
// A window spans at least this many round trips of the link.
constexpr int kWindowTrips = 3;
// A new connection answers after about two round trips: a handshake and the request.
constexpr int kNewConnectionTrips = 2;
// A link with a longer round trip is far: connections added are waited for before the next
// window. Loopback stays below it even on a busy machine, since the shortest trip seen counts.
constexpr auto kFarTrip = std::chrono::milliseconds(15);
// A step pays off when the total rate rose by at least this share of what the added
// connections would bring if each went as fast as the ones before.
constexpr double kRiseShare = 0.3;
// A step that brought at least this share is taken as a server that caps each connection: the
// next step quadruples instead of doubling, so that all connections are open within a few
// windows.
constexpr double kLinearShare = 0.8;

}  // namespace

int ConnectionRamp::begin(int limit, std::string_view url, const ConnectionMemory* memory,
                          std::int64_t size) {
    limit_ = limit;
    host_ = hostOf(url);
    if (memory) remembered_ = memory->lookUp(host_);
    const bool measured = remembered_.rate > 0;
    const int start = !measured && size >= 2 * kMinSplit ? 2 : remembered_.start;
    return std::clamp(start, 1, limit_);
}

void ConnectionRamp::started(int open, bool canGrow, Clock::time_point now, std::int64_t received) {
    count_ = open;
    paidOff_ = open;
    active_ = canGrow;
    windowStart_ = now;
    windowBytes_ = received;
    startedAt_ = now;
    startReceived_ = received;
}

int ConnectionRamp::judge(Clock::time_point now, std::int64_t received, std::int64_t unclaimed,
                          bool splitting) {
    if (!active_) return count_;
    if (!settled_ || stepSettling_) {
        // What the first answers had waiting while the file was made (a server's first burst)
        // comes at once; measured with it, the start would look faster than it is and the
        // first step as if it added nothing. On a far link, connections just opened bring
        // nothing until they could have answered.
        if (now - windowStart_ < std::max<Clock::duration>(settled_ ? Clock::duration{} : kSettle,
                                                           kNewConnectionTrips * roundTrip_))
            return count_;
        settled_ = true;
        stepSettling_ = false;
        windowStart_ = now;
        windowBytes_ = received;
        return count_;
    }
    if (now - windowStart_ < std::max<Clock::duration>(kWindow, kWindowTrips * roundTrip_))
        return count_;
    const std::int64_t windowBytes = received - windowBytes_;
    const double rate = static_cast<double>(windowBytes) /
                        std::chrono::duration<double>(now - windowStart_).count();
    windowStart_ = now;
    windowBytes_ = received;
    // The count to compare with: the previous window's, or for the first window of a task that
    // started beyond what paid off before, the remembered measurement.
    int beforeCount = lastCount_;
    double beforeRate = lastRate_;
    if (beforeCount == 0 && remembered_.rate > 0 && count_ > remembered_.paidOff) {
        beforeCount = remembered_.paidOff;
        beforeRate = remembered_.rate;
    }
    int growth = 2;
    if (beforeCount > 0 && beforeCount < count_) {
        const double ideal = beforeRate * (count_ - beforeCount) / beforeCount;
        if (rate < beforeRate + kRiseShare * ideal) {
            // Near the end of a chapter connections run out of work and the rate falls
            // whatever their count: such a window says nothing about the count.
            if (unclaimed < windowBytes) {
                active_ = false;
                return count_;
            }
            // One window may be a busy machine's hiccup: a second one decides.
            if (++flatWindows_ < 2) return count_;
            // The last connections added nothing: no more of them.
            active_ = false;
            flat_ = true;
            paidOff_ = beforeCount;
            paidRate_ = beforeRate;
            return count_;
        }
        rose_ = true;
        flatWindows_ = 0;
        if (rate >= beforeRate + kLinearShare * ideal) growth = 4;
    }
    paidOff_ = count_;
    paidRate_ = rate;
    // All connections open, or what is left not worth a split: nothing more to judge (the tail
    // of a chapter slows down whatever the count).
    if (count_ >= limit_ || !splitting || unclaimed < kMinSplit) {
        active_ = false;
        return count_;
    }
    lastCount_ = count_;
    lastRate_ = rate;
    // On loopback a new connection answers at once and is measured from the next window on.
    stepSettling_ = roundTrip_ > kFarTrip;
    return std::min(limit_, count_ * growth);
}

void ConnectionRamp::remember(ConnectionMemory& memory, Clock::time_point now,
                              std::int64_t received) const {
    if (roundTrip_ > kFarTrip && lastCount_ == 0 && count_ >= 2 && now > startedAt_) {
        rememberChapter(memory, static_cast<double>(received - startReceived_) /
                                    std::chrono::duration<double>(now - startedAt_).count());
        return;
    }
    if (paidRate_ <= 0) return;  // over before a window was measured: nothing learnt
    ConnectionMemory::Entry entry;
    entry.paidOff = paidOff_;
    entry.rate = paidRate_;
    // Still rising when the chapter ran out of work to split: the next one tries more.
    entry.start = rose_ && !flat_ ? std::min(limit_, paidOff_ * 2) : paidOff_;
    memory.remember(host_, entry);
}

void ConnectionRamp::rememberChapter(ConnectionMemory& memory, double rate) const {
    // On a far link a chapter ends before connections added within it could be judged, and a
    // window-limited link is filled by more connections, not by faster ones: chapters are
    // compared instead, each trying twice the connections of the one before, until a whole
    // chapter's rate stops rising.
    const ConnectionMemory::Entry& before = remembered_;
    ConnectionMemory::Entry entry{std::min(limit_, count_ * 2), count_, rate};
    if (before.rate > 0 && before.paidOff < count_) {
        const double ideal = before.rate * (count_ - before.paidOff) / before.paidOff;
        if (rate < before.rate + kRiseShare * ideal) {
            entry = before;
            entry.start = before.paidOff;
        }
    } else if (before.rate > 0 && before.paidOff == count_ && before.start == count_) {
        entry.start = count_;  // where an earlier chapter found the rate stop rising
    }
    memory.remember(host_, entry);
}

}  // namespace zelbrin
