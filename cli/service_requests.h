// zelbrin-cli's requests to the service: the window's book page, chapter pages and audio-address
// lookups, sent with the cookies of the user's cookies file where they match, through the run's
// proxy, and only to a server whose certificate is trusted.
#pragma once

#include <string_view>

#include "cli/cookie_jar.h"
#include "download/task_param.h"
#include "net/certificate_trust.h"
#include "net/proxy_environment.h"
#include "text/text.h"

namespace zelbrin::cli {

struct ServiceAnswer {
    Bytes body;
    int status = 0;  // 0: no answer at all (refused, unresolved, timed out, TLS failed)
    bool certificateRefused = false;  // the server's certificate was not trusted
    Text proxy;                       // the proxy it went through, as shown; "" direct
};

// How every request of a run reaches its server and which certificates it trusts: pages,
// lookups and audio alike. Checked certificates and no proxy unless a run says otherwise.
struct Reach {
    CertificateTrust certificates{true, {}};
    ProxyPlan proxies = ProxyPlan::direct();
};

// The run's Reach, for the life of the scope. Made before the run's first request, so the
// threads that send them only read it.
class ReachScope {
public:
    explicit ReachScope(Reach reach);
    ~ReachScope();
    ReachScope(const ReachScope&) = delete;
    ReachScope& operator=(const ReachScope&) = delete;

private:
    Reach saved_;
};

// The run's proxy and certificate check, for a transfer of `task.url`.
void applyReach(TaskParam& task);

// One request; `method` as fetchUrl numbers them (0 GET, 1 POST).
ServiceAnswer askService(std::string_view url, int method, const CookieJar& cookies);

// The audio address the service gives for chapter `resId` of book `bookId`; "" when none.
Text audioAddress(int bookId, std::string_view resId, const CookieJar& cookies);

}  // namespace zelbrin::cli
