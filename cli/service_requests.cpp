#include "cli/service_requests.h"

#include <string>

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
    answer.failure = options.failure;
    return answer;
}

Text unansweredReason(int status, RequestFailure failure) {
    if (status == 0)
        return toText(failure == RequestFailure::none ? RequestFailure::other : failure);
    if (status >= 500) return "it answered HTTP " + std::to_string(status);
    return {};
}

AudioLookup lookUpAudioAddress(std::string_view base, int bookId, std::string_view resId,
                               const CookieJar& cookies) {
    const ServiceAnswer answer = askService(audioLookupAddress(base, bookId, resId), kMethodGet, cookies);
    return {audioAddressFrom(answer.body), unansweredReason(answer.status, answer.failure)};
}

Text audioAddress(std::string_view base, int bookId, std::string_view resId,
                  const CookieJar& cookies) {
    // The window's lookup, with the cookies it cannot take.
    return audioAddressFrom(
        askService(audioLookupAddress(base, bookId, resId), kMethodGet, cookies).body);
}

}  // namespace zelbrin::cli
