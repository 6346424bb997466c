/*
 * Relays TCP connections from a loopback port to a backend port while imitating a distant link:
 * every byte waits half a round trip each way, passes a bandwidth bottleneck shared per direction,
 * and counts against a per-connection window until its acknowledgement returns, and nothing moves
 * until a full round trip after connect. start() binds the listener and runs acceptLoop on a
 * thread. Each client gets its own backend connection and two Pipes, client to backend and back,
 * each served by a reader thread that stamps chunks with delivery times and a writer thread that
 * sends them when due. All four threads share the connection's mutex and condition variable, and
 * close() wakes them all. Finished connections are reaped by the accept loop, and stop() closes
 * and joins the rest.
 */
#include "far_link.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "socket.h"

namespace zelbrin::far_link {
namespace {

using Clock = std::chrono::steady_clock;
using fake_service::Socket;

// One read, and hence one queued chunk, holds at most 64 KiB.
constexpr std::size_t kChunk = 64 * 1024;
// A reader waiting for data wakes this often to notice that the connection is closing.
constexpr int kPollMs = 100;

// One direction's bottleneck, shared by every connection: a byte leaves the line only after
// every byte handed to it before.
class Line {
public:
    explicit Line(double bytesPerSecond) : bytesPerSecond_(bytesPerSecond) {}
    // When the last of `bytes` handed over at `from` has left the line.
    Clock::time_point pass(Clock::time_point from, std::size_t bytes) {
        std::lock_guard lock(mutex_);
        // Chunks queue behind one another: at 1,000,000 bytes/s, 500,000 bytes handed over at t=0
        // leave at 0.5 s, and another 500,000 handed over at t=0.1 s leave at max(0.5, 0.1) + 0.5
        // = 1.0 s.
        freeAt_ = std::max(freeAt_, from) +
                  std::chrono::duration_cast<Clock::duration>(
                      std::chrono::duration<double>(static_cast<double>(bytes) / bytesPerSecond_));
        return freeAt_;
    }

private:
    const double bytesPerSecond_;
    std::mutex mutex_;
    // Starts at the clock's epoch, so the first pass() begins at `from`.
    Clock::time_point freeAt_{};
};

struct Chunk {
    Clock::time_point deliverAt;
    std::vector<char> bytes;  // empty: the sender closed
};

// One direction of one connection.
struct Pipe {
    const Socket* from = nullptr;
    const Socket* to = nullptr;
    Line* line = nullptr;
    std::deque<Chunk> queue;                                      // read, not yet delivered
    std::deque<std::pair<Clock::time_point, std::int64_t>> acks;  // delivered, not yet acked
    // Bytes read but not yet acknowledged: the sum over the queue plus the pending acks, held at
    // or below windowBytes.
    std::int64_t inFlight = 0;
    std::thread reader;
    std::thread writer;
};

}  // namespace

struct FarLink::Impl {
    struct Connection {
        Socket client;
        Socket backend;
        Clock::time_point openAt;  // no byte leaves before the handshake's round trip
        std::mutex mutex;
        std::condition_variable changed;
        bool closing = false;
        Pipe up;
        Pipe down;
        // One count per reader and writer thread; reap() joins the connection only once this
        // reaches 0.
        std::atomic<int> threadsLeft{4};
    };

    Impl(int backendPort, LinkShape shape)
        : backendPort(backendPort),
          shape(shape),
          oneWay(std::chrono::milliseconds(shape.roundTripMs) / 2),
          upLine(shape.lineBytesPerSecond),
          downLine(shape.lineBytesPerSecond) {}

    const int backendPort;
    const LinkShape shape;
    // Half the round trip, in whole milliseconds: roundTripMs 81 gives 40 ms.
    const Clock::duration oneWay;
    Line upLine;
    Line downLine;
    Socket listener;
    int port = 0;
    std::thread acceptor;
    std::atomic<bool> stopping{false};
    std::atomic<int> accepted{0};
    std::mutex connectionsMutex;
    std::list<std::unique_ptr<Connection>> connections;

    // Can be called any number of times from any thread; the flag is set under the mutex so no
    // waiter misses it, and the shutdowns wake threads blocked in socket calls.
    static void close(Connection& c) {
        {
            std::lock_guard lock(c.mutex);
            c.closing = true;
        }
        c.changed.notify_all();
        fake_service::shutdownSocket(c.client);
        fake_service::shutdownSocket(c.backend);
    }

