#include "cli/service_requests.h"

#include "download/sequence.h"
#include "net/fetch.h"

namespace zelbrin::cli {

ServiceAnswer askService(std::string_view url, int method, const CookieJar& cookies) {
    FetchOptions options;
    options.method = method;
    // Only a matching cookie makes a "Cookie" header: without one the request is the window's.
    if (Text header = cookies.headerFor(url); !header.empty()) {
        options.cookies = std::move(header);
        options.autoMergeCookies = false;
    }
    ServiceAnswer answer;
    answer.body = fetchUrl(url, options);
    answer.status = options.status;
    return answer;
}

Text audioAddress(int bookId, std::string_view resId, const CookieJar& cookies) {
    // The window's lookup, with the cookies it cannot take.
    return audioAddressFrom(
        askService(audioLookupAddress(bookId, resId), kMethodGet, cookies).body);
}

}  // namespace zelbrin::cli
