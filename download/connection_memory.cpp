/*
 * Keeps per-host entries and the shortest round trip behind one mutex, so every task thread reads
 * or writes a whole value at once. hostOf produces the map key.
 */
#include "download/connection_memory.h"

#include "text/ascii_case.h"

namespace zelbrin {

ConnectionMemory::Entry ConnectionMemory::lookUp(std::string_view host) const {
    MutexLock lock(mutex_);
    auto it = hosts_.find(host);
    // An unknown host gets the default entry, whose rate of 0 means never measured.
    return it == hosts_.end() ? Entry{} : it->second;
}

void ConnectionMemory::remember(std::string_view host, const Entry& entry) {
    MutexLock lock(mutex_);
    hosts_.insert_or_assign(Text(host), entry);
}

void ConnectionMemory::learnRoundTrip(std::chrono::steady_clock::duration trip) {
    // A zero trip would look like the "none yet" marker, so non-positive trips are ignored.
    if (trip <= std::chrono::steady_clock::duration{}) return;
    MutexLock lock(mutex_);
    if (shortestTrip_ == std::chrono::steady_clock::duration{} || trip < shortestTrip_)
        shortestTrip_ = trip;
}

std::chrono::steady_clock::duration ConnectionMemory::shortestRoundTrip() const {
    MutexLock lock(mutex_);
    return shortestTrip_;
}

Text hostOf(std::string_view url) {
    std::size_t schemeEnd = url.find("://");
    if (schemeEnd == std::string_view::npos) return {};
    std::string_view rest = url.substr(schemeEnd + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    rest = rest.substr(rest.find('@') == std::string_view::npos ? 0 : rest.find('@') + 1);
    return lowerAscii(rest);
}

}  // namespace zelbrin
