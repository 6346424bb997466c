// HttpRequest's client over a libcurl easy handle. The handle lives as long as the request
// object, so a reused request object also reuses its kept-alive connections.
// https://curl.se/libcurl/c/curl_easy_setopt.html
#include <curl/curl.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "net/certificate_trust_curl.h"
#include "net/curl_handles.h"
#include "net/header_lines.h"
#include "net/http_client.h"
#include "net/http_request.h"
#include "net/request_settings.h"
#include "text/ascii_case.h"

namespace zelbrin {

namespace {

// <chrono> cannot be compiled with a GBK execution character set (it spells "µs"), so the
// idle clock comes from the C library.
long long nowMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Connections the shared cache keeps, those in use included.
constexpr int kSharedConnections = 16;

class CurlClient final : public HttpClient {
public:
    bool usable() const override { return easy != nullptr; }

    HttpResponse exchange(const RequestSettings& settings, const Bytes& payload,
                          StreamCancel& cancel) override {
        body.clear();
        responseHeaders.clear();
        status = 0;
        headOnly = settings.verb == "HEAD" && !payload.empty();
        if (!easy) return {};
        exchangeCancel = &cancel;
        configure(settings, payload);
        HeaderList list = headerList(settings);
        curl_easy_setopt(easy.get(), CURLOPT_HTTPHEADER, list.get());
        lastBytes = -1;
        lastActivityMs = nowMs();
        stalled = false;
        CURLcode result = curl_easy_perform(easy.get());
        curl_easy_setopt(easy.get(), CURLOPT_HTTPHEADER, nullptr);
        exchangeCancel = nullptr;
        // A HEAD that carried a body ends at its headers, where onHeader stopped it.
        bool headEnded = headOnly && result == CURLE_WRITE_ERROR && status >= 200;
        if (result != CURLE_OK && !headEnded) {
            HttpResponse response = failed(failureOf(result));
            response.certificateRefused = certificateRefused(result);
            return response;
        }
        return {std::move(body), std::move(responseHeaders), status, RequestFailure::none};
    }

private:
    static HttpResponse failed(RequestFailure failure) {
        HttpResponse response;
        response.failure = failure;
        return response;
    }

    // https://curl.se/libcurl/c/libcurl-errors.html
    RequestFailure failureOf(CURLcode result) const {
        switch (result) {
            case CURLE_COULDNT_RESOLVE_HOST:
            case CURLE_COULDNT_RESOLVE_PROXY:
                return RequestFailure::hostNotFound;
            case CURLE_COULDNT_CONNECT: {
                // Also an unreachable network or a firewall's silence: only the system's own
                // error says whether something answered "no".
                long osError = 0;
                curl_easy_getinfo(easy.get(), CURLINFO_OS_ERRNO, &osError);
                return osError == ECONNREFUSED ? RequestFailure::refused : RequestFailure::other;
            }
            case CURLE_OPERATION_TIMEDOUT:
                return RequestFailure::timedOut;
            case CURLE_ABORTED_BY_CALLBACK:  // onProgress: aborted, or nothing received for long
                return stalled ? RequestFailure::timedOut : RequestFailure::other;
            case CURLE_SSL_CONNECT_ERROR:
            case CURLE_PEER_FAILED_VERIFICATION:
            case CURLE_SSL_CERTPROBLEM:
            case CURLE_SSL_CIPHER:
            case CURLE_SSL_CACERT_BADFILE:
            case CURLE_SSL_ISSUER_ERROR:
            case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
            case CURLE_SSL_INVALIDCERTSTATUS:
                return RequestFailure::tls;
            default:
                return RequestFailure::other;
        }
    }

    EasyHandle easy = newEasyHandle();
    int receiveMs = kRequestObjectTimeouts.receiveMs;  // of the exchange under way

    Bytes body;
    Text responseHeaders;
    int status = 0;  // of the answer whose headers came last
    // A HEAD with a body goes out under CURLOPT_CUSTOMREQUEST, which curl does not take for
    // HEAD: it would wait for the body the answer announces. Such a HEAD ends at its headers.
    bool headOnly = false;

    // Progress seen by the transfer, for the "nothing received for too long" time-out that
    // WinHTTP's receive time-out means (curl's own time-outs cap the whole transfer instead).
    curl_off_t lastBytes = -1;
    long long lastActivityMs = 0;
    bool stalled = false;  // onProgress ended the exchange for that time-out

    StreamCancel* exchangeCancel = nullptr;  // of the exchange under way, asked in onProgress

    static size_t onBody(char* data, size_t size, size_t count, void* self) {
        auto& client = *static_cast<CurlClient*>(self);
        client.body.insert(client.body.end(), data, data + size * count);
        return size * count;
    }

    // Each status line starts a new answer (a 100 Continue, a proxy's CONNECT): keep the last.
    static size_t onHeader(char* data, size_t size, size_t count, void* self) {
        auto& client = *static_cast<CurlClient*>(self);
        std::string_view line = withoutLineEnd(std::string_view(data, size * count));
        if (line.substr(0, 5) == "HTTP/") {
            client.responseHeaders.clear();
            client.body.clear();
            client.status = statusOfLine(line);
        } else if (!line.empty()) {
            // curl hands the bytes over as they came; callers walk this as code page 936.
            client.responseHeaders.append(headerTextFromWire(line)).append("\r\n");
        } else if (client.headOnly && client.status >= 200) {
            return 0;  // the final answer's headers are complete, and a HEAD has no more
        }
        return size * count;
    }

