// The wide text of toWide and fromWide (UTF-16LE bytes ending in a zero unit) as code units
// and back. Unit by unit rather than by memcpy: the host's byte order and wchar_t width
// (16 bits on Windows, 32 elsewhere) must not change the result.
#pragma once

#include <string>
#include <string_view>

#include "text/text.h"

namespace zelbrin {

// The units up to the first zero unit; an odd last byte is ignored.
std::u16string utf16Units(const Bytes& wide);
// The units as UTF-16LE bytes, with a terminating zero unit.
Bytes utf16Bytes(std::u16string_view units);

}  // namespace zelbrin
