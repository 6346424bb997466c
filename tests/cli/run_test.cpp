// zelbrin-cli end to end, in-process against the local fake service: listing, whole books byte
// for byte, ranges, numbering, reruns, Ctrl-C, failures and exit codes.
#include "cli/run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "download/paths.h"
#include "fake_service.h"
#include "request_log.h"
#include "tests/support/file_bytes.h"
#include "tests/support/test_folder.h"
#include "text/charset.h"

namespace zelbrin::cli {
namespace {

namespace fake = fake_service;

// Ids of the books below. kUnknown is in no book, so the service answers "not found" for it.
constexpr std::int64_t kBook = 901;
constexpr std::int64_t kTwelve = 902;
constexpr std::int64_t kFailing = 903;
constexpr std::int64_t kSlow = 904;
constexpr std::int64_t kSignedIn = 905;
constexpr std::int64_t kLimited = 906;
constexpr std::int64_t kOverloaded = 907;
constexpr std::int64_t kGone = 908;
constexpr std::int64_t kUnknown = 999;

// The literals are GBK, as the program itself uses. book() converts them to UTF-8 for the service.
struct ChapterSpec {
    std::int64_t resId;
    Text name;  // GBK, like every literal here
    std::uint64_t size;
    fake::Knobs knobs;
};

fake::Book book(std::int64_t id, const Text& name, const std::vector<ChapterSpec>& chapters) {
    fake::Book b;
    b.id = id;
    b.name = gbkToUtf8(name);
    b.author = gbkToUtf8("作者");
    b.narrator = gbkToUtf8("主播");
    // The declared total is the chapter count, so every book here lists "N declared, N listed".
    b.total = static_cast<int>(chapters.size());
    for (const auto& c : chapters)
        b.chapters.push_back({c.resId, gbkToUtf8(c.name), c.size, c.knobs});
    return b;
}

// Chapters 2 and 3 share a name, to check that both are kept. Sizes range from 1 byte to 300000.
const std::vector<ChapterSpec>& bookChapters() {
    static const std::vector<ChapterSpec> chapters = {{1, "第一章", 70001, {}},
                                                      {2, "画皮", 1, {}},
                                                      {3, "画皮", 300000, {}},
                                                      {4, "第四章", 4096, {}}};
    return chapters;
}

// Chapter n is resource n with 99 + n bytes (100 + k for k = n − 1). Twelve chapters take two list
// pages of ten.
std::vector<ChapterSpec> twelveChapters() {
    static const char* names[] = {"第一章", "第二章", "第三章", "第四章", "第五章",   "第六章",
                                  "第七章", "第八章", "第九章", "第十章", "第十一章", "第十二章"};
    std::vector<ChapterSpec> chapters;
    for (int k = 0; k < 12; ++k) chapters.push_back({k + 1, names[k], 100u + k, {}});
    return chapters;
}

const std::vector<ChapterSpec>& slowChapters() {
    // Chapter 2 comes at 100 KB/s over one connection: long enough to be stopped halfway.
    static const std::vector<ChapterSpec> chapters = {
        {1, "快章", 5000, {}}, {2, "慢章", 150000, {{"rate", "100000"}}}, {3, "尾章", 3000, {}}};
    return chapters;
}

// Each book exercises one path through its knobs: per-chapter faults, a missing audio address,
// sign-in, throttling and failing book pages.
fake::Catalogue testBooks() {
    fake::Catalogue catalogue;
    catalogue.books.push_back(book(kBook, "测试书", bookChapters()));
    catalogue.books.push_back(book(kTwelve, "十二章", twelveChapters()));
    // Chapter 2's 404 is reported as "HTTP error status". Chapter 3's empty lookup is reported as
    // "the service gave no audio address".
    catalogue.books.push_back(book(kFailing, "坏书",
                                   {{1, "好章", 2048, {}},
                                    {2, "不存在", 2048, {{"fault", "404"}}},
                                    {3, "无地址", 2048, {{"lookup", "nodata"}}},
                                    {4, "尾章", 2048, {}}}));
    catalogue.books.push_back(book(kSlow, "慢书", slowChapters()));
    // The whole book for a signed-in account, chapter 2 for a member only.
    fake::Book signedIn = book(
        kSignedIn, "会员书", {{1, "免费章", 1000, {}}, {2, "会员章", 2000, {{"signIn", "vip=1"}}}});
    // The whole book needs the sid cookie. Chapter 2 also needs vip=1, which the member cookie
    // line below supplies.
    signedIn.knobs["signIn"] = "sid=S3CR3T";
    catalogue.books.push_back(signedIn);
    catalogue.books.push_back(book(kLimited, "限速书", {{1, "一章", 40000, {}}}));
    fake::Book overloaded = book(kOverloaded, "忙书", {{1, "一章", 10, {}}});
    // A 503 on the book page means the service is unreachable (exit 4). The 404 for kGone means
    // not found (exit 3).
    overloaded.knobs["pageFault"] = "503";
    catalogue.books.push_back(overloaded);
    fake::Book gone = book(kGone, "无书", {{1, "一章", 10, {}}});
    gone.knobs["pageFault"] = "404";
    catalogue.books.push_back(gone);
    return catalogue;
}

using testing::readFile;

struct Result {
    // Stays −1 unless runCli returned.
    int status = -1;
    Text out;
    Text err;
};

// Runs runCli in this process, sharing stop_ with it, and checks what it printed, the files it
// saved and the requests the service saw.
class CliRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(service_.start(0));
        root_ = freshTestFolder("zelbrin-cli");
    }

