#include "cli/cookie_jar.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "download/paths.h"
#include "text/ascii_case.h"
#include "text/charset.h"

namespace zelbrin::cli {
namespace {

// curl writes the cookies a script must not read as "#HttpOnly_" + domain; they are cookies.
constexpr std::string_view kHttpOnlyPrefix = "#HttpOnly_";
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

std::vector<std::string_view> splitAt(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        const auto end = text.find(separator);
        parts.push_back(text.substr(0, end));
        if (end == std::string_view::npos) return parts;
        text.remove_prefix(end + 1);
    }
}

std::optional<bool> flag(std::string_view text) {
    const Text lower = lowerAscii(text);
    if (lower == "true") return true;
    if (lower == "false") return false;
    return std::nullopt;
}

// Some exporters write the expiry with a fraction ("1767225600.5"); the whole seconds count.
std::optional<std::int64_t> expiry(std::string_view text) {
    std::int64_t seconds = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, seconds);
    if (text.empty() || error != std::errc{}) return std::nullopt;
    if (stop != end &&
        (*stop != '.' || std::any_of(stop + 1, end, [](char c) { return c < '0' || c > '9'; }))) {
        return std::nullopt;
    }
    return seconds;
}

// Control bytes would end the header line early; ";" would split the value into two cookies.
bool fitsInHeader(std::string_view text) {
    return std::none_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F || c == ';';
    });
}

// What is wrong with one cookie line, or "" when it is a good one.
Text readCookieLine(std::string_view line, Cookie& cookie, std::int64_t& expires) {
    const auto fields = splitAt(line, '\t');
    // Seven fields; a cookie without a value may lose its last tab.
    if (fields.size() != 7 && fields.size() != 6) {
        return "expected 7 fields separated by tabs (domain, subdomains, path, secure, expiry, "
               "name, value), found " +
               std::to_string(fields.size());
    }
    std::string_view domain = fields[0];
    const bool leadingDot = !domain.empty() && domain.front() == '.';
    if (leadingDot) domain.remove_prefix(1);
    if (domain.empty() || !fitsInHeader(domain)) return "the domain is empty or not a host name";
    const auto subdomains = flag(fields[1]);
    if (!subdomains) return "the second field must be TRUE or FALSE";
    if (fields[2].empty() || fields[2].front() != '/' || !fitsInHeader(fields[2]))
        return "the path must start with \"/\"";
    const auto secure = flag(fields[3]);
    if (!secure) return "the fourth field (secure) must be TRUE or FALSE";
    const auto when = expiry(fields[4]);
    if (!when) return "the expiry must be a number of seconds";
    const std::string_view value = fields.size() == 7 ? fields[6] : std::string_view();
    if (fields[5].empty() || fields[5].find('=') != std::string_view::npos ||
        !fitsInHeader(fields[5])) {
        return "the cookie name is empty or holds \"=\", \";\" or a control character";
    }
    if (!fitsInHeader(value)) return "the cookie value holds \";\" or a control character";

    cookie.domain = lowerAscii(domain);
    // A leading dot has meant "and every subdomain" since the original format.
    cookie.includeSubdomains = *subdomains || leadingDot;
    cookie.path = Text(fields[2]);
    cookie.secure = *secure;
    cookie.name = Text(fields[5]);
    cookie.value = Text(value);
    expires = *when;
    return {};
}

bool isBlank(std::string_view line) {
    return std::all_of(line.begin(), line.end(), [](char c) { return c == ' ' || c == '\t'; });
}

struct UrlParts {
    bool https = false;
    Text host;  // lower case, without port or brackets
    Text path;  // "/" at least, without query or fragment
};

