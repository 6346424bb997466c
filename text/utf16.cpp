/*
 * Converts between UTF-16LE byte buffers and char16_t code units, building each unit from its low
 * byte, then its high byte.
 */
#include "text/utf16.h"

namespace zelbrin {

std::u16string utf16Units(const Bytes& wide) {
    std::u16string units;
    units.reserve(wide.size() / 2);
    // The i + 1 bound skips an odd last byte.
    for (std::size_t i = 0; i + 1 < wide.size(); i += 2) {
        const auto unit = static_cast<char16_t>(wide[i] | (wide[i + 1] << 8));
        if (unit == 0) break;
        units += unit;
    }
    return units;
}

Bytes utf16Bytes(std::u16string_view units) {
    Bytes wide;
    wide.reserve(units.size() * 2 + 2);
    for (char16_t unit : units) {
        wide.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        wide.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    wide.push_back(0);
    wide.push_back(0);
    return wide;
}

}  // namespace zelbrin