    // The three digits after "HTTP/x.y "; 0 when the line has none.
    static int statusOfLine(std::string_view line) {
        std::size_t space = line.find(' ');
        if (space == std::string_view::npos || line.size() < space + 4) return 0;
        int code = 0;
        for (char c : line.substr(space + 1, 3)) {
            if (c < '0' || c > '9') return 0;
            code = code * 10 + (c - '0');
        }
        return code;
    }

    static int onProgress(void* self, curl_off_t, curl_off_t received, curl_off_t,
                          curl_off_t sent) {
        auto& client = *static_cast<CurlClient*>(self);
        if (client.exchangeCancel && client.exchangeCancel->cancelled()) return 1;
        long long now = nowMs();
        if (received + sent != client.lastBytes) {
            client.lastBytes = received + sent;
            client.lastActivityMs = now;
            return 0;
        }
        client.stalled = client.receiveMs > 0 && now - client.lastActivityMs > client.receiveMs;
        return client.stalled ? 1 : 0;
    }

    static HeaderList headerList(const RequestSettings& settings) {
        curl_slist* list = nullptr;
        auto add = [&list](const std::string& line) {
            if (curl_slist* grown = curl_slist_append(list, line.c_str())) list = grown;
        };
        for (const auto& [name, value] : settings.headers) {
            if (name.empty()) continue;
            // "Name;" is curl's spelling of a header with an empty value.
            Text line = name;
            line += value.empty() ? ";" : ": ";
            line += value;
            add(line);
        }
        add("Expect:");  // no 100-continue round trip before a body
        // curl would invent a form content type for every body; only the caller's counts.
        bool typed = std::any_of(
            settings.headers.begin(), settings.headers.end(),
            [](const auto& h) { return equalsIgnoringAsciiCase(h.first, "Content-Type"); });
        if (!typed) add("Content-Type:");
        return HeaderList(list);
    }

    void configure(const RequestSettings& settings, const Bytes& payload) {
        CURL* h = easy.get();
        curl_easy_reset(h);
        // curl has no send time-out of its own: the stall check, on the receive time-out,
        // covers sending too, so the send time-out is not read.
        const RequestTimeouts& timeouts = settings.timeouts;
        receiveMs = timeouts.receiveMs;
        curl_easy_setopt(h, CURLOPT_URL, settings.url.c_str());
        // http and https alone, as the Windows object knows no other: never a "file:" address.
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        // Without the share (it could not be made) each request has a connection of its own.
        if (CURLSH* share = sharedConnections()) {
            curl_easy_setopt(h, CURLOPT_SHARE, share);
            // A connection coming back to a cache that holds more than this (those in use
            // count) closes the oldest idle one: with curl's 5, zelbrin-cli's eight page
            // requests at a time closed nearly all of theirs (98 connections for 100 pages).
            curl_easy_setopt(h, CURLOPT_MAXCONNECTS, static_cast<long>(kSharedConnections));
        }
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        // An empty proxy text also keeps curl from taking one from the environment.
        Text proxy = proxyWithPort(settings.proxy);
        curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
        // libcurl would still read no_proxy from the environment for a proxy set here; the
        // caller has decided already.
        curl_easy_setopt(h, CURLOPT_NOPROXY, "");
        if (settings.proxyCredentialsGiven) {
            // Sent to the proxy alone, unasked: in the CONNECT of a tunnel, or beside a plain
            // request the proxy forwards without it.
            curl_easy_setopt(h, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
            curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, settings.proxyUser.c_str());
            curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, settings.proxyPassword.c_str());
        }
        // One exchange: the redirects are walked by exchangeFollowingRedirects, the same for
        // every backend.
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(
            h, CURLOPT_CONNECTTIMEOUT_MS,
            static_cast<long>(std::max(0, timeouts.resolveMs)) + std::max(0, timeouts.connectMs));
        // curl checks the chain (authority, usage, dates) in one and the name apart.
        const int ignored = settings.ignoredCertificateErrors;
        const int chainFlags =
            kIgnoreUnknownCertificateAuthority | kIgnoreWrongCertificateUsage | kIgnoreInvalidDate;
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, (ignored & chainFlags) ? 0L : 1L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, (ignored & kIgnoreInvalidCommonName) ? 0L : 2L);
        addExtraAuthorities(h, settings.extraAuthorities);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &CurlClient::onBody);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &CurlClient::onHeader);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &CurlClient::onProgress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);
        const Text& verb = settings.verb;
        if (verb == "GET" && payload.empty()) {
            curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        } else if (verb == "HEAD" && payload.empty()) {
            curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
        } else {
            // A body goes out whatever the verb, as WinHTTP sends it: POST fields, with
            // CUSTOMREQUEST renaming the method.
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(payload.size()));
            curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS,
                             payload.empty() ? "" : reinterpret_cast<const char*>(payload.data()));
            if (verb != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, verb.c_str());
        }
    }
};

}  // namespace

std::unique_ptr<HttpClient> newHttpClient() { return std::make_unique<CurlClient>(); }

}  // namespace zelbrin