    void TearDown() override {
        service_.stop();
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    // The program's own form of the output folder: code page 936 text.
    Text rootText() const {
        return utf8ToGbk(reinterpret_cast<const char*>(root_.u8string().c_str()));
    }

    // Unless withService is false, the local service and root_ are appended. Tests that give their
    // own --service-base and -o pass false.
    Result run(std::vector<Text> arguments, bool withService = true) {
        if (withService) {
            arguments.insert(arguments.end(),
                             {"--service-base", service_.baseUrl(), "-o", rootText()});
        }
        TextOutput out;
        TextOutput err;
        Result result;
        // stop_ goes in by reference, so a thread can set it while the run is going.
        result.status = runCli(arguments, out, err, stop_);
        result.out = out.text();
        result.err = err.text();
        return result;
    }

    // The path is built in the program's GBK form with backslashes and then turned into a
    // filesystem path by nativePath, the same conversion used to create files.
    std::filesystem::path file(const Text& bookName, const Text& fileName) const {
        return nativePath(rootText() + "\\" + bookName + "\\" + fileName);
    }

    // Leaves out the book record, so the counts below are chapter files only (plus any partial
    // files). A missing folder gives an empty list.
    std::vector<std::filesystem::path> filesOf(const Text& bookName) const {
        std::vector<std::filesystem::path> files;
        const auto folder = nativePath(rootText() + "\\" + bookName);
        if (!std::filesystem::exists(folder)) return files;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            if (entry.path().filename() != "zelbrin-book.json") files.push_back(entry.path());
        }
        return files;
    }

    void expectChapter(std::int64_t bookId, std::int64_t resId, std::uint64_t size,
                       const std::filesystem::path& path) const {
        SCOPED_TRACE(path.string());
        // ASSERT first, so a missing file is never read or compared.
        ASSERT_TRUE(std::filesystem::exists(path));
        EXPECT_TRUE(readFile(path) == fake::audioBytes(bookId, resId, size));
    }

    int audioRequests(std::int64_t bookId, std::int64_t resId) const {
        return service_.requestCount("/audio/" + std::to_string(bookId) + "/" +
                                     std::to_string(resId) + ".mp3");
    }

    fake::FakeService service_{testBooks()};
    std::filesystem::path root_;
    // Atomic because the Ctrl-C thread writes it while runCli reads it.
    std::atomic<bool> stop_{false};
};

