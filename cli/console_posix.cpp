#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "cli/console.h"
#include "text/charset.h"

namespace zelbrin::cli {
namespace {

// A lock-free atomic is what a signal handler may touch.
std::atomic<bool>* stopFlag = nullptr;

extern "C" void onStopSignal(int signalNumber) {
    if (stopFlag != nullptr) stopFlag->store(true);
    // The next one ends the process at once, for a user who does not want to wait.
    ::signal(signalNumber, SIG_DFL);
}

class FileOutput final : public Output {
public:
    explicit FileOutput(std::FILE* file) : file_(file), terminal_(::isatty(::fileno(file)) == 1) {}

    void write(std::string_view text) override {
        if (closed_) return;
        const Text utf8 = gbkToUtf8(text);
        std::fwrite(utf8.data(), 1, utf8.size(), file_);
        // With SIGPIPE ignored, a reader that went away (`| head -1`) shows as EPIPE. The run
        // then stops as it does on Ctrl-C, so that the chapter under way keeps what resume
        // needs instead of the process dying in the middle of a write.
        if (std::fflush(file_) != 0 && errno == EPIPE) {
            closed_ = true;
            if (stopFlag != nullptr) stopFlag->store(true);
        }
    }

    bool isTerminal() const override { return terminal_; }

    int columns() const override {
        winsize size{};
        if (!terminal_ || ::ioctl(::fileno(file_), TIOCGWINSZ, &size) != 0) return 0;
        return size.ws_col;
    }

private:
    std::FILE* file_;
    bool terminal_;
    bool closed_ = false;
};

}  // namespace

std::vector<Text> commandLineArguments(int argc, char** argv) {
    std::vector<Text> arguments;
    for (int i = 1; i < argc; ++i) arguments.push_back(utf8ToGbk(argv[i]));
    return arguments;
}

std::unique_ptr<Output> standardOutput() { return std::make_unique<FileOutput>(stdout); }
std::unique_ptr<Output> standardError() { return std::make_unique<FileOutput>(stderr); }

void installStopHandler(std::atomic<bool>& flag) {
    stopFlag = &flag;
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    // A closed output is seen as EPIPE by the write instead (FileOutput::write).
    ::signal(SIGPIPE, SIG_IGN);
}

}  // namespace zelbrin::cli
