// HttpRequest's client over a libcurl easy handle. The handle lives as long as the request
// object, so a reused request object also reuses its kept-alive connections.
// https://curl.se/libcurl/c/curl_easy_setopt.html
#include <curl/curl.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "net/certificate_trust_curl.h"
#include "net/curl_handles.h"
#include "net/header_lines.h"
#include "net/http_client.h"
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

// What WinHTTP does when no time-outs were set: connect 60 s, receive 30 s.
constexpr int kDefaultConnectMs = 60000;
constexpr int kDefaultReceiveMs = 30000;

constexpr int kMaxRedirects = 10;
// Connections the shared cache keeps, those in use included.
constexpr int kSharedConnections = 16;

class CurlClient final : public HttpClient {
public:
    bool usable() const override { return easy != nullptr; }

    HttpResponse exchange(const RequestSettings& settings, const Bytes& payload) override {
        body.clear();
        responseHeaders.clear();
        malformedLength = false;
        if (!easy) return {};
        configure(settings, payload);
        HeaderList list = headerList(settings);
        curl_easy_setopt(easy.get(), CURLOPT_HTTPHEADER, list.get());
        lastBytes = -1;
        lastActivityMs = nowMs();
        CURLcode result = curl_easy_perform(easy.get());
        long code = 0;
        curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &code);
        curl_easy_setopt(easy.get(), CURLOPT_HTTPHEADER, nullptr);
        if (result != CURLE_OK || malformedLength) {
            HttpResponse failed;
            failed.certificateRefused = certificateRefused(result);
            return failed;
        }
        return {std::move(body), std::move(responseHeaders), static_cast<int>(code)};
    }

private:
    EasyHandle easy = newEasyHandle();
    int receiveMs = kDefaultReceiveMs;  // of the exchange under way

    Bytes body;
    Text responseHeaders;
    // curl reads "12abc" as 12 and cuts the body there; RFC 9110 (8.6) makes an invalid
    // Content-Length an unrecoverable error, so such an answer is a failure.
    bool malformedLength = false;

    // Progress seen by the transfer, for the "nothing received for too long" time-out that
    // WinHTTP's receive time-out means (curl's own time-outs cap the whole transfer instead).
    curl_off_t lastBytes = -1;
    long long lastActivityMs = 0;

    static size_t onBody(char* data, size_t size, size_t count, void* self) {
        auto& client = *static_cast<CurlClient*>(self);
        client.body.insert(client.body.end(), data, data + size * count);
        return size * count;
    }

    // Each status line starts a new answer (a redirect hop, a 100 Continue): keep the last.
    static size_t onHeader(char* data, size_t size, size_t count, void* self) {
        auto& client = *static_cast<CurlClient*>(self);
        std::string_view line = withoutLineEnd(std::string_view(data, size * count));
        if (line.substr(0, 5) == "HTTP/") {
            client.responseHeaders.clear();
            client.body.clear();
            client.malformedLength = false;
        } else if (!line.empty()) {
            if (equalsIgnoringAsciiCase(line.substr(0, line.find(':')), "Content-Length"))
                client.malformedLength = !contentLengthValue(line.substr(line.find(':') + 1));
            // curl hands the bytes over as they came; callers walk this as code page 936.
            client.responseHeaders.append(headerTextFromWire(line)).append("\r\n");
        }
        return size * count;
    }

    static int onProgress(void* self, curl_off_t, curl_off_t received, curl_off_t,
                          curl_off_t sent) {
        auto& client = *static_cast<CurlClient*>(self);
        long long now = nowMs();
        if (received + sent != client.lastBytes) {
            client.lastBytes = received + sent;
            client.lastActivityMs = now;
            return 0;
        }
        return client.receiveMs > 0 && now - client.lastActivityMs > client.receiveMs ? 1 : 0;
    }

    static HeaderList headerList(const RequestSettings& settings) {
        curl_slist* list = nullptr;
        auto add = [&list](const std::string& line) {
            if (curl_slist* grown = curl_slist_append(list, line.c_str())) list = grown;
        };
        for (const auto& [name, value] : settings.headers) {
            if (name.empty()) continue;
            // "Name;" is curl's spelling of a header with an empty value.
            add(value.empty() ? name + ";" : name + ": " + value);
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
        int resolveMs = 0, connectMs = kDefaultConnectMs;
        receiveMs = kDefaultReceiveMs;
        if (settings.timeouts) {
            const std::array<int, 4>& ms = *settings.timeouts;
            resolveMs = ms[0];
            connectMs = ms[1];
            receiveMs = ms[3];
        }
        curl_easy_setopt(h, CURLOPT_URL, settings.url.c_str());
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
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, settings.followRedirects ? 1L : 0L);
        curl_easy_setopt(h, CURLOPT_MAXREDIRS, static_cast<long>(kMaxRedirects));
        // POST becoming GET after 301/302/303 while 307/308 keep it is curl's default and
        // WinHTTP's too, so nothing to set.
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(std::max(0, resolveMs)) + std::max(0, connectMs));
        const int ignored = settings.ignoredCertificateErrors;
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, (ignored & 0x2300) ? 0L : 1L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, (ignored & 0x1000) ? 0L : 2L);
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
            // An answer to HEAD has no body, whatever its Content-Length says.
            if (verb == "HEAD") curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
        }
    }
};

}  // namespace

std::unique_ptr<HttpClient> newHttpClient() { return std::make_unique<CurlClient>(); }

}  // namespace zelbrin
