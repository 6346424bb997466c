// The zelbrin-cli program itself, started as its users start it (natively, and the Windows
// console program under Wine), against the local fake service: what it prints, its exit codes
// and the files it leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "child_process.h"
#include "fake_service.h"
#include "tests/support/file_bytes.h"
#include "tests/support/test_folder.h"

namespace zelbrin::cli {
namespace {

namespace fake = fake_service;

// Only kUnknown has no book in the catalogue below, so a run for it gets exit code 3 and "book 899
// was not found".
constexpr std::int64_t kBook = 801;
constexpr std::int64_t kMembers = 802;
constexpr std::int64_t kUnnamed = 803;
constexpr std::int64_t kUnknown = 899;

// Reads a u8 literal's bytes as plain chars, so the expected text can be compared with the
// program's output as std::string.
std::string utf8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

// Three books for the service: a plain one, a copy that needs a signed-in account, and one whose
// list page hides a chapter's name.
fake::Catalogue books() {
    fake::Catalogue catalogue;
    fake::Book book;
    book.id = kBook;
    book.name = utf8(u8"程序书");
    book.author = utf8(u8"作者");
    book.narrator = utf8(u8"主播");
    // The chapters are {resId, name, size, knobs}. The sizes 3000 and 5000 are the byte counts
    // checked later, for example 第二章.mp3 at 5000 bytes.
    book.total = 2;
    book.chapters = {{1, utf8(u8"第一章"), 3000, {}}, {2, utf8(u8"第二章"), 5000, {}}};
    catalogue.books.push_back(book);

    // A copy keeps the same chapters and sizes. Only the id, the name and the signIn knob differ,
    // and the cookie tests below write the same sid value.
    fake::Book members = book;
    members.id = kMembers;
    members.name = utf8(u8"会员书");
    // The tests below expect the service to report this book as not found (exit 3) without the
    // matching cookie.
    members.knobs["signIn"] = "sid=S3CR3T";
    catalogue.books.push_back(members);

    // The list page writes the second chapter's name nested 200 000 arrays deep.
    fake::Book unnamed;
    unnamed.id = kUnnamed;
    unnamed.name = "unnamed";
    // The declared total matches the three chapters, so the listing shows "3 declared, 3 listed"
    // even though one name is unreadable.
    unnamed.total = 3;
    unnamed.chapters = {{1, "one", 1000, {}}, {2, "two", 2000, {}}, {3, "three", 3000, {}}};
    unnamed.knobs["listHostile"] = "deepName";
    catalogue.books.push_back(unnamed);
    return catalogue;
}

using testing::readText;

// Splits output into lines at each '\n' and parses each line with exceptions turned off. A line
// that is not JSON becomes a discarded value for the caller to check, and text after the last
// newline is dropped.
std::vector<nlohmann::json> jsonLines(const std::string& text) {
    std::vector<nlohmann::json> lines;
    std::size_t start = 0;
    // For "a\nb\nc" this yields two lines, "a" and "b"; start moves past each newline found.
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(nlohmann::json::parse(text.substr(start, end - start), nullptr, false));
    return lines;
}

// Gives the path's UTF-8 bytes as a std::string, for use as a command-line argument.
std::string pathText(const std::filesystem::path& path) {
    return reinterpret_cast<const char*>(path.u8string().c_str());
}

// Each test starts its own service and fresh folder, and runs the built program as a child process
// against them.
class CliProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        // If the service cannot start, the test stops here rather than running the program against
        // nothing.
        ASSERT_TRUE(service_.start(0));
        root_ = freshTestFolder("zelbrin-cli-program");
        // The usual "-o" target is root_/books. ErrorsSayWhy also points -o at root_ itself and at
        // paths that cannot be made.
        std::filesystem::create_directories(root_ / "books");
    }

