/*
 * Runs the fake service's HTTP loop. An accept thread polls the loopback listener, numbers each
 * new connection from stats.accepted and gives it a thread of its own. That thread reads requests
 * one after another, hands each to route and logs it. The accept loop joins and drops finished
 * connections on each pass. stop sets stopping, wakes any pause, joins the accept thread, shuts
 * every socket and joins every connection thread before closing the log. The FakeService accessors
 * read Statistics under state.mutex.
 */
#include "fake_service.h"

#include <algorithm>
#include <chrono>
#include <list>
#include <nlohmann/json.hpp>
#include <thread>

#include "exchange.h"

namespace zelbrin::fake_service {

namespace {

// Each wait for data or for a connection lasts at most this long, so the loops notice stopping
// within about 50 ms.
constexpr int kPollMs = 50;
constexpr int kIdleLimitMs = 15000;  // keep-alive connections idle longer than this are closed
// A head that grows past this without a blank line ends the read, and its connection closes.
constexpr std::size_t kHeaderLimit = 64 * 1024;

// done is set as serve's last step, so reapFinished joins only threads that are already returning.
struct Connection {
    Socket socket;
    int number = 0;
    std::thread thread;
    std::atomic<bool> done{false};
};

// Lowers ASCII letters only; every other byte, UTF-8 included, passes unchanged.
std::string lowered(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Splits on '&' before percent-decoding, so an encoded %26 stays inside its value; empty pieces
// are skipped and a piece without '=' gets "" as its value, e.g. "a=1&&b" gives (a,"1"),(b,"").
void parseQuery(Request& request) {
    std::size_t at = 0;
    const std::string& query = request.query;
    while (at < query.size()) {
        std::size_t end = query.find('&', at);
        if (end == std::string::npos) end = query.size();
        std::string pair = query.substr(at, end - at);
        std::size_t equals = pair.find('=');
        if (!pair.empty())
            request.params.emplace_back(
                percentDecode(pair.substr(0, equals)),
                equals == std::string::npos ? "" : percentDecode(pair.substr(equals + 1)));
        at = end + 1;
    }
}

// Splits the request line at its first and last space, so "GET /a b HTTP/1.1" keeps "/a b" as the
// target; a line with fewer than two spaces is refused.
bool parseHead(const std::string& head, Request& request) {
    std::size_t lineEnd = head.find("\r\n");
    request.requestLine = head.substr(0, lineEnd);
    std::size_t first = request.requestLine.find(' ');
    std::size_t last = request.requestLine.rfind(' ');
    if (first == std::string::npos || last == first) return false;
    request.method = request.requestLine.substr(0, first);
    request.target = request.requestLine.substr(first + 1, last - first - 1);
    request.version = request.requestLine.substr(last + 1);
    std::string target = request.target;
    // substr on a target shorter than 7 just yields the shorter text, so no check of length is
    // needed; the path is what follows the host, "/" when nothing does.
    if (lowered(target.substr(0, 7)) == "http://") {
        request.absoluteForm = true;
        std::size_t slash = target.find('/', 7);
        target = slash == std::string::npos ? "/" : target.substr(slash);
    } else if (lowered(target.substr(0, 8)) == "https://") {
        // Inside a tunnel some clients (WinHTTP under Wine) still name the whole address; a
        // server must take the absolute form (RFC 9112 3.2.2). It is no proxy request.
        std::size_t slash = target.find('/', 8);
        target = slash == std::string::npos ? "/" : target.substr(slash);
    }
    std::size_t mark = target.find('?');
    request.path = target.substr(0, mark);
    if (mark != std::string::npos) request.query = target.substr(mark + 1);
    parseQuery(request);
    std::size_t at = lineEnd + 2;
    while (at < head.size()) {
        std::size_t end = head.find("\r\n", at);
        if (end == std::string::npos) end = head.size();
        if (end > at) request.headerLines.push_back(head.substr(at, end - at));
        at = end + 2;
    }
    return true;
}

// Appends received bytes to `pending` until `enough` says so; false on close, stop or idling.
template <class Enough>
bool receiveUntil(ServiceState& state, const Socket& socket, std::string& pending, Enough enough) {
    // Counts only empty polls in a row; any received bytes reset it, so the 301st empty 50 ms poll
    // in a row gives up.
    int idleMs = 0;
    char buffer[16384];
    while (!enough()) {
        if (state.stopping) return false;
        if (!waitReadable(socket, kPollMs)) {
            if ((idleMs += kPollMs) > kIdleLimitMs) return false;
            continue;
        }
        long got = receiveSome(socket, buffer, sizeof buffer);
        // Zero (the peer closed) and negative (an error) both end the connection.
        if (got <= 0) return false;
        pending.append(buffer, static_cast<std::size_t>(got));
        idleMs = 0;
    }
    return true;
}

// pending outlives each call: bytes read past this request's body stay there for the next one. The
// body length comes only from Content-Length, and is 0 without it.
bool readRequest(ServiceState& state, const Socket& socket, std::string& pending,
                 Request& request) {
    std::size_t headEnd = std::string::npos;
    if (!receiveUntil(state, socket, pending,
                      [&] {
                          headEnd = pending.find("\r\n\r\n");
                          return headEnd != std::string::npos || pending.size() > kHeaderLimit;
                      }) ||
        headEnd == std::string::npos)
        return false;
    // headEnd still npos here means the size limit stopped the read, not a blank line.
    if (!parseHead(pending.substr(0, headEnd), request)) return false;
    // The +4 also drops the blank line's CR LF CR LF.
    pending.erase(0, headEnd + 4);
    std::size_t length = 0;
    try {
        std::string value = request.header("Content-Length");
        // A value stoul cannot read throws, and the request fails, closing the connection.
        if (!value.empty()) length = std::stoul(value);
    } catch (const std::exception&) {
        return false;
    }
    if (!receiveUntil(state, socket, pending, [&] { return pending.size() >= length; }))
        return false;
    request.body = pending.substr(0, length);
    pending.erase(0, length);
    return true;
}

// HTTP/1.0 closes unless it asks for keep-alive; any other version stays open unless it asks for
// close. Both compare the whole lowered value.
bool wantsClose(const Request& request) {
    std::string connection = lowered(request.header("Connection"));
    if (request.version == "HTTP/1.0") return connection != "keep-alive";
    return connection == "close";
}

}  // namespace

struct FakeService::Impl {
    ServiceState state;
    Socket listener;
    std::thread acceptThread;
    std::mutex connectionsMutex;
    std::list<std::unique_ptr<Connection>> connections;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();

