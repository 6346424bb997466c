// The command line of zelbrin-cli, read as a table of argument lists.
#include "cli/options.h"

#include <gtest/gtest.h>

#include "ui/settings.h"

namespace zelbrin::cli {
namespace {

// The tests pass this base in, so a parsed serviceBase equal to it shows that no option and no
// book address replaced it.
constexpr const char* kDefaultBase = "http://service.example";

// Mixes all three forms of option: a separate value (--from 3), a joined value (--to=7) and a
// short name (-c 16). The book 42 comes straight after --playlist, so that flag must take no
// value.
TEST(CliOptions, ReadsEveryOptionInBothSpellings) {
    const auto parsed = parseCommandLine({"--service-base",
                                          "http://127.0.0.1:9/",
                                          "-o",
                                          "书库",
                                          "--list",
                                          "--from",
                                          "3",
                                          "--to=7",
                                          "-c",
                                          "16",
                                          "--retries=5",
                                          "--proxy",
                                          "proxy:3128",
                                          "--number",
                                          "--json",
                                          "-q",
                                          "--cookies",
                                          "cookies.txt",
                                          "--limit-rate=2M",
                                          "--playlist",
                                          "42"},
                                         kDefaultBase);
    // The test stops here on a wrong command and prints the parse error, since checking the
    // options would mean nothing after that.
    ASSERT_EQ(parsed.command, Command::run) << parsed.error;
    const CliOptions& o = parsed.options;
    EXPECT_EQ(o.books, std::vector<int>{42});
    EXPECT_EQ(o.serviceBase, "http://127.0.0.1:9");
    EXPECT_EQ(o.outputFolder, "书库");
    EXPECT_TRUE(o.list && o.number && o.json && o.quiet);
    EXPECT_EQ(o.from, 3);
    EXPECT_EQ(o.to, 7);
    EXPECT_EQ(o.connections, 16);
    EXPECT_EQ(o.retries, 5);
    EXPECT_EQ(o.proxy, Text("proxy:3128"));
    EXPECT_EQ(o.cookiesFile, Text("cookies.txt"));
    // 2M is read in units of 1024: 2 × 1024 × 1024 = 2097152 bytes per second.
    EXPECT_EQ(o.rateLimit, 2 * 1024 * 1024);
    EXPECT_TRUE(o.playlist);
}

TEST(CliOptions, DefaultsWithTheBookIdAlone) {
    const auto parsed = parseCommandLine({"7"}, kDefaultBase);
    ASSERT_EQ(parsed.command, Command::run);
    const CliOptions& o = parsed.options;
    EXPECT_EQ(o.books, std::vector<int>{7});
    EXPECT_EQ(o.serviceBase, kDefaultBase);
    EXPECT_EQ(o.outputFolder, ".");
    // from, to, proxy and cookiesFile are tested as unset through their conversion to bool,
    // together with the plain flags.
    EXPECT_FALSE(o.list || o.number || o.json || o.quiet || o.from || o.to || o.proxy ||
                 o.cookiesFile || o.playlist);
    EXPECT_EQ(o.rateLimit, 0);
    EXPECT_EQ(o.connections, 10);
    EXPECT_EQ(o.retries, 3);
}

// Help and version win over anything else on the line, even an unknown option or a book. Every
// other mistake is a usage error whose one-line message contains errorPart.
TEST(CliOptions, CommandsAndUsageErrors) {
    static const struct {
        std::vector<Text> arguments;
        Command command;
        const char* errorPart;  // a piece of the one-line error
    } cases[] = {
        {{"-h"}, Command::help, ""},
        {{"--help", "--bogus"}, Command::help, ""},
        {{"7", "--version"}, Command::version, ""},
        {{}, Command::usageError, "the book is missing"},
        {{"--list"}, Command::usageError, "the book is missing"},
        {{"7", "8", "x"}, Command::usageError, "/book/<number>, not \"x\""},
        {{"7", "8", "--from", "2"}, Command::usageError, "--from and --to take one book"},
        {{"7", "-a", "books.txt", "--to", "2"}, Command::usageError, "take one book"},
        {{"-a", ""}, Command::usageError, "-a needs a file"},
        {{"--update", "a", "b"}, Command::usageError, "--update takes one folder"},
        {{"--update", "-a", "x"}, Command::usageError, "--update takes no --batch-file"},
        {{"--update", "--list"}, Command::usageError, "do not go together"},
        {{"--update", "--from", "2"}, Command::usageError, "--update takes no --from"},
        {{"abc"}, Command::usageError, "positive number or an address"},
        {{"0"}, Command::usageError, "positive number"},
        {{"12x"}, Command::usageError, "positive number"},
        {{"7", "--limit-rate", "fast"}, Command::usageError, "--limit-rate takes bytes per second"},
        {{"7", "--limit-rate"}, Command::usageError, "--limit-rate needs a value"},
        {{"7", "--cookies="}, Command::usageError, "--cookies needs a file"},
        {{"7", "--playlist=x"}, Command::usageError, "takes no value"},
        {{"7", "--bogus"}, Command::usageError, "unknown option --bogus"},
        {{"7", "-c", "0"}, Command::usageError, "from 1 to 16"},
        {{"7", "-c", "17"}, Command::usageError, "-c"},
        {{"7", "--connections=ten"}, Command::usageError, "--connections"},
        {{"7", "--retries", "0"}, Command::usageError, "--retries"},
        {{"7", "--from"}, Command::usageError, "--from needs a value"},
        {{"7", "--from", "5", "--to", "3"}, Command::usageError, "after --to"},
        {{"7", "--from", "abc"},
         Command::usageError,
         "--from takes a chapter number (1 is the first), not \"abc\""},
        {{"7", "--to=2x"}, Command::usageError, "--to takes a chapter number"},
        {{"7", "--limit-rate", "2G"}, Command::usageError, "at most 2047M, not \"2G\""},
        {{"7", "--service-base", "ftp://x"}, Command::usageError, "--service-base"},
        {{"7", "--service-base", "http://"}, Command::usageError, "--service-base"},
        {{"7", "--proxy="}, Command::usageError, "--proxy"},
        {{"7", "--proxy", "socks5://u:pw@p:1080"}, Command::usageError, "--proxy takes host:port"},
        {{"7", "--proxy", "p:3128", "--no-proxy"}, Command::usageError, "exclude each other"},
        {{"7", "--ca-certificate", "ca.pem", "--no-check-certificate"},
         Command::usageError,
         "exclude each other"},
        {{"7", "--ca-certificate="}, Command::usageError, "--ca-certificate needs a file"},
        {{"7", "--proxy", "http://u:pw@p:3128", "--ca-certificate", "ca.pem"}, Command::run, ""},
        {{"7", "-o", ""}, Command::usageError, "folder"},
        {{"7", "--list=yes"}, Command::usageError, "takes no value"},
        // Range ends outside the book are clamped later, against the book's real length.
        {{"7", "--from", "-4", "--to", "99999"}, Command::run, ""},
        {{"--", "7"}, Command::run, ""},
    };
    for (const auto& c : cases) {
        Text joined;
        // The brackets keep empty arguments visible in the trace: {"-a", ""} shows as [-a][].
        for (const auto& a : c.arguments) joined += "[" + a + "]";
        SCOPED_TRACE(joined);
        const auto parsed = parseCommandLine(c.arguments, kDefaultBase);
        EXPECT_EQ(parsed.command, c.command) << parsed.error;
        // An empty errorPart matches any message, including the empty error of a successful parse,
        // because finding "" returns 0.
        EXPECT_NE(parsed.error.find(c.errorPart), Text::npos) << parsed.error;
    }
}

// A book is a bare positive number or an http(s) address whose path is exactly /book/<number>. A
// trailing slash, query or fragment may follow, and a /book/9 inside the query is ignored. A zero,
// a sign, a suffix, a deeper path, a missing host or an id too large for an int gives no id.
TEST(CliOptions, BookIdsAndBookAddresses) {
    static const struct {
        const char* argument;
        std::optional<int> id;
    } cases[] = {
        {"30025", 30025},
        {"https://www.lrts.me/book/30025", 30025},
        {"http://m.lrts.me/book/30025/", 30025},
        {"https://www.lrts.me/book/30025?tab=list", 30025},
        {"https://www.lrts.me/book/30025#comments", 30025},
        {"http://127.0.0.1:8080/book/7/?a=/book/9", 7},
        {"https://www.lrts.me/book/0", {}},
        {"https://www.lrts.me/book/", {}},
        {"https://www.lrts.me/book/30025x", {}},
        {"https://www.lrts.me/book/+5", {}},
        {"https://www.lrts.me/book/30025/chapter/2", {}},
        {"https://www.lrts.me/album/30025", {}},
        {"https:///book/30025", {}},
        {"ftp://www.lrts.me/book/30025", {}},
        {"www.lrts.me/book/30025", {}},
        {"https://www.lrts.me/book/99999999999", {}},
        {"-5", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        EXPECT_EQ(bookIdOf(c.argument), c.id);
    }
    // The address's host leaves the service base alone.
    const auto parsed = parseCommandLine({"https://elsewhere.example/book/12"}, kDefaultBase);
    // The address's host is not taken as the service: books comes out as {12}, while serviceBase
    // keeps the default.
    ASSERT_EQ(parsed.command, Command::run) << parsed.error;
    EXPECT_EQ(parsed.options.books, std::vector<int>{12});
    EXPECT_EQ(parsed.options.serviceBase, kDefaultBase);
}

// Books are kept in first-seen order with duplicates dropped. A batch file name is recorded as
// given, "-" included. --update without a folder means ".", and any argument beside it is taken as
// the folder.
TEST(CliOptions, SeveralBooksABatchFileAndUpdate) {
    static const struct {
        std::vector<Text> arguments;
        std::vector<int> books;
        std::optional<Text> batchFile;
        std::optional<Text> update;
    } cases[] = {
        // The same book twice is fetched once.
        {{"7", "http://h/book/8", "7"}, {7, 8}, {}, {}},
        {{"-a", "list.txt"}, {}, Text("list.txt"), {}},
        {{"9", "--batch-file=-"}, {9}, Text("-"), {}},
        {{"--update"}, {}, {}, Text(".")},
        // With --update the argument is the shelf, even when it looks like a book.
        {{"--update", "30025"}, {}, {}, Text("30025")},
        {{"书库", "--update", "--tags"}, {}, {}, Text("书库")},
    };
    // books, batchFile and update are compared whole, so an unexpected batch file or update folder
    // fails the row as well.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.empty() ? "" : c.arguments.front());
        const auto parsed = parseCommandLine(c.arguments, kDefaultBase);
        ASSERT_EQ(parsed.command, Command::run) << parsed.error;
        EXPECT_EQ(parsed.options.books, c.books);
        EXPECT_EQ(parsed.options.batchFile, c.batchFile);
        EXPECT_EQ(parsed.options.update, c.update);
    }
}

// A BOM, CR LF endings, blank or whitespace-only lines and lines starting with # are skipped, and
// surrounding blanks are trimmed. The repeated 30025 is kept once, so the result is {30025, 8, 7}.
TEST(CliOptions, BatchFileLines) {
    Text error;
    const auto books = batchBooks(
        "\xEF\xBB\xBF# my shelf\r\n30025\r\n\n  \t\n"
        "  http://h/book/8/ \n#9\n30025\n7",
        "list.txt", error);
    // batchBooks returns no list when a line is bad and puts the message in error.
    ASSERT_TRUE(books) << error;
    EXPECT_EQ(*books, (std::vector<int>{30025, 8, 7}));

    // The message names the file and the line counted from 1, blank lines included: "2 3" is on
    // the third line, so it reads list.txt:3.
    EXPECT_FALSE(batchBooks("1\n\n2 3\n", "list.txt", error));
    EXPECT_EQ(error,
              "list.txt:3: the book is a positive number or an address ending in "
              "/book/<number>, not \"2 3\"");
    // Empty text is not an error: it gives an empty list rather than no list.
    EXPECT_EQ(batchBooks("", "-", error), std::vector<int>{});
}

// K, M and G multiply by 1024, 1048576 and 1073741824, and a decimal fraction may come before the
// suffix: 1.5M = 1.5 × 1048576 = 1572864. Zero is refused, and so are 0.1 (below one byte) and 2G
// (2147483648, past the int range). So are missing digits, signs, a bare point, exponents, a unit
// word such as MB, leading spaces and numbers too long to fit.
TEST(CliOptions, RatesInBytesPerSecond) {
    static const struct {
        const char* text;
        std::optional<int> rate;
    } cases[] = {
        {"64000", 64000}, {"500K", 512000},  {"500k", 512000},
        {"2M", 2097152},  {"1.5M", 1572864}, {"1G", 1073741824},
        {"0.5K", 512},    {"0", {}},         {"0.1", {}},
        {"2G", {}},       {"", {}},          {"K", {}},
        {"-1K", {}},      {"1.K", {}},       {"1e3", {}},
        {"2MB", {}},      {" 5K", {}},       {"99999999999999", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(rateOf(c.text), c.rate);
    }
}

// Each string must appear exactly as written, so an option's short and long spellings and its
// placeholder (DIR, N, RATE, FILE) are checked together. The last string checks that status 4 is
// described as the service being unreachable.
TEST(CliOptions, TheHelpListsEveryOption) {
    const Text help = usageText();
    for (const char* option : {"--service-base URL",
                               "-o, --output DIR",
                               "--list",
                               "--from N",
                               "--to M",
                               "-c, --connections N",
                               "--retries N",
                               "--limit-rate RATE",
                               "--proxy PROXY",
                               "--no-proxy",
                               "--ca-certificate FILE",
                               "--no-check-certificate",
                               "--cookies FILE",
                               "--number",
                               "--playlist",
                               "--json",
                               "-q, --quiet",
                               "--version",
                               "-h, --help",
                               "4 the service could not be reached"}) {
        EXPECT_NE(help.find(option), Text::npos) << option;
    }
    // The default service is named, not described.
    EXPECT_NE(help.find("(default: " + Text(settings::kServiceBase) + ")"), Text::npos) << help;
}

}  // namespace
}  // namespace zelbrin::cli
