// ASCII letters without regard to case, for the protocol names (header names, schemes, hosts,
// file extensions) that compare that way. Byte by byte: bytes of 0x80 and above never change,
// but the trail byte of a two-byte character may look like a letter and fold, so text that is
// not ASCII is searched with text.h's ignoreCase instead, which walks characters.
#pragma once

#include <string_view>

#include "text/text.h"

namespace zelbrin {

char lowerAscii(char c);
Text lowerAscii(std::string_view text);
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);

}  // namespace zelbrin
