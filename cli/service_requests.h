// zelbrin-cli's requests to the service: the window's book page, chapter pages and audio-address
// lookups, sent with the cookies of the user's cookies file where they match.
#pragma once

#include <string_view>

#include "cli/cookie_jar.h"
#include "net/http_request.h"
#include "net/fetch.h"
#include "text/text.h"

namespace zelbrin::cli {

struct ServiceAnswer {
    Bytes body;
    int status = 0;  // 0: no answer at all (refused, unresolved, timed out, TLS failed)
    RequestFailure failure = RequestFailure::none;  // with status 0: which of those, if known
};

// Why the service gave no usable answer: "connection refused", "it answered HTTP 503"; "" when
// it answered (a 4xx is an answer).
Text unansweredReason(int status, RequestFailure failure);

// One request; `method` a FetchMethod (net/fetch.h).
ServiceAnswer askService(std::string_view url, int method, const CookieJar& cookies);

// The audio address the service under the prefix `base` gives for chapter `resId` of book
// `bookId`; "" when none.
Text audioAddress(std::string_view base, int bookId, std::string_view resId,
                  const CookieJar& cookies);

// The same lookup, with how the service answered: a chapter it has no address for is another
// thing than a service that is gone.
struct AudioLookup {
    Text address;     // "" when none
    Text unanswered;  // unansweredReason of the lookup: "" when the service answered
};
AudioLookup lookUpAudioAddress(std::string_view base, int bookId, std::string_view resId,
                               const CookieJar& cookies);

}  // namespace zelbrin::cli
