// streamGet over the WinHTTP C API in synchronous mode. WinHttpSetTimeouts gives the connect,
// send and receive limits (the receive limit applies to every WinHttpReadData, so it is the
// longest stretch without data). A cancel from another thread closes the request handle,
// which makes a blocked WinHTTP call return with ERROR_WINHTTP_OPERATION_CANCELLED
// (https://learn.microsoft.com/windows/win32/api/winhttp/nf-winhttp-winhttpclosehandle).
#include <windows.h>
#include <winhttp.h>

#include <optional>
#include <string>
#include <vector>

#include "net/base64.h"
#include "net/certificate_check_win32.h"
#include "net/http_stream.h"
#include "net/request_settings.h"
#include "net/winhttp_exchange.h"
#include "net/winhttp_handle.h"
#include "net/winhttp_session.h"
#include "net/winhttp_tunnel.h"
#include "net/winhttp_url.h"
#include "text/wide_text.h"

namespace zelbrin {
namespace {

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
// https spares a handshake; handed on through a StreamPool, the session carries its pooled
// connection to the next transfer. (Wine's WinHTTP keeps one pool for the whole process, so there
// a new session finds the connections of an old one anyway.) Time-outs are set per request, so
// they do not tie a session.
struct StreamSession::Impl {
    InternetHandle session;
    Text proxy;
    InternetHandle connection;
    std::wstring host;
    INTERNET_PORT port = 0;
};

std::shared_ptr<StreamSession::Impl> StreamSession::newImpl() { return std::make_shared<Impl>(); }

namespace {

// Opens the session and the connect handle `kept` lacks for this request, keeps those it has.
bool openConnection(const StreamRequest& request, const std::wstring& host, INTERNET_PORT port,
                    StreamSession::Impl& kept) {
    if (!kept.session || kept.proxy != request.proxy) {
        kept.connection.close();
        kept.session.reset(openWinHttpSession(request.proxy));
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

// As fetchUrl's client sends them: to the proxy alone, in the CONNECT of a tunnel through
// WinHTTP, or as a header of a plain request, which the proxy takes as its own.
void setProxyCredentials(const StreamRequest& request, bool secure, HINTERNET h) {
    if (!request.proxyCredentials || request.proxy.empty()) return;
    if (!secure) {
        addRequestHeader(
            h, "Proxy-Authorization: Basic " +
                   base64Encode(textToBytes(request.proxyUser + ":" + request.proxyPassword)));
        return;
    }
    const std::wstring user = widen(request.proxyUser);
    const std::wstring password = widen(request.proxyPassword);
    WinHttpSetCredentials(h, WINHTTP_AUTH_TARGET_PROXY, WINHTTP_AUTH_SCHEME_BASIC, user.c_str(),
                          password.c_str(), nullptr);
}

// The server's certificate, where the request asks for the check, before any of the answer is
// used: WinHTTP may have waived (or not made) a check of its own.
bool certificateTrusted(const StreamRequest& request, HINTERNET h) {
    if (!request.certificates.check) return true;
    const std::optional<WinHttpTarget> target = crackUrl(request.url);
    return !target || !target->secure ||
           serverCertificateTrusted(h, target->host, request.certificates.extraAuthorities);
}

bool openRequest(const StreamRequest& request, StreamSession::Impl& kept, InternetHandle& out) {
    if (!fitsOnOneLine(request.url) || !fitsOnOneLine(request.proxy)) return false;
    std::optional<WinHttpTarget> target = crackUrl(request.url);
    if (!target) return false;
    if (tunnelWouldBeSkipped(target->secure, target->host, winHttpProxyName(request.proxy))) {
        SetLastError(ERROR_WINHTTP_CANNOT_CONNECT);
        return false;
    }
    if (!openConnection(request, target->host, target->port, kept)) return false;
    out.reset(WinHttpOpenRequest(kept.connection.get(), L"GET", target->path.c_str(), nullptr,
                                 WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                 target->secure ? WINHTTP_FLAG_SECURE : 0));
    if (!out) return false;
    WinHttpSetTimeouts(out.get(), request.connectTimeoutMs, request.connectTimeoutMs,
                       request.sendTimeoutMs, request.receiveTimeoutMs);

    if (const DWORD flags = securityFlagsFor(request.certificates))
        setNumberOption(out.get(), WINHTTP_OPTION_SECURITY_FLAGS, flags);
    // The request's own headers carry every cookie it is to send: WinHTTP would otherwise keep
    // an answer's cookies and replay them on the session's next requests, as libcurl does not.
    DWORD disabled = WINHTTP_DISABLE_COOKIES;
    if (tunnelMustNotBeKept(target->secure, !request.proxy.empty()))
        disabled |= WINHTTP_DISABLE_KEEP_ALIVE;
    if (request.maxRedirects > 0)
        setNumberOption(out.get(), WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS,
                        static_cast<DWORD>(request.maxRedirects));
    else
        disabled |= WINHTTP_DISABLE_REDIRECTS;
    setNumberOption(out.get(), WINHTTP_OPTION_DISABLE_FEATURE, disabled);
    for (const Text& line : request.headers) {
        // A line break would start a header of its own.
        if (fitsOnOneLine(line)) addRequestHeader(out.get(), line);
    }
    setProxyCredentials(request, target->secure, out.get());
    return true;
}

}  // namespace

StreamResult streamGet(const StreamRequest& request, StreamSink& sink, StreamCancel& cancel,
                       StreamSession* session) {
    // Without a session the handles are this request's own. The request handle is declared
    // last so that it closes before the connection and session it belongs to.
    StreamSession::Impl own;
    StreamSession::Impl& kept = session ? session->implFor(request.url, request.proxy) : own;
    InternetHandle requestHandle;
    if (!openRequest(request, kept, requestHandle))
        return {errorOf(GetLastError(), false, cancel), 0};
    // A cancel closes only the request: the session and its pooled connections stay usable.
    const InterruptScope interrupt(cancel, [&requestHandle] { requestHandle.close(); });

    HINTERNET h = requestHandle.get();
    if (!h || !sendAndReceive(h, Bytes())) {
        const DWORD error = GetLastError();
        if (request.certificates.check && certificateError(error))
            return {StreamError::untrusted, 0};
        return {errorOf(error, false, cancel), 0};
    }
    if (!certificateTrusted(request, h)) return {StreamError::untrusted, 0};

    StreamResult result;
    result.status = static_cast<int>(statusCode(h));
    if (!sink.onResponse(result.status, responseHeaderLines(h))) {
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
