// The command line of zelbrin-cli: what it asks for, read from the arguments after the
// program name. Texts are code page 936 like everything else inside the program.
#pragma once

#include <optional>
#include <vector>

#include "download/task_param.h"
#include "text/text.h"

namespace zelbrin::cli {

inline constexpr int kDefaultConnections = 10;
using zelbrin::kMaxConnections;  // the engine's own limit
inline constexpr int kDefaultRetries = 3;

struct CliOptions {
    std::vector<int> books;         // in the order given, each once
    std::optional<Text> batchFile;  // -a: more books, one a line; "-" is standard input
    std::optional<Text> update;     // --update: the folder whose book folders are updated
    Text serviceBase;               // without a trailing "/"
    bool serviceBaseGiven = false;  // --service-base was given
    Text outputFolder = ".";
    bool list = false;
    std::optional<int> from;  // 1-based, inclusive; clamped to the book later
    std::optional<int> to;
    int connections = kDefaultConnections;
    int retries = kDefaultRetries;          // tries per chapter
    std::optional<Text> proxy;              // checked: a proxy text parseProxy reads
    bool noProxy = false;                   // direct, whatever the environment or the system say
    std::optional<Text> caCertificateFile;  // PEM authorities trusted beside the system's
    bool noCheckCertificate = false;        // accept any server certificate
    bool number = false;
    bool tags = false;  // an ID3v2 tag on every chapter file
    bool json = false;
    bool quiet = false;
    std::optional<Text> cookiesFile;  // read when the run starts
    int rateLimit = 0;                // bytes per second for each chapter; 0: no limit
    bool playlist = false;
};

enum class Command { run, help, version, usageError };

struct ParsedCommandLine {
    Command command = Command::usageError;
    CliOptions options;
    Text error;  // for usageError: what was wrong, one line
};

// `arguments` without the program name; `defaultServiceBase` is what --service-base replaces.
// A book is a positive id or an address of the form http(s)://<host>/book/<id> (a trailing
// "/", a query or a fragment allowed); the address's host does not change the service base.
// With --update the one argument that is not an option is the folder instead.
ParsedCommandLine parseCommandLine(const std::vector<Text>& arguments,
                                   std::string_view defaultServiceBase);

Text usageText();

// The book id in a book argument, as above; nothing for anything else.
std::optional<int> bookIdOf(std::string_view argument);

// The books of a batch file's text: one id or address a line; blank lines and lines starting
// with "#" are skipped, a line's surrounding spaces and a "\r" before its end ignored. On a line
// that is neither, `error` says which line and nothing is returned.
std::optional<std::vector<int>> batchBooks(std::string_view text, const Text& fileName,
                                           Text& error);

// Bytes per second in "500K", "2M", "1.5M", "64000" (K, M and G are powers of 1024); nothing
// for anything else, zero or more than a 32-bit count.
std::optional<int> rateOf(std::string_view text);

}  // namespace zelbrin::cli
