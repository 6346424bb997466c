// Which HTTP proxy a request takes: the one the user names, none, or the conventional choice
// made for each address: the https_proxy, http_proxy, all_proxy and no_proxy variables, read as
// curl reads them, or, when none of those is set, the system's own settings (Windows).
// Credentials in a proxy text go to the proxy alone and are never shown (shownProxy).
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "text/text.h"

namespace zelbrin {

struct ProxyServer {
    Text address;  // "host" or "host:port"
    Text user;     // percent-decoded
    Text password;
    bool credentials = false;  // a user (and perhaps a password) was given
};

// "host[:port]" or "http://host[:port]", either with "user:password@" before the host and an
// optional "/" after the port. None for anything else: another scheme, no host, a port that is
// not 1..65535, a path, spaces or line breaks.
std::optional<ProxyServer> parseProxy(std::string_view text);

// "host:port" of a proxy as messages show it: never its user name or password.
Text shownProxy(const ProxyServer& proxy);

// The host of an address, lower-cased, without user, port or brackets: "" when it has none.
Text hostOfAddress(std::string_view url);

// no_proxy as curl reads it: names and addresses separated by commas or spaces; a name also
// covers its subdomains (a leading "." changes nothing); "*" covers every host; an IPv4 entry
// may be a network ("10.0.0.0/8").
bool bypassedByNoProxy(std::string_view host, std::string_view noProxy);

// Windows' proxy settings: a list ("host:port" for every scheme, or "http=host:port;https=..."
// by scheme) and a bypass list (";" or space separated, "*" wildcards, "<local>" for any name
// without a dot). The list's proxy for `scheme`, "" for none.
Text proxyFromSystemList(std::string_view list, std::string_view scheme);
bool bypassedBySystemList(std::string_view host, std::string_view bypass);

// One proxy variable as the environment has it.
struct ProxyVariable {
    const char* name = "";  // as set: "https_proxy", "HTTPS_PROXY", ...
    Text value;
};

// The proxy variables that are set and not empty. Lower case before upper case, as curl; the
// upper-case HTTP_PROXY is not read, as curl does not read it: a CGI program finds a request's
// "Proxy:" header there. (Windows names a variable in any case: there both are one.)
struct ProxyEnvironment {
    std::optional<ProxyVariable> https;
    std::optional<ProxyVariable> http;
    std::optional<ProxyVariable> all;
    Text noProxy;

    bool anyProxy() const { return https || http || all; }
};
ProxyEnvironment readProxyEnvironment();

// The proxy choice of a whole run. What it gives for an address is decided again for each one,
// as a request to another host or scheme may take another proxy or none.
class ProxyPlan {
public:
    static ProxyPlan named(ProxyServer proxy);
    static ProxyPlan direct();
    // From `environment`; the system's settings when it names no proxy. `error` gets the name
    // of a variable that holds no proxy address (its value is not repeated: it may hold a
    // password).
    static ProxyPlan conventional(const ProxyEnvironment& environment, Text& error);

    std::optional<ProxyServer> proxyFor(std::string_view url) const;

private:
    enum class Kind { named, direct, environment, system };
    Kind kind_ = Kind::direct;
    std::optional<ProxyServer> named_, https_, http_, all_;
    Text noProxy_;
};

// The proxy the system's settings name for `url`, none when they name none (or say to go
// direct for it). Windows only; elsewhere always none.
std::optional<ProxyServer> systemProxyFor(std::string_view url);

}  // namespace zelbrin
