// zelbrin-cli's requests to the service: the window's book page, chapter pages and audio-address
// lookups, sent with the cookies of the user's cookies file where they match.
#pragma once

#include <string_view>

#include "cli/cookie_jar.h"
#include "net/fetch.h"
#include "text/text.h"

namespace zelbrin::cli {

struct ServiceAnswer {
    Bytes body;
    int status = 0;  // 0: no answer at all (refused, unresolved, timed out, TLS failed)
};

// One request; `method` a FetchMethod (net/fetch.h).
ServiceAnswer askService(std::string_view url, int method, const CookieJar& cookies);

// The audio address the service gives for chapter `resId` of book `bookId`; "" when none.
Text audioAddress(int bookId, std::string_view resId, const CookieJar& cookies);

}  // namespace zelbrin::cli
