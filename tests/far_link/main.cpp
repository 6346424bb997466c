// far-link --backend PORT [--port N] [--rtt MS] [--mbit RATE] [--window KB]: relays
// 127.0.0.1:N to 127.0.0.1:PORT as a far link (far_link.h) until SIGINT or SIGTERM. Prints
// "listening on http://127.0.0.1:N" first, and "accepted C" (connections) when it ends.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "far_link.h"

namespace {

// Set only by onSignal; main polls it every 100 ms and calls stop() itself, so the handler does
// nothing but this store.
volatile std::sig_atomic_t stopRequested = 0;

extern "C" void onSignal(int) { stopRequested = 1; }

}  // namespace

int main(int argc, char** argv) {
    int backend = 0;
    int port = 0;
    zelbrin::far_link::LinkShape shape;
    // Arguments come as flag/value pairs, and i + 1 < argc leaves a trailing flag without its
    // value unread, so "far-link --backend" (argc 2) reaches the argc % 2 check and prints the
    // usage.
    for (int i = 1; i + 1 < argc; i += 2) {
        const char* value = argv[i + 1];
        if (std::strcmp(argv[i], "--backend") == 0) {
            backend = std::atoi(value);
        } else if (std::strcmp(argv[i], "--port") == 0) {
            port = std::atoi(value);
        } else if (std::strcmp(argv[i], "--rtt") == 0) {
            shape.roundTripMs = std::atoi(value);
        } else if (std::strcmp(argv[i], "--mbit") == 0) {
            // Megabits to bytes per second: --mbit 100 gives 12.5e6.
            shape.lineBytesPerSecond = std::atof(value) * 1e6 / 8;
        } else if (std::strcmp(argv[i], "--window") == 0) {
            // Kilobytes to bytes: --window 256 gives 262144.
            shape.windowBytes = static_cast<std::int64_t>(std::atoll(value)) * 1024;
        } else {
            // An unknown flag clears backend so that the check below prints the usage.
            backend = 0;
            break;
        }
    }
    if (backend <= 0 || argc % 2 == 0 || shape.roundTripMs < 0 || shape.lineBytesPerSecond <= 0 ||
        shape.windowBytes <= 0) {
        std::fprintf(stderr,
                     "usage: far-link --backend PORT [--port N] [--rtt MS] [--mbit RATE] "
                     "[--window KB]\n");
        return 2;
    }
    zelbrin::far_link::FarLink link(backend, shape);
    if (!link.start(port)) {
        std::fprintf(stderr, "far-link: cannot listen on 127.0.0.1:%d\n", port);
        return 1;
    }
    // The handlers are installed only after the listener is up; a signal before that ends the
    // process as usual.
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    std::printf("listening on %s\n", link.baseUrl().c_str());
    std::fflush(stdout);
    while (!stopRequested) {
        struct timespec tick {
            0, 100'000'000
        };
        nanosleep(&tick, nullptr);
    }
    link.stop();
    std::printf("accepted %d\n", link.accepted());
    std::fflush(stdout);
    return 0;
}
