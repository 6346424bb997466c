// HttpRequest: the request object fetchUrl drives, one synchronous HTTP exchange at a time.
// The settings and the answer are kept here (http_request.cpp); the exchange itself is the
// platform client's (http_client.h): libcurl (http_request_curl.cpp) or the WinHTTP C API
// (http_request_winhttp.cpp); which redirects are followed, and with what, is decided once for
// both (http_request_redirects.h). Nothing throws and no failure is kept: a failed send leaves an
// empty body, empty headers and status 0, and the next send starts afresh. Headers and proxy
// credentials go with the next send alone; open() turns the options back to their defaults;
// time-outs and the proxy stay until they are set again.
#pragma once

#include <memory>
#include <string_view>

#include "text/text.h"

namespace zelbrin {

inline constexpr int kOptionFollowRedirects = 6;
inline constexpr int kOptionIgnoreCertificateErrors = 4;
inline constexpr int kProxySettingNamed = 2;

// Why a send got no answer (status 0), as far as the platform client tells.
enum class RequestFailure { none, refused, hostNotFound, timedOut, tls, other };

// "connection refused", "host name not found", ...; "" for none.
Text toText(RequestFailure failure);

// The flags of kOptionIgnoreCertificateErrors, as the Windows request object numbers them.
inline constexpr int kIgnoreUnknownCertificateAuthority = 0x0100;
inline constexpr int kIgnoreWrongCertificateUsage = 0x0200;
inline constexpr int kIgnoreInvalidCommonName = 0x1000;
inline constexpr int kIgnoreInvalidDate = 0x2000;
inline constexpr int kIgnoreAllCertificateErrors = kIgnoreUnknownCertificateAuthority |
                                                   kIgnoreWrongCertificateUsage |
                                                   kIgnoreInvalidCommonName | kIgnoreInvalidDate;

class HttpRequest {
public:
    HttpRequest();
    ~HttpRequest();
    HttpRequest(HttpRequest&&) noexcept;
    HttpRequest& operator=(HttpRequest&&) noexcept;
    HttpRequest(const HttpRequest&) = delete;
    HttpRequest& operator=(const HttpRequest&) = delete;

    // False when the platform client could not be created; every other call is then a no-op.
    bool valid() const;

    void setTimeouts(int resolveMs, int connectMs, int sendMs, int receiveMs);
    void setProxy(int setting, std::string_view proxy);
    // Basic credentials for the proxy alone, for the next send: in the CONNECT of an https
    // tunnel, as Proxy-Authorization of a plain request to the proxy, never to the server.
    void setProxyCredentials(std::string_view user, std::string_view password);
    void setRequestHeader(std::string_view name, std::string_view value);
    void open(std::string_view verb, std::string_view url);
    // kOptionFollowRedirects (0 turns redirects off), kOptionIgnoreCertificateErrors (flags).
    void setOption(int option, int value);
    // From now on the server's certificate is checked whatever kOptionIgnoreCertificateErrors
    // says (zelbrin-cli's requests; the window waives every error), trusting the authorities of
    // `pem` (PEM text, "" for none) beside the system's.
    void requireCertificateCheck(std::string_view pem);
    void send(std::string_view body);
    void send(const Bytes& body);

    Bytes responseBody() const;
    // "Name: value" lines separated by CR LF, in code page 936.
    Text allResponseHeaders() const;
    int status() const;
    // After a send that got no answer: why; RequestFailure::none once an answer came.
    RequestFailure failure() const;
    // The last send failed because the server's certificate was not trusted.
    bool certificateRefused() const;

    // From another thread: ends the send under way, and makes every later one fail at once
    // without sending, as a failed request (status 0). Over libcurl the send notices within
    // about a second, over WinHTTP at once.
    void abort();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zelbrin
