// The proxy of the system's settings: the user's Internet settings
// (WinHttpGetIEProxyConfigForCurrentUser), else WinHTTP's own default (netsh winhttp, read by
// WinHttpGetDefaultProxyConfiguration). Automatic detection and configuration scripts are not
// run: a direct connection is tried instead.
// https://learn.microsoft.com/windows/win32/api/winhttp/nf-winhttp-winhttpgetieproxyconfigforcurrentuser
#include <windows.h>
#include <winhttp.h>

#include "net/proxy_environment.h"
#include "text/wide_text.h"

namespace zelbrin {
namespace {

// Frees what the two WinHttpGet... calls allocated (GlobalFree, as they document).
Text takeText(LPWSTR& text) {
    Text out = text ? narrow(text) : Text();
    if (text) GlobalFree(text);
    text = nullptr;
    return out;
}

struct SystemSettings {
    Text list;
    Text bypass;
};

SystemSettings readSettings() {
    SystemSettings settings;
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG user{};
    if (WinHttpGetIEProxyConfigForCurrentUser(&user)) {
        takeText(user.lpszAutoConfigUrl);
        settings.list = takeText(user.lpszProxy);
        settings.bypass = takeText(user.lpszProxyBypass);
        if (!settings.list.empty()) return settings;
    }
    WINHTTP_PROXY_INFO machine{};
    if (WinHttpGetDefaultProxyConfiguration(&machine)) {
        settings.list = takeText(machine.lpszProxy);
        settings.bypass = takeText(machine.lpszProxyBypass);
        if (machine.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY) settings.list.clear();
    }
    return settings;
}

}  // namespace

std::optional<ProxyServer> systemProxyFor(std::string_view url) {
    // Read once: the settings do not change during a run, and a run asks for every request.
    static const SystemSettings settings = readSettings();
    if (settings.list.empty()) return std::nullopt;
    const Text scheme = Text(url.substr(0, url.find("://")));
    if (bypassedBySystemList(hostOfAddress(url), settings.bypass)) return std::nullopt;
    const Text proxy = proxyFromSystemList(settings.list, scheme == "https" ? "https" : "http");
    if (proxy.empty()) return std::nullopt;
    return parseProxy(proxy);
}

}  // namespace zelbrin
