#include "cli/options.h"

#include <charconv>
#include <cstdint>
#include <string>

#include "net/proxy_environment.h"

namespace zelbrin::cli {
namespace {

// A whole decimal integer and nothing else: "12x", "", "+3" and overflow are refused.
std::optional<int> wholeNumber(std::string_view text) {
    int value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc{} || stop != end) return std::nullopt;
    return value;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

class Reader;
using Apply = void (*)(Reader& reader, const Text& name, const Text& value);

// One row per option; the help lists them in this order. `valueName` empty: a flag.
struct OptionSpec {
    std::string_view shortName;  // empty when none
    std::string_view longName;
    std::string_view valueName;
    std::string_view help;
    Apply apply;
};

class Reader {
public:
    Reader(const std::vector<Text>& arguments, std::string_view defaultServiceBase)
        : arguments_(arguments) {
        result_.command = Command::run;
        result_.options.serviceBase = Text(defaultServiceBase);
    }

    ParsedCommandLine read();

    CliOptions& options() { return result_.options; }
    void setCommand(Command command) { result_.command = command; }

    void fail(Text error) {
        if (result_.command != Command::run) return;
        result_.command = Command::usageError;
        result_.error = std::move(error);
    }

    std::optional<int> number(const Text& name, const Text& text, int low, int high) {
        const auto parsed = wholeNumber(text);
        if (!parsed || *parsed < low || *parsed > high) {
            fail(name + " takes a whole number from " + std::to_string(low) +
                 (high == INT32_MAX ? " up" : " to " + std::to_string(high)) + ", not \"" + text +
                 "\"");
            return std::nullopt;
        }
        return parsed;
    }

    void readServiceBase(Text base) {
        while (!base.empty() && base.back() == '/') base.pop_back();
        const auto schemeEnd = base.find("://");
        const Text scheme = schemeEnd == Text::npos ? Text() : base.substr(0, schemeEnd);
        if ((scheme != "http" && scheme != "https") || base.size() == schemeEnd + 3) {
            return fail("--service-base takes an http:// or https:// address, not \"" + base +
                        "\"");
        }
        result_.options.serviceBase = base;
    }

private:
    void readOption(const Text& argument);
    void readBook(const Text& argument);
    void checkTogether();