    // Reads while the window has room; every chunk gets its time of arrival at the far end.
    void read(Connection& c, Pipe& pipe) {
        std::vector<char> buffer(kChunk);
        for (;;) {
            std::size_t room = 0;
            {
                std::unique_lock lock(c.mutex);
                for (;;) {
                    if (c.closing) return;
                    const auto now = Clock::now();
                    // Acknowledgements whose time has come return their bytes to the window.
                    while (!pipe.acks.empty() && pipe.acks.front().first <= now) {
                        pipe.inFlight -= pipe.acks.front().second;
                        pipe.acks.pop_front();
                    }
                    // With a 65,536-byte window and 70,000 bytes in flight, the reader waits until
                    // the earliest ack is due, or for a notify from the writer if none is pending
                    // yet.
                    if (pipe.inFlight < shape.windowBytes) break;
                    if (pipe.acks.empty())
                        c.changed.wait(lock);
                    else
                        c.changed.wait_until(lock, pipe.acks.front().first);
                }
                // With a 100,000-byte window and 60,000 in flight, room is 40,000; receiving at
                // most that keeps inFlight within the window.
                room = static_cast<std::size_t>(std::min<std::int64_t>(
                    static_cast<std::int64_t>(kChunk), shape.windowBytes - pipe.inFlight));
            }
            // Shutting a socket down does not wake a receive blocked on it under Wine: look,
            // and go on only with something to read, so that close() ends the connection.
            while (!fake_service::waitReadable(*pipe.from, kPollMs)) {
                std::lock_guard lock(c.mutex);
                if (c.closing) return;
            }
            const long got = fake_service::receiveSome(*pipe.from, buffer.data(), room);
            Chunk chunk;
            if (got > 0) {
                chunk.bytes.assign(buffer.data(), buffer.data() + got);
                // Bytes enter the line no earlier than openAt, then take one way to arrive.
                chunk.deliverAt =
                    pipe.line->pass(std::max(Clock::now(), c.openAt), chunk.bytes.size()) + oneWay;
            } else {
                // End of stream or an error becomes an empty chunk that skips the bandwidth line
                // but still takes the one-way delay.
                chunk.deliverAt = std::max(Clock::now(), c.openAt) + oneWay;
            }
            {
                std::lock_guard lock(c.mutex);
                // Delivery times never run backwards, so the writer, which always takes the front,
                // keeps the stream in order.
                if (!pipe.queue.empty())
                    chunk.deliverAt = std::max(chunk.deliverAt, pipe.queue.back().deliverAt);
                pipe.inFlight += got > 0 ? got : 0;
                pipe.queue.push_back(std::move(chunk));
            }
            c.changed.notify_all();
            // After queuing the close marker the reader stops; the writer closes the connection
            // once it delivers it.
            if (got <= 0) return;
        }
    }

    // Hands each chunk over when it arrives; a close, once everything before it is over,
    // closes the whole connection (HTTP clients and servers do not half-close).
    void write(Connection& c, Pipe& pipe) {
        for (;;) {
            Chunk chunk;
            {
                std::unique_lock lock(c.mutex);
                c.changed.wait(lock, [&] { return c.closing || !pipe.queue.empty(); });
                if (c.closing) return;
                const auto due = pipe.queue.front().deliverAt;
                // The predicate form returns true only when closing became set, so a plain timeout
                // goes on to send the chunk.
                if (c.changed.wait_until(lock, due, [&] { return c.closing; })) return;
                chunk = std::move(pipe.queue.front());
                pipe.queue.pop_front();
            }
            // An empty chunk means the sender closed; a failed send also closes the whole
            // connection.
            if (chunk.bytes.empty() ||
                !fake_service::sendAll(*pipe.to, chunk.bytes.data(), chunk.bytes.size())) {
                close(c);
                return;
            }
            {
                std::lock_guard lock(c.mutex);
                // The sender learns of delivery one way later, and only then does this chunk leave
                // the window.
                pipe.acks.emplace_back(Clock::now() + oneWay,
                                       static_cast<std::int64_t>(chunk.bytes.size()));
            }
            c.changed.notify_all();
        }
    }

