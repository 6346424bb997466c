/*
 * Reads proxy settings from environment variables and system proxy lists, parses proxy texts with
 * optional credentials, and decides for each URL which proxy, if any, a request goes through.
 * readProxyEnvironment reads the variables once; ProxyPlan::conventional parses them into one
 * server per scheme plus a fallback, and reports the name of the first variable that fails to
 * parse. proxyFor returns a named plan's server unchanged, nothing for a direct plan, and
 * otherwise checks the no_proxy list first. After that it either asks systemProxyFor or picks the
 * https, http or all server by the URL's scheme.
 */
#include "net/proxy_environment.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>

#include "net/request_settings.h"
#include "text/ascii_case.h"

namespace zelbrin {
namespace {

// Returns -1 for anything but a hex digit, which percentDecoded takes as "leave the % as it is".
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "%40" and the like, as curl decodes a proxy's user and password; a stray "%" stays.
Text percentDecoded(std::string_view text) {
    Text out;
    for (std::size_t k = 0; k < text.size(); ++k) {
        // "a%40b" becomes "a@b"; "%4" at the end and "%zz" stay as they are, because both
        // following characters must exist and be hex digits.
        if (text[k] == '%' && k + 2 < text.size() && hexValue(text[k + 1]) >= 0 &&
            hexValue(text[k + 2]) >= 0) {
            out += static_cast<char>(hexValue(text[k + 1]) * 16 + hexValue(text[k + 2]));
            k += 2;
        } else {
            out += text[k];
        }
    }
    return out;
}

bool validPort(std::string_view text) {
    int port = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    // The whole text must be decimal digits with a value from 1 to 65535: "0", "65536", "80x" and
    // "" are all rejected.
    return !text.empty() && error == std::errc{} && end == text.data() + text.size() && port >= 1 &&
           port <= 65535 && text.front() != '+';
}

// "host", "host:port", "[v6]" or "[v6]:port".
bool validHostPort(std::string_view text) {
    if (text.empty()) return false;
    std::string_view host = text;
    std::string_view port;
    if (text.front() == '[') {
        const auto close = text.find(']');
        // "[]" has no address inside and is rejected; after the closing bracket only ":port" may
        // follow.
        if (close == std::string_view::npos || close == 1) return false;
        if (close + 1 < text.size()) {
            if (text[close + 1] != ':') return false;
            port = text.substr(close + 2);
            if (!validPort(port)) return false;
        }
        return true;
    }
    // The first colon splits host from port, so "a:b:80" leaves the port "b:80", which fails
    // validPort.
    if (const auto colon = text.find(':'); colon != std::string_view::npos) {
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (!validPort(port)) return false;
    }
    return !host.empty() && host.find_first_of("[]") == std::string_view::npos;
}

std::optional<std::uint32_t> ipv4(std::string_view text) {
    std::uint32_t value = 0;
    for (int part = 0; part < 4; ++part) {
        unsigned number = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
        if (error != std::errc{} || end == text.data() || number > 255) return std::nullopt;
        value = value << 8 | number;
        text.remove_prefix(static_cast<std::size_t>(end - text.data()));
        if (part < 3) {
            if (text.empty() || text.front() != '.') return std::nullopt;
            text.remove_prefix(1);
        }
    }
    if (!text.empty()) return std::nullopt;
    return value;
}

bool ipv4EntryMatches(std::uint32_t host, std::string_view entry) {
    int bits = 32;
    if (const auto slash = entry.find('/'); slash != std::string_view::npos) {
        const auto text = entry.substr(slash + 1);
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), bits);
        if (error != std::errc{} || end != text.data() + text.size() || bits < 0 || bits > 32)
            return false;
        entry = entry.substr(0, slash);
    }
    const auto network = ipv4(entry);
    if (!network) return false;
    const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
    return (host & mask) == (*network & mask);
}

template <typename Visit>
void forEachEntry(std::string_view list, std::string_view separators, Visit visit) {
    std::size_t start = 0;
    // Using <= makes the last entry after the final separator count too. Blank entries, as in
    // "a,,b", are skipped, and the walk stops at the first entry for which visit returns true.
    while (start <= list.size()) {
        const auto end = std::min(list.find_first_of(separators, start), list.size());
        std::string_view entry = list.substr(start, end - start);
        while (!entry.empty() && (entry.front() == ' ' || entry.front() == '\t'))
            entry.remove_prefix(1);
        while (!entry.empty() && (entry.back() == ' ' || entry.back() == '\t'))
            entry.remove_suffix(1);
        if (!entry.empty() && visit(entry)) return;
        start = end + 1;
    }
}

