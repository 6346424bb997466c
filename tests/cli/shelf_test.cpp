// A shelf of serialized books kept current with the zelbrin-cli program itself (natively, and the
// Windows console program under Wine) against the local fake service: the book record, reruns
// that ask the service nothing they already know, --update, several books in one run and
// --batch-file. Requests are counted in the service's own accounts, never timed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "child_process.h"
#include "fake_service.h"
#include "request_log.h"
#include "tests/support/file_bytes.h"
#include "tests/support/test_folder.h"

namespace zelbrin::cli {
namespace {

namespace fake = fake_service;

constexpr std::int64_t kSerial = 811;  // five chapters, the last two withheld at first
constexpr std::int64_t kTagged = 812;
constexpr std::int64_t kNumbered = 813;  // ten chapters, the last withheld at first
constexpr std::int64_t kUnknown = 899;

std::string utf8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

fake::Book book(std::int64_t id, const std::string& name, std::vector<fake::Chapter> chapters,
                int withheld = 0) {
    fake::Book b = fake::testBook(id, name, std::move(chapters));
    if (withheld > 0) b.knobs["withheld"] = std::to_string(withheld);
    return b;
}

fake::Catalogue books() {
    std::vector<fake::Chapter> serial;
    std::vector<fake::Chapter> numbered;
    for (int k = 1; k <= 5; ++k)
        serial.push_back({k, utf8(u8"第") + std::to_string(k) + utf8(u8"集"), 1000u + k, {}});
    for (int k = 1; k <= 10; ++k) numbered.push_back({k, "c" + std::to_string(k), 900, {}});
    fake::Catalogue catalogue;
    catalogue.books = {
        book(kSerial, utf8(u8"连载书"), std::move(serial), 2),
        book(kTagged, "tagged",
             {{1, "one", 3000, {}}, {2, "two", 4000, {}}, {3, "three", 5000, {}}}),
        book(kNumbered, "numbered", std::move(numbered), 1),
    };
    return catalogue;
}

using testing::readText;

void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string pathText(const std::filesystem::path& path) {
    return reinterpret_cast<const char*>(path.u8string().c_str());
}

std::string audioOf(std::int64_t book, std::int64_t resId, std::uint64_t size) {
    const auto bytes = fake::audioBytes(book, resId, size);
    return {bytes.begin(), bytes.end()};
}

class ShelfTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(service_.start(0));
        root_ = freshTestFolder("zelbrin-cli-shelf");
        std::filesystem::create_directories(shelf());
    }

