/*
 * Converts GBK text to std::wstring and back through the UTF-16LE bytes of toWide and fromWide,
 * one wchar_t per code unit.
 */
#include "text/wide_text.h"

#include "text/charset.h"
#include "text/utf16.h"

namespace zelbrin {

std::wstring widen(std::string_view text) {
    const std::u16string units = utf16Units(toWide(text, kCodePageGbk));
    return std::wstring(units.begin(), units.end());
}

Text narrow(std::wstring_view wide) {
    const std::u16string units(wide.begin(), wide.end());
    return fromWide(utf16Bytes(units), kCodePageGbk);
}

}  // namespace zelbrin
