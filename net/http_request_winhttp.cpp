// HttpRequest over the WinHTTP C API. The session lives as long as the object, so a reused
// request object also reuses WinHTTP's kept-alive connections; each send makes a fresh
// connection and request handle. Texts are code page 936 and cross into WinHTTP as UTF-16.
// https://learn.microsoft.com/en-us/windows/win32/winhttp/winhttp-functions
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "net/base64.h"
#include "net/http_request.h"
#include "net/request_settings.h"
#include "net/winhttp_tunnel.h"
#include "text/charset.h"
#include "text/wide_text.h"

namespace zelbrin {

namespace {

struct InternetHandle {
    HINTERNET handle = nullptr;
    InternetHandle() = default;
    explicit InternetHandle(HINTERNET h) : handle(h) {}
    ~InternetHandle() {
        if (handle) WinHttpCloseHandle(handle);
    }
    InternetHandle(InternetHandle&& other) noexcept
        : handle(std::exchange(other.handle, nullptr)) {}
    InternetHandle& operator=(InternetHandle&& other) noexcept {
        std::swap(handle, other.handle);
        return *this;
    }
    InternetHandle(const InternetHandle&) = delete;
    InternetHandle& operator=(const InternetHandle&) = delete;
    explicit operator bool() const { return handle != nullptr; }
};

const wchar_t kAgent[] = L"Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)";

// The proxy is a property of the session: Wine ignores WINHTTP_OPTION_PROXY on a request
// handle, and both honour the proxy given to WinHttpOpen.
InternetHandle openSession(const Text& proxy) {
    if (proxy.empty())
        return InternetHandle(WinHttpOpen(kAgent, WINHTTP_ACCESS_TYPE_NO_PROXY,
                                          WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    std::wstring server = widen(proxyWithPort(proxy));
    return InternetHandle(WinHttpOpen(kAgent, WINHTTP_ACCESS_TYPE_NAMED_PROXY, server.c_str(),
                                      WINHTTP_NO_PROXY_BYPASS, 0));
}

}  // namespace

struct HttpRequest::Impl {
    InternetHandle session = openSession({});
    Text sessionProxy;                               // the proxy `session` was opened with
    const bool usable = static_cast<bool>(session);  // WinHTTP could be started at all
    InternetHandle connection;
    InternetHandle request;
    RequestSettings settings;
    bool secure = false;  // of the request opened last

    Bytes body;
    Text responseHeaders;
    int status = 0;

    void clearResponse() {
        body.clear();
        responseHeaders.clear();
        status = 0;
    }

    bool openRequest() {
        if (settings.proxy != sessionProxy) {
            request = InternetHandle();
            connection = InternetHandle();
            session = openSession(settings.proxy);
            sessionProxy = settings.proxy;
        }
        if (!session) return false;
        std::wstring address = widen(settings.url);
        URL_COMPONENTS parts{};
        parts.dwStructSize = sizeof parts;
        parts.dwHostNameLength = static_cast<DWORD>(-1);
        parts.dwUrlPathLength = static_cast<DWORD>(-1);
        parts.dwExtraInfoLength = static_cast<DWORD>(-1);
        parts.dwSchemeLength = static_cast<DWORD>(-1);
        if (!WinHttpCrackUrl(address.c_str(), 0, 0, &parts)) return false;
        std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
        std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
        path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
        if (path.empty()) path = L"/";
        secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
        if (tunnelWouldBeSkipped(secure, host, widen(proxyWithPort(settings.proxy)))) return false;
        request = InternetHandle();
        connection = InternetHandle(WinHttpConnect(session.handle, host.c_str(), parts.nPort, 0));
        if (!connection) return false;
        request = InternetHandle(WinHttpOpenRequest(
            connection.handle, widen(settings.verb).c_str(), path.c_str(), nullptr,
            WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0));
        return static_cast<bool>(request);
    }

    void applySettings() {
        HINTERNET h = request.handle;
        if (settings.timeouts) {
            const auto& ms = *settings.timeouts;
            WinHttpSetTimeouts(h, ms[0], ms[1], ms[2], ms[3]);
            // Waiting for the response headers has a time-out of its own; the receive time-out
            // is meant to cover it too (Wine applies only this one while headers are awaited).
            DWORD receive = static_cast<DWORD>(ms[3]);
            WinHttpSetOption(h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &receive, sizeof receive);
        }
        if (!settings.followRedirects) {
            DWORD off = WINHTTP_DISABLE_REDIRECTS;
            WinHttpSetOption(h, WINHTTP_OPTION_DISABLE_FEATURE, &off, sizeof off);
        }
        if (settings.ignoredCertificateErrors != 0) {
            DWORD flags = static_cast<DWORD>(settings.ignoredCertificateErrors);
            WinHttpSetOption(h, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags);
        }
        for (const auto& [name, value] : settings.headers) {
            if (name.empty()) continue;
            std::wstring line = widen(name + ": " + value);
            WinHttpAddRequestHeaders(h, line.c_str(), static_cast<DWORD>(-1),
                                     WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE);
        }
        setProxyCredentials();
    }

    // A plain request goes to the proxy itself, which takes Proxy-Authorization as its own
    // and does not pass it on: the header is sent unasked. Inside an https tunnel every header
    // reaches the server, so there the credentials are handed to WinHTTP for the CONNECT.
    // https://learn.microsoft.com/windows/win32/api/winhttp/nf-winhttp-winhttpsetcredentials
    void setProxyCredentials() {
        if (!settings.proxyCredentialsGiven || settings.proxy.empty()) return;
        if (!secure) {
            Text credentials = settings.proxyUser + ":" + settings.proxyPassword;
            std::wstring line =
                widen("Proxy-Authorization: Basic " + base64Encode(textToBytes(credentials)));
            WinHttpAddRequestHeaders(request.handle, line.c_str(), static_cast<DWORD>(-1),
                                     WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE);
            return;
        }
        std::wstring user = widen(settings.proxyUser);
        std::wstring password = widen(settings.proxyPassword);
        WinHttpSetCredentials(request.handle, WINHTTP_AUTH_TARGET_PROXY, WINHTTP_AUTH_SCHEME_BASIC,
                              user.c_str(), password.c_str(), nullptr);
    }

    // The raw header block minus its status line, as "Name: value" lines ending in CR LF.
    Text readHeaders() {
        DWORD size = 0;
        WinHttpQueryHeaders(request.handle, WINHTTP_QUERY_RAW_HEADERS_CRLF,
                            WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                            WINHTTP_NO_HEADER_INDEX);
        if (size == 0) return {};
        std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
        if (!WinHttpQueryHeaders(request.handle, WINHTTP_QUERY_RAW_HEADERS_CRLF,
                                 WINHTTP_HEADER_NAME_BY_INDEX, raw.data(), &size,
                                 WINHTTP_NO_HEADER_INDEX))
            return {};
        raw.resize(size / sizeof(wchar_t));
        std::size_t first = raw.find(L"\r\n");
        raw = first == std::wstring::npos ? std::wstring() : raw.substr(first + 2);
        while (raw.size() >= 4 && raw.compare(raw.size() - 4, 4, L"\r\n\r\n") == 0)
            raw.resize(raw.size() - 2);
        return narrow(raw);
    }

    // The announced body length; -1 when the answer has none, -2 when it is not a number (an
    // unrecoverable error, RFC 9110 8.6: WinHTTP would read "12abc" as 12 or as nothing).
    long long announcedLength() {
        wchar_t digits[32] = {};
        DWORD size = sizeof digits;
        if (!WinHttpQueryHeaders(request.handle, WINHTTP_QUERY_CONTENT_LENGTH,
                                 WINHTTP_HEADER_NAME_BY_INDEX, digits, &size,
                                 WINHTTP_NO_HEADER_INDEX))
            return -1;
        long long value = 0;
        const wchar_t* c = digits;
        while (*c == L' ') ++c;
        if (*c < L'0' || *c > L'9') return -2;
        for (; *c >= L'0' && *c <= L'9'; ++c) value = value * 10 + (*c - L'0');
        while (*c == L' ') ++c;
        return *c == 0 ? value : -2;
    }

    bool readBody() {
        for (;;) {
            DWORD available = 0;
            if (!WinHttpQueryDataAvailable(request.handle, &available)) return false;
            if (available == 0) return true;
            std::size_t at = body.size();
            body.resize(at + available);
            DWORD got = 0;
            if (!WinHttpReadData(request.handle, body.data() + at, available, &got)) return false;
            body.resize(at + got);
        }
    }

    bool sendAndReceive(const Bytes& payload) {
        auto length = static_cast<DWORD>(payload.size());
        LPVOID data =
            payload.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<std::uint8_t*>(payload.data());
        return WinHttpSendRequest(request.handle, WINHTTP_NO_ADDITIONAL_HEADERS, 0, data, length,
                                  length, 0) &&
               WinHttpReceiveResponse(request.handle, nullptr);
    }

    DWORD statusCode() {
        DWORD code = 0;
        DWORD size = sizeof code;
        if (!WinHttpQueryHeaders(
                request.handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                WINHTTP_HEADER_NAME_BY_INDEX, &code, &size, WINHTTP_NO_HEADER_INDEX))
            return 0;
        return code;
    }

    void perform(const Bytes& payload) {
        clearResponse();
        if (!settings.sendable() || !openRequest()) return;
        applySettings();
        if (!sendAndReceive(payload)) return;
        DWORD code = statusCode();
        // A proxy that wants to be asked first answers 407; the credentials set before the
        // send are then offered once more, as WinHTTP's own request object does.
        if (code == HTTP_STATUS_PROXY_AUTH_REQ && settings.proxyCredentialsGiven) {
            setProxyCredentials();
            if (!sendAndReceive(payload)) return;
            code = statusCode();
        }
        if (code == 0) return;
        Text headerText = readHeaders();
        // WinHTTP reports a connection closed before the announced length as a normal end
        // of data; a cut body is a failed request, as libcurl reports it.
        long long expected = settings.verb == "HEAD" ? -1 : announcedLength();
        if (expected == -2 || !readBody() ||
            (expected >= 0 && static_cast<long long>(body.size()) != expected)) {
            body.clear();
            return;
        }
        responseHeaders = std::move(headerText);
        status = static_cast<int>(code);
    }
};

HttpRequest::HttpRequest() : impl_(std::make_unique<Impl>()) {}
HttpRequest::~HttpRequest() = default;
HttpRequest::HttpRequest(HttpRequest&&) noexcept = default;
HttpRequest& HttpRequest::operator=(HttpRequest&&) noexcept = default;

bool HttpRequest::valid() const { return impl_ && impl_->usable; }

void HttpRequest::setTimeouts(int resolveMs, int connectMs, int sendMs, int receiveMs) {
    if (valid()) impl_->settings.setTimeouts(resolveMs, connectMs, sendMs, receiveMs);
}

void HttpRequest::setProxy(int setting, std::string_view proxy) {
    if (valid()) impl_->settings.setProxy(setting, proxy);
}

void HttpRequest::setProxyCredentials(std::string_view user, std::string_view password) {
    if (valid()) impl_->settings.setProxyCredentials(user, password);
}

void HttpRequest::setRequestHeader(std::string_view name, std::string_view value) {
    if (valid()) impl_->settings.setRequestHeader(name, value);
}

void HttpRequest::open(std::string_view verb, std::string_view url) {
    if (valid()) impl_->settings.open(verb, url);
}

void HttpRequest::setOption(int option, int value) {
    if (valid()) impl_->settings.setOption(option, value);
}

void HttpRequest::send(std::string_view body) { send(textToBytes(body)); }

void HttpRequest::send(const Bytes& body) {
    if (!valid()) return;
    impl_->perform(body);
    impl_->settings.endExchange();
}

Bytes HttpRequest::responseBody() const { return valid() ? impl_->body : Bytes(); }
Text HttpRequest::allResponseHeaders() const { return valid() ? impl_->responseHeaders : Text(); }
int HttpRequest::status() const { return valid() ? impl_->status : 0; }

}  // namespace zelbrin