    void startConnection(Socket client) {
        Socket backend = fake_service::connectLoopback(backendPort);
        // Returning drops `client`, which closes it.
        if (!backend.valid()) return;  // the client sees its connection closed
        auto c = std::make_unique<Connection>();
        c->client = std::move(client);
        c->backend = std::move(backend);
        // The handshake costs a full round trip before any data can arrive.
        c->openAt = Clock::now() + std::chrono::milliseconds(shape.roundTripMs);
        // The Pipes point into the Connection itself, which stays at one heap address while the
        // unique_ptr moves into the list.
        c->up = Pipe{&c->client, &c->backend, &upLine, {}, {}, 0, {}, {}};
        c->down = Pipe{&c->backend, &c->client, &downLine, {}, {}, 0, {}, {}};
        Connection& conn = *c;
        // Whichever step returns first closes the whole connection, so all four threads end
        // together; threadsLeft drops only as each thread's last act.
        auto run = [this, &conn](void (Impl::*step)(Connection&, Pipe&), Pipe& pipe) {
            return std::thread([this, &conn, step, &pipe] {
                (this->*step)(conn, pipe);
                close(conn);
                conn.threadsLeft.fetch_sub(1);
            });
        };
        // Threads may finish before the Connection is listed; reap() and stop() still find it in
        // the list and join it.
        std::lock_guard lock(connectionsMutex);
        conn.up.reader = run(&Impl::read, conn.up);
        conn.up.writer = run(&Impl::write, conn.up);
        conn.down.reader = run(&Impl::read, conn.down);
        conn.down.writer = run(&Impl::write, conn.down);
        connections.push_back(std::move(c));
    }

    static void join(Connection& c) {
        for (Pipe* pipe : {&c.up, &c.down}) {
            if (pipe->reader.joinable()) pipe->reader.join();
            if (pipe->writer.joinable()) pipe->writer.join();
        }
    }

    // Joins the connections that have ended.
    void reap() {
        std::lock_guard lock(connectionsMutex);
        for (auto it = connections.begin(); it != connections.end();) {
            // A zero count means every thread has passed its last statement, so join() returns
            // promptly.
            if ((*it)->threadsLeft.load() == 0) {
                join(**it);
                it = connections.erase(it);
            } else {
                ++it;
            }
        }
    }

    void acceptLoop() {
        while (!stopping) {
            reap();
            // The 100 ms wait lets the loop notice `stopping` and reap ended connections even when
            // no client arrives.
            if (!fake_service::waitReadable(listener, 100)) continue;
            Socket client = fake_service::acceptConnection(listener);
            if (!client.valid()) continue;
            // Counts every accepted client, including ones whose backend connection fails.
            ++accepted;
            startConnection(std::move(client));
        }
    }
};

FarLink::FarLink(int backendPort, LinkShape shape)
    : impl_(std::make_unique<Impl>(backendPort, shape)) {}

FarLink::~FarLink() { stop(); }

bool FarLink::start(int port) {
    // Needed before any socket exists on Windows; a no-op elsewhere.
    fake_service::startSockets();
    impl_->listener = fake_service::listenLoopback(port);
    if (!impl_->listener.valid()) return false;
    // Port 0 is resolved here to the port the system actually chose.
    impl_->port = fake_service::localPort(impl_->listener);
    impl_->acceptor = std::thread([this] { impl_->acceptLoop(); });
    return true;
}

int FarLink::port() const { return impl_->port; }

std::string FarLink::baseUrl() const { return "http://127.0.0.1:" + std::to_string(port()); }

void FarLink::stop() {
    // The acceptor is joined first so no connection is added while the rest are closed and joined;
    // a second call, as from the destructor, finds nothing left to do.
    impl_->stopping = true;
    if (impl_->acceptor.joinable()) impl_->acceptor.join();
    std::lock_guard lock(impl_->connectionsMutex);
    for (auto& c : impl_->connections) Impl::close(*c);
    for (auto& c : impl_->connections) Impl::join(*c);
    impl_->connections.clear();
}

int FarLink::accepted() const { return impl_->accepted.load(); }

}  // namespace zelbrin::far_link