    // One Responder per connection, so its rate bucket and the paths it asked for last across
    // kept-alive requests.
    void serve(Connection& connection) {
        Responder responder(state, connection.socket, connection.number);
        std::string pending;
        for (;;) {
            Request request;
            if (!readRequest(state, connection.socket, pending, request)) break;
            double begun = secondsSinceStart();
            // Set before route, so the answer itself can carry "Connection: close".
            responder.setClosing(wantsClose(request));
            bool keep = route(request, responder) && !responder.closing();
            logRequest(begun, connection.number, request);
            if (!keep || state.stopping) break;
        }
        // done comes after the socket is shut down, as the thread's last act.
        shutdownSocket(connection.socket);
        connection.done = true;
    }

    double secondsSinceStart() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    }

    // "<began> <ended> <connection> <method> <target> <range>", seconds since the start; the
    // range is the Range header's value without "bytes=", "-" for none.
    void logRequest(double begun, int connection, const Request& request) {
        // Writes under state.mutex, which stop also takes before closing the log, so no line goes
        // to a closed file.
        std::lock_guard lock(state.mutex);
        if (!state.log) return;
        std::string range = request.header("Range");
        // "bytes=0-99" logs "0-99"; a missing header, "bytes=" alone or any other form logs "-".
        range = range.rfind("bytes=", 0) == 0 && range.size() > 6 ? range.substr(6) : "-";
        std::fprintf(state.log.get(), "%.6f %.6f %d %s %s %s\n", begun, secondsSinceStart(),
                     connection, request.method.c_str(), request.target.c_str(), range.c_str());
        std::fflush(state.log.get());
    }

