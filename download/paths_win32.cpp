// https://learn.microsoft.com/windows/win32/api/libloaderapi/nf-libloaderapi-getmodulefilenamew
#include <windows.h>

#include <string>

#include "download/paths.h"
#include "text/wide_text.h"

namespace zelbrin {
// Program texts become UTF-16 here; this is the only place a program path turns into one the
// operating system opens on Windows.
std::filesystem::path nativePath(std::string_view path) {
    return std::filesystem::path(widen(path));
}

// Asks Windows for the program file's full path in UTF-16 and keeps what precedes its last
// backslash, narrowed back to program text.
Text runDirectory() {
    std::wstring buffer(32768, L'\0');
    const DWORD length =
        GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    // Zero is a failed call; a length that fills the buffer is a path cut short.
    if (length == 0 || length >= buffer.size()) return {};
    buffer.resize(length);
    buffer.resize(buffer.rfind(L'\\') == std::wstring::npos ? 0 : buffer.rfind(L'\\'));
    return narrow(buffer);
}

}  // namespace zelbrin
