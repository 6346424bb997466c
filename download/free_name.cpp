#include "download/free_name.h"

#include <filesystem>
#include <string_view>

#include "download/part_file.h"

namespace zelbrin {
namespace {

// The number of a "(n)" that ends `stem` (its length in `markLength`), or 0 when there is none.
int trailingCopyNumber(std::string_view stem, std::size_t& markLength) {
    markLength = 0;
    if (stem.size() < 3 || stem.back() != ')') return 0;
    std::size_t open = stem.rfind('(');
    if (open == std::string_view::npos || open + 2 >= stem.size() || open == 0) return 0;
    std::string_view digits = stem.substr(open + 1, stem.size() - open - 2);
    if (digits.size() > 6 || digits.front() == '0') return 0;
    int number = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return 0;
        number = number * 10 + (c - '0');
    }
    // The "(" must begin a character: a two-byte character's trail byte may be 0x28.
    std::size_t i = 0;
    while (i < open) i += static_cast<unsigned char>(stem[i]) >= 0x80 ? 2 : 1;
    if (i != open) return 0;
    markLength = stem.size() - open;
    return number;
}

// Calls `taken` with "(n)" names of `path` in order, until one it answers false for.
template <typename Taken>
Text walkCopyNames(const Text& path, Taken taken) {
    // Walk characters, not bytes: the trail byte of a two-byte character may be 0x5C or 0x2E.
    std::size_t nameStart = 0;
    std::size_t dot = Text::npos;
    for (std::size_t i = 0; i < path.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(path[i]);
        if (c >= 0x80) {
            ++i;
        } else if (c == '\\' || c == '/') {
            nameStart = i + 1;
            dot = Text::npos;
        } else if (c == '.') {
            dot = i;
        }
    }
    std::size_t cut = (dot == Text::npos || dot == nameStart) ? path.size() : dot;
    // A name that already carries a copy number («画皮(1).mp3», as the book's duplicate names
    // get) counts on from it instead of getting a second one («画皮(1)(1).mp3»).
    std::size_t markLength = 0;
    const int first =
        trailingCopyNumber(std::string_view(path).substr(nameStart, cut - nameStart), markLength) +
        1;
    const Text stem = path.substr(0, cut - markLength);
    for (int n = first;; ++n) {
        Text candidate = stem + "(" + std::to_string(n) + ")" + path.substr(cut);
        if (!taken(candidate) || n == INT32_MAX) return candidate;
    }
}

bool exists(const Text& path) {
    std::error_code error;
    return std::filesystem::exists(enginePath(path), error);
}

}  // namespace

Text firstFreeName(const Text& path) { return walkCopyNames(path, exists); }

std::vector<Text> existingCopies(const Text& path) {
    std::vector<Text> copies;
    walkCopyNames(path, [&copies](const Text& candidate) {
        if (!exists(candidate)) return false;
        copies.push_back(candidate);
        return true;
    });
    return copies;
}

}  // namespace zelbrin
