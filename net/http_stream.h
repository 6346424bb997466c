// streamGet: one "GET" whose body arrives in blocks while it is received, for transfers too
// large to hold in memory. Two implementations behind one seam: libcurl (http_stream_curl.cpp)
// and the WinHTTP C API (http_stream_winhttp.cpp). Certificate errors are ignored, as fetchUrl
// ignores them, unless the request asks for the check. Nothing throws; failures come back in
// StreamResult.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "net/certificate_trust.h"
#include "net/header_lines.h"  // findHeader, for the sinks that read the answer
#include "text/text.h"
#include "text/thread_annotations.h"

namespace zelbrin {

struct StreamRequest {
    Text url;
    std::vector<Text> headers;  // "Name: value" lines; "Name:" alone sends an empty value
    Text proxy;                 // "host" or "host:port" (port 80 when none); empty: direct
    int connectTimeoutMs = 20000;
    int sendTimeoutMs = 20000;
    int receiveTimeoutMs = 20000;  // longest stretch without any received byte
    int maxRedirects = 10;         // 301/302/303/307/308 followed at most this often
    int receiveSize = 0;           // bytes asked for per receive; 0 leaves the client's own
    // Basic credentials for the proxy alone (in the CONNECT of a tunnel), never the server's.
    Text proxyUser;
    Text proxyPassword;
    bool proxyCredentials = false;
    CertificateTrust certificates;  // unchecked unless asked
};

enum class StreamError {
    none,       // the answer arrived whole (whatever its status)
    cancelled,  // the sink or the StreamCancel stopped it
    connect,    // no connection (refused, unresolved, connect time-out, TLS)
    timeout,    // no data for receiveTimeoutMs, or sending took too long
    broken,     // the connection failed mid-answer or the answer was malformed
    untrusted,  // the server's certificate was not trusted: nothing was sent
};

struct StreamResult {
    StreamError error = StreamError::none;
    int status = 0;  // of the final answer after redirects; 0 when none arrived
};

// Receives the final answer. Returning false from either call cancels the transfer.
class StreamSink {
public:
    virtual ~StreamSink() = default;
    // Once, before any body, with the status and the header lines ("Name: value", CR LF
    // separated) of the answer that ends the redirect chain.
    virtual bool onResponse(int status, std::string_view headers) = 0;
    virtual bool onBody(const std::uint8_t* data, std::size_t size) = 0;
};

// Stops a running streamGet (or HttpRequest exchange) from another thread. A backend whose
// receive blocks installs an interrupt (closing its request, say) for the time it runs; cancel()
// fires it at most once.
class StreamCancel {
public:
    void cancel();
    bool cancelled() const;

    // For backends: `interrupt` runs at once when already cancelled. clearInterrupt() returns
    // only when no interrupt is running any more, so the backend may then free what it used.
    void setInterrupt(std::function<void()> interrupt);
    void clearInterrupt();

private:
    mutable Mutex mutex_;
    bool cancelled_ GUARDED_BY(mutex_) = false;
    std::function<void()> interrupt_ GUARDED_BY(mutex_);
};

// A StreamCancel's interrupt for the life of the scope: what it closes must outlive the scope.
class InterruptScope {
public:
    InterruptScope(StreamCancel& cancel, std::function<void()> interrupt) : cancel_(cancel) {
        cancel_.setInterrupt(std::move(interrupt));
    }
    ~InterruptScope() { cancel_.clearInterrupt(); }
    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;

private:
    StreamCancel& cancel_;
};

class StreamPool;

// What one connection of a transfer keeps between its requests so that they can go over the
// same kept-alive connection instead of a new one each: the client's handle. Used by one
// streamGet at a time. A session made with a pool starts, at its first request, from an idle one
// the pool holds for the same server and proxy, and hands its own back when it ends, so that the
// connection outlives the transfer that opened it.
class StreamSession {
public:
    StreamSession();
    explicit StreamSession(std::shared_ptr<StreamPool> pool);
    ~StreamSession();
    StreamSession(const StreamSession&) = delete;
    StreamSession& operator=(const StreamSession&) = delete;

    struct Impl;  // the backend's
    // For backends: what is kept for a request to `url` through `proxy`. With a pool, a session
    // that turns to another server gives what it kept back and takes the pool's for that one.
    Impl& implFor(std::string_view url, std::string_view proxy);
    // A backend's new, empty handle set.
    static std::shared_ptr<Impl> newImpl();

private:
    std::shared_ptr<StreamPool> pool_;
    Text server_;  // the pool's key of impl_; empty before the first request
    std::shared_ptr<Impl> impl_;
};

// The idle sessions of finished transfers, for the next transfers to the same servers: a pool of
// kept-alive connections that outlives every task using it. The most recently idle one is handed
// out first; at most `capacity` are held, and the one idle longest goes (its connection closes)
// to make room. Thread-safe.
class StreamPool {
public:
    explicit StreamPool(int capacity);
    StreamPool(const StreamPool&) = delete;
    StreamPool& operator=(const StreamPool&) = delete;

    int idleCount() const;

private:
    friend class StreamSession;
    std::shared_ptr<StreamSession::Impl> take(const Text& server);
    void giveBack(Text server, std::shared_ptr<StreamSession::Impl> kept);

    const int capacity_;
    mutable Mutex mutex_;
    // The one idle longest first.
    std::vector<std::pair<Text, std::shared_ptr<StreamSession::Impl>>> idle_ GUARDED_BY(mutex_);
};

// The pool key of a request: scheme, host and port of `url` in lower case, and the proxy.
Text streamServerKey(std::string_view url, std::string_view proxy);

// `session`: reuse its connection; none: a connection of its own for this request only.
StreamResult streamGet(const StreamRequest& request, StreamSink& sink, StreamCancel& cancel,
                       StreamSession* session = nullptr);

}  // namespace zelbrin
