/*
 * Opens a WinHTTP session with the program's User-Agent. It goes direct when the proxy text is
 * empty, and otherwise through that proxy with an explicit port.
 */
#include "net/winhttp_session.h"

#include "net/request_settings.h"
#include "net/user_agent.h"
#include "text/wide_text.h"

namespace zelbrin {

// "proxy" becomes L"proxy:80", and an unusable text becomes empty.
std::wstring winHttpProxyName(const Text& proxy) { return widen(proxyWithPort(proxy)); }

HINTERNET openWinHttpSession(const Text& proxy) {
    const std::wstring agent = widen(kUserAgent);
    if (proxy.empty())
        return WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                           WINHTTP_NO_PROXY_BYPASS, 0);
    const std::wstring server = winHttpProxyName(proxy);
    if (server.empty()) return nullptr;  // a proxy text that names no HTTP proxy: not direct
    return WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_NAMED_PROXY, server.c_str(),
                       WINHTTP_NO_PROXY_BYPASS, 0);
}

}  // namespace zelbrin
