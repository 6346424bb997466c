// BSD sockets. MSG_NOSIGNAL keeps a client that hung up from killing the process with SIGPIPE.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "socket.h"

namespace zelbrin::fake_service {

// Closes only a valid handle, so a default-constructed, moved-from or released Socket destroys
// without a system call.
Socket::~Socket() {
    if (valid()) ::close(static_cast<int>(handle_));
}

// The self-move check matters: without it the handle would be closed and then taken back by
// release() as if it were still open.
Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        if (valid()) ::close(static_cast<int>(handle_));
        handle_ = other.release();
    }
    return *this;
}

// Ownership passes to the caller, who must close the returned handle; this object afterwards holds
// kInvalid and closes nothing.
std::intptr_t Socket::release() {
    std::intptr_t handle = handle_;
    handle_ = kInvalid;
    return handle;
}

// POSIX needs no process-wide start-up, so this always reports success.
bool startSockets() { return true; }

Socket listenLoopback(int port) {
    // socket() returns -1 on failure, the same value as kInvalid, so valid() detects it without a
    // separate check.
    Socket socket(::socket(AF_INET, SOCK_STREAM, 0));
    if (!socket.valid()) return {};
    // SO_REUSEADDR lets a fixed port be bound again right after an earlier listener on it closed,
    // while its old connections still linger.
    int on = 1;
    ::setsockopt(static_cast<int>(socket.handle()), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // With port 0 the kernel assigns a free port at bind time; localPort() reads it back.
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // On either failure the local `socket` is destroyed on return, which closes the handle.
    if (::bind(static_cast<int>(socket.handle()), reinterpret_cast<sockaddr*>(&address),
               sizeof address) != 0 ||
        ::listen(static_cast<int>(socket.handle()), 64) != 0)
        return {};
    return socket;
}

// Returns 0 when getsockname fails; since 0 is never a bound port, callers can treat it as
// unknown.
int localPort(const Socket& socket) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(static_cast<int>(socket.handle()), reinterpret_cast<sockaddr*>(&address),
                      &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

bool waitReadable(const Socket& socket, int milliseconds) {
    // poll returns 0 on timeout and -1 on error, so both give false; a listener counts as readable
    // when a connection is pending.
    pollfd entry{static_cast<int>(socket.handle()), POLLIN, 0};
    return ::poll(&entry, 1, milliseconds) > 0;
}

Socket connectLoopback(int port) {
    Socket socket(::socket(AF_INET, SOCK_STREAM, 0));
    if (!socket.valid()) return {};
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(static_cast<int>(socket.handle()), reinterpret_cast<sockaddr*>(&address),
                  sizeof address) != 0)
        return {};
    return socket;
}

Socket acceptConnection(const Socket& listener) {
    int handle = ::accept(static_cast<int>(listener.handle()), nullptr, nullptr);
    if (handle < 0) return {};
    // Disables Nagle's algorithm so small replies go out immediately instead of waiting to be
    // coalesced.
    int on = 1;
    ::setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return Socket(handle);
}

long receiveSome(const Socket& socket, char* buffer, std::size_t size) {
    for (;;) {
        // A signal interrupting the call is retried; end of stream (0) and any other error go
        // straight back to the caller.
        long got = ::recv(static_cast<int>(socket.handle()), buffer, size, 0);
        if (got >= 0 || errno != EINTR) return got;
    }
}

bool sendAll(const Socket& socket, const char* data, std::size_t size) {
    while (size > 0) {
        // send may take only part of the data: with 100 bytes and 60 accepted, data advances by 60
        // and the loop sends the remaining 40.
        long sent = ::send(static_cast<int>(socket.handle()), data, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        // Zero bytes sent, or any error other than an interruption, ends the transfer as a
        // failure.
        if (sent <= 0) return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

void shutdownSocket(const Socket& socket) {
    // SHUT_RDWR makes pending and later receives see end of stream; the descriptor itself stays
    // open until the Socket is destroyed.
    if (socket.valid()) ::shutdown(static_cast<int>(socket.handle()), SHUT_RDWR);
}

}  // namespace zelbrin::fake_service
