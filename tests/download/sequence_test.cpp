// The download sequence end to end over the headless controls: lookup, 开始下载, the timers
// ticking, files checked byte for byte against the local fake service.
#include "download/sequence.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "download/download.h"
#include "download/paths.h"
#include "download/safe_name.h"
#include "fake_service.h"
#include "headless_program.h"
#include "one_chapter_service.h"
#include "request_log.h"
#include "tests/support/test_folder.h"
#include "text/charset.h"
#include "ui/headless_controls.h"
#include "ui/shared_state.h"

namespace zelbrin {
namespace {

namespace fake = fake_service;

constexpr std::int64_t kThreeChapters = 801;
constexpr std::int64_t kOneChapter = 802;
constexpr std::int64_t kFailing = 803;
constexpr std::int64_t kDuplicates = 804;
constexpr std::int64_t kHostile = 805;
constexpr std::int64_t kTrailByteName = 806;
constexpr std::int64_t kWrongBytes = 807;
constexpr std::int64_t kLastFailsOnce = 808;

// Names are given to the service in UTF-8 and reach the program as GBK.
fake::Chapter chapter(std::int64_t resId, const Text& gbkName, std::uint64_t size,
                      fake::Knobs knobs = {}) {
    return {resId, gbkToUtf8(gbkName), size, std::move(knobs)};
}

fake::Book book(std::int64_t id, const Text& gbkName, std::vector<fake::Chapter> chapters) {
    fake::Book b;
    b.id = id;
    b.name = gbkToUtf8(gbkName);
    b.author = gbkToUtf8("作者");
    b.narrator = gbkToUtf8("主播");
    b.total = static_cast<int>(chapters.size());
    b.chapters = std::move(chapters);
    return b;
}

Text longChineseName() {
    Text name;
    for (int i = 0; i < 150; ++i) name += "长";
    return name;
}

fake::Catalogue testBooks() {
    fake::Catalogue catalogue;
    catalogue.books.push_back(
        book(kThreeChapters, "三章书",
             {chapter(1, "第一章", 70001), chapter(2, "第二章", 1), chapter(3, "第三章", 300000)}));
    catalogue.books.push_back(book(kOneChapter, "单章书", {chapter(1, "独章", 4096)}));
    catalogue.books.push_back(
        book(kFailing, "坏书",
             {chapter(1, "好章", 2048), chapter(2, "不存在", 2048, {{"fault", "404"}}),
              chapter(3, "无地址", 2048, {{"lookup", "nodata"}}),
              chapter(4, "总断线", 200000, {{"closeAfter", "1000"}, {"closeMode", "always"}}),
              chapter(5, "尾章", 2048)}));
    catalogue.books.push_back(
        book(kDuplicates, "重名书",
             {chapter(1, "画皮", 3000), chapter(2, "画皮", 3000), chapter(3, "画皮", 5000)}));
    catalogue.books.push_back(book(
        kHostile, "..\\..\\逃出/书",
        {chapter(1, "..\\..\\..\\evil", 100),
         chapter(2, "CON", 200),
         chapter(3, Text(150, 'x') + Text(100, 'y'), 300),
         chapter(4, "问?号*星", 400),
         // An emoji has no code page 936 form: it arrives as "??", which no file name may hold.
         {5, reinterpret_cast<const char*>(u8"表情😀"), 500, {}},
         // 450 bytes once written as UTF-8 on Linux: the partial file's name must fit too.
         chapter(6, longChineseName(), 600)}));
    // «運» is B9 5C in code page 936: the book's name ends in a "\" byte that is no separator.
    catalogue.books.push_back(book(kTrailByteName, "好運", {chapter(1, "第一章", 1000)}));
    // Answers that would make a wrong or short file: a Content-Length 1,000 bytes short, and a
    // retry met by a 5 KB error page sent with 200 and no length.
    catalogue.books.push_back(book(
        kWrongBytes, "坏字节书",
        {chapter(1, "短长度", 200000, {{"length", "199000"}}), chapter(2, "错误页", 200000,
                                                                       {{"closeAfter", "1000"},
                                                                        {"closeMode", "once"},
                                                                        {"errorPage", "nolength"},
                                                                        {"errorPageFrom", "1"}})}));
    // Fails the first time (404), then comes at 100 KB/s: a retry takes a second or more.
    catalogue.books.push_back(book(
        kLastFailsOnce, "重试书",
        {chapter(1, "末章", 200000, {{"fault", "404"}, {"faultCount", "1"}, {"rate", "100000"}})}));
    return catalogue;
}

using testing::readFile;

class SequenceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(service_.start(0));
        root_ = freshTestFolder("zelbrin-sequence");
        startProgram();
    }

