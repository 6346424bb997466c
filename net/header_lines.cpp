/*
 * Parses answer header blocks the same way for every backend. Lines are split at LF and trimmed of
 * spaces, tabs and a trailing CR, and names are compared without ASCII case. findHeader stops at
 * the first match, while announcedLength runs every Content-Length line and comma-separated piece
 * through contentLengthValue, giving one agreed length or a marker. No state is kept between
 * calls.
 */
#include "net/header_lines.h"

#include <algorithm>
#include <limits>

#include "text/ascii_case.h"
#include "text/charset.h"

namespace zelbrin {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

// A header line of a CR LF block split at its LF still ends in the CR.
std::string_view trimLinePart(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && (isBlank(s.back()) || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

}  // namespace

// Pure ASCII without zero bytes is already valid code page 936 text, so it is copied as is; only
// other input goes through the conversion.
Text headerTextFromWire(std::string_view raw) {
    bool ascii = std::all_of(raw.begin(), raw.end(),
                             [](char c) { return static_cast<unsigned char>(c) < 0x80 && c != 0; });
    if (ascii) return Text(raw);
    // A zero byte would end the conversion early; it has no business in a header anyway.
    Text cleaned(raw);
    std::replace(cleaned.begin(), cleaned.end(), '\0', '?');
    return utf8ToGbk(cleaned);
}

// Removes every trailing CR and LF, not just one pair, so "a\r\n\r\n" gives "a".
std::string_view withoutLineEnd(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    return line;
}

Text findHeader(std::string_view headers, std::string_view name) {
    while (!headers.empty()) {
        std::size_t end = headers.find('\n');
        std::string_view line = headers.substr(0, end);
        // A last line without an LF is still examined; after it the loop ends.
        headers = end == std::string_view::npos ? std::string_view{} : headers.substr(end + 1);
        std::size_t colon = line.find(':');
        if (colon != std::string_view::npos &&
            equalsIgnoringAsciiCase(trimLinePart(line.substr(0, colon)), name))
            return Text(trimLinePart(line.substr(colon + 1)));
    }
    return {};
}

std::optional<long long> contentLengthValue(std::string_view value) {
    value = trimBlanks(value);
    if (value.empty()) return std::nullopt;
    constexpr long long kMost = std::numeric_limits<long long>::max();
    long long length = 0;
    for (char c : value) {
        if (c < '0' || c > '9') return std::nullopt;
        int digit = c - '0';
        // Checked before multiplying, so the count never overflows: "9223372036854775807" is
        // accepted, while "9223372036854775808" is refused at its last digit.
        if (length > (kMost - digit) / 10) return std::nullopt;
        length = length * 10 + digit;
    }
    return length;
}

// The end is exclusive, so rangeHeader(0, 100) gives "Range: bytes=0-99".
Text rangeHeader(std::int64_t begin, std::int64_t end) {
    return "Range: bytes=" + std::to_string(begin) + "-" + std::to_string(end - 1);
}

long long announcedLength(std::string_view headers) {
    long long length = kNoLength;
    while (!headers.empty()) {
        std::size_t end = headers.find('\n');
        std::string_view line = headers.substr(0, end);
        headers = end == std::string_view::npos ? std::string_view{} : headers.substr(end + 1);
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos ||
            !equalsIgnoringAsciiCase(trimLinePart(line.substr(0, colon)), "Content-Length"))
            continue;
        std::string_view values = trimLinePart(line.substr(colon + 1));
        for (;;) {  // a list "2, 2" is one value said twice
            std::size_t comma = values.find(',');
            std::optional<long long> value = contentLengthValue(values.substr(0, comma));
            // Every piece of every line must equal the first value seen: "5" and "6" on two lines
            // give kBadLength, as does the empty piece after the comma of "5,".
            if (!value || (length != kNoLength && *value != length)) return kBadLength;
            length = *value;
            if (comma == std::string_view::npos) break;
            values.remove_prefix(comma + 1);
        }
    }
    return length;
}

bool answerHasBody(std::string_view verb, int status) {
    // Status 0 and every 1xx fall below 200, so they also count as having no body.
    return verb != "HEAD" && status >= 200 && status != 204 && status != 304;
}

}  // namespace zelbrin
