// HttpRequest's client over the WinHTTP C API. The session lives as long as the request
// object, so a reused request object also reuses WinHTTP's kept-alive connections; each send
// makes a fresh connection and request handle. Texts are code page 936 and cross into WinHTTP as
// UTF-16. https://learn.microsoft.com/en-us/windows/win32/winhttp/winhttp-functions
#include <windows.h>
#include <winhttp.h>

#include <optional>
#include <string>
#include <utility>

#include "net/base64.h"
#include "net/certificate_check_win32.h"
#include "net/header_lines.h"
#include "net/http_client.h"
#include "net/request_settings.h"
#include "net/winhttp_exchange.h"
#include "net/winhttp_handle.h"
#include "net/winhttp_session.h"
#include "net/winhttp_tunnel.h"
#include "net/winhttp_url.h"
#include "text/wide_text.h"

namespace zelbrin {

namespace {

class WinHttpClient final : public HttpClient {
public:
    bool usable() const override { return started; }

    HttpResponse exchange(const RequestSettings& settings, const Bytes& payload,
                          StreamCancel& cancel) override {
        // A cancel closes the request handle, which ends a blocked WinHTTP call at once on
        // Windows (Wine 8 lets it run to its end); the session and its kept-alive connections
        // stay. Each (re)opened request is checked against the cancel once it is in place, so a
        // cancel in between closes it or is seen.
        const InterruptScope interrupt(cancel, [this] { request.close(); });
        const auto opened = [&] { return openRequest(settings) && !cancel.cancelled(); };
        if (!opened()) return failed(GetLastError());
        applySettings(settings);
        if (!sendAndReceive(request.get(), payload)) {
            // A kept-alive connection the server closed just as it was taken again fails
            // before any answer came: sent once more, the request gets a new connection, as
            // libcurl does on its own. WinHTTP (Wine's at least) does not.
            const DWORD error = GetLastError();
            if (!answeredBefore || !closedUnderfoot(error)) return failedOn(settings, error);
            if (!opened()) return failed(GetLastError());
            applySettings(settings);
            if (!sendAndReceive(request.get(), payload)) return failedOn(settings, GetLastError());
        }
        answeredBefore = true;
        DWORD code = statusCode(request.get());
        // A proxy that wants to be asked first answers 407; the credentials set before the
        // send are then offered once more, as WinHTTP's own request object does.
        if (code == HTTP_STATUS_PROXY_AUTH_REQ && settings.proxyCredentialsGiven) {
            setProxyCredentials(settings);
            if (!sendAndReceive(request.get(), payload)) return failed(GetLastError());
            code = statusCode(request.get());
        }
        if (code == 0) return {};
        if (!certificateTrusted(settings)) return failedOn(settings, ERROR_WINHTTP_SECURE_FAILURE);
        HttpResponse response{{}, readHeaders(), static_cast<int>(code), RequestFailure::none};
        // WinHTTP reports a connection closed before the announced length as a normal end
        // of data; a cut body is a failed request, as libcurl reports it. An answer that has no
        // body (to HEAD, a 204, a 304) announces the length of one it does not carry.
        long long expected = answerHasBody(settings.verb, response.status)
                                 ? announcedLength(response.headers)
                                 : kNoLength;
        if (expected == kBadLength || !readBody(response.body) ||
            (expected >= 0 && static_cast<long long>(response.body.size()) != expected))
            return {};
        return response;
    }

private:
    // https://learn.microsoft.com/windows/win32/winhttp/error-messages
    static HttpResponse failed(DWORD error) {
        HttpResponse response;
        switch (error) {
            case ERROR_WINHTTP_CANNOT_CONNECT:
                response.failure = RequestFailure::refused;
                break;
            case ERROR_WINHTTP_NAME_NOT_RESOLVED:
                response.failure = RequestFailure::hostNotFound;
                break;
            case ERROR_WINHTTP_TIMEOUT:
                response.failure = RequestFailure::timedOut;
                break;
            case ERROR_WINHTTP_SECURE_FAILURE:
            case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
            case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
            case ERROR_WINHTTP_SECURE_INVALID_CA:
            case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
            case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
            case ERROR_WINHTTP_SECURE_INVALID_CERT:
            case ERROR_WINHTTP_SECURE_CERT_REVOKED:
                response.failure = RequestFailure::tls;
                break;
            default:
                break;
        }
        return response;
    }

    // What a send over a connection the server has closed meanwhile fails with.
    static bool closedUnderfoot(DWORD error) {
        return error == ERROR_WINHTTP_CONNECTION_ERROR ||
               error == ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
    }

    InternetHandle session{openWinHttpSession({})};
    bool answeredBefore = false;  // the session may hold a kept-alive connection
    Text sessionProxy;            // the proxy `session` was opened with
    const bool started = static_cast<bool>(session);  // WinHTTP could be started at all
    InternetHandle connection;
    InternetHandle request;
    bool secure = false;  // of the request opened last
    std::wstring host;    // of the request opened last

    // Certificates are checked unless the caller waived their errors (the window always does).
    bool checksCertificates(const RequestSettings& settings) const {
        return secure && settings.ignoredCertificateErrors == 0;
    }

