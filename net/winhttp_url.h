// An address split the way WinHTTP wants it: the host and port for WinHttpConnect, the path
// with its query for WinHttpOpenRequest, and whether the scheme asks for TLS.
#pragma once

#include <windows.h>
#include <winhttp.h>

#include <optional>
#include <string>

#include "text/text.h"

namespace zelbrin {

struct WinHttpTarget {
    std::wstring host;
    INTERNET_PORT port = 0;
    std::wstring path;  // "/" when the address names none
    bool secure = false;
};

// None when WinHTTP cannot read `url` (no scheme it knows, no host).
std::optional<WinHttpTarget> crackUrl(const Text& url);

}  // namespace zelbrin
