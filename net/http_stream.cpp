/*
 * Lets a cancel interrupt a blocked call, and reuses stream session implementations per server.
 * StreamCancel keeps its flag and interrupt behind one mutex, so an interrupt installed before or
 * after the cancel still runs. StreamSession borrows its Impl from an optional StreamPool, keyed
 * by streamServerKey, and gives it back when the server changes or the session ends. The pool
 * keeps a bounded list of idle entries and evicts the oldest first.
 */
#include "net/http_stream.h"

#include <iterator>
#include <utility>

namespace zelbrin {

void StreamCancel::cancel() {
    MutexLock lock(mutex_);
    if (cancelled_) return;
    cancelled_ = true;
    // The interrupt runs while the lock is held, so clearInterrupt cannot remove it halfway
    // through.
    if (interrupt_) interrupt_();
}

bool StreamCancel::cancelled() const {
    MutexLock lock(mutex_);
    return cancelled_;
}

void StreamCancel::setInterrupt(std::function<void()> interrupt) {
    MutexLock lock(mutex_);
    interrupt_ = std::move(interrupt);
    // A cancel that came before the interrupt was installed fires it here, so no cancel between
    // the two is lost.
    if (cancelled_ && interrupt_) interrupt_();
}

void StreamCancel::clearInterrupt() {
    MutexLock lock(mutex_);
    interrupt_ = nullptr;
}

Text streamServerKey(std::string_view url, std::string_view proxy) {
    const std::size_t schemeEnd = url.find("://");
    const std::size_t hostStart = schemeEnd == std::string_view::npos ? 0 : schemeEnd + 3;
    const std::size_t hostEnd = url.find_first_of("/?#", hostStart);
    Text key(url.substr(0, hostEnd));
    for (char& c : key)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return key + " " + Text(proxy);
}

StreamSession::StreamSession() : impl_(newImpl()) {}

// With a pool, the Impl is fetched later in implFor, once the server is known.
StreamSession::StreamSession(std::shared_ptr<StreamPool> pool)
    : pool_(std::move(pool)), impl_(pool_ ? nullptr : newImpl()) {}

StreamSession::~StreamSession() {
    if (pool_ && impl_ && !server_.empty()) pool_->giveBack(std::move(server_), std::move(impl_));
}

StreamSession::Impl& StreamSession::implFor(std::string_view url, std::string_view proxy) {
    if (!pool_) return *impl_;
    Text server = streamServerKey(url, proxy);
    if (!impl_ || server != server_) {
        // Switching servers gives the current Impl back first, then takes one kept for the new
        // key, or makes a fresh one when none is idle.
        if (impl_ && !server_.empty()) pool_->giveBack(std::move(server_), std::move(impl_));
        impl_ = pool_->take(server);
        if (!impl_) impl_ = newImpl();
        server_ = std::move(server);
    }
    return *impl_;
}

// A negative capacity becomes 0, which makes giveBack drop every Impl.
StreamPool::StreamPool(int capacity) : capacity_(capacity > 0 ? capacity : 0) {}

int StreamPool::idleCount() const {
    MutexLock lock(mutex_);
    return static_cast<int>(idle_.size());
}

std::shared_ptr<StreamSession::Impl> StreamPool::take(const Text& server) {
    MutexLock lock(mutex_);
    // The most recent first: its connection is the least likely to have been closed by the
    // server for idleness.
    for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
        if (it->first != server) continue;
        std::shared_ptr<StreamSession::Impl> kept = std::move(it->second);
        // std::next(it).base() is the forward iterator to the element `it` points at.
        idle_.erase(std::next(it).base());
        return kept;
    }
    return nullptr;
}

void StreamPool::giveBack(Text server, std::shared_ptr<StreamSession::Impl> kept) {
    std::shared_ptr<StreamSession::Impl> dropped;  // closed outside the lock
    MutexLock lock(mutex_);
    if (capacity_ == 0) {
        dropped = std::move(kept);
        return;
    }
    // At capacity, the front entry (the oldest given back) is evicted, so idle_ never grows past
    // capacity_.
    if (static_cast<int>(idle_.size()) >= capacity_) {
        dropped = std::move(idle_.front().second);
        idle_.erase(idle_.begin());
    }
    idle_.emplace_back(std::move(server), std::move(kept));
}

}  // namespace zelbrin