TEST_F(CliRunTest, ListPrintsTheBookAndItsChaptersAndDownloadsNothing) {
    const Result r = run({std::to_string(kBook), "--list"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "book 901: 测试书\nauthor: 作者\nnarrator: 主播\nchapters: 4 declared, 4 listed\n"
              "1  1  第一章\n2  2  画皮\n3  3  画皮\n4  4  第四章\n");
    // Listing makes no chapter files and asks for no audio at all.
    EXPECT_TRUE(filesOf("测试书").empty());
    EXPECT_EQ(service_.statsJson().find("/audio/"), std::string::npos);

    // The range picks the chapters listed, as it picks those downloaded.
    const Result range = run({std::to_string(kBook), "--list", "--from", "2", "--to", "3"});
    EXPECT_EQ(range.status, 0) << range.err;
    // The header still counts the whole book; only the chapter lines follow the range.
    EXPECT_TRUE(range.out.ends_with("chapters: 4 declared, 4 listed\n2  2  画皮\n3  3  画皮\n"))
        << range.out;
}

TEST_F(CliRunTest, ListingTwelveChaptersKeepsTheBookOrderAcrossPages) {
    const Result r = run({std::to_string(kTwelve), "--list"});
    EXPECT_EQ(r.status, 0);
    // Numbers are padded to the width of the largest, so chapter 9 prints as " 9" beside "10".
    EXPECT_NE(r.out.find(" 9  9  第九章\n10  10  第十章\n11  11  第十一章\n12  12  第十二章\n"),
              Text::npos)
        << r.out;
}

// The service's own pages ask with these methods, and the fake one would answer any: the book
// page (POST) first, then the list pages (POST, several at once), then one address lookup (GET)
// per chapter in the book's order.
TEST_F(CliRunTest, AsksEachPageWithTheServicesMethodInOrder) {
    const std::string log = testFilePath("cli_run_requests");
    ASSERT_TRUE(service_.logRequestsTo(log));
    const Result r = run({std::to_string(kTwelve), "-q"});
    EXPECT_EQ(r.status, 0) << r.err;
    service_.stop();  // every answer logged
    std::vector<std::string> requests = fake::loggedRequests(log, "/");
    // Audio requests are dropped; only the page and lookup requests are compared.
    std::erase_if(requests, [](const std::string& request) {
        return request.find(" /audio/") != std::string::npos;
    });
    // One book page, list pages 0 and 1 of ten each, then twelve lookups.
    std::vector<std::string> expected = {"POST /book/902", "POST /ajax/book/902/0/10",
                                         "POST /ajax/book/902/1/10"};
    for (int resId = 1; resId <= 12; ++resId)
        expected.push_back("GET /ajax/path/4/902/" + std::to_string(resId));
    ASSERT_EQ(requests.size(), expected.size()) << ::testing::PrintToString(requests);
    // As strings, ".../0/10" sorts before ".../1/10", matching the expected order.
    std::sort(requests.begin() + 1, requests.begin() + 3);  // the list pages in either order
    // Two lookups are in flight at once: neighbours may arrive in either order.
    const auto chapterOf = [](const std::string& request) {
        // Takes the number after the last '/', so "GET /ajax/path/4/902/12" gives 12. Sorting by
        // number keeps 10 after 9, which sorting by string would not.
        return std::stoi(request.substr(request.rfind('/') + 1));
    };
    std::sort(
        requests.begin() + 3, requests.end(),
        [&](const std::string& a, const std::string& b) { return chapterOf(a) < chapterOf(b); });
    EXPECT_EQ(requests, expected);
    std::filesystem::remove(log);
}

TEST_F(CliRunTest, WholeBookByteForByteWithDuplicateNamesKeptApart) {
    const Result r = run({std::to_string(kBook)});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("4 of 4 chapters complete"), Text::npos) << r.out;
    const auto& c = bookChapters();
    expectChapter(kBook, 1, c[0].size, file("测试书", "第一章.mp3"));
    expectChapter(kBook, 2, c[1].size, file("测试书", "画皮.mp3"));
    // Book order decides the names: chapter 2 keeps plain 画皮, and chapter 3 gets the "(1)" suffix.
    expectChapter(kBook, 3, c[2].size, file("测试书", "画皮(1).mp3"));
    expectChapter(kBook, 4, c[3].size, file("测试书", "第四章.mp3"));
    // Four chapter files and nothing else, so no partial files are left behind.
    EXPECT_EQ(filesOf("测试书").size(), 4u);
}

