// Connections kept alive from one transfer to the next: a StreamPool hands a finished session's
// connection to the next session for the same server, and the download engine keeps its pool for
// every task, so a chapter from a server already reached starts without a new connection (over
// https, without a handshake). The services count the connections they accept; behind the TLS
// front each TLS connection is one connection to the service, so the count is the handshakes.
// Under Wine WinHTTP pools connections for the whole process whatever the sessions do, so there
// only the counts after the change show.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "download/download.h"
#include "download/download_events.h"
#include "fake_service.h"
#include "net/http_stream.h"
#include "net_helpers.h"
#include "tests/support/test_folder.h"

namespace zelbrin {
namespace {

namespace fs = std::filesystem;
namespace fake = fake_service;

constexpr std::int64_t kBook = 932;
constexpr int kChapters = 6;
constexpr std::uint64_t kChapterSize = 307200;

int accepted(const fake::FakeService& service) {
    const std::string stats = service.statsJson();
    const std::size_t at = stats.find("\"accepted\":");
    return at == std::string::npos ? -1 : std::stoi(stats.substr(at + 11));
}

fake::Catalogue books() {
    fake::Book book;
    book.id = kBook;
    book.name = "pooled";
    for (int k = 1; k <= kChapters; ++k)
        book.chapters.push_back({kBook * 100 + k, "c" + std::to_string(k), kChapterSize, {}});
    book.total = kChapters;
    fake::Catalogue catalogue;
    catalogue.books.push_back(book);
    return catalogue;
}

class Body : public StreamSink {
public:
    bool onResponse(int, std::string_view) override { return true; }
    bool onBody(const std::uint8_t*, std::size_t) override { return true; }
};

struct EndWaiter {
    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;
    int outcome = -1;

    EventCallback callback() {
        return [this](int code, std::intptr_t, int, int value2, std::intptr_t) {
            if (code != kEventTaskEnded) return 0;
            std::lock_guard lock(mutex);
            ended = true;
            outcome = value2;
            changed.notify_all();
            return 0;
        };
    }
    bool wait() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(60), [this] { return ended; });
    }
};

class ConnectionReuse : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(service_.start(0));
        dir_ = freshTestFolder("zelbrin-reuse");
    }
    void TearDown() override {
        service_.stop();
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    // Every chapter of the book, one after another on one engine; the connections the service
    // accepted for them.
    int downloadBook(const std::string& base, int connections) {
        const int before = accepted(service_);
        Download engine;
        for (int k = 1; k <= kChapters; ++k) {
            SCOPED_TRACE("chapter " + std::to_string(k));
            EndWaiter waiter;
            TaskParam task = defaultTaskParam();
            task.url = base + "/audio/" + std::to_string(kBook) + "/" +
                       std::to_string(kBook * 100 + k) + ".mp3";
            task.savePath = (dir_ / ("c" + std::to_string(k) + ".mp3")).string();
            task.connections = connections;
            task.connectTimeout = 5000;
            task.receiveTimeout = 5000;
            task.eventCallback = waiter.callback();
            EXPECT_TRUE(engine.addTask(task));
            EXPECT_TRUE(waiter.wait());
            EXPECT_EQ(waiter.outcome, static_cast<int>(DownloadOutcome::complete));
            EXPECT_TRUE(engine.waitUntilIdle(5000));
            EXPECT_EQ(fs::file_size(dir_ / ("c" + std::to_string(k) + ".mp3")), kChapterSize);
        }
        return accepted(service_) - before;
    }

    fake::FakeService service_{books()};
    fs::path dir_;
};

// One connection per chapter: the first chapter's serves the whole book. (A chapter split over
// several connections keeps every one of them: FarLinkTest.SplitsCloseNoConnection.)
TEST_F(ConnectionReuse, ChaptersOnOneEngineReuseTheFirstChaptersConnection) {
    EXPECT_EQ(downloadBook(service_.baseUrl(), 1), 1) << service_.statsJson();
}

TEST_F(ConnectionReuse, ChaptersOverHttpsShakeHandsOnce) {
    NetHelpers helpers;
    ASSERT_TRUE(helpers.connect()) << "the network helper is not running (net_helpers.py)";
    const int front = helpers.tlsFront(service_.port());
    ASSERT_GT(front, 0);
    EXPECT_EQ(downloadBook("https://127.0.0.1:" + std::to_string(front), 1), 1)
        << service_.statsJson();
}

// A pooled session goes only to a request for its own server, and a full pool lets go of the
// one idle longest.
TEST_F(ConnectionReuse, PoolKeepsSessionsPerServerUpToItsCapacity) {
    fake::FakeService other;
    ASSERT_TRUE(other.start(0));
    auto pool = std::make_shared<StreamPool>(1);
    auto fetch = [&pool](const std::string& base) {
        StreamSession session(pool);
        StreamRequest request;
        request.url = base + "/status/200";
        Body sink;
        StreamCancel cancel;
        EXPECT_EQ(streamGet(request, sink, cancel, &session).error, StreamError::none);
    };
    static const struct {
        bool other;
        int acceptedHere;  // after the step
        int acceptedThere;
    } steps[] = {
        {false, 1, 0},
        {false, 1, 0},  // the pooled session
        {true, 1, 1},   // not this server's session: a new one, which takes the only place
        {true, 1, 1},
        {false, 2, 1},  // this server's session had to go, and its connection with it
    };
    int step = 0;
    for (const auto& s : steps) {
        SCOPED_TRACE("step " + std::to_string(step++));
        fetch(s.other ? other.baseUrl() : service_.baseUrl());
        if (step < 5 || !underWine()) {
            EXPECT_EQ(accepted(service_), s.acceptedHere);
        }
        EXPECT_EQ(accepted(other), s.acceptedThere);
        EXPECT_EQ(pool->idleCount(), 1);
    }
}

}  // namespace
}  // namespace zelbrin
