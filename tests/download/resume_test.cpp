// Resuming inside a chapter: a task stopped half-way leaves its partial file and a journal, and
// the next task for the same path fetches only what is missing (counted by the fake service),
// unless the server's file changed or the journal cannot be trusted; and a second download of
// the same file at the same time finds it busy.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "download/download.h"
#include "download/download_events.h"
#include "download/part_file.h"
#include "download/resume_journal.h"
#include "download/task_param.h"
#include "event_recorder.h"
#include "fake_service.h"
#include "net/fetch.h"
#include "one_chapter_service.h"
#include "partial_files.h"

namespace zelbrin {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::int64_t kBook = 9;
constexpr std::int64_t kChapter = 90001;
constexpr int kSize = 4 * 1024 * 1024;

using Recorder = testing::EventRecorder;

using testing::readFile;

class ResumeTest : public testing::OneChapterService {
protected:
    ResumeTest() : OneChapterService(kBook, kChapter, kSize, "zelbrin-resume-") {}

    std::int64_t served() const { return service_->bytesServed(audioPath()); }
    int stops_ = 0;  // stopHalfWay calls so far, for a release path of each one's own
    TaskParam task(const Text& address, Recorder& recorder, const fs::path& save) const {
        TaskParam param = defaultTaskParam();
        param.url = address;
        param.savePath = save.string();  // the test paths are ASCII
        param.connections = 4;
        param.connectTimeout = 5000;
        param.receiveTimeout = 5000;
        param.eventCallback = recorder.callback();
        return param;
    }
    // Starts a slowed download and destroys the engine once about half the file is written;
    // the bytes the partial file's journal then claims.
    std::int64_t stopHalfWay(const fs::path& save) {
        Recorder recorder;
        // The service holds back the file's last MiB until `release` is asked for, so the stop
        // lands before the end however late this thread is woken; the rate keeps it near the
        // middle.
        const std::string release = "/release-" + std::to_string(++stops_);
        {
            Download engine;
            EXPECT_TRUE(engine.addTask(
                task(audioUrl("rate=400000&holdTail=1048576&holdFor=60&holdUntil=" + release),
                     recorder, save)));
            EXPECT_TRUE(recorder.waitUntil([&] { return recorder.writtenBytes >= kSize / 2; }));
        }
        // Held bytes on their way end a receive that the stop could not interrupt.
        fetchUrl(service_->baseUrl() + release);
        // A task the destructor gave up waiting for (Wine's WinHTTP does not interrupt a
        // receive) ends on its own; its lock on the partial file tells when it has.
        PartFile probe;
        if (!fs::exists(save.string() + ".part")) return -1;
        const auto deadline = Clock::now() + milliseconds(15000);
        while (probe.open(fs::path(save.string() + ".part")) == PartFile::Open::busy &&
               Clock::now() < deadline)
            std::this_thread::sleep_for(milliseconds(20));
        probe.close();
        return testing::expectHonestPart(save, kBook, kChapter);
    }
    // Runs one task to its end; `recorder` holds its events.
    void runToEnd(const Text& address, Recorder& recorder, const fs::path& save) {
        Download engine;
        ASSERT_TRUE(engine.addTask(task(address, recorder, save)));
        ASSERT_TRUE(recorder.waitForEnd());
    }
};

TEST_F(ResumeTest, StoppedHalfWayIsFinishedFetchingOnlyTheRest) {
    const fs::path save = dir_ / "a.mp3";
    const std::int64_t there = stopHalfWay(save);
    ASSERT_GE(there, kSize * 2 / 5);
    ASSERT_LT(there, kSize);
    const std::int64_t servedBefore = served();

    Recorder recorder;
    runToEnd(audioUrl("rate=700000"), recorder, save);
    EXPECT_EQ(recorder.outcome(), DownloadOutcome::complete) << toText(recorder.outcome());
    EXPECT_TRUE(readFile(save) == fake_service::audioBytes(kBook, kChapter, kSize));
    EXPECT_FALSE(fs::exists(save.string() + ".part"));
    EXPECT_FALSE(fs::exists(save.string() + ".resume"));
    // Only the missing bytes came again (a little more: a connection whose range is split or
    // taken over is cut while the server's bytes are on their way), and at most about half the
    // chapter.
    const std::int64_t again = served() - servedBefore;
    EXPECT_LE(again, kSize - there + kSize / 10) << "bytes fetched again";
    EXPECT_LE(again, kSize * 3 / 5);
    // Progress counts what was there: size, one block of the bytes on disk, then the rest.
    ASSERT_GE(recorder.events.size(), 3u);
    EXPECT_EQ(recorder.events[0].code, kEventSizeKnown);
    EXPECT_EQ(recorder.events[0].value, kSize);
    EXPECT_EQ(recorder.events[1].code, kEventWritten);
    EXPECT_EQ(recorder.events[1].worker, 0);
    EXPECT_EQ(recorder.events[1].value, there);
    EXPECT_EQ(recorder.written(), kSize);
}

TEST_F(ResumeTest, ChangedFileOrUntrustworthyJournalStartsOver) {
    static const struct {
        const char* what;
        const char* query;  // of the second try
        int size;           // the file the second try finds
        void (*spoil)(const fs::path& journal);
    } rows[] = {
        {"a new ETag", "version=2", kSize, nullptr},
        {"a new size", "size=4195304", 4195304, nullptr},
        {"a truncated journal", "x=1", kSize,
         [](const fs::path& journal) { fs::resize_file(journal, fs::file_size(journal) / 2); }},
        {"an altered journal", "x=1", kSize,
         [](const fs::path& journal) {
             std::fstream file(journal, std::ios::in | std::ios::out | std::ios::binary);
             const auto at = static_cast<std::streamoff>(fs::file_size(journal) - 30);
             file.seekg(at);
             const char was = static_cast<char>(file.get());
             file.seekp(at);
             file.put(was == '7' ? '8' : '7');  // a byte that really changes
         }},
        {"no journal", "x=1", kSize, [](const fs::path& journal) { fs::remove(journal); }},
    };
    int run = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const fs::path save = dir_ / ("a" + std::to_string(++run) + ".mp3");
        ASSERT_GT(stopHalfWay(save), 0);
        if (row.spoil) row.spoil(save.string() + ".resume");
        const std::int64_t servedBefore = served();

        Recorder recorder;
        runToEnd(audioUrl(row.query), recorder, save);
        EXPECT_EQ(recorder.outcome(), DownloadOutcome::complete) << toText(recorder.outcome());
        EXPECT_TRUE(readFile(save) == fake_service::audioBytes(kBook, kChapter, row.size));
        EXPECT_FALSE(fs::exists(save.string() + ".part"));
        EXPECT_FALSE(fs::exists(save.string() + ".resume"));
        EXPECT_EQ(recorder.written(), row.size);
        EXPECT_GE(served() - servedBefore, row.size) << "not every byte was fetched again";
    }
}

