// zelbrin-cli's requests to the service: the window's book page, chapter pages and audio-address
// lookups, sent with the cookies of the user's cookies file where they match.
#pragma once

#include <string_view>

#include "cli/cookie_jar.h"
#include "text/text.h"

namespace zelbrin::cli {

struct ServiceAnswer {
    Bytes body;
    int status = 0;  // 0: no answer at all (refused, unresolved, timed out, TLS failed)
};

// One request; `method` as fetchUrl numbers them (0 GET, 1 POST).
ServiceAnswer askService(std::string_view url, int method, const CookieJar& cookies);

// The audio address the service under the prefix `base` gives for chapter `resId` of book
// `bookId`; "" when none.
Text audioAddress(std::string_view base, int bookId, std::string_view resId,
                  const CookieJar& cookies);

}  // namespace zelbrin::cli
