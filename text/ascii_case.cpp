/*
 * Folds only the bytes A to Z to lower case and compares text ignoring that case;
 * equalsIgnoringAsciiCase checks sizes first, so std::equal never reads past b.
 */
#include "text/ascii_case.h"

#include <algorithm>

namespace zelbrin {

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

Text lowerAscii(std::string_view text) {
    Text lower(text);
    for (char& c : lower) c = lowerAscii(c);
    return lower;
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return lowerAscii(x) == lowerAscii(y);
           });
}

}  // namespace zelbrin
