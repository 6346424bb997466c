#include "cli/options.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>

#include "net/proxy_environment.h"
#include "ui/settings.h"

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

    std::optional<int> chapterNumber(const Text& name, const Text& text) {
        const auto parsed = wholeNumber(text);
        if (!parsed) fail(name + " takes a chapter number (1 is the first), not \"" + text + "\"");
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
        result_.options.serviceBaseGiven = true;
    }

private:
    void readOption(const Text& argument);
    void readBook(const Text& argument);
    void checkTogether();

    const std::vector<Text>& arguments_;
    std::size_t index_ = 0;
    std::vector<Text> positionals_;
    ParsedCommandLine result_;
};

// Each value arrives as given; an empty one where a value is needed is the option's own error.
const OptionSpec kOptions[] = {
    {"", "--service-base", "URL", "the service prefix (default: {base})",
     [](Reader& r, const Text&, const Text& v) { r.readServiceBase(v); }},
    {"-o", "--output", "DIR", "where the book folder is made (default: the current folder)",
     [](Reader& r, const Text& n, const Text& v) {
         if (v.empty()) return r.fail(n + " needs a folder");
         r.options().outputFolder = v;
     }},
    {"-a", "--batch-file", "FILE", "more books, one id or address a line (\"-\": standard input)",
     [](Reader& r, const Text& n, const Text& v) {
         if (v.empty()) return r.fail(n + " needs a file");
         r.options().batchFile = v;
     }},
    {"", "--update", "", "update every recorded book under DIR (default: the current folder)",
     [](Reader& r, const Text&, const Text&) { r.options().update = Text("."); }},
    {"", "--list", "", "print the book and the chapters asked for; download nothing",
     [](Reader& r, const Text&, const Text&) { r.options().list = true; }},
    {"", "--from", "N", "the first chapter, 1-based; clamped to the book",
     [](Reader& r, const Text& n, const Text& v) { r.options().from = r.chapterNumber(n, v); }},
    {"", "--to", "M", "the last chapter, inclusive; clamped to the book",
     [](Reader& r, const Text& n, const Text& v) { r.options().to = r.chapterNumber(n, v); }},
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
         if (!rate) {
             return r.fail(n + " takes bytes per second such as 500K or 2M, at most 2047M, not \"" +
                           v + "\"");
         }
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
    {"", "--number", "",
     "prefix each file with its book-order number: \"007 name.mp3\"\n"
     "(as many digits as the chapter count has)",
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

// Read once every option is known: with --update the argument is a folder, not a book.
void Reader::readBook(const Text& argument) { positionals_.push_back(argument); }

Text notABook(const Text& argument) {
    return "the book is a positive number or an address ending in /book/<number>, not \"" +
           argument + "\"";
}

void addBook(std::vector<int>& books, int id) {
    if (std::find(books.begin(), books.end(), id) == books.end()) books.push_back(id);
}

void Reader::checkTogether() {
    CliOptions& o = result_.options;
    if (o.proxy && o.noProxy) return fail("--proxy and --no-proxy exclude each other");
    if (o.caCertificateFile && o.noCheckCertificate)
        return fail("--ca-certificate and --no-check-certificate exclude each other");
    if (o.update) {
        if (o.batchFile) return fail("--update takes no --batch-file: it finds its books");
        if (o.list) return fail("--update and --list do not go together");
        if (o.from || o.to) return fail("--update takes no --from or --to");
        if (positionals_.size() > 1)
            return fail("--update takes one folder (also got \"" + positionals_[1] + "\")");
        if (!positionals_.empty()) o.update = positionals_.front();
        if (o.update->empty()) return fail("--update needs a folder");
        return;
    }
    for (const Text& argument : positionals_) {
        const auto id = bookIdOf(argument);
        if (!id) return fail(notABook(argument));
        addBook(o.books, *id);
    }
    if (o.books.empty() && !o.batchFile)
        return fail("the book is missing: give its id or the address of its page");
    if ((o.from || o.to) && (o.books.size() > 1 || o.batchFile))
        return fail("--from and --to take one book");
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
    Text help;
    for (const char c : option.help) help += c == '\n' ? "\n" + Text(kHelpColumn, ' ') : Text(1, c);
    if (const auto at = help.find("{base}"); at != Text::npos)
        help.replace(at, 6, settings::kServiceBase);
    return names + help + "\n";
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

std::optional<std::vector<int>> batchBooks(std::string_view text, const Text& fileName,
                                           Text& error) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);  // a UTF-8 byte-order mark
    std::vector<int> books;
    int lineNumber = 0;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ++lineNumber;
        const auto first = line.find_first_not_of(" \t\r");
        if (first == std::string_view::npos || line[first] == '#') continue;
        line = line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
        const auto id = bookIdOf(line);
        if (!id) {
            error = fileName + ":" + std::to_string(lineNumber) + ": " + notABook(Text(line));
            return std::nullopt;
        }
        addBook(books, *id);
    }
    return books;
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
                unit = std::int64_t{1024} * 1024;
                break;
            case 'g':
            case 'G':
                unit = std::int64_t{1024} * 1024 * 1024;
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
        "usage: zelbrin-cli [options] BOOK...\n"
        "       zelbrin-cli [options] --update [DIR]\n"
        "Downloads every chapter of each audiobook, one file per chapter, into a folder named\n"
        "after the book. Chapters saved completely by an earlier run are skipped; the book\n"
        "record (zelbrin-book.json) in the folder spares asking for them again. BOOK is the\n"
        "book's id (30025) or the address of its page (http://<host>/book/30025). --update\n"
        "fetches the new chapters of every book folder in DIR, and DIR itself, with a record.\n"
        "\n";
    for (const OptionSpec& option : kOptions) text += optionLine(option);
    text +=
        "\n"
        "Exit status: 0 every requested chapter complete, 1 some failed, 2 a usage error,\n"
        "3 the book was not found, 4 the service could not be reached or stopped answering,\n"
        "130 stopped by Ctrl-C or a closed output. A rerun of the same command resumes.\n"
        "With several books: 0 when every book is complete, the books' status when they all\n"
        "share one, else 1.\n";
    return text;
}

}  // namespace zelbrin::cli
