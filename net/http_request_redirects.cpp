#include "net/http_request_redirects.h"

#include <algorithm>
#include <utility>

#include "net/header_lines.h"
#include "text/ascii_case.h"

namespace zelbrin {

namespace {

struct Origin {
    Text scheme;
    Text host;
    Text port;
};

std::string_view schemeOf(std::string_view url) {
    std::size_t colon = url.find("://");
    return colon == std::string_view::npos ? std::string_view{} : url.substr(0, colon);
}

// The "scheme://authority" an absolute address starts with; "" for any other text.
std::string_view originPart(std::string_view url) {
    std::string_view scheme = schemeOf(url);
    if (scheme.empty()) return {};
    std::size_t end = url.find_first_of("/?#", scheme.size() + 3);
    return url.substr(0, end);
}

Origin originOf(std::string_view url) {
    std::string_view whole = originPart(url);
    Origin origin{lowerAscii(schemeOf(url)), {}, {}};
    std::string_view authority = whole.substr(std::min(whole.size(), origin.scheme.size() + 3));
    if (std::size_t at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    std::size_t colon = authority.rfind(':');
    if (colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
        origin.host = lowerAscii(authority.substr(0, colon));
        origin.port = Text(authority.substr(colon + 1));
    } else {
        origin.host = lowerAscii(authority);
    }
    if (origin.port.empty()) origin.port = origin.scheme == "https" ? "443" : "80";
    return origin;
}

bool isFollowed(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// 303 turns every method but HEAD into GET; 301 and 302 turn POST into GET, as browsers, curl
// and WinHTTP all do; 307 and 308 keep the method and the body (RFC 9110 15.4).
bool becomesGet(int status, std::string_view verb) {
    return (status == 303 && verb != "HEAD") ||
           ((status == 301 || status == 302) && verb == "POST");
}

void dropHeader(RequestSettings& settings, std::string_view name) {
    auto& headers = settings.headers;
    headers.erase(
        std::remove_if(headers.begin(), headers.end(),
                       [name](const auto& h) { return equalsIgnoringAsciiCase(h.first, name); }),
        headers.end());
}

// A body whose length the answer does not state in one valid way is no body to trust.
HttpResponse checkedFraming(std::string_view verb, HttpResponse response) {
    if (answerHasBody(verb, response.status) && announcedLength(response.headers) == kBadLength)
        return {};
    return response;
}

}  // namespace

Text resolveLocation(std::string_view base, std::string_view location) {
    location = location.substr(0, location.find('#'));
    if (!schemeOf(location).empty() && location.find_first_of("/?") > location.find("://"))
        return Text(location);
    std::string_view origin = originPart(base);
    if (origin.empty()) return {};
    if (location.substr(0, 2) == "//") return Text(schemeOf(base)) + ":" + Text(location);
    if (!location.empty() && location[0] == '/') return Text(origin) + Text(location);
    std::string_view path = base.substr(origin.size());
    path = path.substr(0, path.find_first_of("?#"));
    if (path.empty()) path = "/";
    if (!location.empty() && location[0] == '?') return Text(origin) + Text(path) + Text(location);
    if (location.empty()) return Text(origin) + Text(path);
    return Text(origin) + Text(path.substr(0, path.rfind('/') + 1)) + Text(location);
}

bool sameOrigin(std::string_view a, std::string_view b) {
    Origin x = originOf(a);
    Origin y = originOf(b);
    return x.scheme == y.scheme && x.host == y.host && x.port == y.port;
}

HttpResponse exchangeFollowingRedirects(HttpClient& client, const RequestSettings& settings,
                                        const Bytes& payload, StreamCancel& cancel) {
    RequestSettings hop = settings;
    hop.followRedirects = false;  // each backend makes one exchange; the chain is walked here
    Bytes body = payload;
    for (int redirects = 0;; ++redirects) {
        if (cancel.cancelled()) return {};
        HttpResponse response = checkedFraming(hop.verb, client.exchange(hop, body, cancel));
        if (!settings.followRedirects || !isFollowed(response.status)) return response;
        Text location = findHeader(response.headers, "Location");
        if (location.empty()) return response;
        if (redirects == kMaxRedirects) return {};
        Text next = resolveLocation(hop.url, location);
        // No other protocol, and nothing sent in the clear that was asked for over TLS: the
        // Windows request object refuses that step down too.
        if (!isWebAddress(next) ||
            (lowerAscii(schemeOf(hop.url)) == "https" && lowerAscii(schemeOf(next)) == "http"))
            return {};
        // What the caller gave for one origin goes to that origin alone.
        if (!sameOrigin(hop.url, next)) {
            dropHeader(hop, "Cookie");
            dropHeader(hop, "Authorization");
        }
        if (becomesGet(response.status, hop.verb)) {
            hop.verb = "GET";
            body.clear();
            dropHeader(hop, "Content-Type");
        }
        hop.url = std::move(next);
        if (!hop.sendable()) return {};
    }
}

}  // namespace zelbrin
