// zelbrin-cli keeps the line busy between chapters: the next chapters' addresses are looked up
// while the current one transfers, and the next chapter starts while the current one's last
// ranges arrive. The fake service holds an answer until another request comes, so the request
// log's order shows what overlapped, however fast or slow the machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "cli/run.h"
#include "cli/service_requests.h"
#include "download/paths.h"
#include "fake_service.h"
#include "net/fetch.h"
#include "request_log.h"
#include "socket.h"
#include "tests/support/test_folder.h"
#include "tests/support/under_wine.h"
#include "text/charset.h"

namespace zelbrin::cli {
namespace {

namespace fake = fake_service;

constexpr std::int64_t kLookahead = 941;
constexpr std::int64_t kOverlap = 942;
constexpr std::int64_t kStop = 943;
constexpr std::int64_t kStopBoth = 944;
constexpr std::int64_t kMany = 945;
constexpr std::int64_t kTogether = 946;
constexpr std::int64_t kFar = 947;
constexpr int kMostOverlapping = 8;
constexpr std::uint64_t kLarge = 1024 * 1024;

std::string lookupPath(std::int64_t book, int chapter) {
    return "/ajax/path/4/" + std::to_string(book) + "/" + std::to_string(chapter);
}
std::string audioPath(std::int64_t book, int chapter) {
    return "/audio/" + std::to_string(book) + "/" + std::to_string(chapter) + ".mp3";
}

fake::Catalogue books() {
    fake::Catalogue catalogue;
    // Chapter 1's last bytes wait until the test has seen what was looked up meanwhile.
    catalogue.books.push_back(fake::testBook(
        kLookahead, "ahead",
        {{1, "c1", 300000, {{"holdTail", "1000"}, {"holdUntil", "/status/297"}, {"holdFor", "60"}}},
         {2, "c2", 1000, {}},
         {3, "c3", 1000, {}},
         {4, "c4", 1000, {}},
         {5, "c5", 1000, {}},
         {6, "c6", 1000, {}},
         {7, "c7", 1000, {}}}));
    // Each chapter's last bytes wait for the next chapter's audio.
    catalogue.books.push_back(fake::testBook(
        kOverlap, "overlap",
        {{1, "c1", kLarge, {{"holdTail", "4096"}, {"holdUntil", audioPath(kOverlap, 2)}}},
         {2, "c2", kLarge, {{"holdTail", "4096"}, {"holdUntil", audioPath(kOverlap, 3)}}},
         {3, "c3", kLarge, {}}}));
    // Chapter 2's lookup is answered when the test says so, or after 12 s: before the client's
    // own time-out (15 s), so that a run waiting for it would see it answered.
    catalogue.books.push_back(
        fake::testBook(kStop, "stop",
                       {{1, "c1", 150000, {{"rate", "100000"}}},
                        {2, "c2", 1000, {{"lookupHoldUntil", "/status/298"}, {"holdFor", "12"}}}}));
    // Chapter 1's tail and chapter 2's second half wait for the test: Ctrl-C comes while both
    // run, whatever the machine's speed.
    catalogue.books.push_back(fake::testBook(
        kStopBoth, "both",
        {{1, "c1", kLarge, {{"holdTail", "4096"}, {"holdUntil", "/status/296"}, {"holdFor", "60"}}},
         {2,
          "c2",
          300000,
          {{"holdAt", "150000"}, {"holdUntil", "/status/296"}, {"holdFor", "60"}}}}));
    // Chapters 1 to 7 hold their last bytes until chapter 8's audio is asked for, or 30 s: far
    // longer than eight chapters take to start under a sanitizer on a loaded machine.
    std::vector<fake::Chapter> many;
    for (int chapter = 1; chapter <= kMostOverlapping + 1; ++chapter) {
        many.push_back({chapter, "c" + std::to_string(chapter), kLarge, {}});
        if (chapter < kMostOverlapping)
            many.back().knobs = {{"holdTail", "4096"},
                                 {"holdUntil", audioPath(kMany, kMostOverlapping)},
                                 {"holdFor", "30"}};
    }
    catalogue.books.push_back(fake::testBook(kMany, "many", std::move(many)));
    // A far link: every audio answer comes 100 ms late, so the engine learns a round trip of
    // 50 ms or more whatever the machine. Chapter 2's ranges are garbled, so it comes in one
    // plain answer that cannot drain before its end, and that answer is held early on until
    // the test releases it (or 30 s).
    catalogue.books.push_back(fake::testBook(kFar, "far",
                                             {{1, "c1", 1000, {{"latency", "100"}}},
                                              {2,
                                               "c2",
                                               4 * kLarge,
                                               {{"latency", "100"},
                                                {"badRange", "1"},
                                                {"holdAt", "65536"},
                                                {"holdUntil", "/status/291"},
                                                {"holdFor", "30"}}},
                                              {3, "c3", 1000, {{"latency", "100"}}}}));
    // Chapter 1's lookup is answered once chapter 2's is asked for (or after 10 s).
    catalogue.books.push_back(fake::testBook(
        kTogether, "together",
        {{1, "c1", 1000, {{"lookupHoldUntil", lookupPath(kTogether, 2)}, {"holdFor", "10"}}},
         {2, "c2", 1000, {}},
         {3, "c3", 1000, {}}}));
    return catalogue;
}

// The first request for a target starting with `prefix` to begin, and the last answer for one
// to end; -1 when there was none.
struct Span {
    double firstBegan = -1;
    double lastEnded = -1;
};

Span spanOf(const std::vector<fake::LoggedRequest>& log, const std::string& prefix) {
    Span span;
    for (const fake::LoggedRequest& request : log) {
        if (request.target.rfind(prefix, 0) != 0) continue;
        if (span.firstBegan < 0) span.firstBegan = request.began;
        span.lastEnded = std::max(span.lastEnded, request.ended);
    }
    return span;
}

class ChapterPipeline : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(service_.start(0));
        root_ = freshTestFolder("zelbrin-pipeline");
        ASSERT_TRUE(service_.logRequestsTo((root_ / "requests.log").string()));
    }
    void TearDown() override {
        service_.stop();
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    int run(std::vector<Text> arguments, Text& out) {
        arguments.insert(arguments.end(),
                         {"--service-base", service_.baseUrl(), "-o", root_.string() + "/books"});
        TextOutput output;
        TextOutput errors;
        const int status = runCli(arguments, output, errors, stop_);
        out = output.text();
        return status;
    }

    // Every request, once every answer is out.
    std::vector<fake::LoggedRequest> requests() {
        service_.stop();
        return fake::readRequestLog((root_ / "requests.log").string());
    }

    void expectChapter(std::int64_t bookId, const std::string& bookName, int chapter,
                       std::uint64_t size) const {
        const auto path = nativePath(root_.string() + "/books\\" + bookName + "\\c" +
                                     std::to_string(chapter) + ".mp3");
        std::ifstream in(path, std::ios::binary);
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                              std::istreambuf_iterator<char>()};
        EXPECT_TRUE(bytes == fake::audioBytes(bookId, chapter, size)) << path;
    }

