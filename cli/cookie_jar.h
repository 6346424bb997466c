// The cookies of a signed-in browser, from a cookies.txt in the Netscape format (what browser
// extensions, curl and other downloaders export), sent with the requests to the service whose
// domain and path they name. Cookie values are secrets: nothing here ever puts one in a message.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "text/text.h"

namespace zelbrin::cli {

struct Cookie {
    Text domain;  // lower case, without a leading "."
    bool includeSubdomains = false;
    Text path;  // starts with "/"
    bool secure = false;
    Text name;
    Text value;
};

class CookieJar {
public:
    CookieJar() = default;
    explicit CookieJar(std::vector<Cookie> cookies) : cookies_(std::move(cookies)) {}

    // The "Cookie" header value for a request to `url`: "name=value; name=value", the longer
    // paths first as browsers send them; "" when no cookie matches.
    Text headerFor(std::string_view url) const;
    std::size_t size() const { return cookies_.size(); }

private:
    std::vector<Cookie> cookies_;
};

struct CookieFileResult {
    std::optional<CookieJar> jar;  // absent on failure
    Text error;                    // on failure: one line naming the line of the file at fault
};

// Reads a cookies.txt's text; cookies that expired before `now` (seconds since 1970) are left
// out. A line that is not a cookie and not a comment is an error.
CookieFileResult parseCookieText(std::string_view text, std::int64_t now);

// Reads the file at the program path `path`; the errors name it.
CookieFileResult loadCookieFile(const Text& path);

}  // namespace zelbrin::cli