TEST_F(CliRunTest, RerunSkipsCompleteChaptersWithoutFetchingTheirAudio) {
    ASSERT_EQ(run({std::to_string(kBook)}).status, 0);
    // Files of an earlier version, or of the window, have no record: the first rerun checks
    // each with the service (one lookup, one answer that tells the size), the next asks nothing.
    ASSERT_TRUE(std::filesystem::remove(file("测试书", "zelbrin-book.json")));
    // Each chapter's count of lookups plus audio requests grows by 2 in the first rerun (one of
    // each) and by 0 in the second. This shows the first rerun wrote the record again.
    for (const int expectedMore : {1, 0}) {
        SCOPED_TRACE(expectedMore);
        std::vector<int> before;
        for (int resId = 1; resId <= 4; ++resId) {
            before.push_back(audioRequests(kBook, resId) +
                             service_.requestCount("/ajax/path/4/901/" + std::to_string(resId)));
        }
        const Result r = run({std::to_string(kBook)});
        EXPECT_EQ(r.status, 0) << r.err;
        // Everything is skipped, so nothing counts as downloaded.
        EXPECT_NE(r.out.find("4 of 4 chapters complete (4 already complete), 0 B downloaded"),
                  Text::npos)
            << r.out;
        // The skip message names the chapter by number and name.
        EXPECT_NE(r.out.find("already complete [3] 画皮"), Text::npos) << r.out;
        for (int resId = 1; resId <= 4; ++resId) {
            EXPECT_EQ(audioRequests(kBook, resId) +
                          service_.requestCount("/ajax/path/4/901/" + std::to_string(resId)),
                      before[resId - 1] + 2 * expectedMore)
                << resId;
        }
        EXPECT_EQ(filesOf("测试书").size(), 4u);
    }
}

TEST_F(CliRunTest, RangesAndNumbersPickAndNameChapters) {
    struct SavedFile {
        Text name;
        int resId;  // chapter n of the twelve is resource n, of 99 + n bytes
    };
    // --number pads to the book's widest number: 12 chapters give "07" even for a range of one.
    // "--from=11" is accepted like "--from 11". An end outside 1..12 is clamped with a warning,
    // and a range with no chapter exits 2 and saves nothing.
    static const struct {
        std::vector<Text> options;
        std::vector<SavedFile> files;  // everything the book folder holds afterwards, sorted
        const char* warning;           // a piece of standard error, or ""
        int status;
    } cases[] = {
        {{"--from", "7", "--to", "7", "--number"}, {{"07 第七章.mp3", 7}}, "", 0},
        {{"--from=11", "--number"}, {{"11 第十一章.mp3", 11}, {"12 第十二章.mp3", 12}}, "", 0},
        {{"--to", "2"}, {{"第一章.mp3", 1}, {"第二章.mp3", 2}}, "", 0},
        {{"--from", "12", "--to", "15"},
         {{"第十二章.mp3", 12}},
         "--to 15 is outside the book's chapters 1..12; using 12",
         0},
        {{"--from", "-3", "--to", "1"}, {{"第一章.mp3", 1}}, "--from -3 is outside", 0},
        // No chapter of the book in the range: nothing is downloaded, not the nearest chapter.
        {{"--from", "15"},
         {},
         "--from 15 --to 12 has no chapter of the book: its chapters are 1..12",
         2},
        {{"--to", "0"}, {}, "--from 1 --to 0 has no chapter of the book", 2},
    };
    for (const auto& c : cases) {
        // Each case starts from an empty folder, so the listing shows only this run's files.
        std::filesystem::remove_all(root_);
        std::vector<Text> arguments = c.options;
        // The id comes after the options, so options are accepted before it.
        arguments.push_back(std::to_string(kTwelve));
        Text joined;
        for (const auto& a : arguments) joined += a + " ";
        SCOPED_TRACE(joined);

        const Result r = run(arguments);
        EXPECT_EQ(r.status, c.status) << r.err;
        // find("") returns 0, so a case with no warning always passes this check.
        EXPECT_NE(r.err.find(c.warning), Text::npos) << r.err;
        std::vector<Text> names;
        for (const auto& path : filesOf("十二章")) {
            // File names are converted back to GBK so they compare with the literals.
            names.push_back(
                utf8ToGbk(reinterpret_cast<const char*>(path.filename().u8string().c_str())));
        }
        std::sort(names.begin(), names.end());
        std::vector<Text> expected;
        for (const auto& saved : c.files) {
            expected.push_back(saved.name);
            expectChapter(kTwelve, saved.resId, 99u + static_cast<unsigned>(saved.resId),
                          file("十二章", saved.name));
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names, expected);
    }
}