    fake::FakeService service_{books()};
    std::filesystem::path root_;
    std::atomic<bool> stop_{false};
};

// One connection, so that no chapter overlaps another: only the lookups run ahead. While
// chapter 1's last bytes are held, chapters 2 to 5 are looked up and chapter 6 is not: the
// request log's order tells, however the two lookups in flight happen to arrive.
TEST_F(ChapterPipeline, LookupsRunFourChaptersAheadInOrder) {
    std::thread observer([&] {
        const auto lookedUp = [&] {
            int chapters = 0;
            for (int chapter = 1; chapter <= 5; ++chapter)
                chapters += service_.requestCount(lookupPath(kLookahead, chapter)) > 0 ? 1 : 0;
            return chapters;
        };
        for (int k = 0; k < 6000 && lookedUp() < 5; ++k)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        fetchUrl(service_.baseUrl() + "/status/297");  // chapter 1 may end now
    });
    Text out;
    const int status = run({std::to_string(kLookahead), "-c", "1", "-q"}, out);
    observer.join();
    ASSERT_EQ(status, 0) << out;
    for (int chapter = 1; chapter <= 7; ++chapter)
        expectChapter(kLookahead, "ahead", chapter, chapter == 1 ? 300000 : 1000);

    const auto log = requests();
    const Span held = spanOf(log, audioPath(kLookahead, 1));
    for (int chapter = 2; chapter <= 6; ++chapter) {
        SCOPED_TRACE(chapter);
        const Span lookup = spanOf(log, lookupPath(kLookahead, chapter));
        ASSERT_GE(lookup.firstBegan, 0);
        EXPECT_EQ(lookup.firstBegan < held.lastEnded, chapter <= 5);
    }
    // Each chapter looked up once.
    std::vector<std::string> lookups;
    for (const auto& request : log)
        if (request.target.rfind("/ajax/path/", 0) == 0) lookups.push_back(request.target);
    std::vector<std::string> expected;
    for (int chapter = 1; chapter <= 7; ++chapter)
        expected.push_back(lookupPath(kLookahead, chapter));
    std::sort(lookups.begin(), lookups.end());
    EXPECT_EQ(lookups, expected);
}