// "*" anywhere in `pattern` stands for any run of characters; case is ignored.
bool wildcardMatches(std::string_view text, std::string_view pattern) {
    // Each "*" tries every remaining suffix of the text, so "*.local" matches "printer.local" and
    // also ".local".
    if (pattern.empty()) return text.empty();
    if (pattern.front() == '*') {
        for (std::size_t skip = 0; skip <= text.size(); ++skip)
            if (wildcardMatches(text.substr(skip), pattern.substr(1))) return true;
        return false;
    }
    return !text.empty() && lowerAscii(text.substr(0, 1)) == lowerAscii(pattern.substr(0, 1)) &&
           wildcardMatches(text.substr(1), pattern.substr(1));
}

std::optional<ProxyVariable> variable(const char* lower, const char* upper) {
    // The lower-case name is tried before the upper-case one; an empty value counts as unset, and
    // a null name is skipped.
    for (const char* name : {lower, upper}) {
        if (name == nullptr) continue;
        // Read once when a run starts, before any thread of ours; nothing of ours changes the
        // environment.
        // NOLINTNEXTLINE(concurrency-mt-unsafe)
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return ProxyVariable{name, Text(value)};
    }
    return std::nullopt;
}

Text lowerSchemeOf(std::string_view url) {
    const auto end = url.find("://");
    return end == std::string_view::npos ? Text() : lowerAscii(url.substr(0, end));
}

}  // namespace

std::optional<ProxyServer> parseProxy(std::string_view text) {
    // Whitespace or NUL anywhere rejects the text; only the http scheme is accepted, and a single
    // trailing slash is dropped.
    if (text.find_first_of(std::string_view(" \t\r\n\0", 5)) != std::string_view::npos)
        return std::nullopt;
    if (const auto schemeEnd = text.find("://"); schemeEnd != std::string_view::npos) {
        if (lowerAscii(text.substr(0, schemeEnd)) != "http") return std::nullopt;
        text.remove_prefix(schemeEnd + 3);
        if (!text.empty() && text.back() == '/') text.remove_suffix(1);
    }
    ProxyServer proxy;
    if (const auto at = text.rfind('@'); at != std::string_view::npos) {
        const std::string_view userInfo = text.substr(0, at);
        const auto colon = userInfo.find(':');
        proxy.user = percentDecoded(userInfo.substr(0, colon));
        if (colon != std::string_view::npos)
            proxy.password = percentDecoded(userInfo.substr(colon + 1));
        if (proxy.user.empty()) return std::nullopt;
        proxy.credentials = true;
        text.remove_prefix(at + 1);
    }
    if (!validHostPort(text)) return std::nullopt;
    proxy.address = Text(text);
    return proxy;
}

Text shownProxy(const ProxyServer& proxy) { return proxyWithPort(proxy.address); }