TEST_F(CliRunTest, FailedChaptersAreListedAndTheRestIsSaved) {
    // With --retries 2, each failed chapter is tried twice. Exit 1 means some chapters failed
    // while the rest were saved.
    const Result r = run({std::to_string(kFailing), "--retries", "2"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("2 of 4 chapters complete"), Text::npos) << r.out;
    EXPECT_NE(r.out.find("2 failed:\n"
                         "  [2] 不存在: HTTP error status (2 tries)\n"
                         "  [3] 无地址: the service gave no audio address (2 tries)\n"),
              Text::npos)
        << r.out;
    // Two lookups for chapter 3, one per try.
    EXPECT_EQ(service_.requestCount("/ajax/path/4/903/3"), 2);
    expectChapter(kFailing, 1, 2048, file("坏书", "好章.mp3"));
    expectChapter(kFailing, 4, 2048, file("坏书", "尾章.mp3"));
    // Nothing of a failed chapter stays behind, not even a partial file.
    EXPECT_EQ(filesOf("坏书").size(), 2u);
}

TEST_F(CliRunTest, NotFoundOnlyWhenTheServiceAnsweredUnreachableOtherwise) {
    // service_ stays stopped to give a refused port, while running answers every other case.
    service_.stop();  // its port is now refused
    fake::FakeService running{testBooks()};
    ASSERT_TRUE(running.start(0));
    static const struct {
        std::int64_t id;
        bool refused;  // the service is the stopped one
        int status;
        const char* message;
    } cases[] = {
        {kUnknown, false, 3, "book 999 was not found at http://127.0.0.1:"},
        {kGone, false, 3, "book 908 was not found"},
        {kOverloaded, false, 4, "/book/907: it answered HTTP 503"},
        {kBook, true, 4, "could not be reached at http://127.0.0.1:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        // false, so only the --service-base and -o given here are used.
        const Result r = run({std::to_string(c.id), "--service-base",
                              c.refused ? service_.baseUrl() : running.baseUrl(), "-o", rootText()},
                             false);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), Text::npos) << r.err;
        // When the book page fails, no book folder is made.
        EXPECT_TRUE(std::filesystem::is_empty(root_));
    }
    // Nothing more is asked of a service that did not answer the book page.
    EXPECT_EQ(running.requestCount("/ajax/book/907/0/10"), 0);
}

