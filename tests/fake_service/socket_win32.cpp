// Winsock 2. WSAStartup once per process; the matching WSACleanup is left to process exit,
// since servers may start and stop many times in one test program.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>

#include "socket.h"

namespace zelbrin::fake_service {

namespace {
// Turns the stored integer back into Winsock's SOCKET type for API calls.
SOCKET raw(const Socket& socket) { return static_cast<SOCKET>(socket.handle()); }
}  // namespace

// Winsock handles are not file descriptors, so closesocket is needed rather than close.
Socket::~Socket() {
    if (valid()) ::closesocket(static_cast<SOCKET>(handle_));
}

Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        if (valid()) ::closesocket(static_cast<SOCKET>(handle_));
        handle_ = other.release();
    }
    return *this;
}

std::intptr_t Socket::release() {
    std::intptr_t handle = handle_;
    handle_ = kInvalid;
    return handle;
}

// std::call_once runs WSAStartup once even under concurrent first callers; the result is cached,
// so a failed start-up is never retried and every later call returns false.
bool startSockets() {
    static std::once_flag once;
    static bool started = false;
    std::call_once(once, [] {
        WSADATA data;
        // Requests Winsock version 2.2.
        started = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    });
    return started;
}

Socket listenLoopback(int port) {
    // Only the functions that create sockets start Winsock; the others act on a Socket that
    // already exists.
    if (!startSockets()) return {};
    SOCKET handle = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    // The raw handle is checked before it is wrapped, so the Socket never owns INVALID_SOCKET.
    if (handle == INVALID_SOCKET) return {};
    Socket socket(static_cast<std::intptr_t>(handle));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // On failure the local `socket` is destroyed on return and closes the handle.
    if (::bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(handle, 64) != 0)
        return {};
    return socket;
}

int localPort(const Socket& socket) {
    sockaddr_in address{};
    // Winsock takes the address length as int rather than socklen_t.
    int length = sizeof address;
    if (::getsockname(raw(socket), reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    return ntohs(address.sin_port);
}

bool waitReadable(const Socket& socket, int milliseconds) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(raw(socket), &readable);
    // select takes seconds and microseconds: 1500 ms becomes {1, 500000}.
    timeval wait{milliseconds / 1000, (milliseconds % 1000) * 1000};
    // Winsock ignores select's first argument; a result of 0 (timeout) or SOCKET_ERROR both give
    // false.
    return ::select(0, &readable, nullptr, nullptr, &wait) > 0;
}

Socket connectLoopback(int port) {
    if (!startSockets()) return {};
    SOCKET handle = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (handle == INVALID_SOCKET) return {};
    Socket socket(static_cast<std::intptr_t>(handle));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(handle, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return {};
    return socket;
}

Socket acceptConnection(const Socket& listener) {
    SOCKET handle = ::accept(raw(listener), nullptr, nullptr);
    if (handle == INVALID_SOCKET) return {};
    // Winsock's setsockopt takes its option value as a char pointer, hence the cast; this disables
    // Nagle's algorithm.
    BOOL on = TRUE;
    ::setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    return Socket(static_cast<std::intptr_t>(handle));
}

long receiveSome(const Socket& socket, char* buffer, std::size_t size) {
    // The size is narrowed to int as Winsock requires; recv returns bytes read, 0 on orderly close
    // or SOCKET_ERROR, matching the header's contract.
    return ::recv(raw(socket), buffer, static_cast<int>(size), 0);
}

bool sendAll(const Socket& socket, const char* data, std::size_t size) {
    while (size > 0) {
        // Partial sends advance through the buffer; 0 or SOCKET_ERROR ends the transfer as a
        // failure.
        int sent = ::send(raw(socket), data, static_cast<int>(size), 0);
        if (sent <= 0) return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

void shutdownSocket(const Socket& socket) {
    // SD_BOTH stops both directions; the handle is still closed only by the Socket's owner.
    if (socket.valid()) ::shutdown(raw(socket), SD_BOTH);
}

}  // namespace zelbrin::fake_service
