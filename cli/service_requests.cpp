#include "cli/service_requests.h"

#include <utility>

#include "download/sequence.h"
#include "net/fetch.h"
#include "net/http_request.h"

namespace zelbrin::cli {
namespace {

Reach& runReach() {
    static Reach reach;
    return reach;
}

}  // namespace

ReachScope::ReachScope(Reach reach) : saved_(std::exchange(runReach(), std::move(reach))) {}
ReachScope::~ReachScope() { runReach() = std::move(saved_); }

void applyReach(TaskParam& task) {
    const Reach& reach = runReach();
    task.certificates = reach.certificates;
    task.httpProxy.reset();
    task.httpProxyUser.reset();
    if (auto proxy = reach.proxies.proxyFor(task.url)) {
        task.httpProxy = proxy->address;
        if (proxy->credentials) {
            task.httpProxyUser = proxy->user;
            task.httpProxyPassword = proxy->password;
        }
    }
}

ServiceAnswer askService(std::string_view url, int method, const CookieJar& cookies) {
    const Reach& reach = runReach();
    FetchOptions options;
    options.method = method;
    // Only a matching cookie makes a "Cookie" header: without one the request is the window's.
    if (Text header = cookies.headerFor(url); !header.empty()) {
        options.cookies = std::move(header);
        options.autoMergeCookies = false;
    }
    // The request object carries the check: fetchUrl waives every certificate error, as the
    // window asks, unless its object insists.
    HttpRequest request;
    if (reach.certificates.check)
        request.requireCertificateCheck(reach.certificates.extraAuthorities);
    options.requestObject = &request;
    ServiceAnswer answer;
    if (auto proxy = reach.proxies.proxyFor(url)) {
        options.proxy = proxy->address;
        options.proxyUser = proxy->user;
        options.proxyPassword = proxy->password;
        answer.proxy = shownProxy(*proxy);
    }
    answer.body = fetchUrl(url, options);
    answer.status = options.status;
    answer.certificateRefused = request.certificateRefused();
    return answer;
}

Text audioAddress(int bookId, std::string_view resId, const CookieJar& cookies) {
    // The window's lookup, with the cookies it cannot take.
    return audioAddressFrom(askService(audioLookupAddress(bookId, resId), 0, cookies).body);
}

}  // namespace zelbrin::cli