    const std::vector<Text>& arguments_;
    std::size_t index_ = 0;
    bool sawBookId_ = false;
    ParsedCommandLine result_;
};

// Each value arrives as given; an empty one where a value is needed is the option's own error.
const OptionSpec kOptions[] = {
    {"", "--service-base", "URL", "the service prefix (default: the same as zelbrin.exe)",
     [](Reader& r, const Text&, const Text& v) { r.readServiceBase(v); }},
    {"-o", "--output", "DIR", "where the book folder is made (default: the current folder)",
     [](Reader& r, const Text& n, const Text& v) {
         if (v.empty()) return r.fail(n + " needs a folder");
         r.options().outputFolder = v;
     }},
    {"", "--list", "", "print the book and its chapters; download nothing",
     [](Reader& r, const Text&, const Text&) { r.options().list = true; }},
    {"", "--from", "N", "the first chapter, 1-based; clamped to the book",
     [](Reader& r, const Text& n, const Text& v) {
         if (const auto k = r.number(n, v, INT32_MIN, INT32_MAX)) r.options().from = k;
     }},
    {"", "--to", "M", "the last chapter, inclusive; clamped to the book",
     [](Reader& r, const Text& n, const Text& v) {
         if (const auto k = r.number(n, v, INT32_MIN, INT32_MAX)) r.options().to = k;
     }},
    {"-c", "--connections", "N", "connections per chapter, 1..16 (default 10)",
     [](Reader& r, const Text& n, const Text& v) {
         if (const auto k = r.number(n, v, 1, kMaxConnections)) r.options().connections = *k;
     }},
    {"", "--retries", "N", "tries per chapter (default 3)",
     [](Reader& r, const Text& n, const Text& v) {
         if (const auto k = r.number(n, v, 1, 100)) r.options().retries = *k;
     }},
    {"", "--limit-rate", "RATE", "bytes per second for each chapter: 500K, 2M, 64000",
     [](Reader& r, const Text& n, const Text& v) {
         const auto rate = rateOf(v);
         if (!rate)
             return r.fail(n + " takes bytes per second such as 500K or 2M, not \"" + v + "\"");
         r.options().rateLimit = *rate;
     }},
    // The value is not repeated in the error: it may hold a password.
    {"", "--proxy", "PROXY", "an HTTP proxy for every request (http://[user:pw@]host:port)",
     [](Reader& r, const Text& n, const Text& v) {
         if (!parseProxy(v))
             return r.fail(n +
                           " takes host:port, http://host:port or "
                           "http://user:password@host:port");
         r.options().proxy = v;
     }},
    {"", "--no-proxy", "", "no proxy, whatever the environment or the system say",
     [](Reader& r, const Text&, const Text&) { r.options().noProxy = true; }},
    {"", "--ca-certificate", "FILE", "trust the authorities of this PEM file too",
     [](Reader& r, const Text& n, const Text& v) {
         if (v.empty()) return r.fail(n + " needs a file");
         r.options().caCertificateFile = v;
     }},
    {"", "--no-check-certificate", "", "accept any server certificate (unsafe: see README)",
     [](Reader& r, const Text&, const Text&) { r.options().noCheckCertificate = true; }},
    {"", "--cookies", "FILE", "a cookies.txt (Netscape format) from a signed-in browser",
     [](Reader& r, const Text& n, const Text& v) {
         if (v.empty()) return r.fail(n + " needs a file");
         r.options().cookiesFile = v;
     }},
    {"", "--number", "", "prefix each file with its book-order number: \"007 name.mp3\"",
     [](Reader& r, const Text&, const Text&) { r.options().number = true; }},
    {"", "--tags", "", "tag every chapter file (title, book, author, narrator, track number)",
     [](Reader& r, const Text&, const Text&) { r.options().tags = true; }},
    {"", "--playlist", "", "after the run, write <book name>.m3u8 into the book folder",
     [](Reader& r, const Text&, const Text&) { r.options().playlist = true; }},
    {"", "--json", "", "JSON lines for scripts: one per event, or the book and its chapters",
     [](Reader& r, const Text&, const Text&) { r.options().json = true; }},
    {"-q", "--quiet", "", "only errors and the summary",
     [](Reader& r, const Text&, const Text&) { r.options().quiet = true; }},
    {"", "--version", "", "print the version",
     [](Reader& r, const Text&, const Text&) { r.setCommand(Command::version); }},
    {"-h", "--help", "", "print this help",
     [](Reader& r, const Text&, const Text&) { r.setCommand(Command::help); }},
};

const OptionSpec* findOption(std::string_view name) {
    for (const OptionSpec& option : kOptions) {
        if (name == option.longName || (!option.shortName.empty() && name == option.shortName))
            return &option;
    }
    return nullptr;
}

ParsedCommandLine Reader::read() {
    bool optionsEnded = false;
    for (index_ = 0; index_ < arguments_.size() && result_.command == Command::run; ++index_) {
        const Text& argument = arguments_[index_];
        if (!optionsEnded && argument == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && argument.size() > 1 && argument[0] == '-') {
            readOption(argument);
        } else {
            readBook(argument);
        }
    }
    if (result_.command == Command::run) checkTogether();
    return result_;
}

// "--name=value" or "--name value"; short options take theirs as the next argument.
void Reader::readOption(const Text& argument) {
    Text name = argument;
    std::optional<Text> attached;
    if (argument.starts_with("--")) {
        if (const auto equals = argument.find('='); equals != Text::npos) {
            name = argument.substr(0, equals);
            attached = argument.substr(equals + 1);
        }
    }
    const OptionSpec* option = findOption(name);
    if (option == nullptr) return fail("unknown option " + name);
    if (option->valueName.empty()) {
        if (attached) return fail(name + " takes no value");
        return option->apply(*this, name, Text());
    }
    if (!attached) {
        if (index_ + 1 >= arguments_.size()) return fail(name + " needs a value");
        attached = arguments_[++index_];
    }
    option->apply(*this, name, *attached);
}

void Reader::readBook(const Text& argument) {
    if (sawBookId_) return fail("one book only (also got \"" + argument + "\")");
    const auto id = bookIdOf(argument);
    if (!id) {
        return fail("the book is a positive number or an address ending in /book/<number>, not \"" +
                    argument + "\"");
    }
    sawBookId_ = true;
    result_.options.bookId = *id;
}

void Reader::checkTogether() {
    const CliOptions& o = result_.options;
    if (!sawBookId_) return fail("the book is missing: give its id or the address of its page");
    if (o.proxy && o.noProxy) return fail("--proxy and --no-proxy exclude each other");
    if (o.caCertificateFile && o.noCheckCertificate)
        return fail("--ca-certificate and --no-check-certificate exclude each other");
    if (o.from && o.to && *o.from > *o.to) {
        fail("--from " + std::to_string(*o.from) + " is after --to " + std::to_string(*o.to));
    }
}

Text optionLine(const OptionSpec& option) {
    Text names = "  ";
    if (!option.shortName.empty()) names += Text(option.shortName) + ", ";
    names += option.longName;
    if (!option.valueName.empty()) names += " " + Text(option.valueName);
    constexpr std::size_t kHelpColumn = 23;
    names += names.size() + 1 < kHelpColumn ? Text(kHelpColumn - names.size(), ' ') : Text("  ");
    return names + Text(option.help) + "\n";
}

}  // namespace

std::optional<int> bookIdOf(std::string_view argument) {
    if (const auto id = wholeNumber(argument)) return *id > 0 ? id : std::nullopt;
    std::string_view rest;
    if (argument.starts_with("http://")) {
        rest = argument.substr(7);
    } else if (argument.starts_with("https://")) {
        rest = argument.substr(8);
    } else {
        return std::nullopt;
    }
    const auto pathStart = rest.find('/');
    if (pathStart == 0 || pathStart == std::string_view::npos) return std::nullopt;
    std::string_view path = rest.substr(pathStart);
    path = path.substr(0, path.find_first_of("?#"));
    if (!path.starts_with("/book/")) return std::nullopt;
    path.remove_prefix(6);
    if (path.ends_with('/')) path.remove_suffix(1);
    if (path.empty() || !isDigit(path.front())) return std::nullopt;
    const auto id = wholeNumber(path);
    return id && *id > 0 ? id : std::nullopt;
}

std::optional<int> rateOf(std::string_view text) {
    std::int64_t unit = 1;
    if (!text.empty()) {
        switch (text.back()) {
            case 'k':
            case 'K':
                unit = 1024;
                break;
            case 'm':
            case 'M':
                unit = 1024 * 1024;
                break;
            case 'g':
            case 'G':
                unit = 1024 * 1024 * 1024;
                break;
            default:
                break;
        }
        if (unit != 1) text.remove_suffix(1);
    }
    // Digits, then an optional fraction: "1.5M". No sign, no exponent.
    const auto point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction =
        point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    const auto allDigits = [](std::string_view part) {
        return part.find_first_not_of("0123456789") == std::string_view::npos;
    };
    if (whole.empty() || whole.size() > 12 || !allDigits(whole) || !allDigits(fraction) ||
        (point != std::string_view::npos && fraction.empty())) {
        return std::nullopt;
    }
    double number = 0;  // from_chars: the same "." whatever the locale
    std::from_chars(text.data(), text.data() + text.size(), number);
    const double value = number * static_cast<double>(unit);
    if (value < 1 || value > INT32_MAX) return std::nullopt;
    return static_cast<int>(value);
}

ParsedCommandLine parseCommandLine(const std::vector<Text>& arguments,
                                   std::string_view defaultServiceBase) {
    return Reader(arguments, defaultServiceBase).read();
}

Text usageText() {
    Text text =
        "usage: zelbrin-cli [options] BOOK\n"
        "Downloads every chapter of one audiobook, one file per chapter, into a folder named\n"
        "after the book. Chapters saved completely by an earlier run are skipped. BOOK is the\n"
        "book's id (30025) or the address of its page (http://<host>/book/30025).\n"
        "\n";
    for (const OptionSpec& option : kOptions) text += optionLine(option);
    text +=
        "\n"
        "Exit status: 0 every requested chapter complete, 1 some failed, 2 a usage error,\n"
        "3 the book was not found, 4 the service could not be reached, 130 stopped by Ctrl-C.\n";
    return text;
}

}  // namespace zelbrin::cli
