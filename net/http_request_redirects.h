// The redirects a request follows, decided here for every backend: each backend makes one
// exchange at a time, and this walks the chain. What may go where is the point: no address but
// http and https, no step down from https to http, and the caller's cookies and credentials
// only to the origin the caller named.
#pragma once

#include <string_view>

#include "net/http_client.h"
#include "net/request_settings.h"
#include "text/text.h"

namespace zelbrin {

// The most redirects one request follows; one more fails it (status 0).
inline constexpr int kMaxRedirects = 10;

// `settings`' exchange through `client`, with the redirects followed when it asks for them.
// A chain that breaks a rule above, or runs past kMaxRedirects, is a failed request; so is one
// that `cancel` ends.
HttpResponse exchangeFollowingRedirects(HttpClient& client, const RequestSettings& settings,
                                        const Bytes& payload, StreamCancel& cancel);

// `location` (absolute, "//host/…", "/path", "?query" or a relative path) made absolute
// against `base`, without its fragment.
Text resolveLocation(std::string_view base, std::string_view location);

// True when both addresses have the same scheme, host (ASCII case ignored) and port.
bool sameOrigin(std::string_view a, std::string_view b);

}  // namespace zelbrin