    void TearDown() override {
        stopProgram();
        service_.stop();
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    // What a start of the program does, over a fresh headless window.
    void startProgram() {
        program_ = std::make_unique<testing::HeadlessProgram>(service_.baseUrl(), root_);
        window_ = &program_->window();
        window_->setTimerHandler(Timer::时钟1, [this] {
            onSequenceTick();
            if (progressSeen_.empty() || progressSeen_.back() != window_->progress())
                progressSeen_.push_back(window_->progress());
        });
    }

    void stopProgram() {
        window_ = nullptr;
        program_.reset();
        progressSeen_.clear();
    }

    void lookUp(std::int64_t id) {
        window_->setEditText(std::to_string(id));
        lookupBook();
    }

    bool timersStopped() const {
        return window_->timerPeriod(Timer::时钟1) <= 0 && window_->timerPeriod(Timer::时钟2) <= 0;
    }

    // Presses 开始下载 and lets the timers run until the sequence stops.
    void downloadAll() {
        startDownloads();
        ASSERT_TRUE(
            window_->runUntil([this] { return timersStopped(); }, std::chrono::seconds(60)));
    }

    std::vector<Text> statusColumn() const {
        std::vector<Text> cells;
        for (int row = 0; row < window_->rowCount(); ++row)
            cells.push_back(window_->cellText(row, 2));
        return cells;
    }

    std::filesystem::path bookFolder(const Text& gbkBookName) const {
        return nativePath(root_.string() + "\\" + safeName(gbkBookName));
    }

    void expectChapterFile(std::int64_t bookId, std::int64_t resId, std::uint64_t size,
                           const std::filesystem::path& file) {
        SCOPED_TRACE(file.string());
        ASSERT_TRUE(std::filesystem::exists(file));
        EXPECT_TRUE(readFile(file) == fake::audioBytes(bookId, resId, size));
    }

    int audioRequests(std::int64_t bookId, int chapters) const {
        int total = 0;
        for (int resId = 1; resId <= chapters; ++resId) {
            total += service_.requestCount("/audio/" + std::to_string(bookId) + "/" +
                                           std::to_string(resId) + ".mp3");
        }
        return total;
    }

    fake::FakeService service_{testBooks()};
    std::filesystem::path root_;
    std::unique_ptr<testing::HeadlessProgram> program_;
    HeadlessControls* window_ = nullptr;
    std::vector<int> progressSeen_;
};

TEST_F(SequenceTest, DownloadsEveryRowInOrderAndSaysDone) {
    const std::string log = testFilePath("sequence_requests");
    ASSERT_TRUE(service_.logRequestsTo(log));
    lookUp(kThreeChapters);
    ASSERT_EQ(window_->rowCount(), 3);
    downloadAll();

    EXPECT_EQ(progressSeen_, (std::vector<int>{33, 67, 100}));
    EXPECT_EQ(statusColumn(), (std::vector<Text>{"已下载", "已下载", "已下载"}));
    ASSERT_EQ(window_->messages().size(), 1u);
    EXPECT_EQ(window_->messages()[0].text, "下载完成");
    EXPECT_EQ(window_->messages()[0].caption, "信息：");
    EXPECT_EQ(currentRow, 2);
    EXPECT_EQ(chapterDone, 1);
    const auto folder = bookFolder("三章书");
    expectChapterFile(kThreeChapters, 1, 70001, folder / nativePath("第一章.mp3"));
    expectChapterFile(kThreeChapters, 2, 1, folder / nativePath("第二章.mp3"));
    expectChapterFile(kThreeChapters, 3, 300000, folder / nativePath("第三章.mp3"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 3);
    // One address lookup per row, in row order, asked with GET as the service expects (the
    // fake one would answer any method).
    service_.stop();  // every answer logged
    EXPECT_EQ(fake::loggedRequests(log, "/ajax/path/"),
              (std::vector<std::string>{"GET /ajax/path/4/801/1", "GET /ajax/path/4/801/2",
                                        "GET /ajax/path/4/801/3"}));
    std::filesystem::remove(log);
}

TEST_F(SequenceTest, OneRowFillsTheBar) {
    lookUp(kOneChapter);
    downloadAll();
    EXPECT_EQ(progressSeen_, (std::vector<int>{100}));
    EXPECT_EQ(statusColumn(), (std::vector<Text>{"已下载"}));
    ASSERT_EQ(window_->messages().size(), 1u);
    expectChapterFile(kOneChapter, 1, 4096, bookFolder("单章书") / nativePath("独章.mp3"));
}

TEST_F(SequenceTest, PressBeforeAnyLookupStartsNothing) {
    startDownloads();
    EXPECT_TRUE(timersStopped());
    EXPECT_FALSE(downloader->hasTask());
    EXPECT_TRUE(window_->messages().empty());
    EXPECT_EQ(service_.statsJson().find("/ajax/path"), std::string::npos);
}

TEST_F(SequenceTest, FailedChaptersAreMarkedAndCountedAndTheSequenceGoesOn) {
    lookUp(kFailing);
    downloadAll();
    EXPECT_EQ(statusColumn(),
              (std::vector<Text>{"已下载", "下载失败", "下载失败", "下载失败", "已下载"}));
    ASSERT_EQ(window_->messages().size(), 1u);
    EXPECT_EQ(window_->messages()[0].text, "下载完成\r\n3 章下载失败");
    const auto folder = bookFolder("坏书");
    expectChapterFile(kFailing, 1, 2048, folder / nativePath("好章.mp3"));
    expectChapterFile(kFailing, 5, 2048, folder / nativePath("尾章.mp3"));
    // A failed chapter leaves nothing under its name; at most its partial file and journal.
    int finals = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == ".mp3") ++finals;
    EXPECT_EQ(finals, 2);
}

TEST_F(SequenceTest, WrongOrShortAnswersAreNeverSavedAsChapters) {
    lookUp(kWrongBytes);
    downloadAll();
    EXPECT_EQ(statusColumn(), (std::vector<Text>{"下载失败", "下载失败"}));
    const auto folder = bookFolder("坏字节书");
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        EXPECT_NE(entry.path().extension(), ".mp3") << entry.path();
}

// 开始下载 after "下载完成" tries the failed last chapter again. The row is marked by that
// transfer's own end: until then each 时钟1 tick has nothing to wait for (it used to wait on the
// engine, and the list's updates with it, for the whole transfer).
TEST_F(SequenceTest, StartAfterTheEndRetriesTheLastChapterWithoutWaitingOnIt) {
    lookUp(kLastFailsOnce);
    downloadAll();
    EXPECT_EQ(statusColumn(), (std::vector<Text>{"下载失败"}));
    ASSERT_EQ(window_->messages().size(), 1u);
    EXPECT_EQ(window_->messages()[0].text, "下载完成\r\n1 章下载失败");

    startDownloads();
    EXPECT_TRUE(downloader->hasTask());
    EXPECT_EQ(chapterDone, 0) << "the finished run's flag would stand for the new transfer";
    ASSERT_TRUE(window_->runUntil([this] { return timersStopped(); }, std::chrono::seconds(60)));
    EXPECT_EQ(statusColumn(), (std::vector<Text>{"已下载"}));
    ASSERT_EQ(window_->messages().size(), 2u);
    EXPECT_EQ(window_->messages()[1].text, "下载完成");
    expectChapterFile(kLastFailsOnce, 1, 200000, bookFolder("重试书") / nativePath("末章.mp3"));
}

TEST_F(SequenceTest, SameNamesGetNumberedFilesOnEveryRun) {
    lookUp(kDuplicates);
    downloadAll();
    const auto folder = bookFolder("重名书");
    // Same name and same size: the second chapter is still a chapter of its own.
    expectChapterFile(kDuplicates, 1, 3000, folder / nativePath("画皮.mp3"));
    expectChapterFile(kDuplicates, 2, 3000, folder / nativePath("画皮(1).mp3"));
    expectChapterFile(kDuplicates, 3, 5000, folder / nativePath("画皮(2).mp3"));

    stopProgram();
    startProgram();
    lookUp(kDuplicates);
    downloadAll();
    EXPECT_EQ(statusColumn(), std::vector<Text>(3, "已下载"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 3);
}

TEST_F(SequenceTest, HostileNamesStayInsideTheBookFolder) {
    lookUp(kHostile);
    downloadAll();
    EXPECT_EQ(statusColumn(), std::vector<Text>(6, "已下载"));

    // Nothing outside the download root but the one book folder.
    std::vector<std::filesystem::path> entries(std::filesystem::directory_iterator(root_), {});
    ASSERT_EQ(entries.size(), 1u);
    const auto folder = entries[0];
    EXPECT_EQ(folder, bookFolder("..\\..\\逃出/书"));
    std::vector<std::filesystem::path> files(std::filesystem::directory_iterator(folder), {});
    EXPECT_EQ(files.size(), 6u);
    expectChapterFile(kHostile, 1, 100, folder / nativePath("_.._.._evil.mp3"));
    expectChapterFile(kHostile, 2, 200, folder / nativePath("_CON.mp3"));
    expectChapterFile(kHostile, 4, 400, folder / nativePath("问_号_星.mp3"));
    expectChapterFile(kHostile, 5, 500, folder / nativePath("表情__.mp3"));
    for (const auto& file : files) {
        EXPECT_LE(file.filename().string().size(), 255u);
    }
}

TEST_F(SequenceTest, BookNameEndingInATrailByteOfBackslashGetsItsFolder) {
    lookUp(kTrailByteName);
    downloadAll();
    EXPECT_EQ(statusColumn(), (std::vector<Text>{"已下载"}));
    expectChapterFile(kTrailByteName, 1, 1000, bookFolder("好運") / nativePath("第一章.mp3"));
    std::vector<std::filesystem::path> entries(std::filesystem::directory_iterator(root_), {});
    EXPECT_EQ(entries.size(), 1u) << "a folder cut inside a character was made";
}

// 获取章节 pressed with another book while the first one downloads: the new rows are appended
// and every row keeps the book it was listed under.
TEST_F(SequenceTest, ALookupDuringTheDownloadLeavesEachRowWithItsBook) {
    lookUp(kThreeChapters);
    startDownloads();
    lookUp(kTrailByteName);  // one chapter, named like the first book's first
    ASSERT_EQ(window_->rowCount(), 4);
    ASSERT_TRUE(window_->runUntil([this] { return timersStopped(); }, std::chrono::seconds(60)));

    EXPECT_EQ(statusColumn(), std::vector<Text>(4, "已下载"));
    for (int resId = 1; resId <= 3; ++resId)
        EXPECT_EQ(service_.requestCount("/ajax/path/4/801/" + std::to_string(resId)), 1);
    EXPECT_EQ(service_.requestCount("/ajax/path/4/806/1"), 1);
    const auto first = bookFolder("三章书");
    expectChapterFile(kThreeChapters, 1, 70001, first / nativePath("第一章.mp3"));
    expectChapterFile(kThreeChapters, 2, 1, first / nativePath("第二章.mp3"));
    expectChapterFile(kThreeChapters, 3, 300000, first / nativePath("第三章.mp3"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(first), {}), 3);
    const auto second = bookFolder("好運");
    expectChapterFile(kTrailByteName, 1, 1000, second / nativePath("第一章.mp3"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(second), {}), 1);
}

TEST_F(SequenceTest, RerunOverAFinishedBookFetchesNoAudioAgain) {
    lookUp(kThreeChapters);
    downloadAll();
    const auto before = service_.statsJson();
    const int audioBefore = audioRequests(kThreeChapters, 3);

    stopProgram();
    startProgram();
    lookUp(kThreeChapters);
    downloadAll();

    EXPECT_EQ(statusColumn(), (std::vector<Text>{"已下载", "已下载", "已下载"}));
    ASSERT_EQ(window_->messages().size(), 1u);
    EXPECT_EQ(window_->messages()[0].text, "下载完成");
    // Only the first answer of each chapter (its size) is fetched again; no body is saved twice
    // and no "(1)" copy appears.
    EXPECT_EQ(audioRequests(kThreeChapters, 3), audioBefore + 3) << before;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(bookFolder("三章书")), {}), 3);
}

