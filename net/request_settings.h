// What a request object is told before it sends: verb, address, proxy and its credentials,
// headers, time-outs and options. Both request backends keep one of these and read it when
// they send, so the rules about what may reach the wire live here once.
#pragma once

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "text/text.h"

namespace zelbrin {

// True when `text` can stand in a request line or a header: no CR, LF or zero byte, which
// would end the line early and let the rest pass for a header or a request of its own.
bool fitsOnOneLine(std::string_view text);

// True for an absolute "http://" or "https://" address (scheme in any case) naming a host: the
// only ones a request is made for, so that no other protocol (a "file:" address, say) and no
// address that leaves its scheme to guessing is ever requested.
bool isWebAddress(std::string_view url);

// A proxy text as "host:port": "host", "host:port", "http://host[:port][/]", "[v6]:port"; the
// port it leaves out is 80, the HTTP port, everywhere. None for any other text (another
// scheme, credentials, a path, spaces or a line break): such a proxy is not used, and a
// request that was given it is not sent, rather than going out directly.
std::optional<Text> proxyHostPort(std::string_view proxy);
// proxyHostPort's text, or "" when the proxy text is empty or unusable.
Text proxyWithPort(std::string_view proxy);

// The four time-outs of a request object, in milliseconds (0: none).
struct RequestTimeouts {
    int resolveMs;
    int connectMs;
    int sendMs;
    int receiveMs;
};

// What the Windows request object keeps when no time-outs are set: no limit on resolving,
// 60 s to connect, 30 s to send and to receive.
// https://learn.microsoft.com/windows/win32/winhttp/iwinhttprequest-settimeouts
inline constexpr RequestTimeouts kRequestObjectTimeouts{0, 60000, 30000, 30000};

struct RequestSettings {
    Text verb = "GET";
    Text url;
    Text proxy;
    Text proxyUser;
    Text proxyPassword;
    bool proxyCredentialsGiven = false;
    std::vector<std::pair<Text, Text>> headers;
    RequestTimeouts timeouts = kRequestObjectTimeouts;
    bool followRedirects = true;
    int ignoredCertificateErrors = 0;
    // Set once by the object's owner: option 4 can then waive nothing. The PEM authorities are
    // trusted beside the system's when certificates are checked.
    bool certificateCheckRequired = false;
    Text extraAuthorities;

    void setTimeouts(int resolveMs, int connectMs, int sendMs, int receiveMs);
    void setProxy(int setting, std::string_view proxyText);
    void setProxyCredentials(std::string_view user, std::string_view password);
    // A header whose name or value would break its line is refused, as the Windows request
    // object refuses it; a name set twice (any case) keeps the last value.
    void setRequestHeader(std::string_view name, std::string_view value);
    void open(std::string_view verbText, std::string_view urlText);
    void setOption(int option, int value);
    // The address and the proxy may be sent: an http or https address and a usable proxy (or
    // none), neither holding a line break.
    bool sendable() const;
    // Headers and proxy credentials belong to one exchange; the next one starts clean.
    void endExchange();
};

}  // namespace zelbrin
