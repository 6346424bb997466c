/*
 * Keeps one request's settings and its last answer, and hands each send to the platform client
 * through exchangeFollowingRedirects. Every setter records into RequestSettings only while the
 * object is valid. send builds the answer from those settings and then ends the exchange on them.
 * The answer stays readable until the next send replaces it. Another thread may call abort, which
 * touches only the cancel flag.
 */
#include "net/http_request.h"

#include <utility>

#include "net/http_client.h"
#include "net/http_request_redirects.h"
#include "net/request_settings.h"

namespace zelbrin {

struct HttpRequest::Impl {
    std::unique_ptr<HttpClient> client = newHttpClient();
    RequestSettings settings;
    HttpResponse response;
    StreamCancel aborted;  // the one member another thread may touch
};

HttpRequest::HttpRequest() : impl_(std::make_unique<Impl>()) {}
HttpRequest::~HttpRequest() = default;
HttpRequest::HttpRequest(HttpRequest&&) noexcept = default;
HttpRequest& HttpRequest::operator=(HttpRequest&&) noexcept = default;

// impl_ is null once the object has been moved from, so it is checked before the client is looked
// at.
bool HttpRequest::valid() const { return impl_ && impl_->client && impl_->client->usable(); }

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

// Zeroes any waived errors already set and keeps the authorities for the client; this method only
// ever sets the required flag.
void HttpRequest::requireCertificateCheck(std::string_view pem) {
    if (!valid()) return;
    impl_->settings.certificateCheckRequired = true;
    impl_->settings.ignoredCertificateErrors = 0;
    impl_->settings.extraAuthorities = Text(pem);
}

void HttpRequest::send(std::string_view body) { send(textToBytes(body)); }

void HttpRequest::send(const Bytes& body) {
    if (!valid()) return;
    // The previous answer is replaced even when the settings are not sendable, so a failed send
    // never leaves an old body behind.
    impl_->response =
        impl_->settings.sendable()
            ? exchangeFollowingRedirects(*impl_->client, impl_->settings, body, impl_->aborted)
            : HttpResponse{};
    impl_->settings.endExchange();
}

void HttpRequest::abort() {
    // Checks impl_ rather than valid(), so the cancel is recorded even when the client is
    // unusable.
    if (impl_) impl_->aborted.cancel();
}

Bytes HttpRequest::responseBody() const { return valid() ? impl_->response.body : Bytes(); }
Text HttpRequest::allResponseHeaders() const { return valid() ? impl_->response.headers : Text(); }
int HttpRequest::status() const { return valid() ? impl_->response.status : 0; }
bool HttpRequest::certificateRefused() const {
    return valid() && impl_->response.certificateRefused;
}

RequestFailure HttpRequest::failure() const {
    if (!valid()) return RequestFailure::other;
    // A status other than 0 means an answer came, so any failure stored with it is ignored.
    return impl_->response.status != 0 ? RequestFailure::none : impl_->response.failure;
}

Text toText(RequestFailure failure) {
    switch (failure) {
        case RequestFailure::none:
            return {};
        case RequestFailure::refused:
            return "connection refused";
        case RequestFailure::hostNotFound:
            return "host name not found";
        case RequestFailure::timedOut:
            return "timed out";
        case RequestFailure::tls:
            return "TLS failure (handshake or certificate)";
        case RequestFailure::other:
            break;
    }
    // RequestFailure::other, and any value outside the listed enumerators, end here.
    return "no answer";
}

}  // namespace zelbrin