// An earlier try's partial file survives a try that never reached the server.
TEST_F(ResumeTest, ATryWithoutAnAnswerLeavesThePartialFileAsItWas) {
    const fs::path save = dir_ / "a.mp3";
    const std::int64_t there = stopHalfWay(save);
    ASSERT_GT(there, 0);
    Recorder failing;
    TaskParam param = task(audioUrl("fault=404"), failing, save);
    {
        Download engine;
        ASSERT_TRUE(engine.addTask(param));
        ASSERT_TRUE(failing.waitForEnd());
    }
    EXPECT_EQ(failing.outcome(), DownloadOutcome::httpStatus);
    EXPECT_EQ(testing::expectHonestPart(save, kBook, kChapter), there);

    const std::int64_t servedBefore = served();
    Recorder recorder;
    runToEnd(audioUrl("x=1"), recorder, save);
    EXPECT_EQ(recorder.outcome(), DownloadOutcome::complete) << toText(recorder.outcome());
    EXPECT_TRUE(readFile(save) == fake_service::audioBytes(kBook, kChapter, kSize));
    EXPECT_LE(served() - servedBefore, kSize * 3 / 5);
}

// Two downloads of one file at once (two windows, or the window and zelbrin-cli): the second
// finds the partial file locked and ends at once; the first is not disturbed.
TEST_F(ResumeTest, ASecondDownloadOfTheSameFileFindsItBusy) {
    const fs::path save = dir_ / "a.mp3";
    Recorder first;
    Download firstEngine;
    // The first holds back its last bytes until the second has ended: it is still running then,
    // however slow this thread is.
    ASSERT_TRUE(firstEngine.addTask(task(
        audioUrl("rate=1000000&holdTail=65536&holdFor=60&holdUntil=/second-ended"), first, save)));
    ASSERT_TRUE(first.waitUntil([&] { return first.writtenBytes > 0; }));

    Recorder second;
    Download secondEngine;
    ASSERT_TRUE(secondEngine.addTask(task(audioUrl("rate=1000000"), second, save)));
    ASSERT_TRUE(second.waitForEnd());
    fetchUrl(service_->baseUrl() + "/second-ended");
    EXPECT_EQ(second.outcome(), DownloadOutcome::busy) << toText(second.outcome());
    EXPECT_EQ(toText(DownloadOutcome::busy), "file in use by another download");

    ASSERT_TRUE(first.waitForEnd());
    EXPECT_EQ(first.outcome(), DownloadOutcome::complete) << toText(first.outcome());
    EXPECT_TRUE(readFile(save) == fake_service::audioBytes(kBook, kChapter, kSize));
}

