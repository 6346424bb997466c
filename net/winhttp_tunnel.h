// What the WinHTTP backends must know about WinHTTP under Wine before an https request goes
// through a proxy. Wine 8's WinHTTP opens a tunnel (CONNECT) only when the proxy's host name
// differs from the server's as text, ports not compared: for a proxy on the server's own host
// it starts TLS straight at the proxy, which waits for a request line while WinHTTP waits for
// the TLS answer, until the receive time-out, on every try. Windows' own WinHTTP tunnels.
#pragma once

#include <wchar.h>
#include <windows.h>

#include <string>

namespace zelbrin {

inline bool runningUnderWine() {
    static const bool wine = [] {
        HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
    }();
    return wine;
}

// True when this https request would not be tunnelled: it then fails at once instead of
// waiting out its time-outs. `proxy` as given to WinHttpOpen ("host:port").
inline bool tunnelWouldBeSkipped(bool secure, const std::wstring& host, const std::wstring& proxy) {
    if (!secure || proxy.empty() || !runningUnderWine()) return false;
    std::wstring proxyHost = proxy.substr(0, proxy.rfind(L':'));
    return _wcsicmp(host.c_str(), proxyHost.c_str()) == 0;
}

// Wine 8's WinHTTP pools a tunnel under the proxy's address alone: the next https request
// through that proxy, to another host or port, is sent into the tunnel to the first one. Under
// Wine a tunnelled request therefore keeps no connection alive; Windows' own WinHTTP tunnels
// each server apart.
inline bool tunnelMustNotBeKept(bool secure, bool proxied) {
    return secure && proxied && runningUnderWine();
}

}  // namespace zelbrin