// The lookups ahead do not wait for one another: chapter 2's is asked for while chapter 1's
// answer is still held (one at a time, it would come only once that answer ended).
TEST_F(ChapterPipeline, LookupsAheadRunTogether) {
    Text out;
    ASSERT_EQ(run({std::to_string(kTogether), "-c", "1", "-q"}, out), 0) << out;
    for (int chapter = 1; chapter <= 3; ++chapter)
        expectChapter(kTogether, "together", chapter, 1000);
    const auto log = requests();
    const Span one = spanOf(log, lookupPath(kTogether, 1));
    const Span two = spanOf(log, lookupPath(kTogether, 2));
    ASSERT_GE(two.firstBegan, 0);
    EXPECT_LT(two.firstBegan, one.lastEnded) << "chapter 2's lookup waited for chapter 1's";
}

TEST_F(ChapterPipeline, NextChapterStartsWhileTheCurrentOneDrainsAndReportsStayInOrder) {
    Text out;
    ASSERT_EQ(run({std::to_string(kOverlap), "--json"}, out), 0) << out;
    for (int chapter = 1; chapter <= 3; ++chapter)
        expectChapter(kOverlap, "overlap", chapter, kLarge);

    // Each chapter's start overlaps the tail of the one before: the tail was held until then,
    // so its answer ended after that request began.
    const auto log = requests();
    const Span one = spanOf(log, audioPath(kOverlap, 1));
    const Span two = spanOf(log, audioPath(kOverlap, 2));
    const Span three = spanOf(log, audioPath(kOverlap, 3));
    EXPECT_LT(two.firstBegan, one.lastEnded);
    EXPECT_LT(three.firstBegan, two.lastEnded);

    // The reports come in the book's order, and the total counts every byte once.
    std::vector<std::string> events;
    nlohmann::json summary;
    std::size_t start = 0;
    for (std::size_t end; (end = out.find('\n', start)) != Text::npos; start = end + 1) {
        const auto line = nlohmann::json::parse(out.substr(start, end - start), nullptr, false);
        ASSERT_FALSE(line.is_discarded()) << out.substr(start, end - start);
        if (line["event"] == "summary") summary = line;
        if (line["event"] == "started" || line["event"] == "done")
            events.push_back(line["event"].get<std::string>() + " " +
                             std::to_string(line["number"].get<int>()));
    }
    EXPECT_EQ(events, (std::vector<std::string>{"started 1", "done 1", "started 2", "done 2",
                                                "started 3", "done 3"}));
    EXPECT_EQ(summary["complete"], 3);
    EXPECT_EQ(summary["bytes"], 3 * kLarge);
}