// The lock outlives the rename: a second download finds the file busy under its final name too,
// until the first lets go.
TEST_F(ResumeTest, APartialFileKeepsItsLockUnderItsFinalName) {
    const fs::path part = dir_ / "a.mp3.part";
    const fs::path named = dir_ / "a.mp3";
    PartFile first;
    ASSERT_EQ(first.open(part), PartFile::Open::opened);
    const std::uint8_t bytes[] = {1, 2, 3};
    ASSERT_TRUE(first.reset(3) && first.writeAt(0, bytes, 3));
    ASSERT_TRUE(first.rename(part, named));
    EXPECT_FALSE(fs::exists(part));
    EXPECT_EQ(fs::file_size(named), 3u);

    PartFile second;
    EXPECT_EQ(second.open(named), PartFile::Open::busy);
    first.close();
    EXPECT_EQ(second.open(named), PartFile::Open::opened);
}

TEST(ResumeJournal, ReadsOnlyWholeConsistentJournals) {
    ResumeJournal journal;
    journal.url = "http://host/a.mp3?t=1";
    journal.size = 1000;
    journal.etag = "\"abc\"";
    journal.lastModified = "Sat, 01 Jan 2022 00:00:00 GMT";
    journal.ranges = {{0, 100}, {200, 300}, {900, 1000}};
    const Text text = journalText(journal);
    const auto read = readJournal(text);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->url, journal.url);
    EXPECT_EQ(read->size, 1000);
    EXPECT_EQ(read->etag, journal.etag);
    EXPECT_EQ(read->lastModified, journal.lastModified);
    EXPECT_EQ(read->ranges, journal.ranges);
    EXPECT_EQ(read->covered(), 300);

    // Cut anywhere: never read as a journal.
    for (std::size_t length = 0; length < text.size(); ++length)
        EXPECT_FALSE(readJournal(std::string_view(text).substr(0, length))) << length;
    static const struct {
        const char* what;
        std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
    } bad[] = {
        {"overlapping", {{0, 100}, {50, 150}}},
        {"touching out of order", {{200, 300}, {0, 100}}},
        {"past the size", {{900, 1001}}},
        {"empty range", {{10, 10}}},
    };
    for (const auto& row : bad) {
        SCOPED_TRACE(row.what);
        ResumeJournal wrong = journal;
        wrong.ranges = row.ranges;
        EXPECT_FALSE(readJournal(journalText(wrong)));
    }
    Text altered = text;
    altered[text.find("200 300")] = '3';  // the checksum no longer matches
    EXPECT_FALSE(readJournal(altered));
}

}  // namespace
}  // namespace zelbrin
