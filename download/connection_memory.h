// How many connections paid off against a host, remembered for the life of one engine (the
// window and zelbrin-cli keep one for a whole book): the next chapter from that host starts
// there instead of ramping up from one connection again. Shared by the engine and its tasks'
// threads.
#pragma once

#include <atomic>
#include <map>
#include <string_view>

#include "text/chrono.h"
#include "text/text.h"
#include "text/thread_annotations.h"

namespace zelbrin {

class ConnectionMemory {
public:
    struct Entry {
        int start = 1;    // connections the next task opens at once
        int paidOff = 1;  // the most connections that still raised the rate
        double rate = 0;  // total bytes per second measured with paidOff connections; 0: none
    };

    Entry lookUp(std::string_view host) const;
    void remember(std::string_view host, const Entry& entry);

    // The shortest round trip a task has seen, for whoever decides what may overlap; zero
    // before the first answer.
    void learnRoundTrip(std::chrono::steady_clock::duration trip);
    std::chrono::steady_clock::duration shortestRoundTrip() const;

private:
    mutable Mutex mutex_;
    std::map<Text, Entry, std::less<>> hosts_ GUARDED_BY(mutex_);
    std::chrono::steady_clock::duration shortestTrip_ GUARDED_BY(mutex_){};
};

// The connections the tasks of an engine and its siblings have running together, so that
// chapters overlapping on a far link share one set of connections (over https, one handshake
// each) instead of each opening its own. A task's first connection is always let through: a
// task refused more goes on with the ones it has.
class ConnectionBudget {
public:
    // Counts one more connection; false, counting nothing, when `most` run already, unless
    // `always`.
    bool take(int most, bool always) {
        int now = running_.load(std::memory_order_relaxed);
        do {
            if (now >= most && !always) return false;
        } while (!running_.compare_exchange_weak(now, now + 1, std::memory_order_relaxed));
        return true;
    }
    void give() { running_.fetch_sub(1, std::memory_order_relaxed); }
    int running() const { return running_.load(std::memory_order_relaxed); }

private:
    std::atomic<int> running_{0};
};

// "host:port" of an address ("" when it has none), in lower case.
Text hostOf(std::string_view url);

}  // namespace zelbrin