TEST(DownloadEvent, StatusCellShowsRoundedPercentages) {
    HeadlessControls window;
    controls = &window;
    currentRow = window.addRow("1");
    chapterReceived = 0;
    static const struct {
        int size;
        std::vector<int> blocks;
        std::vector<Text> cells;
    } cases[] = {
        {1000, {250, 250, 4, 496}, {"25%", "50%", "50%", "100%"}},
        {1000, {125}, {"13%"}},
        {3, {1, 1, 1}, {"33%", "67%", "100%"}},
    };
    for (const auto& c : cases) {
        onDownloadEvent(3, 0, c.size, 0, 0);
        for (size_t i = 0; i < c.blocks.size(); ++i) {
            onDownloadEvent(16, 0, c.blocks[i], 0, 0);
            EXPECT_EQ(window.cellText(currentRow, 2), c.cells[i]);
        }
        onDownloadEvent(4, 0, c.size, 0, 0);
        EXPECT_EQ(chapterDone, 1);
        EXPECT_EQ(chapterReceived, 0);
        chapterDone = 0;
    }
    controls = nullptr;
}

TEST(DownloadEvent, RateLabelShowsMegabytesPerInterval) {
    static const struct {
        int bytes;
        const char* text;
    } cases[] = {{524288, "下载速度0.5M"},
                 {0, "下载速度0M"},
                 {5000, "下载速度0M"},
                 {786432, "下载速度0.75M"},
                 {3 * 1048576, "下载速度3M"}};
    for (const auto& c : cases) EXPECT_EQ(rateLabelText(c.bytes), c.text) << c.bytes;
}

}  // namespace
}  // namespace zelbrin