    void TearDown() override {
        service_.stop();
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    std::filesystem::path shelf() const { return root_ / "books"; }
    std::filesystem::path serialFolder() const {
        return shelf() / std::filesystem::path(u8"连载书");
    }
    std::filesystem::path serialFile(int k) const {
        return serialFolder() /
               std::filesystem::path(u8"第" + std::u8string(1, char8_t('0' + k)) + u8"集.mp3");
    }

    ProgramRun cli(std::vector<std::string> arguments) {
        arguments.insert(arguments.end(),
                         {"--service-base", service_.baseUrl(), "-o", pathText(shelf())});
        return bare(arguments);
    }

    ProgramRun bare(const std::vector<std::string>& arguments) {
        return runProgram(ZELBRIN_CLI_PROGRAM, arguments, pathText(root_));
    }

    // Requests the service has answered so far whose path starts with `prefix`.
    int asked(const std::string& prefix) const {
        const auto stats = nlohmann::json::parse(service_.statsJson());
        int count = 0;
        for (const auto& [path, n] : stats["requests"].items())
            if (path.rfind(prefix, 0) == 0) count += n.get<int>();
        return count;
    }

    nlohmann::json record(const std::filesystem::path& folder) const {
        return nlohmann::json::parse(readText(folder / "zelbrin-book.json"), nullptr, false);
    }

    fake::FakeService service_{books()};
    std::filesystem::path root_;
};

// The record says what was saved; a rerun of the complete book then asks for its pages only,
// which the service's request log shows line by line.
TEST_F(ShelfTest, TheRecordSparesEveryLookupOfACompleteBook) {
    const ProgramRun first = cli({std::to_string(kSerial)});
    ASSERT_EQ(first.exitCode, 0) << first.err;
    const auto saved = record(serialFolder());
    ASSERT_FALSE(saved.is_discarded());
    EXPECT_EQ(saved["format"], "zelbrin-book-record");
    EXPECT_EQ(saved["version"], 1);
    EXPECT_EQ(saved["serviceBase"], service_.baseUrl());
    EXPECT_EQ(saved["book"]["id"], kSerial);
    EXPECT_EQ(saved["book"]["name"], utf8(u8"连载书"));
    ASSERT_EQ(saved["chapters"].size(), 3u);
    const auto& third = saved["chapters"][2];
    EXPECT_EQ(third["number"], 3);
    EXPECT_EQ(third["resId"], "3");
    EXPECT_EQ(third["name"], utf8(u8"第3集"));
    EXPECT_EQ(third["file"], utf8(u8"第3集.mp3"));
    EXPECT_EQ(third["size"], 1003);
    EXPECT_EQ(third["fileSize"], 1003);
    EXPECT_FALSE(third["etag"].get<std::string>().empty());
    EXPECT_FALSE(third["lastModified"].get<std::string>().empty());
    EXPECT_EQ(third["tagged"], false);

    const std::string log = pathText(root_ / "requests.log");
    ASSERT_TRUE(service_.logRequestsTo(log));
    const ProgramRun rerun = cli({std::to_string(kSerial)});
    EXPECT_EQ(rerun.exitCode, 0) << rerun.err;
    EXPECT_NE(rerun.out.find("3 of 3 chapters complete (3 already complete), 0 B downloaded"),
              std::string::npos)
        << rerun.out;
    service_.stop();  // every answer logged
    std::vector<std::string> requests = fake::loggedRequests(log, "/");
    std::sort(requests.begin(), requests.end());
    EXPECT_EQ(requests, (std::vector<std::string>{"POST /ajax/book/811/0/10", "POST /book/811"}));
}

// The book grows and a chapter file of another book goes missing; --update finds both books by
// their records, asks for the new and the missing chapters only, and fetches them as each
// record says (tags and playlist).
TEST_F(ShelfTest, UpdateFetchesOnlyWhatIsNewOrMissing) {
    ASSERT_EQ(cli({std::to_string(kSerial), "--playlist"}).exitCode, 0);
    ASSERT_EQ(cli({std::to_string(kTagged), "--tags"}).exitCode, 0);
    const std::string taggedTwo = readText(shelf() / "tagged" / "two.mp3");
    ASSERT_GT(taggedTwo.size(), 4000u);  // the tag adds to the served bytes

    ASSERT_EQ(service_.growBook(kSerial, 2), 5u);
    std::filesystem::remove(shelf() / "tagged" / "one.mp3");
    const int lookupsBefore = asked("/ajax/path/");
    const int serialAudioBefore = asked("/audio/811/");
    const int taggedAudioBefore = asked("/audio/812/");

    // The records name the service; the shelf is the current folder's "books".
    const ProgramRun update = bare({"--update", pathText(shelf())});
    EXPECT_EQ(update.exitCode, 0) << update.err;
    EXPECT_EQ(asked("/ajax/path/"), lookupsBefore + 3);
    EXPECT_EQ(asked("/ajax/path/4/811/4") + asked("/ajax/path/4/811/5"), 2);
    EXPECT_EQ(asked("/ajax/path/4/812/1"), 2);  // the first run's and the missing file's
    EXPECT_LE(asked("/audio/811/") - serialAudioBefore, 4);
    EXPECT_EQ(asked("/audio/811/1.mp3") + asked("/audio/811/2.mp3") + asked("/audio/811/3.mp3"),
              3);  // the first run's only
    EXPECT_LE(asked("/audio/812/") - taggedAudioBefore, 2);
    EXPECT_NE(update.out.find("book 811 " + utf8(u8"连载书") +
                              ": complete (5 of 5 chapters complete, 2 new)\n"),
              std::string::npos)
        << update.out;
    EXPECT_NE(update.out.find("book 812 tagged: complete (3 of 3 chapters complete, 1 new)\n"),
              std::string::npos)
        << update.out;
    EXPECT_NE(update.out.find("books: 2, 2 complete, 0 not complete; 3 new chapters\n"),
              std::string::npos)
        << update.out;

    EXPECT_EQ(readText(serialFile(5)), audioOf(kSerial, 5, 1005));
    const std::string playlist = readText(serialFolder() / std::filesystem::path(u8"连载书.m3u8"));
    EXPECT_NE(playlist.find(utf8(u8"第5集.mp3")), std::string::npos) << playlist;
    const std::string one = readText(shelf() / "tagged" / "one.mp3");
    EXPECT_EQ(one.substr(0, 3), "ID3");
    EXPECT_EQ(readText(shelf() / "tagged" / "two.mp3"), taggedTwo);  // untouched
    EXPECT_EQ(record(serialFolder())["chapters"].size(), 5u);

    // Nothing new: one list walk each, nothing else.
    const int allBefore = asked("/");
    const int fetchesBefore = asked("/ajax/path/") + asked("/audio/");
    const ProgramRun again = bare({"--update", pathText(shelf()), "-q"});
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(asked("/ajax/path/") + asked("/audio/"), fetchesBefore);
    // Each book: its page and the list walk (five chapters make two list pages, three one).
    EXPECT_EQ(asked("/") - allBefore, 3 + 2);
}

// A numbered book that grows past nine chapters writes two-digit numbers: the nine files on
// disk are renamed to them, the record follows, and only the new chapter is asked for.
TEST_F(ShelfTest, UpdateRenamesNumberedFilesWhenTheNumbersWiden) {
    ASSERT_EQ(cli({std::to_string(kNumbered), "--number", "--playlist"}).exitCode, 0);
    const auto folder = shelf() / "numbered";
    ASSERT_TRUE(std::filesystem::exists(folder / "9 c9.mp3"));
    ASSERT_EQ(service_.growBook(kNumbered, 1), 10u);
    const int lookupsBefore = asked("/ajax/path/");
    const int audioBefore = asked("/audio/");

    const ProgramRun update = bare({"--update", pathText(shelf())});
    EXPECT_EQ(update.exitCode, 0) << update.err;
    EXPECT_EQ(asked("/ajax/path/") - lookupsBefore, 1);
    EXPECT_EQ(asked("/audio/") - audioBefore, 1);
    for (int k = 1; k <= 10; ++k) {
        const std::string name =
            (k < 10 ? "0" : "") + std::to_string(k) + " c" + std::to_string(k) + ".mp3";
        EXPECT_EQ(readText(folder / name), audioOf(kNumbered, k, 900)) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(folder / "1 c1.mp3"));
    const auto saved = record(folder);
    ASSERT_EQ(saved["chapters"].size(), 10u);
    EXPECT_EQ(saved["chapters"][0]["file"], "01 c1.mp3");
    const std::string playlist = readText(folder / "numbered.m3u8");
    EXPECT_NE(playlist.find("01 c1.mp3"), std::string::npos) << playlist;
    EXPECT_EQ(playlist.find("\n1 c1.mp3"), std::string::npos) << playlist;
}

// A damaged record is reported and set aside, never a reason to fetch or delete a file; a record
// of another book is left as it is.
TEST_F(ShelfTest, DamagedAndForeignRecordsAreReportedAndKept) {
    ASSERT_EQ(cli({std::to_string(kSerial)}).exitCode, 0);
    const auto recordFile = serialFolder() / "zelbrin-book.json";
    const std::string chapterOne = readText(serialFile(1));
    const struct {
        const char* what;
        std::string text;
    } damages[] = {
        {"cut short", readText(recordFile).substr(0, 200)},
        {"another version", R"({"format":"zelbrin-book-record","version":99})"},
        {"a chapter outside its folder",
         R"({"format":"zelbrin-book-record","version":1,"serviceBase":"http://h","book":{"id":811,)"
         R"("name":"x"},"options":{"tags":false,"playlist":false,"number":false},"chapters":[)"
         R"({"number":1,"resId":"1","name":"x","file":"../x.mp3","size":5,"fileSize":5,)"
         R"("etag":"","lastModified":"","tagged":false}]})"},
    };
    for (const auto& damage : damages) {
        SCOPED_TRACE(damage.what);
        writeFile(recordFile, damage.text);
        std::filesystem::remove(serialFolder() / "zelbrin-book.json.damaged");
        const int audioBytesBefore = asked("/audio/");
        const ProgramRun r = cli({std::to_string(kSerial)});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.err.find("is damaged"), std::string::npos) << r.err;
        EXPECT_EQ(readText(serialFolder() / "zelbrin-book.json.damaged"), damage.text);
        // Adopted through the service's size: one answer each, no file replaced.
        EXPECT_EQ(asked("/audio/") - audioBytesBefore, 3);
        EXPECT_EQ(readText(serialFile(1)), chapterOne);
        EXPECT_EQ(record(serialFolder())["chapters"].size(), 3u);
    }

