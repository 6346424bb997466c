// What a request object is told before it sends: verb, address, proxy and its credentials,
// headers, time-outs and options. Both request backends keep one of these and read it when
// they send, so the rules about what may reach the wire live here once.
#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "text/text.h"

namespace zelbrin {

// True when `text` can stand in a request line or a header: no CR, LF or zero byte, which
// would end the line early and let the rest pass for a header or a request of its own.
bool fitsOnOneLine(std::string_view text);

// "host[:port]" with the port a proxy text leaves out: 80, the HTTP port, everywhere.
Text proxyWithPort(std::string_view proxy);

struct RequestSettings {
    Text verb = "GET";
    Text url;
    Text proxy;
    Text proxyUser;
    Text proxyPassword;
    bool proxyCredentialsGiven = false;
    std::vector<std::pair<Text, Text>> headers;
    std::optional<std::array<int, 4>> timeouts;  // resolve, connect, send, receive (ms)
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
    // The address and the proxy may be sent: neither holds a line break.
    bool sendable() const;
    // Headers and proxy credentials belong to one exchange; the next one starts clean.
    void endExchange();
};

}  // namespace zelbrin
