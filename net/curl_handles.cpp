#include "net/curl_handles.h"

#include <array>
#include <cstddef>
#include <mutex>

namespace zelbrin {
namespace {

// libcurl locks each kind of data in the share around its every use (the share's own book-keeping
// too): one lock per kind, so that holding one never waits on another.
std::array<std::mutex, CURL_LOCK_DATA_LAST> shareLocks;

std::mutex& lockOf(curl_lock_data data) {
    const auto index = static_cast<std::size_t>(data);
    return shareLocks[index < shareLocks.size() ? index : 0];
}

void lockShare(CURL*, curl_lock_data data, curl_lock_access, void*) { lockOf(data).lock(); }
void unlockShare(CURL*, curl_lock_data data, void*) { lockOf(data).unlock(); }

CURLSH* newShare() {
    newEasyHandle();  // curl_global_init first
    CURLSH* share = curl_share_init();
    if (!share) return nullptr;
    if (curl_share_setopt(share, CURLSHOPT_LOCKFUNC, lockShare) != CURLSHE_OK ||
        curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, unlockShare) != CURLSHE_OK ||
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) != CURLSHE_OK) {
        curl_share_cleanup(share);
        return nullptr;
    }
    return share;
}

}  // namespace

CURLSH* sharedConnections() {
    static CURLSH* const share = newShare();
    return share;
}

}  // namespace zelbrin