    // The record of another book of the same name.
    auto foreign = record(serialFolder());
    foreign["book"]["id"] = 4242;
    const std::string foreignText = foreign.dump(1);
    writeFile(recordFile, foreignText);
    const ProgramRun r = cli({std::to_string(kSerial)});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("is the record of book 4242"), std::string::npos) << r.err;
    EXPECT_EQ(readText(recordFile), foreignText);

    // --update skips a damaged record and says so; the other books are updated, and the run
    // is not complete.
    ASSERT_EQ(cli({std::to_string(kTagged)}).exitCode, 0);
    writeFile(recordFile, "{");
    const ProgramRun update = bare({"--update", pathText(shelf())});
    EXPECT_EQ(update.exitCode, 1) << update.err;
    EXPECT_NE(update.err.find("damaged book record is skipped"), std::string::npos) << update.err;
    EXPECT_NE(update.out.find("book 812 tagged: complete"), std::string::npos) << update.out;
    EXPECT_EQ(readText(recordFile), "{");
}

// Several books in one run, from the command line and a batch file: each in its own folder, a
// line each and a total; a book that fails does not stop the others.
TEST_F(ShelfTest, SeveralBooksAndABatchFile) {
    const auto list = root_ / "list.txt";
    writeFile(list, "# my shelf\r\n" + std::to_string(kUnknown) + "\r\n\r\n   \n" +
                        service_.baseUrl() + "/book/" + std::to_string(kTagged) + "/\n");
    const ProgramRun r = cli({std::to_string(kSerial), "-a", pathText(list)});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("book 899 was not found"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("book 899: not found\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("book 812 tagged: complete (3 of 3 chapters complete, 3 new)\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("books: 3, 2 complete, 1 not complete; 6 new chapters\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(readText(serialFile(3)), audioOf(kSerial, 3, 1003));
    EXPECT_EQ(readText(shelf() / "tagged" / "three.mp3"), audioOf(kTagged, 3, 5000));

    // As JSON, a line per book and the total; the books are complete now.
    const ProgramRun json = cli({std::to_string(kSerial), std::to_string(kTagged), "--json"});
    EXPECT_EQ(json.exitCode, 0) << json.err;
    std::vector<nlohmann::json> results;
    std::size_t start = 0;
    for (std::size_t end; (end = json.out.find('\n', start)) != std::string::npos;
         start = end + 1) {
        auto line = nlohmann::json::parse(json.out.substr(start, end - start), nullptr, false);
        ASSERT_FALSE(line.is_discarded()) << json.out;
        if (line["event"] == "bookResult" || line["event"] == "total") results.push_back(line);
    }
    ASSERT_EQ(results.size(), 3u) << json.out;
    EXPECT_EQ(results[0]["id"], kSerial);
    EXPECT_EQ(results[0]["name"], utf8(u8"连载书"));
    EXPECT_EQ(results[0]["outcome"], "complete");
    EXPECT_EQ(results[0]["new"], 0);
    EXPECT_EQ(results[2]["books"], 2);
    EXPECT_EQ(results[2]["complete"], 2);

    const struct {
        std::vector<std::string> arguments;
        int exitCode;
        const char* error;
    } failures[] = {
        {{"-a", "no-such-list.txt"}, 2, "cannot read the batch file"},
        {{"--update", "no-such-folder"}, 2, "no folder"},
        {{"--update", pathText(root_)}, 1, "no book record in"},
    };
    for (const auto& failure : failures) {
        SCOPED_TRACE(failure.error);
        const ProgramRun bad = bare(failure.arguments);
        EXPECT_EQ(bad.exitCode, failure.exitCode) << bad.err;
        EXPECT_NE(bad.err.find(failure.error), std::string::npos) << bad.err;
    }
    writeFile(list, "811\nhttp://h/album/3\n");
    const ProgramRun badLine = cli({"-a", pathText(list)});
    EXPECT_EQ(badLine.exitCode, 2);
    EXPECT_NE(badLine.err.find("list.txt:2: "), std::string::npos) << badLine.err;
}

}  // namespace
}  // namespace zelbrin::cli
