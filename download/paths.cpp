#include "download/paths.h"

#include <system_error>

namespace zelbrin {
namespace {

// Where the path's last component starts: just after its last "\" character, 0 when it has
// none. The trail byte of a two-byte character may be 0x5C («運» is B9 5C), so the text is
// walked from its start, a character at a time.
std::size_t lastComponentStart(std::string_view path) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '\\') start = i + 1;
        if (static_cast<unsigned char>(path[i]) >= 0x80 && i + 1 < path.size()) ++i;
    }
    return start;
}

// True when the text's last character (not merely its last byte) is "\".
bool endsWithSeparator(std::string_view path) {
    return !path.empty() && lastComponentStart(path) == path.size();
}

}  // namespace

Text fileNameOf(std::string_view path) { return Text(path.substr(lastComponentStart(path))); }

bool folderExists(std::string_view path) {
    if (path.empty()) return false;
    std::error_code error;
    return std::filesystem::is_directory(nativePath(path), error);
}

int ensureFolder(std::string_view path) {
    Text withSeparator(path);
    if (!endsWithSeparator(withSeparator)) withSeparator += "\\";
    // Everything before the final separator is a folder to make.
    const Text folders = withSeparator.substr(0, withSeparator.size() - 1);
    if (folders.empty()) return 0;
    std::error_code error;
    const auto native = nativePath(folders);
    std::filesystem::create_directories(native, error);
    return std::filesystem::is_directory(native, error) ? 1 : 0;
}

}  // namespace zelbrin