UrlParts urlParts(std::string_view url) {
    UrlParts parts;
    const auto schemeEnd = url.find("://");
    if (schemeEnd == std::string_view::npos) return parts;
    parts.https = lowerAscii(url.substr(0, schemeEnd)) == "https";
    std::string_view rest = url.substr(schemeEnd + 3);
    const auto authorityEnd = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, authorityEnd);
    rest = authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd);
    if (const auto at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    if (!authority.empty() && authority.front() == '[') {
        authority = authority.substr(1, authority.find(']') - 1);
    } else {
        authority = authority.substr(0, authority.find(':'));
    }
    parts.host = lowerAscii(authority);
    const std::string_view path = rest.substr(0, rest.find_first_of("?#"));
    parts.path = path.empty() || path.front() != '/' ? Text("/") : Text(path);
    return parts;
}

bool domainMatches(const Cookie& cookie, std::string_view host) {
    if (host == cookie.domain) return true;
    return cookie.includeSubdomains && host.size() > cookie.domain.size() &&
           host.ends_with(cookie.domain) && host[host.size() - cookie.domain.size() - 1] == '.';
}

// RFC 6265, section 5.1.4: the cookie's path is the request's, or a prefix of it that ends at
// a "/".
bool pathMatches(const Cookie& cookie, std::string_view path) {
    if (!path.starts_with(cookie.path)) return false;
    return path.size() == cookie.path.size() || cookie.path.back() == '/' ||
           path[cookie.path.size()] == '/';
}

}  // namespace

Text CookieJar::headerFor(std::string_view url) const {
    const UrlParts request = urlParts(url);
    std::vector<const Cookie*> matching;
    for (const Cookie& cookie : cookies_) {
        if (cookie.secure && !request.https) continue;
        if (domainMatches(cookie, request.host) && pathMatches(cookie, request.path))
            matching.push_back(&cookie);
    }
    std::stable_sort(matching.begin(), matching.end(), [](const Cookie* a, const Cookie* b) {
        return a->path.size() > b->path.size();
    });
    Text header;
    for (const Cookie* cookie : matching) {
        if (!header.empty()) header += "; ";
        header += cookie->name + "=" + cookie->value;
    }
    return header;
}

CookieFileResult parseCookieText(std::string_view text, std::int64_t now) {
    if (text.starts_with(kUtf8Bom)) text.remove_prefix(kUtf8Bom.size());
    std::vector<Cookie> cookies;
    int lineNumber = 0;
    for (std::string_view line : splitAt(text, '\n')) {
        ++lineNumber;
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.starts_with(kHttpOnlyPrefix)) {
            line.remove_prefix(kHttpOnlyPrefix.size());
        } else if (isBlank(line) || line.front() == '#') {
            continue;
        }
        Cookie cookie;
        std::int64_t expires = 0;
        const Text problem = readCookieLine(line, cookie, expires);
        if (!problem.empty())
            return {std::nullopt, "line " + std::to_string(lineNumber) + ": " + problem};
        // 0 is a cookie that lives as long as the browser session.
        if (expires != 0 && expires < now) continue;
        cookies.push_back(std::move(cookie));
    }
    return {CookieJar(std::move(cookies)), {}};
}

CookieFileResult loadCookieFile(const Text& path) {
    const auto native = nativePath(path);
    std::error_code ignored;
    // A folder opens on Linux, and reading it throws out of an istreambuf_iterator; it is no
    // more a cookies file than a missing one. Stream insertion reports errors as a state.
    if (std::filesystem::is_directory(native, ignored))
        return {std::nullopt, "cannot read the cookies file " + path + ": it is a folder"};
    errno = 0;
    std::ifstream in(native, std::ios::binary);
    if (!in.is_open()) {
        // The C library's open sets errno on both systems; the stream keeps no reason itself.
        const int reason = errno;
        return {std::nullopt, "cannot read the cookies file " + path + ": " +
                                  (reason != 0 ? utf8ToGbk(std::generic_category().message(reason))
                                               : Text("the system refused"))};
    }
    std::ostringstream text;
    text << in.rdbuf();  // an empty file sets failbit here, and is an empty jar
    CookieFileResult result =
        parseCookieText(text.str(), static_cast<std::int64_t>(std::time(nullptr)));
    if (!result.jar) result.error = "the cookies file " + path + ", " + result.error;
    return result;
}

}  // namespace zelbrin::cli