// Chapters go on starting while the newest drains, up to eight at once: the eighth starts while
// the first seven still hold their tails, and the ninth only after the first has ended.
TEST_F(ChapterPipeline, UpToEightChaptersOverlap) {
    Text out;
    ASSERT_EQ(run({std::to_string(kMany), "-q"}, out), 0) << out;
    for (int chapter = 1; chapter <= kMostOverlapping + 1; ++chapter)
        expectChapter(kMany, "many", chapter, kLarge);
    const auto log = requests();
    const Span first = spanOf(log, audioPath(kMany, 1));
    const Span last = spanOf(log, audioPath(kMany, kMostOverlapping));
    const Span beyond = spanOf(log, audioPath(kMany, kMostOverlapping + 1));
    EXPECT_LT(last.firstBegan, first.lastEnded) << "the eighth chapter waited for the first";
    EXPECT_GT(beyond.firstBegan, first.lastEnded) << "nine chapters ran at once";
}

// On a far link the next chapter starts once the current one's first request is out, not only
// once it drains: chapter 3 is asked for while chapter 2's answer is held near its start, far
// from draining.
TEST_F(ChapterPipeline, OnAFarLinkTheNextChapterStartsBeforeTheCurrentOneDrains) {
    std::int64_t servedWhenThirdAsked = -1;
    int secondAsked = -1;
    std::thread observer([&] {
        // Chapter 3 may start once chapter 2's request is on its way, so it may reach the
        // service first: both are waited for (chapter 2's answer is held, so it stays short).
        for (int k = 0; k < 6000 && (service_.requestCount(audioPath(kFar, 3)) == 0 ||
                                     service_.requestCount(audioPath(kFar, 2)) == 0);
             ++k)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        servedWhenThirdAsked = service_.bytesServed(audioPath(kFar, 2));
        secondAsked = service_.requestCount(audioPath(kFar, 2));
        fetchUrl(service_.baseUrl() + "/status/291");  // chapter 2 may go on now
    });
    Text out;
    const int status = run({std::to_string(kFar), "-q"}, out);
    observer.join();
    ASSERT_EQ(status, 0) << out;
    expectChapter(kFar, "far", 1, 1000);
    expectChapter(kFar, "far", 2, 4 * kLarge);
    expectChapter(kFar, "far", 3, 1000);
    // Chapter 2's garbled answer and its plain one, each held at 64 KiB: no time-out of the held
    // answer and no retry came first (waiting for the drain, chapter 3 would come only after
    // the receive time-out's retry).
    EXPECT_GE(secondAsked, 1);
    EXPECT_LE(secondAsked, 2) << "chapter 3 waited for chapter 2's held answer to time out";
    EXPECT_LE(servedWhenThirdAsked, 2 * 65536) << "chapter 3 waited for chapter 2 to drain";
}

// Ctrl-C while a lookup ahead waits on the service: the run ends without waiting for it. The
// test answers the lookup only after the run returned, so the log's order tells.
TEST_F(ChapterPipeline, StopDoesNotWaitForALookupAhead) {
    std::thread pressCtrlC([&] {
        for (int k = 0; k < 6000 && service_.requestCount(lookupPath(kStop, 2)) == 0; ++k)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        stop_ = true;
    });
    Text out;
    const int status = run({std::to_string(kStop), "-c", "1", "-q"}, out);
    pressCtrlC.join();
    EXPECT_EQ(status, 130) << out;
    fetchUrl(service_.baseUrl() + "/status/299");  // the run has returned
    fetchUrl(service_.baseUrl() + "/status/298");  // the held lookup may answer now

    const auto log = requests();
    const Span lookup = spanOf(log, lookupPath(kStop, 2));
    const Span returned = spanOf(log, "/status/299");
    ASSERT_GE(lookup.firstBegan, 0);
    EXPECT_GT(lookup.lastEnded, returned.firstBegan) << "the stop waited for the lookup";
}

