#include "net/curl_handles.h"

#include <mutex>

namespace zelbrin {
namespace {

// libcurl locks the share around each use of what it holds; only the connection cache is shared.
std::mutex shareMutex;

void lockShare(CURL*, curl_lock_data, curl_lock_access, void*) { shareMutex.lock(); }
void unlockShare(CURL*, curl_lock_data, void*) { shareMutex.unlock(); }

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