Text hostOfAddress(std::string_view url) {
    const auto schemeEnd = url.find("://");
    if (schemeEnd != std::string_view::npos) url.remove_prefix(schemeEnd + 3);
    url = url.substr(0, url.find_first_of("/?#"));
    if (const auto at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
    if (!url.empty() && url.front() == '[') return lowerAscii(url.substr(1, url.find(']') - 1));
    return lowerAscii(url.substr(0, url.find(':')));
}

bool bypassedByNoProxy(std::string_view host, std::string_view noProxy) {
    const Text name = lowerAscii(host);
    const auto address = ipv4(name);
    bool bypassed = false;
    // A matching entry returns true and ends the walk with bypassed set; a miss sets it false and
    // the walk goes on.
    forEachEntry(noProxy, ", \t", [&](std::string_view entry) {
        if (entry == "*") return bypassed = true;
        // An IPv4 host is compared only as an address or CIDR range, never by name; "*" is checked
        // before this, so it still bypasses such a host.
        if (address) return bypassed = ipv4EntryMatches(*address, entry);
        if (!entry.empty() && entry.front() == '[' && entry.back() == ']')
            entry = entry.substr(1, entry.size() - 2);
        if (!entry.empty() && entry.front() == '.') entry.remove_prefix(1);
        const Text wanted = lowerAscii(entry);
        // A name matches itself or any subdomain on a dot boundary: entry ".b.com" (or "b.com")
        // matches "a.b.com" but not "ab.com".
        bypassed = name == wanted || (name.size() > wanted.size() && name.ends_with(wanted) &&
                                      name[name.size() - wanted.size() - 1] == '.');
        return bypassed;
    });
    return bypassed;
}

Text proxyFromSystemList(std::string_view list, std::string_view scheme) {
    Text found;
    Text general;
    forEachEntry(list, "; \t", [&](std::string_view entry) {
        const auto equals = entry.find('=');
        if (equals == std::string_view::npos) {
            if (general.empty()) general = Text(entry);
            return false;
        }
        // `scheme` is compared with the lower-cased key as given, so the caller must pass it in
        // lower case. From "http=p1:80;https=p2:443" with "https" the result is "p2:443". Without
        // a matching key, the first entry that has no '=' is used.
        if (lowerAscii(entry.substr(0, equals)) == scheme) {
            found = Text(entry.substr(equals + 1));
            return true;
        }
        return false;
    });
    Text chosen = found.empty() ? general : found;
    // Entries may carry a scheme of their own: "http=http://host:port".
    if (const auto end = chosen.find("://"); end != Text::npos) chosen.erase(0, end + 3);
    return chosen;
}

bool bypassedBySystemList(std::string_view host, std::string_view bypass) {
    bool bypassed = false;
    forEachEntry(bypass, "; \t", [&](std::string_view entry) {
        // "<local>" stands for any host name without a dot.
        if (lowerAscii(entry) == "<local>")
            bypassed = host.find('.') == std::string_view::npos;
        else
            bypassed = wildcardMatches(host, entry);
        return bypassed;
    });
    return bypassed;
}

ProxyEnvironment readProxyEnvironment() {
    ProxyEnvironment environment;
    environment.https = variable("https_proxy", "HTTPS_PROXY");
    // Only the lower-case http_proxy is read; HTTP_PROXY is not looked at.
    environment.http = variable("http_proxy", nullptr);
    environment.all = variable("all_proxy", "ALL_PROXY");
    if (auto noProxy = variable("no_proxy", "NO_PROXY")) environment.noProxy = noProxy->value;
    return environment;
}

ProxyPlan ProxyPlan::named(ProxyServer proxy) {
    ProxyPlan plan;
    plan.kind_ = Kind::named;
    plan.named_ = std::move(proxy);
    return plan;
}

ProxyPlan ProxyPlan::direct() { return ProxyPlan(); }

ProxyPlan ProxyPlan::conventional(const ProxyEnvironment& environment, Text& error) {
    ProxyPlan plan;
    plan.noProxy_ = environment.noProxy;
    // The plan uses the environment when anyProxy() reports a variable, and the system settings
    // otherwise; noProxy_ is kept for both kinds.
    plan.kind_ = environment.anyProxy() ? Kind::environment : Kind::system;
    const auto read = [&error](const std::optional<ProxyVariable>& variable,
                               std::optional<ProxyServer>& into) {
        if (!variable) return;
        into = parseProxy(variable->value);
        // Variables are read in the order https, http, all, and `error` keeps only the first bad
        // name. A bad variable leaves its server empty, so proxyFor falls back to all_.
        if (!into && error.empty()) error = variable->name;
    };
    read(environment.https, plan.https_);
    read(environment.http, plan.http_);
    read(environment.all, plan.all_);
    return plan;
}

std::optional<ProxyServer> ProxyPlan::proxyFor(std::string_view url) const {
    switch (kind_) {
        case Kind::named:
            return named_;
        case Kind::direct:
            return std::nullopt;
        case Kind::environment:
        case Kind::system:
            break;
    }
    // no_proxy is applied before the system lookup as well, not only to the environment's servers.
    if (bypassedByNoProxy(hostOfAddress(url), noProxy_)) return std::nullopt;
    if (kind_ == Kind::system) return systemProxyFor(url);
    const Text scheme = lowerSchemeOf(url);
    const std::optional<ProxyServer>& forScheme = scheme == "https" ? https_ : http_;
    // Any scheme but https uses the http server, or all_ when that one is unset.
    return forScheme ? forScheme : all_;
}

}  // namespace zelbrin