    void reapFinished() {
        std::lock_guard lock(connectionsMutex);
        for (auto it = connections.begin(); it != connections.end();) {
            if ((*it)->done) {
                (*it)->thread.join();
                it = connections.erase(it);
            } else {
                ++it;
            }
        }
    }

    void acceptLoop() {
        while (!state.stopping) {
            reapFinished();
            if (!waitReadable(listener, kPollMs)) continue;
            Socket socket = acceptConnection(listener);
            if (!socket.valid()) continue;
            auto connection = std::make_unique<Connection>();
            connection->socket = std::move(socket);
            {
                std::lock_guard statsLock(state.mutex);
                // stats.accepted shares state.mutex with the rest of Statistics; the first
                // connection is 1.
                connection->number = ++state.stats.accepted;
            }
            // The Connection lives in the list through its unique_ptr, so ref stays valid after
            // the move; the thread starts under connectionsMutex, so reapFinished cannot erase the
            // entry before its thread is set.
            Connection& ref = *connection;
            std::lock_guard lock(connectionsMutex);
            connections.push_back(std::move(connection));
            ref.thread = std::thread([this, &ref] { serve(ref); });
        }
    }
};

// The previous log, if any, is closed by reset; when the file cannot be opened no log is kept and
// false comes back.
bool FakeService::logRequestsTo(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "w");
    std::lock_guard lock(impl_->state.mutex);
    impl_->state.log.reset(file);
    return file != nullptr;
}

// wait_for returns true once stopping holds, so the negation gives false on a stop; stop sets
// stopping under this mutex before notify_all, so the wake cannot be missed.
bool ServiceState::pause(long milliseconds) {
    std::unique_lock lock(mutex);
    return !wake.wait_for(lock, std::chrono::milliseconds(milliseconds),
                          [this] { return stopping.load(); });
}

std::string ServiceState::addressBase() {
    std::lock_guard lock(mutex);
    return publicBase.empty() ? "http://127.0.0.1:" + std::to_string(port) : publicBase;
}

namespace {

// Clamps the knob to 0..chapter count, e.g. "9" on 5 chapters gives 5 and "-3" gives 0; a value
// stoll cannot read counts as 0.
std::int64_t withheldAtStart(const Book& book) {
    const auto knob = book.knobs.find("withheld");
    if (knob == book.knobs.end()) return 0;
    try {
        return std::clamp<std::int64_t>(std::stoll(knob->second), 0,
                                        static_cast<std::int64_t>(book.chapters.size()));
    } catch (const std::exception&) {
        return 0;
    }
}

}  // namespace

// Chapters listed are all but those withheld and not yet released: 10 chapters, withheld 4,
// released 1 gives 7. Books without the knob skip the lock.
std::size_t ServiceState::listedChapters(const Book& book) {
    const std::int64_t withheld = withheldAtStart(book);
    if (withheld == 0) return book.chapters.size();
    std::lock_guard lock(mutex);
    const auto found = released.find(book.id);
    const std::int64_t out = found == released.end() ? 0 : found->second;
    return book.chapters.size() -
           static_cast<std::size_t>(std::max<std::int64_t>(0, withheld - out));
}

std::size_t ServiceState::grow(std::int64_t id, std::int64_t count) {
    const Book* book = catalogue.findBook(id);
    if (book == nullptr) return 0;
    {
        std::lock_guard lock(mutex);
        // An absent entry starts at 0; the sum is capped at the withheld count, e.g. withheld 4,
        // released 3, count 5 gives 4, so every chapter is listed.
        released[id] = std::min(released[id] + count, withheldAtStart(*book));
    }
    // Called after the lock is released, since listedChapters takes the same non-recursive mutex.
    return listedChapters(*book);
}

FakeService::FakeService(Catalogue catalogue) : impl_(std::make_unique<Impl>()) {
    impl_->state.catalogue = std::move(catalogue);
}

FakeService::~FakeService() { stop(); }

// Refuses while already listening; port 0 lets the system choose, read back by localPort. stopping
// is reset so a stopped service can listen again.
bool FakeService::start(int port) {
    if (impl_->listener.valid()) return false;
    impl_->listener = listenLoopback(port);
    if (!impl_->listener.valid()) return false;
    impl_->state.port = localPort(impl_->listener);
    impl_->state.stopping = false;
    impl_->acceptThread = std::thread([this] { impl_->acceptLoop(); });
    return true;
}

