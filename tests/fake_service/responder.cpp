/*
 * Writes one connection's answers to its socket, optionally throttled by a token bucket that lasts
 * as long as the connection. setRate arms or refills the bucket before an answer, and send drains
 * it in slices, pausing when it runs dry. answer builds the status line and headers and sends them
 * through send. The file also holds the helpers reasonPhrase and percentDecode.
 */
#include <algorithm>
#include <chrono>

#include "exchange.h"

namespace zelbrin::fake_service {

namespace {

// The bucket never holds more than 64 KB, which caps the burst after any idle time.
constexpr double kBurstBytes = 64 * 1024;
// At most 8 KB goes out per step, so the throttle checks the bucket often.
constexpr std::size_t kSlice = 8 * 1024;

std::int64_t nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// A rate of 0 turns throttling off but leaves the bucket and its rate as they were. A new rate
// starts with one second's worth of tokens, capped at the burst: 65536 B/s gets 65536 tokens and
// 16384 B/s gets 16384.
void Responder::setRate(std::uint64_t bytesPerSecond) {
    std::int64_t now = nowMs();
    if (bytesPerSecond != 0 && bytesPerSecond == bucketRate_) {
        // The bucket belongs to the connection, as a CDN's does: the next answer at the same
        // rate goes on with what is left, refilled for the time between, so a client asking
        // for many pieces on one kept-alive connection earns no fresh burst for each.
        tokens_ = std::min(kBurstBytes, tokens_ + static_cast<double>(now - lastRefillMs_) *
                                                      static_cast<double>(bytesPerSecond) / 1000.0);
    } else if (bytesPerSecond != 0) {
        tokens_ = std::min<double>(kBurstBytes, static_cast<double>(bytesPerSecond));
        bucketRate_ = bytesPerSecond;
    }
    rate_ = bytesPerSecond;
    lastRefillMs_ = now;
}

bool Responder::send(const std::string& data) { return send(data.data(), data.size()); }

bool Responder::send(const char* data, std::size_t size) {
    if (rate_ == 0) return sendAll(socket_, data, size);
    while (size > 0) {
        std::int64_t now = nowMs();
        tokens_ = std::min(kBurstBytes, tokens_ + static_cast<double>(now - lastRefillMs_) *
                                                      static_cast<double>(rate_) / 1000.0);
        lastRefillMs_ = now;
        std::size_t slice = std::min(size, kSlice);
        // With fewer tokens than a slice, only the whole tokens go out, at least 1 byte.
        if (tokens_ < static_cast<double>(slice)) {
            slice = std::max<std::size_t>(1, static_cast<std::size_t>(tokens_));
            if (tokens_ < 1) {
                // For example, at 65536 B/s with 0.2 tokens the wait is 0.8*1000/65536 rounded
                // down, plus 1, which is 1 ms. The cap of 50 ms lets a stopping service end the
                // pause soon, and pause returning false ends the send.
                auto waitMs = static_cast<long>((1 - tokens_) * 1000.0 / rate_) + 1;
                if (!state_.pause(std::min(waitMs, 50L))) return false;
                continue;
            }
        }
        if (!sendAll(socket_, data, slice)) return false;
        tokens_ -= static_cast<double>(slice);
        data += slice;
        size -= slice;
    }
    return true;
}

// A HEAD answer still carries the body's Content-Length. withLength false leaves the length out,
// so the client can only find the end of the body when the connection closes.
bool Responder::answer(int status, const std::vector<std::string>& headerLines,
                       const std::string& body, bool headOnly, bool withLength) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reasonPhrase(status) + "\r\n";
    for (const auto& line : headerLines) head += line + "\r\n";
    if (closing_) head += "Connection: close\r\n";
    if (withLength) head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    head += "\r\n";
    if (!send(head)) return false;
    return headOnly || send(body);
}

std::string reasonPhrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 206:
            return "Partial Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 416:
            return "Range Not Satisfiable";
        case 500:
            return "Internal Server Error";
        case 503:
            return "Service Unavailable";
        // Codes not listed here get the generic phrase "Status".
        default:
            return "Status";
    }
}

// Decodes '+' to a space and "%hh" with two hex digits to that byte. A '%' without two hex digits
// after it is kept as it is, so "a%20b+c" becomes "a b c".
std::string percentDecode(const std::string& text) {
    auto hex = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 &&
            hex(text[i + 2]) >= 0) {
            out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
            i += 2;
        } else {
            out += text[i] == '+' ? ' ' : text[i];
        }
    }
    return out;
}

}  // namespace zelbrin::fake_service