TEST_F(CliRunTest, BadArgumentsEndWithTwoAndOneHint) {
    // No arguments, an out-of-range connection count, an unknown option, a non-book address and a
    // missing cookies file are all usage errors.
    for (const std::vector<Text>& arguments : {std::vector<Text>{},
                                               {"7", "--connections", "99"},
                                               {"--nonsense", "7"},
                                               {"https://www.lrts.me/album/7"},
                                               {"7", "--cookies", "/no/such/cookies.txt"}}) {
        const Result r = run(arguments, false);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err.rfind("zelbrin-cli: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find("\nTry 'zelbrin-cli --help'.\n"), Text::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
        EXPECT_TRUE(r.out.empty());
    }
    const Result help = run({"--help"}, false);
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: zelbrin-cli"), Text::npos);
}

TEST_F(CliRunTest, ABookAddressStandsForItsId) {
    // The trailing slash and query are ignored. The id is taken from the path, and the book page
    // is asked for once.
    const Result r = run({"https://www.lrts.me/book/" + std::to_string(kBook) + "/?f=1", "--list"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("book 901: 测试书\n", 0), 0u) << r.out;
    EXPECT_EQ(service_.requestCount("/book/901"), 1);
}

TEST_F(CliRunTest, ListAsJsonIsOneObjectForTheBookAndOnePerChapter) {
    const Result r = run({std::to_string(kBook), "--list", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<nlohmann::json> lines;
    std::size_t start = 0;
    // parse here throws on a bad line, so a non-JSON line fails the test.
    for (std::size_t end; (end = r.out.find('\n', start)) != Text::npos; start = end + 1)
        lines.push_back(nlohmann::json::parse(r.out.substr(start, end - start)));
    // start equal to size means the output ends in a newline with no partial line left.
    EXPECT_EQ(start, r.out.size());
    ASSERT_EQ(lines.size(), 5u) << r.out;
    EXPECT_EQ(lines[0], nlohmann::json::parse(reinterpret_cast<const char*>(
                            u8R"({"type":"book","id":901,"name":"测试书","author":"作者",)"
                            u8R"("narrator":"主播","declaredChapters":4,"listedChapters":4})")));
    EXPECT_EQ(lines[3], nlohmann::json::parse(reinterpret_cast<const char*>(
                            u8R"({"type":"chapter","number":3,"resId":"3","name":"画皮"})")));
}

TEST_F(CliRunTest, PlaylistListsThePresentFilesInBookOrder) {
    static const struct {
        std::vector<Text> arguments;
        Text bookName;
        const char* playlist;  // UTF-8
    } cases[] = {
        {{std::to_string(kBook)},
         "测试书",
         reinterpret_cast<const char*>(u8"#EXTM3U\n#EXTINF:-1,第一章\n第一章.mp3\n"
                                       u8"#EXTINF:-1,画皮\n画皮.mp3\n#EXTINF:-1,画皮\n画皮(1).mp3\n"
                                       u8"#EXTINF:-1,第四章\n第四章.mp3\n")},
        // The failed chapters have no file, so no entry.
        {{std::to_string(kFailing), "--retries", "1", "--number"},
         "坏书",
         reinterpret_cast<const char*>(u8"#EXTM3U\n#EXTINF:-1,好章\n1 好章.mp3\n"
                                       u8"#EXTINF:-1,尾章\n4 尾章.mp3\n")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bookName);
        std::vector<Text> arguments = c.arguments;
        arguments.push_back("--playlist");
        const Result r = run(arguments);
        const auto path = file(c.bookName, c.bookName + ".m3u8");
        const auto bytes = readFile(path);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.playlist);
        // The run reports the playlist's path, in GBK.
        EXPECT_NE(r.out.find("playlist " +
                             utf8ToGbk(reinterpret_cast<const char*>(path.u8string().c_str()))),
                  Text::npos)
            << r.out;
    }
    // A later run of part of the book still lists every chapter present.
    const Result again = run({std::to_string(kBook), "--from", "4", "--playlist", "-q"});
    EXPECT_EQ(again.status, 0) << again.err;
    const auto bytes = readFile(file("测试书", "测试书.m3u8"));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), cases[0].playlist);
}

TEST_F(CliRunTest, CookiesReachEveryServicePageAndStayUnprinted) {
    // The cookies file goes in the test folder, named in the program's GBK form.
    const Text cookies = rootText() + "\\cookies.txt";
    const auto writeCookies = [&](const std::string& text) {
        std::ofstream(nativePath(cookies), std::ios::binary) << text;
    };
    const std::string account = "127.0.0.1\tFALSE\t/\tFALSE\t0\tsid\tS3CR3T\n";
    // The member cookie's path field is /ajax/path, so it goes only with requests whose path
    // starts there, such as the address lookups.
    const std::string member = "127.0.0.1\tFALSE\t/ajax/path\tFALSE\t0\tvip\t1\n";
    static const struct {
        bool account, member;
        int status;
        int complete;
    } cases[] = {
        {false, false, 3, 0},  // not signed in: the book is not there
        {true, false, 1, 1},   // signed in: the member's chapter stays out of reach
        {true, true, 0, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.account) + std::to_string(c.member));
        // Each case removes the book folder, so its complete count starts from nothing.
        std::filesystem::remove_all(nativePath(rootText() + "\\会员书"));
        writeCookies("# Netscape HTTP Cookie File\n" + (c.account ? account : "") +
                     (c.member ? member : ""));
        // --retries 1 keeps the unreachable member chapter to a single try.
        const Result r = run({std::to_string(kSignedIn), "--cookies", cookies, "--retries", "1"});
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.complete > 0) {
            EXPECT_NE(r.out.find(std::to_string(c.complete) + " of 2 chapters complete"),
                      Text::npos)
                << r.out;
        }
        EXPECT_EQ((r.out + r.err).find("S3CR3T"), Text::npos);
    }
    // Left by the last case, which had both cookies.
    expectChapter(kSignedIn, 2, 2000, file("会员书", "会员章.mp3"));
}

TEST_F(CliRunTest, LimitRateHoldsEachChapterToTheRate) {
    // 40000 bytes at 16 KB/s take about 2.4 s; without the limit a few milliseconds.
    const auto started = std::chrono::steady_clock::now();
    const Result r = run({std::to_string(kLimited), "--limit-rate", "16K"});
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started);
    EXPECT_EQ(r.status, 0) << r.err;
    // 40000 bytes at 16K take about 2.4 s, so 1.5 s leaves room for timing jitter while still
    // ruling out an unlimited run.
    EXPECT_GE(seconds.count(), 1.5);
    expectChapter(kLimited, 1, 40000, file("限速书", "一章.mp3"));
}

