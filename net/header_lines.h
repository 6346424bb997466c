// Reading the header lines of an answer, the same for every backend: the raw bytes as text,
// one header's value, and the one rule for a Content-Length; and the Range line of a request.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "text/text.h"

namespace zelbrin {

// Raw header bytes from the wire as code page 936 text. The service speaks UTF-8; any byte
// sequence that is not UTF-8 becomes "?" so the text always walks cleanly as two-byte text.
Text headerTextFromWire(std::string_view raw);

// `line` without the CR and LF bytes that end it.
std::string_view withoutLineEnd(std::string_view line);

// The trimmed value of the first header line named `name` (ASCII case ignored); "" when none.
Text findHeader(std::string_view headers, std::string_view name);

// A Content-Length value: one or more digits with spaces or tabs around them, and no more than
// a 64-bit count holds. Anything else (RFC 9110 8.6: "12abc", "-5", "", an overflow) makes the
// answer unreadable, so it is no value at all rather than a guess such as 12.
std::optional<long long> contentLengthValue(std::string_view value);

// The request line asking for bytes `begin` up to, not including, `end`:
// "Range: bytes=<begin>-<end - 1>" (RFC 9110, 14.2: the last position is inclusive).
Text rangeHeader(std::int64_t begin, std::int64_t end);

// What the Content-Length lines of a header block announce together: kNoLength without one,
// kBadLength when one is invalid or two disagree (RFC 9110 8.6; "2, 2" agrees with itself).
inline constexpr long long kNoLength = -1;
inline constexpr long long kBadLength = -2;
long long announcedLength(std::string_view headers);

// False for the answers that end with their headers whatever they announce: to HEAD, and
// 1xx, 204 and 304 (RFC 9112 6.3). Their Content-Length frames nothing.
bool answerHasBody(std::string_view verb, int status);

}  // namespace zelbrin