    bool certificateTrusted(const RequestSettings& settings) const {
        return !checksCertificates(settings) ||
               serverCertificateTrusted(request.get(), host, settings.extraAuthorities);
    }

    HttpResponse failedOn(const RequestSettings& settings, DWORD error) const {
        HttpResponse response = failed(error);
        response.certificateRefused = checksCertificates(settings) && certificateError(error);
        return response;
    }

    bool openRequest(const RequestSettings& settings) {
        if (settings.proxy != sessionProxy) {
            request.close();
            connection.close();
            session.reset(openWinHttpSession(settings.proxy));
            sessionProxy = settings.proxy;
        }
        if (!session) return false;
        std::optional<WinHttpTarget> target = crackUrl(settings.url);
        if (!target) return false;
        secure = target->secure;
        host = target->host;
        if (tunnelWouldBeSkipped(secure, target->host, winHttpProxyName(settings.proxy)))
            return false;
        request.close();
        connection.reset(WinHttpConnect(session.get(), target->host.c_str(), target->port, 0));
        if (!connection) return false;
        request.reset(WinHttpOpenRequest(
            connection.get(), widen(settings.verb).c_str(), target->path.c_str(), nullptr,
            WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0));
        return static_cast<bool>(request);
    }

    void applySettings(const RequestSettings& settings) {
        HINTERNET h = request.get();
        // Set even when the caller set none: the request object's own are these, and Wine's
        // WinHTTP would otherwise wait for an answer's headers without end.
        const RequestTimeouts& t = settings.timeouts;
        WinHttpSetTimeouts(h, t.resolveMs, t.connectMs, t.sendMs, t.receiveMs);
        // Waiting for the response headers has a time-out of its own; the receive time-out
        // is meant to cover it too (Wine applies only this one while headers are awaited).
        setNumberOption(h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT,
                        static_cast<DWORD>(t.receiveMs));
        // No cookie store: a Cookie goes out only when the caller sets one, never one an
        // earlier answer (or a redirect on the way) set. Redirects are walked by
        // exchangeFollowingRedirects, the same for every backend.
        DWORD disabled = WINHTTP_DISABLE_COOKIES;
        if (!settings.followRedirects) disabled |= WINHTTP_DISABLE_REDIRECTS;
        if (tunnelMustNotBeKept(secure, !settings.proxy.empty()))
            disabled |= WINHTTP_DISABLE_KEEP_ALIVE;
        setNumberOption(h, WINHTTP_OPTION_DISABLE_FEATURE, disabled);
        const DWORD securityFlags = settings.ignoredCertificateErrors != 0
                                        ? static_cast<DWORD>(settings.ignoredCertificateErrors)
                                        : securityFlagsFor({true, settings.extraAuthorities});
        if (securityFlags != 0) setNumberOption(h, WINHTTP_OPTION_SECURITY_FLAGS, securityFlags);
        for (const auto& [name, value] : settings.headers)
            if (!name.empty()) addRequestHeader(h, name + ": " + value);
        setProxyCredentials(settings);
    }

    // A plain request goes to the proxy itself, which takes Proxy-Authorization as its own
    // and does not pass it on: the header is sent unasked. Inside an https tunnel every header
    // reaches the server, so there the credentials are handed to WinHTTP for the CONNECT.
    // https://learn.microsoft.com/windows/win32/api/winhttp/nf-winhttp-winhttpsetcredentials
    void setProxyCredentials(const RequestSettings& settings) {
        if (!settings.proxyCredentialsGiven || settings.proxy.empty()) return;
        if (!secure) {
            Text credentials = settings.proxyUser + ":" + settings.proxyPassword;
            addRequestHeader(request.get(), "Proxy-Authorization: Basic " +
                                                base64Encode(textToBytes(credentials)));
            return;
        }
        std::wstring user = widen(settings.proxyUser);
        std::wstring password = widen(settings.proxyPassword);
        WinHttpSetCredentials(request.get(), WINHTTP_AUTH_TARGET_PROXY, WINHTTP_AUTH_SCHEME_BASIC,
                              user.c_str(), password.c_str(), nullptr);
    }

    // The header lines without the blank line that ends the block.
    Text readHeaders() {
        Text lines = responseHeaderLines(request.get());
        while (lines.size() >= 4 && lines.compare(lines.size() - 4, 4, "\r\n\r\n") == 0)
            lines.resize(lines.size() - 2);
        return lines;
    }

    bool readBody(Bytes& body) {
        for (;;) {
            DWORD available = 0;
            if (!WinHttpQueryDataAvailable(request.get(), &available)) return false;
            if (available == 0) return true;
            std::size_t at = body.size();
            body.resize(at + available);
            DWORD got = 0;
            if (!WinHttpReadData(request.get(), body.data() + at, available, &got)) return false;
            body.resize(at + got);
        }
    }
};

}  // namespace

std::unique_ptr<HttpClient> newHttpClient() { return std::make_unique<WinHttpClient>(); }

}  // namespace zelbrin
