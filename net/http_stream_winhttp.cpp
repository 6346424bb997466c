// streamGet over the WinHTTP C API in synchronous mode. WinHttpSetTimeouts gives the connect,
// send and receive limits (the receive limit applies to every WinHttpReadData, so it is the
// longest stretch without data). A cancel from another thread closes the request handle,
// which makes a blocked WinHTTP call return with ERROR_WINHTTP_OPERATION_CANCELLED
// (https://learn.microsoft.com/windows/win32/api/winhttp/nf-winhttp-winhttpclosehandle).
#include <windows.h>
#include <winhttp.h>

#include <atomic>
#include <string>
#include <vector>

#include "net/http_stream.h"
#include "net/request_settings.h"
#include "net/winhttp_tunnel.h"
#include "text/wide_text.h"

namespace zelbrin {
namespace {

// Owner of one HINTERNET; close() may race with the owner's use, which is how WinHTTP cancels.
class InternetHandle {
public:
    explicit InternetHandle(HINTERNET handle = nullptr) : handle_(handle) {}
    ~InternetHandle() { close(); }
    InternetHandle(const InternetHandle&) = delete;
    InternetHandle& operator=(const InternetHandle&) = delete;
    HINTERNET get() const { return handle_.load(); }
    explicit operator bool() const { return get() != nullptr; }
    void close() {
        if (HINTERNET h = handle_.exchange(nullptr)) WinHttpCloseHandle(h);
    }
    void reset(HINTERNET handle) {
        close();
        handle_ = handle;
    }

private:
    std::atomic<HINTERNET> handle_;
};

std::wstring proxyName(const Text& proxy) { return widen(proxyWithPort(proxy)); }

// The header block without its status line, CR LF separated.
Text responseHeaders(HINTERNET request) {
    DWORD size = 0;
    WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                        WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX);
    if (size == 0) return {};
    std::wstring wide(size / sizeof(wchar_t) + 1, L'\0');
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                             wide.data(), &size, WINHTTP_NO_HEADER_INDEX))
        return {};
    wide.resize(size / sizeof(wchar_t));
    Text all = narrow(wide);
    std::size_t firstLineEnd = all.find("\r\n");
    return firstLineEnd == Text::npos ? Text{} : all.substr(firstLineEnd + 2);
}

StreamError errorOf(DWORD code, bool answered, const StreamCancel& cancel) {
    if (cancel.cancelled() || code == ERROR_WINHTTP_OPERATION_CANCELLED ||
        code == ERROR_INVALID_HANDLE)
        return StreamError::cancelled;
    if (code == ERROR_WINHTTP_TIMEOUT) return StreamError::timeout;
    return answered ? StreamError::broken : StreamError::connect;
}

}  // namespace

// WinHTTP pools kept-alive connections per session handle, so a connection of a transfer keeps
// its session (opened for one proxy) and its connect handle (for one host and port) between
// requests: the next range then goes over the connection the last one left open, which over
// https spares a handshake. Time-outs are set per request, so they do not tie a session.
struct StreamSession::Impl {
    InternetHandle session;
    Text proxy;
    InternetHandle connection;
    std::wstring host;
    INTERNET_PORT port = 0;
};

StreamSession::StreamSession() : impl_(std::make_unique<Impl>()) {}
StreamSession::~StreamSession() = default;