int FakeService::port() const { return impl_->state.port; }

// Ignores publicBase; addressBase is what the endpoints use.
std::string FakeService::baseUrl() const {
    return "http://127.0.0.1:" + std::to_string(impl_->state.port);
}

void FakeService::setPublicBase(const std::string& base) {
    std::lock_guard lock(impl_->state.mutex);
    impl_->state.publicBase = base;
}

// The accept thread is joined first so no connection is added while the list is closed down; every
// socket is shut down before any join, so handlers blocked on reads return. A second call finds
// nothing to join.
void FakeService::stop() {
    {
        std::lock_guard lock(impl_->state.mutex);
        impl_->state.stopping = true;
    }
    impl_->state.wake.notify_all();
    if (impl_->acceptThread.joinable()) impl_->acceptThread.join();
    std::lock_guard lock(impl_->connectionsMutex);
    for (auto& connection : impl_->connections) shutdownSocket(connection->socket);
    for (auto& connection : impl_->connections) connection->thread.join();
    impl_->connections.clear();
    impl_->listener = Socket();
    // Every request is answered and logged: the log is closed, so it can be read and removed
    // (Windows removes no file that is still open).
    std::lock_guard logLock(impl_->state.mutex);
    impl_->state.log.reset();
}

std::string FakeService::statsJson() const {
    std::lock_guard lock(impl_->state.mutex);
    const Statistics& stats = impl_->state.stats;
    return statisticsText(stats);
}

int FakeService::connectionCount(const std::string& path) const {
    std::lock_guard lock(impl_->state.mutex);
    auto it = impl_->state.stats.connections.find(path);
    return it == impl_->state.stats.connections.end() ? 0 : it->second;
}

std::size_t FakeService::growBook(std::int64_t id, std::int64_t count) {
    return impl_->state.grow(id, count);
}

int FakeService::requestCount(const std::string& path) const {
    std::lock_guard lock(impl_->state.mutex);
    auto it = impl_->state.stats.requests.find(path);
    return it == impl_->state.stats.requests.end() ? 0 : it->second;
}

std::int64_t FakeService::bytesServed(const std::string& path) const {
    std::lock_guard lock(impl_->state.mutex);
    auto it = impl_->state.stats.bytes.find(path);
    return it == impl_->state.stats.bytes.end() ? 0 : it->second;
}

int FakeService::rangeCount(const std::string& path) const {
    std::lock_guard lock(impl_->state.mutex);
    auto it = impl_->state.stats.ranges.find(path);
    return it == impl_->state.stats.ranges.end() ? 0 : it->second;
}

int FakeService::faultCount(const std::string& path) const {
    std::lock_guard lock(impl_->state.mutex);
    auto it = impl_->state.stats.faults.find(path);
    return it == impl_->state.stats.faults.end() ? 0 : it->second;
}

std::vector<std::string> FakeService::proxyAuthorizations() const {
    std::lock_guard lock(impl_->state.mutex);
    return impl_->state.stats.proxyAuthorizations;
}

// Case-insensitive match on the name; the value is trimmed of spaces and tabs at both ends, e.g.
// "Range:  bytes=0-9 " gives "bytes=0-9". Lines without a colon are skipped.
std::string Request::header(const std::string& name) const {
    std::string sought = lowered(name);
    for (const auto& line : headerLines) {
        std::size_t colon = line.find(':');
        if (colon == std::string::npos || lowered(line.substr(0, colon)) != sought) continue;
        std::size_t start = line.find_first_not_of(" \t", colon + 1);
        std::size_t end = line.find_last_not_of(" \t");
        return start == std::string::npos ? "" : line.substr(start, end - start + 1);
    }
    return {};
}

// The first parameter with that name wins; later repeats need params read directly.
std::string Request::param(const std::string& name, const std::string& otherwise) const {
    for (const auto& [key, value] : params)
        if (key == name) return value;
    return otherwise;
}

}  // namespace zelbrin::fake_service