    // The service stops before the folder goes, and the error_code overload keeps a leftover file
    // from throwing during teardown.
    void TearDown() override {
        service_.stop();
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    // The program with the fake service and the test's output folder.
    ProgramRun cli(std::vector<std::string> arguments) {
        // The service address and output folder go after the test's own arguments. Tests that need
        // other values for these call bare() instead.
        arguments.insert(arguments.end(),
                         {"--service-base", service_.baseUrl(), "-o", pathText(root_ / "books")});
        return bare(arguments);
    }

    ProgramRun bare(const std::vector<std::string>& arguments) {
        // The same runner serves both the native program and the Windows one; the test folder is
        // passed as runProgram's third argument.
        return runProgram(ZELBRIN_CLI_PROGRAM, arguments, pathText(root_));
    }

    // Built from the catalogue at construction; SetUp starts it.
    fake::FakeService service_{books()};
    std::filesystem::path root_;
};

// --version must print exactly one line, starting with the program's name.
TEST_F(CliProgramTest, VersionHelpAndUsageErrors) {
    const ProgramRun version = bare({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out.rfind("zelbrin-cli ", 0), 0u) << version.out;
    EXPECT_TRUE(version.out.ends_with("\n")) << version.out;
    EXPECT_EQ(std::count(version.out.begin(), version.out.end(), '\n'), 1);

    const ProgramRun help = bare({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("--cookies FILE"), std::string::npos) << help.out;

    // Each usage error must exit 2, print nothing on standard output, and print exactly two lines
    // to standard error: the message, then the hint.
    static const struct {
        std::vector<std::string> arguments;
        const char* error;
    } cases[] = {
        {{"https://www.lrts.me/album/30025"}, "positive number or an address"},
        {{"7", "--limit-rate", "fast"}, "--limit-rate"},
        {{"7", "--cookies", "/no/such/cookies.txt"}, "cannot read the cookies file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        const ProgramRun r = bare(c.arguments);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(r.out.empty()) << r.out;
        EXPECT_EQ(r.err.rfind("zelbrin-cli: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
        EXPECT_TRUE(r.err.ends_with("\nTry 'zelbrin-cli --help'.\n")) << r.err;
        // Two newlines in all means the message itself is one line, with no break inside it.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
    }
}

// Exit 3 means the service answered that the book is missing. Exit 4 means nothing answered at
// all.
TEST_F(CliProgramTest, ExitCodesTellNotFoundFromUnreachable) {
    const ProgramRun unknown = cli({std::to_string(kUnknown)});
    EXPECT_EQ(unknown.exitCode, 3) << unknown.err;
    EXPECT_NE(unknown.err.find("book 899 was not found"), std::string::npos) << unknown.err;

    // The address is read before stop(), and bare() is used so the run aims at the now-closed
    // port.
    const std::string base = service_.baseUrl();
    service_.stop();  // nothing listens there now
    const ProgramRun unreachable =
        bare({std::to_string(kBook), "--service-base", base, "-o", pathText(root_ / "books")});
    EXPECT_EQ(unreachable.exitCode, 4) << unreachable.err;
    // The message carries the full address asked, the base plus "/book/801".
    EXPECT_NE(unreachable.err.find("could not be reached at " + base + "/book/801"),
              std::string::npos)
        << unreachable.err;
}

// Every error names its cause as the system or the service gave it, and what to do about it.
TEST_F(CliProgramTest, ErrorsSayWhy) {
    // A regular file sits where a folder is expected, so making inTheWay/books must fail with exit
    // 1.
    std::ofstream(root_ / "in-the-way") << "a file, not a folder";
    const std::string inTheWay = pathText(root_ / "in-the-way");
    const std::string missingCookies = pathText(root_ / "no-such-cookies.txt");
    const std::string base = service_.baseUrl();
    // Each piece is searched for from where the previous one was found, so the pieces must appear
    // in the listed order.
    static const struct {
        std::vector<std::string> arguments;
        int exitCode;
        std::vector<std::string> pieces;  // each in standard error, in this order
    } cases[] = {
        {{"801", "-o", inTheWay + "/books"},
         1,
         {"zelbrin-cli: cannot make the folder ", ": a file is in the way at ", "in-the-way\n"}},
        {{"801", "--cookies", missingCookies},
         2,
         {"zelbrin-cli: cannot read the cookies file ", "no-such-cookies.txt: No such file"}},
        {{"899"},
         3,
         {"zelbrin-cli: book 899 was not found at ", "check the book's id, or --service-base"}},
#ifndef _WIN32
        {{"801", "-o", "/proc/zelbrin-cli-test"},
         1,
         {"zelbrin-cli: cannot make the folder /proc/zelbrin-cli-test/", ": No such file"}},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.back());
        // Every case gets the service address. Only cases that do not give their own -o get the
        // books folder.
        std::vector<std::string> arguments = c.arguments;
        arguments.insert(arguments.end(), {"--service-base", base});
        if (std::find(arguments.begin(), arguments.end(), "-o") == arguments.end())
            arguments.insert(arguments.end(), {"-o", pathText(root_ / "books")});
        const ProgramRun r = bare(arguments);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        std::size_t at = 0;
        for (const std::string& piece : c.pieces) {
            // For example, "cannot make the folder " found at 0 makes the next search start at 0.
            // A piece that is missing ends the search with a single failure.
            at = r.err.find(piece, at);
            if (at == std::string::npos) {
                ADD_FAILURE() << "no \"" << piece << "\" in\n" << r.err;
                break;
            }
        }
    }

    // With the service stopped, the connect fails and the reason is printed after the address.
    service_.stop();  // nothing listens there now
    const ProgramRun refused = bare({"801", "--service-base", base, "-o", pathText(root_)});
    EXPECT_EQ(refused.exitCode, 4) << refused.err;
    EXPECT_NE(refused.err.find("/book/801: connection refused\n"), std::string::npos)
        << refused.err;
    // A name that never resolves (RFC 6761).
    const ProgramRun unknownHost =
        bare({"801", "--service-base", "http://zelbrin.invalid", "-o", pathText(root_)});
    EXPECT_EQ(unknownHost.exitCode, 4) << unknownHost.err;
    EXPECT_NE(unknownHost.err.find("zelbrin.invalid/book/801: host name not found\n"),
              std::string::npos)
        << unknownHost.err;
}

// A book address with a query string stands for its id. --list --json then prints one object for
// the book and one per chapter.
TEST_F(CliProgramTest, ABookAddressListsAsJson) {
    const ProgramRun r = cli({"https://www.lrts.me/book/801?from=share", "--list", "--json"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<nlohmann::json> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = r.out.find('\n', start)) != std::string::npos; start = end + 1) {
        const auto line = nlohmann::json::parse(r.out.substr(start, end - start), nullptr, false);
        // The ASSERT stops at the first line that is not JSON, so the checks below never index a
        // broken line.
        ASSERT_FALSE(line.is_discarded()) << r.out;
        lines.push_back(line);
    }
    // Book 801 has two chapters, so lines[2] is the second chapter.
    ASSERT_EQ(lines.size(), 3u) << r.out;
    EXPECT_EQ(lines[0]["type"], "book");
    EXPECT_EQ(lines[0]["name"], utf8(u8"程序书"));
    EXPECT_EQ(lines[2]["type"], "chapter");
    EXPECT_EQ(lines[2]["name"], utf8(u8"第二章"));
}

TEST_F(CliProgramTest, SignedInDownloadWithRateLimitAndPlaylist) {
    const auto cookies = root_ / "cookies.txt";
    std::ofstream(cookies, std::ios::binary)
        << "# Netscape HTTP Cookie File\r\n127.0.0.1\tFALSE\t/\tFALSE\t0\tsid\tS3CR3T\r\n";
    const ProgramRun r = cli({std::to_string(kMembers), "--cookies", pathText(cookies),
                              "--limit-rate", "4M", "--playlist"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The cookie value must not appear on either stream.
    EXPECT_EQ((r.out + r.err).find("S3CR3T"), std::string::npos);
    const auto folder = root_ / "books" / std::filesystem::path(u8"会员书");
    EXPECT_EQ(readText(folder / std::filesystem::path(u8"第二章.mp3")).size(), 5000u);
    // The playlist is named after the book, written in UTF-8, and its entries are file names
    // relative to the book folder.
    EXPECT_EQ(readText(folder / std::filesystem::path(u8"会员书.m3u8")),
              utf8(u8"#EXTM3U\n#EXTINF:-1,第一章\n第一章.mp3\n#EXTINF:-1,第二章\n第二章.mp3\n"));

    // Without the account the book is not there for the service.
    const ProgramRun anonymous = cli({std::to_string(kMembers)});
    EXPECT_EQ(anonymous.exitCode, 3) << anonymous.err;

    std::ofstream(cookies, std::ios::binary) << "127.0.0.1 FALSE / FALSE 0 sid S3CR3T\n";
    const ProgramRun spaces = cli({std::to_string(kMembers), "--cookies", pathText(cookies)});
    EXPECT_EQ(spaces.exitCode, 2);
    EXPECT_NE(spaces.err.find("line 1: expected 7 fields"), std::string::npos) << spaces.err;
    EXPECT_EQ(spaces.err.find("S3CR3T"), std::string::npos) << spaces.err;
}

// A chapter whose name cannot be read is kept in the list and downloaded under a stand-in name,
// and the person is told which one it is, in the text and in the JSON.
TEST_F(CliProgramTest, AChapterWithoutAReadableNameIsKeptAndReported) {
    // The exact standard error text. Each of the three runs below must print this line and nothing
    // else there.
    const std::string warning =
        "warning: no readable name in the service's list for chapter 2: listed without a name, "
        "saved as " +
        utf8(u8"未命名") + "\n";

    const ProgramRun list = cli({std::to_string(kUnnamed), "--list"});
    EXPECT_EQ(list.exitCode, 0) << list.err;
    // Each line is number, resId and name. Chapter 2's line ends after "2  2  " because its name
    // is empty.
    EXPECT_NE(list.out.find("chapters: 3 declared, 3 listed\n1  1  one\n2  2  \n3  3  three\n"),
              std::string::npos)
        << list.out;
    EXPECT_EQ(list.err, warning);

    const ProgramRun json = cli({std::to_string(kUnnamed), "--list", "--json"});
    EXPECT_EQ(json.exitCode, 0) << json.err;
    EXPECT_EQ(json.err, warning);
    const auto listed = jsonLines(json.out);
    // The book object plus three chapters, so listed[n] is chapter n.
    ASSERT_EQ(listed.size(), 4u) << json.out;
    for (int number = 1; number <= 3; ++number) {
        SCOPED_TRACE(number);
        const nlohmann::json& line = listed[static_cast<std::size_t>(number)];
        EXPECT_EQ(line["number"], number);
        // Only chapter 2 carries the "unnamed" key.
        EXPECT_EQ(line.contains("unnamed"), number == 2);
    }
    EXPECT_EQ(listed[2]["name"], "");
    EXPECT_EQ(listed[2]["unnamed"], true);

    const ProgramRun download = cli({std::to_string(kUnnamed), "--json"});
    EXPECT_EQ(download.exitCode, 0) << download.err;
    EXPECT_EQ(download.err, warning);
    int unnamedEvents = 0;
    for (const auto& line : jsonLines(download.out)) {
        ASSERT_FALSE(line.is_discarded()) << download.out;
        // The book and summary lines have no "number" and are skipped.
        if (!line.contains("number")) continue;
        EXPECT_EQ(line.contains("unnamed"), line["number"] == 2) << line.dump();
        if (line.contains("unnamed")) ++unnamedEvents;
    }
    // A chapter's events include at least started and done, and each one for chapter 2 carries the
    // key.
    EXPECT_GE(unnamedEvents, 2);  // started and done at least
    const auto folder = root_ / "books" / "unnamed";
    // The size of each chapter is 1000 × resId, as in the catalogue. Chapter 2 is saved under the
    // name the warning gives.
    const std::pair<std::int64_t, const char8_t*> files[] = {
        {1, u8"one.mp3"}, {2, u8"未命名.mp3"}, {3, u8"three.mp3"}};
    for (const auto& [resId, name] : files) {
        // audioBytes gives the bytes the service sends for this book, chapter and size, so each
        // file is compared byte for byte.
        const auto bytes = fake::audioBytes(kUnnamed, resId, 1000u * static_cast<unsigned>(resId));
        EXPECT_EQ(readText(folder / std::filesystem::path(name)),
                  std::string(bytes.begin(), bytes.end()))
            << utf8(name);
    }
    // The three chapters and the book record.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 4);
}

}  // namespace
}  // namespace zelbrin::cli