// Ctrl-C while one chapter drains and the next has started: both stop, both keep their partial
// files, the run names the chapter it was showing, and the next run finishes both.
TEST_F(ChapterPipeline, StopDuringAnOverlapKeepsBothChaptersForTheNextRun) {
    const auto folder = nativePath(root_.string() + "/books\\both");
    // The second chapter has bytes to keep once its resume journal is written: a stop before
    // its first bytes were on disk would leave it nothing to keep, and its partial file goes.
    std::thread pressCtrlC([&] {
        for (int k = 0; k < 6000 && !std::filesystem::exists(folder / "c2.mp3.resume"); ++k)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        stop_ = true;
    });
    Text out;
    const int stopped = run({std::to_string(kStopBoth)}, out);
    pressCtrlC.join();
    EXPECT_EQ(stopped, 130) << out;
    EXPECT_NE(out.find("stopped during [1] c1"), Text::npos) << out;
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == ".part") names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"c1.mp3.part", "c2.mp3.part"}));

    fetchUrl(service_.baseUrl() + "/status/296");  // no more holding
    stop_ = false;
    ASSERT_EQ(run({std::to_string(kStopBoth), "-q"}, out), 0) << out;
    expectChapter(kStopBoth, "both", 1, kLarge);
    expectChapter(kStopBoth, "both", 2, 300000);
}

// A lookup ahead goes the way the run said when the lookahead was made, even once the run's
// scope has ended (a lookup left running after Ctrl-C outlives it). The proxy refuses at once;
// the answer names the proxy it was sent to.
TEST(AddressLookaheadReach, KeepsTheRunsProxyAfterTheRunEnds) {
    const auto proxy = parseProxy("127.0.0.1:9");
    ASSERT_TRUE(proxy);
    std::optional<AddressLookahead> ahead;
    {
        Reach reach;
        reach.proxies = ProxyPlan::named(*proxy);
        const ReachScope scope(std::move(reach));
        ahead.emplace(std::vector<Text>{"http://127.0.0.1:9/ajax/path"}, CookieJar{}, 0);
    }
    const std::atomic<bool> stop{false};
    const auto answer = ahead->answer(0, stop);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 0);
    EXPECT_EQ(answer->proxy, "127.0.0.1:9");
}

// Destroyed while a lookup waits on a silent server, the lookahead aborts it and ends its
// threads: the lookup's connection is closed by the time the destructor returns. Left running
// until its time-out, a lookup's thread could still be in the TLS library when the program exits.
TEST(AddressLookaheadStop, EndsTheLookupsUnderWay) {
    if (underWine()) GTEST_SKIP() << "Wine's WinHTTP ends no blocked call when its handle closes";
    ASSERT_TRUE(fake::startSockets());
    const fake::Socket listener = fake::listenLoopback(0);
    ASSERT_TRUE(listener.valid());
    const Text address =
        "http://127.0.0.1:" + std::to_string(fake::localPort(listener)) + "/ajax/path";
    std::optional<AddressLookahead> ahead;
    ahead.emplace(std::vector<Text>{address}, CookieJar{}, 1);
    ASSERT_TRUE(fake::waitReadable(listener, 60000));
    const fake::Socket lookup = fake::acceptConnection(listener);
    ASSERT_TRUE(lookup.valid());
    char buffer[4096];
    ASSERT_GT(fake::receiveSome(lookup, buffer, sizeof buffer), 0);

    ahead.reset();
    long received = 1;
    while (received > 0 && fake::waitReadable(lookup, 2000))
        received = fake::receiveSome(lookup, buffer, sizeof buffer);
    EXPECT_LE(received, 0) << "the lookup still holds its connection";
}

}  // namespace
}  // namespace zelbrin::cli
