// The end of one transfer and the start of the next overlap: a task says it is draining once
// every byte still to come is on a running connection, and a sibling engine (sharing the pool of
// kept-alive connections) starts the next file then. The service holds the first file's last
// bytes until the second file is asked for, so the order of the requests shows the overlap,
// whatever the machine's speed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "download/download.h"
#include "download/download_events.h"
#include "event_recorder.h"
#include "fake_service.h"
#include "net/fetch.h"
#include "one_chapter_service.h"
#include "request_log.h"
#include "tests/support/test_folder.h"

namespace zelbrin {
namespace {

namespace fs = std::filesystem;
namespace fake = fake_service;
using Recorder = testing::EventRecorder;

constexpr std::int64_t kBook = 933;
constexpr std::uint64_t kSize = 3 * 1024 * 1024;

std::string audioPath(int chapter) {
    return "/audio/" + std::to_string(kBook) + "/" + std::to_string(kBook * 100 + chapter) + ".mp3";
}

class ChapterOverlap : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = freshTestFolder("zelbrin-overlap");
        restart();
    }
    // A new service, whose hold no earlier request has released yet.
    void restart() {
        if (service_) service_->stop();
        fake::Book book;
        book.id = kBook;
        book.name = "overlap";
        book.chapters = {{kBook * 100 + 1, "one", kSize, {}}, {kBook * 100 + 2, "two", kSize, {}}};
        book.total = 2;
        fake::Catalogue catalogue;
        catalogue.books.push_back(book);
        service_ = std::make_unique<fake::FakeService>(catalogue);
        ASSERT_TRUE(service_->start(0));
        ASSERT_TRUE(service_->logRequestsTo(logPath()));
    }
    std::string logPath() const { return (dir_ / "requests.log").string(); }
    void TearDown() override {
        service_->stop();
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    TaskParam task(int chapter, const std::string& query, int connections, Recorder& recorder) {
        TaskParam param = defaultTaskParam();
        param.url = service_->baseUrl() + audioPath(chapter) + "?" + query;
        param.savePath = (dir_ / (std::to_string(chapter) + ".mp3")).string();
        param.connections = connections;
        param.connectTimeout = 5000;
        param.receiveTimeout = 30000;  // longer than the service's hold, were the overlap lost
        param.eventCallback = recorder.callback();
        return param;
    }

    // Waits (without a limit that a busy machine could break) until the engine says draining.
    static bool waitForDraining(Download& engine, Recorder& recorder) {
        for (int i = 0; i < 6000; ++i) {
            if (engine.taskDraining()) return true;
            if (recorder.waitFor(kEventTaskEnded, std::chrono::milliseconds(10))) return false;
        }
        return false;
    }

    std::unique_ptr<fake::FakeService> service_;
    fs::path dir_;
};

TEST_F(ChapterOverlap, NextFileStartsOnASiblingWhileTheFirstDrains) {
    static const struct {
        const char* name;
        int connections;
    } cases[] = {{"one connection", 1}, {"four connections", 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        Recorder first, second;
        Download engine;
        ASSERT_TRUE(engine.addTask(
            task(1, "holdTail=4096&holdUntil=" + audioPath(2), c.connections, first)));
        ASSERT_TRUE(waitForDraining(engine, first)) << "the first file never drained";
        EXPECT_FALSE(first.waitFor(kEventTaskEnded, std::chrono::milliseconds(0)));

        std::unique_ptr<Download> next = engine.sibling();
        ASSERT_TRUE(next->addTask(task(2, "", c.connections, second)));
        ASSERT_TRUE(first.waitForEnd());
        ASSERT_TRUE(second.waitForEnd());
        EXPECT_EQ(first.outcome(), DownloadOutcome::complete);
        EXPECT_EQ(second.outcome(), DownloadOutcome::complete);
        EXPECT_EQ(fs::file_size(dir_ / "1.mp3"), kSize);
        EXPECT_EQ(fs::file_size(dir_ / "2.mp3"), kSize);
        fs::remove(dir_ / "1.mp3");
        fs::remove(dir_ / "2.mp3");

        // The second file's first request began before the first file's last answer ended.
        service_->stop();
        double secondBegan = -1, firstEnded = -1;
        for (const fake::LoggedRequest& request : fake::readRequestLog(logPath())) {
            if (request.target.rfind(audioPath(2), 0) == 0 && secondBegan < 0)
                secondBegan = request.began;
            if (request.target.rfind(audioPath(1), 0) == 0)
                firstEnded = std::max(firstEnded, request.ended);
        }
        EXPECT_GE(secondBegan, 0);
        EXPECT_LT(secondBegan, firstEnded) << "the second file was asked for after the first ended";
    }
}

int accepted(const fake::FakeService& service) {
    const std::string stats = service.statsJson();
    const std::size_t at = stats.find("\"accepted\":");
    return at == std::string::npos ? -1 : std::stoi(stats.substr(at + 11));
}

// Siblings share one budget of connections: while the first file's two connections run (its
// tail held until the second file is asked for), the second file, allowed two as well, starts
// on one and opens no second, and later takes what the first leaves in the pool. Alone, each
// would open two at once: four in all.
TEST_F(ChapterOverlap, SiblingsShareTheirConnections) {
    Recorder first, second;
    Download engine;
    ASSERT_TRUE(engine.addTask(task(1, "holdTail=4096&holdUntil=" + audioPath(2), 2, first)));
    ASSERT_TRUE(waitForDraining(engine, first)) << "the first file never drained";
    std::unique_ptr<Download> next = engine.sibling();
    ASSERT_TRUE(next->addTask(task(2, "", 2, second)));
    ASSERT_TRUE(first.waitForEnd());
    ASSERT_TRUE(second.waitForEnd());
    EXPECT_EQ(first.outcome(), DownloadOutcome::complete);
    EXPECT_EQ(second.outcome(), DownloadOutcome::complete);
    EXPECT_EQ(fs::file_size(dir_ / "2.mp3"), kSize);
    EXPECT_LE(accepted(*service_), 3) << service_->statsJson();
}

// While a connection could still take part of the file, the task is not draining: one
// connection held inside its first piece of a 3 MB file has 2 MB nobody has asked for yet.
TEST_F(ChapterOverlap, NotDrainingWhileAnotherConnectionCouldHelp) {
    Recorder recorder;
    Download engine;
    // What comes before the hold is whole blocks of readSize, so all of it is reported written.
    const std::int64_t before = 50 * 20480;
    ASSERT_TRUE(engine.addTask(
        task(1, "holdAt=" + std::to_string(before) + "&holdUntil=/status/204", 1, recorder)));
    ASSERT_TRUE(recorder.waitUntil([&] { return recorder.writtenBytes >= before; }));
    EXPECT_FALSE(engine.taskDraining());
    FetchOptions release;
    fetchUrl(service_->baseUrl() + "/status/204", release);
    ASSERT_TRUE(recorder.waitForEnd());
    EXPECT_EQ(recorder.outcome(), DownloadOutcome::complete);
}

}  // namespace
}  // namespace zelbrin