namespace {

// Opens the session and the connect handle `kept` lacks for this request, keeps those it has.
bool openConnection(const StreamRequest& request, const std::wstring& host, INTERNET_PORT port,
                    StreamSession::Impl& kept) {
    if (!kept.session || kept.proxy != request.proxy) {
        kept.connection.close();
        std::wstring proxy = proxyName(request.proxy);
        bool viaProxy = !request.proxy.empty();
        kept.session.reset(WinHttpOpen(
            L"Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)",
            viaProxy ? WINHTTP_ACCESS_TYPE_NAMED_PROXY : WINHTTP_ACCESS_TYPE_NO_PROXY,
            viaProxy ? proxy.c_str() : WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
        kept.proxy = request.proxy;
        if (!kept.session) return false;
    }
    if (!kept.connection || kept.host != host || kept.port != port) {
        kept.connection.reset(WinHttpConnect(kept.session.get(), host.c_str(), port, 0));
        kept.host = host;
        kept.port = port;
        if (!kept.connection) return false;
    }
    return true;
}

bool openRequest(const StreamRequest& request, StreamSession::Impl& kept, InternetHandle& out) {
    if (!fitsOnOneLine(request.url) || !fitsOnOneLine(request.proxy)) return false;
    std::wstring url = widen(request.url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof(parts);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts)) return false;
    std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (path.empty()) path = L"/";

    if (!request.proxy.empty() && tunnelWouldBeSkipped(parts.nScheme == INTERNET_SCHEME_HTTPS, host,
                                                       proxyName(request.proxy))) {
        SetLastError(ERROR_WINHTTP_CANNOT_CONNECT);
        return false;
    }
    if (!openConnection(request, host, parts.nPort, kept)) return false;
    DWORD flags = parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
    out.reset(WinHttpOpenRequest(kept.connection.get(), L"GET", path.c_str(), nullptr,
                                 WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
    if (!out) return false;
    WinHttpSetTimeouts(out.get(), request.connectTimeoutMs, request.connectTimeoutMs,
                       request.sendTimeoutMs, request.receiveTimeoutMs);

    DWORD security = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID |
                     SECURITY_FLAG_IGNORE_CERT_CN_INVALID | SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE;
    WinHttpSetOption(out.get(), WINHTTP_OPTION_SECURITY_FLAGS, &security, sizeof(security));
    if (request.maxRedirects > 0) {
        DWORD limit = static_cast<DWORD>(request.maxRedirects);
        WinHttpSetOption(out.get(), WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &limit,
                         sizeof(limit));
    } else {
        DWORD off = WINHTTP_DISABLE_REDIRECTS;
        WinHttpSetOption(out.get(), WINHTTP_OPTION_DISABLE_FEATURE, &off, sizeof(off));
    }
    for (const Text& line : request.headers) {
        if (!fitsOnOneLine(line)) continue;  // a line break would start a header of its own
        std::wstring header = widen(line);
        WinHttpAddRequestHeaders(out.get(), header.c_str(), static_cast<DWORD>(-1),
                                 WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE);
    }
    return true;
}

}  // namespace

StreamResult streamGet(const StreamRequest& request, StreamSink& sink, StreamCancel& cancel,
                       StreamSession* session) {
    // Without a session the handles are this request's own. The request handle is declared
    // last so that it closes before the connection and session it belongs to.
    StreamSession::Impl own;
    StreamSession::Impl& kept = session ? session->impl() : own;
    InternetHandle requestHandle;
    if (!openRequest(request, kept, requestHandle))
        return {errorOf(GetLastError(), false, cancel), 0};
    // A cancel closes only the request: the session and its pooled connections stay usable.
    cancel.setInterrupt([&requestHandle] { requestHandle.close(); });
    struct Uninstall {
        StreamCancel& cancel;
        ~Uninstall() { cancel.clearInterrupt(); }
    } uninstall{cancel};

    HINTERNET h = requestHandle.get();
    if (!h ||
        !WinHttpSendRequest(h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0,
                            0) ||
        !WinHttpReceiveResponse(h, nullptr))
        return {errorOf(GetLastError(), false, cancel), 0};

    StreamResult result;
    DWORD status = 0;
    DWORD size = sizeof(status);
    WinHttpQueryHeaders(h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                        WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
    result.status = static_cast<int>(status);
    if (!sink.onResponse(result.status, responseHeaders(h))) {
        result.error = StreamError::cancelled;
        return result;
    }
    std::vector<std::uint8_t> buffer(request.receiveSize > 0 ? request.receiveSize : 16384);
    for (;;) {
        // Asking only for what has arrived keeps WinHttpReadData from waiting to fill the
        // whole buffer, so each block is handed on as soon as it is here.
        DWORD available = 0;
        if (!WinHttpQueryDataAvailable(h, &available)) {
            result.error = errorOf(GetLastError(), true, cancel);
            return result;
        }
        if (available == 0) break;
        DWORD want = available < buffer.size() ? available : static_cast<DWORD>(buffer.size());
        DWORD got = 0;
        if (!WinHttpReadData(h, buffer.data(), want, &got)) {
            result.error = errorOf(GetLastError(), true, cancel);
            return result;
        }
        if (got == 0) break;
        if (!sink.onBody(buffer.data(), got)) {
            result.error = StreamError::cancelled;
            return result;
        }
    }
    if (cancel.cancelled()) result.error = StreamError::cancelled;
    return result;
}

}  // namespace zelbrin
