// Opening a WinHTTP session. The proxy is a property of the session: Wine ignores
// WINHTTP_OPTION_PROXY on a request handle, and both Wine and Windows honour the proxy given
// to WinHttpOpen.
#pragma once

#include <windows.h>
#include <winhttp.h>

#include <string>

#include "text/text.h"

namespace zelbrin {

// `proxy` as a request names it ("host" or "host:port"), as WinHttpOpen takes it: with a port.
std::wstring winHttpProxyName(const Text& proxy);

// A synchronous session that goes through `proxy`, or straight to the server when it is
// empty; nullptr when WinHTTP cannot start or `proxy` names no HTTP proxy (proxyHostPort).
HINTERNET openWinHttpSession(const Text& proxy);

}  // namespace zelbrin
