#include "net/http_stream.h"

#include <utility>

namespace zelbrin {

void StreamCancel::cancel() {
    MutexLock lock(mutex_);
    if (cancelled_) return;
    cancelled_ = true;
    if (interrupt_) interrupt_();
}

bool StreamCancel::cancelled() const {
    MutexLock lock(mutex_);
    return cancelled_;
}

void StreamCancel::setInterrupt(std::function<void()> interrupt) {
    MutexLock lock(mutex_);
    interrupt_ = std::move(interrupt);
    if (cancelled_ && interrupt_) interrupt_();
}

void StreamCancel::clearInterrupt() {
    MutexLock lock(mutex_);
    interrupt_ = nullptr;
}

}  // namespace zelbrin
