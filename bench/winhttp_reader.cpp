// The floor of what Wine's WinHTTP costs: one GET over one connection, the body read into one
// buffer and thrown away, nothing else. Prints the in-process time, as engine_bench does.
//   winhttp_reader URL
#include <windows.h>
#include <winhttp.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

// Closes the WinHTTP handle it holds when it leaves scope and leaves a null one alone; session,
// connection and request close in the reverse order of their declaration.
struct Handle {
    HINTERNET h;
    ~Handle() {
        if (h) WinHttpCloseHandle(h);
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: winhttp_reader URL\n");
        return 2;
    }
    // The clock starts before URL parsing and session setup, so the printed time covers the whole
    // exchange and not only the transfer.
    auto started = std::chrono::steady_clock::now();
    std::string narrow = argv[1];
    std::wstring url(narrow.begin(), narrow.end());  // ASCII addresses only
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof(parts);
    // A nonzero length with a null pointer asks WinHttpCrackUrl to point each part into `url`
    // itself, so `url` must outlive host and path being built.
    parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = DWORD(-1);
    if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts)) return 2;
    std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    // The query string is appended so the request asks for the full address: path /f with extra
    // info ?x=1 becomes /f?x=1.
    path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);

    Handle session{WinHttpOpen(L"winhttp_reader", WINHTTP_ACCESS_TYPE_NO_PROXY,
                               WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0)};
    // Each handle is made only when the one before it exists, so a failed step leaves the rest
    // null and the request.h check returns 1.
    Handle connection{session.h ? WinHttpConnect(session.h, host.c_str(), parts.nPort, 0)
                                : nullptr};
    DWORD flags = parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
    Handle request{connection.h
                       ? WinHttpOpenRequest(connection.h, L"GET", path.c_str(), nullptr,
                                            WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags)
                       : nullptr};
    if (!request.h) return 1;
    DWORD security = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID |
                     SECURITY_FLAG_IGNORE_CERT_CN_INVALID;
    WinHttpSetOption(request.h, WINHTTP_OPTION_SECURITY_FLAGS, &security, sizeof(security));
    if (!WinHttpSendRequest(request.h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0,
                            0, 0) ||
        !WinHttpReceiveResponse(request.h, nullptr))
        return 1;
    // One 1 MiB buffer is reused for every read; the bytes are only counted.
    std::vector<char> buffer(1 << 20);
    long long total = 0;
    for (;;) {
        DWORD got = 0;
        if (!WinHttpReadData(request.h, buffer.data(), static_cast<DWORD>(buffer.size()), &got))
            return 1;
        if (got == 0) break;
        total += got;
    }
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("%.3f s, %lld bytes, %.1f MB/s\n", seconds, total,
                seconds > 0 ? total / seconds / 1e6 : 0.0);
    // An empty body also gives exit code 1, while a missing argument or an address that cannot be
    // parsed gives 2.
    return total > 0 ? 0 : 1;
}
