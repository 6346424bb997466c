#include "download/task_control.h"

#include <climits>

#include "text/chrono.h"

namespace zelbrin {

int TaskControl::takeReceived() {
    std::int64_t taken = received_.exchange(0, std::memory_order_relaxed);
    return taken > INT_MAX ? INT_MAX : static_cast<int>(taken);
}

// Lets a callback start only while the Download is there, and counts it while it runs, so that
// abandon can wait for it: checking a flag and then calling would let a callback start just
// after the Download's destructor returned.
class TaskControl::CallbackGate {
public:
    explicit CallbackGate(TaskControl& control) : control_(control) {
        MutexLock lock(control_.gateMutex_);
        open_ = !control_.abandoned_;
        if (open_) ++control_.callbacksRunning_;
    }
    ~CallbackGate() {
        if (!open_) return;
        MutexLock lock(control_.gateMutex_);
        if (--control_.callbacksRunning_ == 0) control_.gateChanged_.notify_all();
    }
    CallbackGate(const CallbackGate&) = delete;
    CallbackGate& operator=(const CallbackGate&) = delete;
    bool open() const { return open_; }

private:
    TaskControl& control_;
    bool open_ = false;
};

int TaskControl::raise(int event, std::intptr_t worker, int value, int value2) {
    CallbackGate gate(*this);
    if (!gate.open() || !param_.eventCallback) return 0;
    return param_.eventCallback(event, worker, value, value2, handle());
}

void TaskControl::log(std::string_view text) {
    CallbackGate gate(*this);
    if (gate.open() && param_.messageCallback) param_.messageCallback(text, handle());
}

void TaskControl::abandon() {
    UniqueMutexLock lock(gateMutex_);
    abandoned_ = true;
    lock.wait(gateChanged_, [this]() REQUIRES(gateMutex_) { return callbacksRunning_ == 0; });
}

void TaskControl::markFinished() {
    MutexLock lock(finishMutex_);
    finished_ = true;
    finishedChanged_.notify_all();
}

bool TaskControl::finished() const {
    MutexLock lock(finishMutex_);
    return finished_;
}

bool TaskControl::waitFinished(int milliseconds) {
    UniqueMutexLock lock(finishMutex_);
    return lock.waitFor(finishedChanged_, std::chrono::milliseconds(milliseconds),
                        [this]() REQUIRES(finishMutex_) { return finished_; });
}

}  // namespace zelbrin
