// FarLink: a far-away link in user space, put in front of a local server (fake-service, or the
// bench's TLS front) so that tests and benchmarks see what a user tens or hundreds of
// milliseconds from the service sees. There is no netem here, so the relay does what the link
// would:
//   - every byte waits half the round trip in each direction;
//   - a new connection carries nothing for one round trip (the handshake a local accept hides);
//   - one line rate is shared by every connection, each way (a FIFO bottleneck);
//   - each connection holds at most `windowBytes` in flight: a byte counts from when it is read
//     from the sender until half a round trip after it was handed to the receiver (its ack),
//     as a TCP window does, so one connection moves at most window / round trip.
// It counts the connections it accepted. Four threads per connection (a reader and a delayed
// writer each way), all joined by stop().
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace zelbrin::far_link {

struct LinkShape {
    int roundTripMs = 150;
    double lineBytesPerSecond = 100e6 / 8;  // 100 Mbit/s
    std::int64_t windowBytes = 256 * 1024;
};

class FarLink {
public:
    // Relays 127.0.0.1:<its port> to 127.0.0.1:`backendPort`.
    FarLink(int backendPort, LinkShape shape);
    ~FarLink();  // stops
    FarLink(const FarLink&) = delete;
    FarLink& operator=(const FarLink&) = delete;

    // Binds 127.0.0.1:port (0: the system picks) and accepts on a thread of its own.
    bool start(int port = 0);
    int port() const;
    std::string baseUrl() const;  // "http://127.0.0.1:PORT"
    // Closes every connection and joins every thread. Safe to call twice.
    void stop();

    // Connections accepted so far.
    int accepted() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zelbrin::far_link