TEST_F(CliRunTest, JsonLinesParseAndTellEveryEvent) {
    const Result r = run({std::to_string(kFailing), "--json", "--retries", "1"});
    EXPECT_EQ(r.status, 1);
    std::vector<nlohmann::json> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = r.out.find('\n', start)) != Text::npos; start = end + 1) {
        const auto line =
            nlohmann::json::parse(gbkToUtf8(r.out.substr(start, end - start)), nullptr, false);
        ASSERT_FALSE(line.is_discarded()) << r.out.substr(start, end - start);
        lines.push_back(line);
    }
    EXPECT_EQ(start, r.out.size());
    std::vector<std::string> events;
    for (const auto& line : lines) {
        // Progress events are left out because how many there are varies from run to run.
        if (line["event"] != "progress") events.push_back(line["event"]);
    }
    // In book order, each chapter has started then done or failed, with one try each under
    // --retries 1. The summary comes last.
    EXPECT_EQ(events, (std::vector<std::string>{"started", "done", "started", "failed", "started",
                                                "failed", "started", "done", "summary"}));
    EXPECT_EQ(lines.front()["name"], reinterpret_cast<const char*>(u8"好章"));
    EXPECT_EQ(lines.front()["number"], 1);
    const auto& summary = lines.back();
    EXPECT_EQ(summary["complete"], 2);
    EXPECT_EQ(summary["failed"], 2);
    EXPECT_EQ(summary["stopped"], false);
}

TEST_F(CliRunTest, StopMidChapterKeepsNothingIncompleteUnderItsNameAndARerunFinishes) {
    const std::string slowPath = "/audio/" + std::to_string(kSlow) + "/2.mp3";
    // Ctrl-C while chapter 2 is on its way: its first request has been answered a while.
    std::thread pressCtrlC([&] {
        // Waits up to 500 × 10 ms for chapter 2's first request, then 400 ms more. At the fake's
        // rate that is about 40000 of 150000 bytes.
        for (int k = 0; k < 500 && service_.requestCount(slowPath) == 0; ++k)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        stop_ = true;
    });
    // -c 1 keeps to the one connection the slow chapter's timing is set for.
    const Result stopped = run({std::to_string(kSlow), "-c", "1"});
    pressCtrlC.join();
    // Stopping ends with status 130.
    EXPECT_EQ(stopped.status, 130);
    EXPECT_NE(stopped.out.find("stopped during [2] 慢章"), Text::npos) << stopped.out;
    EXPECT_NE(stopped.out.find("1 of 3 chapters complete"), Text::npos) << stopped.out;
    // Chapter 1 whole, and nothing else under a final name: chapter 2 only as its partial file
    // and journal, for the rerun to resume.
    std::vector<std::filesystem::path> files;
    // Only .mp3 files are counted, so chapter 2's partial file and journal do not count. Exactly
    // one means chapter 2 has no final file.
    for (const auto& path : filesOf("慢书"))
        if (path.extension() == ".mp3") files.push_back(path);
    ASSERT_EQ(files.size(), 1u);
    expectChapter(kSlow, 1, 5000, file("慢书", "快章.mp3"));

    // Cleared first, since stop_ is passed to the rerun as well.
    stop_ = false;
    const int chapterOneBefore = audioRequests(kSlow, 1);
    const Result rerun = run({std::to_string(kSlow), "-c", "1"});
    EXPECT_EQ(rerun.status, 0) << rerun.err;
    EXPECT_NE(rerun.out.find("3 of 3 chapters complete (1 already complete)"), Text::npos)
        << rerun.out;
    // The book record, written on the way out of the stopped run, vouches for chapter 1.
    EXPECT_EQ(audioRequests(kSlow, 1), chapterOneBefore);
    const auto& c = slowChapters();
    expectChapter(kSlow, 1, c[0].size, file("慢书", "快章.mp3"));
    expectChapter(kSlow, 2, c[1].size, file("慢书", "慢章.mp3"));
    expectChapter(kSlow, 3, c[2].size, file("慢书", "尾章.mp3"));
    // After the rerun, only the three chapter files are left: the partial file and journal are
    // gone.
    EXPECT_EQ(filesOf("慢书").size(), 3u);
}

}  // namespace
}  // namespace zelbrin::cli
