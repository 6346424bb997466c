/*
 * Splits an address with WinHttpCrackUrl into what a WinHTTP connection and request need.
 */
#include "net/winhttp_url.h"

#include "text/wide_text.h"

namespace zelbrin {

std::optional<WinHttpTarget> crackUrl(const Text& url) {
    std::wstring address = widen(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    // Lengths of -1 make WinHttpCrackUrl point into `address` rather than copy, so the assigns
    // below read from that local string.
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(address.c_str(), 0, 0, &parts)) return std::nullopt;
    WinHttpTarget target;
    target.host.assign(parts.lpszHostName, parts.dwHostNameLength);
    target.port = parts.nPort;
    target.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
    target.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (target.path.empty()) target.path = L"/";
    target.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    return target;
}

}  // namespace zelbrin
