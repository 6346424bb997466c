// The seam under HttpRequest: the platform's client (libcurl in http_request_curl.cpp, WinHTTP
// in http_request_winhttp.cpp) does one exchange as a RequestSettings says. Everything around
// it, the settings kept between calls and the answer kept for reading, is HttpRequest's own.
#pragma once

#include <memory>

#include "net/http_request.h"
#include "net/http_stream.h"
#include "net/request_settings.h"
#include "text/text.h"

namespace zelbrin {

struct HttpResponse {
    Bytes body;
    Text headers;  // "Name: value" lines separated by CR LF, in code page 936
    int status = 0;
    RequestFailure failure = RequestFailure::other;  // with status 0: why, when the client knows
    bool certificateRefused = false;                 // the server's certificate was not trusted
};

class HttpClient {
public:
    virtual ~HttpClient() = default;
    // False when the platform client could not be created.
    virtual bool usable() const = 0;
    // Sends `payload` as `settings` say and reads the whole answer; a failure of any kind is
    // an empty response with status 0. `cancel`, fired from another thread, ends the exchange
    // the same way (a cancelled one sends nothing).
    virtual HttpResponse exchange(const RequestSettings& settings, const Bytes& payload,
                                  StreamCancel& cancel) = 0;
};

// The platform's client, which keeps its connections alive from one exchange to the next.
std::unique_ptr<HttpClient> newHttpClient();

}  // namespace zelbrin
