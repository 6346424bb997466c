// How many connections one transfer runs. It starts at the count the engine remembers for the
// host (one when it knows nothing), then measures the total rate one window after another and
// adds connections (doubling, or more) only while each step still raises it: a throttled server
// reaches all connections in a few windows, a fast one never gets past the first. What paid off
// is remembered for the next chapter from the same host. The windows are as long as the link
// needs: connections just opened are measured only once they could have answered, and a window
// spans a few round trips, since a window-limited connection delivers in bursts, one per round
// trip. The transfer's task thread alone uses it.
#pragma once

#include <cstdint>
#include <string_view>

#include "download/connection_memory.h"
#include "text/chrono.h"

namespace zelbrin {

class ConnectionRamp {
public:
    using Clock = std::chrono::steady_clock;

    // Another connection is opened only while this much is still unclaimed (download tools
    // call it the minimum split size): a chapter of a megabyte or so stays on the connection
    // that asked.
    static constexpr std::int64_t kMinSplit = std::int64_t{1024} * 1024;

    // How many connections to open at once for a file of `size` bytes at `url`, within the
    // task's `limit`: what paid off against the host before, or, from a host not measured
    // yet, two for a file worth splitting twice (one more step of the ramp saved on the
    // first large chapter, where each step costs a window).
    int begin(int limit, std::string_view url, const ConnectionMemory* memory, std::int64_t size);
    // The first connections are open: `open` of them (fewer than begin asked when a thread did
    // not start). `canGrow`: the file may be split and no shared rate limit caps the total.
    void started(int open, bool canGrow, Clock::time_point now, std::int64_t received);
    // One look at the transfer: `received` bytes so far, `unclaimed` of the file still nobody's.
    // The count of connections wanted from now on; more than open() means open more, then
    // tell opened().
    int judge(Clock::time_point now, std::int64_t received, std::int64_t unclaimed, bool splitting);
    void opened(int open) { count_ = open; }
    // The shortest round trip the transfer has seen on its link so far.
    void learnLink(Clock::duration roundTrip) { roundTrip_ = roundTrip; }
    int open() const { return count_; }

    // After a whole, unthrottled, split transfer that ended at `now` with `received` bytes:
    // what paid off, for the next task to the host.
    void remember(ConnectionMemory& memory, Clock::time_point now, std::int64_t received) const;

private:
    void rememberChapter(ConnectionMemory& memory, double rate) const;

    bool active_ = false;
    int limit_ = 1;    // the task's `connections`
    int count_ = 1;    // connections open
    int paidOff_ = 1;  // the most connections that still raised the rate
    double paidRate_ = 0;
    bool flat_ = false;     // the rate stopped rising: the memory keeps paidOff as it is
    bool rose_ = false;     // a step was measured and paid: the next task may try more
    int flatWindows_ = 0;   // windows in a row that found no rise
    bool settled_ = false;  // the first answers' waiting bytes are in
    int lastCount_ = 0;     // connections of the previous window; 0: none yet
    double lastRate_ = 0;
    Clock::time_point windowStart_{};
    Clock::time_point startedAt_{};
    std::int64_t startReceived_ = 0;
    Clock::duration roundTrip_{};
    bool stepSettling_ = false;  // connections were just added: wait for their answers
    std::int64_t windowBytes_ = 0;
    ConnectionMemory::Entry remembered_;
    Text host_;
};

}  // namespace zelbrin
