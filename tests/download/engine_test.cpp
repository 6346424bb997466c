// The download engine against the project's fake service on loopback: byte-exact files, the
// order and values of events 3, 16, 4 and 18, retries, fallbacks and destruction.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "download/connection_memory.h"
#include "download/connection_ramp.h"
#include "download/download.h"
#include "download/download_events.h"
#include "download/free_name.h"
#include "download/part_file.h"
#include "download/range_plan.h"
#include "download/task_control.h"
#include "download/task_param.h"
#include "download/transfer_task.h"
#include "event_recorder.h"
#include "fake_service.h"
#include "one_chapter_service.h"
#include "partial_files.h"
#include "request_log.h"

namespace zelbrin {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::int64_t kBook = 7;
constexpr std::int64_t kChapter = 70001;

using Event = testing::RecordedEvent;
using Recorder = testing::EventRecorder;

Text gbkPath(const fs::path& path) { return path.string(); }  // the test paths are ASCII

using testing::readFile;

// Event 3 with the size, then only 16s adding up to it, then 4 with the size and "complete".
void expectCompleteOrder(const std::vector<Event>& all, int size) {
    std::vector<Event> events;
    for (const Event& e : all)
        if (e.code != kEventFileExists) events.push_back(e);
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front().code, kEventSizeKnown);
    EXPECT_EQ(events.front().value, size);
    EXPECT_EQ(events.back().code, kEventTaskEnded);
    EXPECT_EQ(events.back().value, size);
    EXPECT_EQ(events.back().value2, static_cast<int>(DownloadOutcome::complete))
        << toText(static_cast<DownloadOutcome>(events.back().value2));
    std::int64_t sum = 0;
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
        EXPECT_EQ(events[i].code, kEventWritten);
        EXPECT_GT(events[i].value, 0);
        EXPECT_LE(events[i].value, 20480);  // blocks of at most readSize
        sum += events[i].value;
    }
    EXPECT_EQ(sum, size);
}

class EngineTest : public testing::OneChapterService {
protected:
    EngineTest() : OneChapterService(kBook, kChapter, 307200, "zelbrin-engine-") {}

    TaskParam task(const std::string& query, int connections, Recorder& recorder,
                   const std::string& name = "a.mp3") const {
        TaskParam param = defaultTaskParam();
        param.url = audioUrl(query);
        param.savePath = gbkPath(dir_ / name);
        param.connections = connections;
        param.receiveTimeout = 5000;
        param.connectTimeout = 5000;
        param.eventCallback = recorder.callback();
        return param;
    }
    // Runs one task to its event 4.
    std::vector<Event> run(const TaskParam& param, Recorder& recorder) {
        Download engine;
        EXPECT_TRUE(engine.addTask(param));
        EXPECT_TRUE(recorder.waitFor(kEventTaskEnded));
        return recorder.snapshot();
    }
    // Nothing under the final name; a partial file only with a journal that tells the truth.
    void expectNothingAt(const std::string& name) {
        testing::expectHonestPart(dir_ / name, kBook, kChapter);
    }
};

TEST_F(EngineTest, WritesByteExactFilesAndReportsInOrder) {
    static const struct {
        int size;
        int connections;
        const char* knobs;
    } cases[] = {
        {1, 1, ""},
        {10 * 1024 + 1, 10, ""},
        {3 * 1024 * 1024, 10, ""},
        {3 * 1024 * 1024, 4, "&ignoreRange=1"},  // 200 to every range: one stream
        {3 * 1024 * 1024, 4, "&badRange=1"},     // Content-Range off by 1000: one stream
        {300000, 3, "&redirects=3"},
        {300000, 3, "&partialAlways=1"},  // 206 with the whole file, whatever was asked
        {1024 * 1024, 4, "&closeAfter=100000&closeMode=once"},  // retried from the last byte
    };
    int run_ = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " bytes, " + std::to_string(c.connections) +
                     " connections " + c.knobs);
        Recorder recorder;
        std::string name = "f" + std::to_string(run_++) + ".mp3";
        auto events = run(task("size=" + std::to_string(c.size) + c.knobs + "&run=" + name,
                               c.connections, recorder, name),
                          recorder);
        expectCompleteOrder(events, c.size);
        EXPECT_EQ(readFile(dir_ / name), fake_service::audioBytes(kBook, kChapter, c.size));
        EXPECT_FALSE(fs::exists(dir_ / (name + ".part")));
    }
}

TEST_F(EngineTest, SplitsLargeFileOverTenConnections) {
    const int size = 8 * 1024 * 1024;
    Recorder recorder;
    const TaskParam param = task("size=" + std::to_string(size) + "&rate=1000000", 10, recorder);
    // A host where ten connections paid off before: the task opens all ten at once. Left to the
    // ramp, the count would depend on the rates this machine reaches (see ConnectionRamp
    // below). The per-connection cap keeps the first connection from taking the whole file
    // before the others start.
    auto memory = std::make_shared<ConnectionMemory>();
    memory->remember(hostOf(param.url), {10, 10, 1e7});
    TransferTask(std::make_shared<TaskControl>(param, memory)).run();
    auto events = recorder.snapshot();
    expectCompleteOrder(events, size);
    EXPECT_EQ(readFile(dir_ / "a.mp3"), fake_service::audioBytes(kBook, kChapter, size));
    EXPECT_GE(service_->rangeCount(audioPath()), 9) << service_->statsJson();
    std::set<std::intptr_t> writers;
    for (const Event& e : events)
        if (e.code == kEventWritten) writers.insert(e.worker);
    EXPECT_GE(writers.size(), 5u);
}

// Connections are opened while they raise the rate, and one engine starts the next chapter
// from the same host where the last one's connections paid off. Connections are counted by the
// server; who wrote the first bytes of a chapter tells how many connections it started with.
// Where a chapter starts: what paid off against its host, or two connections for a file worth
// splitting twice from a host not measured yet.
TEST(ConnectionRamp, StartsWhereTheHostPaidOffOrOnTwoForALargeFileFromANewHost) {
    constexpr std::int64_t kMiB = 1024 * 1024;
    static const struct {
        const char* what;
        int limit;
        std::int64_t size;
        int rememberedStart;  // 0: nothing remembered for the host
        int start;
    } cases[] = {
        {"new host, 1 MB", 10, 1 * kMiB, 0, 1},
        {"new host, just under 2 MiB", 10, 2 * kMiB - 1, 0, 1},
        {"new host, 2 MiB", 10, 2 * kMiB, 0, 2},
        {"new host, 20 MB, one connection allowed", 1, 20 * kMiB, 0, 1},
        {"measured host where one paid off, 20 MB", 10, 20 * kMiB, 1, 1},
        {"measured host where six paid off, 1 MB", 10, 1 * kMiB, 6, 6},
        {"measured host beyond the limit", 4, 20 * kMiB, 8, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ConnectionMemory memory;
        if (c.rememberedStart > 0)
            memory.remember("127.0.0.1:80", {c.rememberedStart, c.rememberedStart, 1e6});
        ConnectionRamp ramp;
        EXPECT_EQ(ramp.begin(c.limit, "http://127.0.0.1:80/a.mp3", &memory, c.size), c.start);
    }
}

// The ramp against made-up rates, one look every 100 ms (longer than its settling and measuring
// windows): what it opens and what it remembers follow from the rates alone, whatever the
// machine's load.
TEST(ConnectionRamp, OpensConnectionsWhileEachStepRaisesTheRate) {
    constexpr std::int64_t kMiB = 1024 * 1024;
    constexpr double kPerConnection = 500000;  // bytes per second
    static const struct {
        const char* what;
        double lineRate;  // the shared line's bytes per second; 0: none
        int hiccupLook;   // a look where the rate is that of two connections; -1: none
        std::vector<int> counts;
        int rememberedStart;
        int rememberedPaidOff;
    } cases[] = {
        {"each connection capped: doubling, then all", 0, -1, {2, 4, 10}, 10, 10},
        {"a shared line two connections fill", 2 * kPerConnection, -1, {2, 4}, 2, 2},
        {"one flat window is a hiccup", 0, 2, {2, 4, 10}, 10, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ConnectionMemory memory;
        ConnectionRamp ramp;
        const Text url = "http://127.0.0.1:80/a.mp3";
        ConnectionRamp::Clock::time_point now{};
        std::int64_t received = 0;
        ramp.started(ramp.begin(10, url, &memory, 100 * kMiB), true, now, received);
        std::vector<int> counts{ramp.open()};
        for (int look = 0; look < 20; ++look) {
            const int connections = look == c.hiccupLook ? 2 : ramp.open();
            double rate = kPerConnection * connections;
            if (c.lineRate > 0) rate = std::min(rate, c.lineRate);
            now += milliseconds(100);
            received += static_cast<std::int64_t>(rate / 10);
            const int wanted = ramp.judge(now, received, 100 * kMiB, true);
            if (wanted > ramp.open()) ramp.opened(wanted);
            if (ramp.open() != counts.back()) counts.push_back(ramp.open());
        }
        EXPECT_EQ(counts, c.counts);
        ramp.remember(memory, now, received);
        const ConnectionMemory::Entry remembered = memory.lookUp(hostOf(url));
        EXPECT_EQ(remembered.start, c.rememberedStart);
        EXPECT_EQ(remembered.paidOff, c.rememberedPaidOff);
    }
}

// The ramp wired into the engine: what holds however fast the machine is. How far it ramps
// depends on the rates measured; the test above checks that part against fixed rates.
TEST_F(EngineTest, ConnectionsOnlyWhileTheyAddThroughput) {
    static const struct {
        const char* what;
        int size;
        const char* knobs;
        int chapters;   // one after another on one engine
        int firstMost;  // connections the first chapter may use at most
        int lastLeast;  // connections one of the chapters wrote through, at least
        int lastMost;
        std::size_t firstEarlyMost;  // writers of the first chapter's first 80 KB, at most
        std::size_t lastEarlyLeast;  // writers of the last chapter's first 256 KB, at least
    } cases[] = {
        // Below two minimum splits: one connection, and nothing to ramp.
        {"fast server, 1 MB chapters", 1000000, "", 3, 1, 1, 1, 1, 1},
        // Every connection capped: from two (a file worth splitting twice, a host not measured
        // yet) the ramp opens more within the chapter, up to the task's ten.
        {"throttled per connection, one large chapter", 4 * 1024 * 1024, "&rate=500000", 1, 99, 3,
         99, 2, 1},
        // The first starts on two; the next start where the host paid off, two or more.
        {"throttled per connection, 2 MB chapters", 2 * 1024 * 1024, "&rate=300000", 3, 99, 3, 99,
         2, 2},
    };
    // The distinct writers of the events 16 up to `bytes` written.
    auto earlyWriters = [](const std::vector<Event>& events, std::int64_t bytes) {
        std::set<std::intptr_t> ids;
        std::int64_t sum = 0;
        for (const Event& e : events) {
            if (e.code != kEventWritten || sum >= bytes) continue;
            ids.insert(e.worker);
            sum += e.value;
        }
        return ids.size();
    };
    int run_ = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Download engine;
        std::vector<int> connections;
        std::vector<std::vector<Event>> chapters;
        for (int chapter = 0; chapter < c.chapters; ++chapter) {
            Recorder recorder;
            const std::string name = "r" + std::to_string(run_++) + ".mp3";
            const int before = service_->connectionCount(audioPath());
            ASSERT_TRUE(engine.addTask(
                task("size=" + std::to_string(c.size) + c.knobs, 10, recorder, name)));
            ASSERT_TRUE(recorder.waitFor(kEventTaskEnded));
            ASSERT_TRUE(engine.waitUntilIdle(5000));
            chapters.push_back(recorder.snapshot());
            expectCompleteOrder(chapters.back(), c.size);
            connections.push_back(service_->connectionCount(audioPath()) - before);
        }
        EXPECT_LE(connections.front(), c.firstMost) << service_->statsJson();
        // Counted by the engine's own events, not by the server: a backend that pools
        // connections for the whole process (Wine's WinHTTP) serves a chapter on connections an
        // earlier engine opened, which no split closes any more.
        std::size_t most = 0;
        for (const auto& events : chapters) most = std::max(most, earlyWriters(events, c.size));
        EXPECT_GE(most, static_cast<std::size_t>(c.lastLeast)) << service_->statsJson();
        EXPECT_LE(connections.back(), c.lastMost) << service_->statsJson();
        EXPECT_LE(earlyWriters(chapters.front(), 80 * 1024), c.firstEarlyMost);
        EXPECT_GE(earlyWriters(chapters.back(), 256 * 1024), c.lastEarlyLeast);
    }
}

// The first byte of a logged "first-last" range; -1 for none.
std::int64_t rangeStart(const std::string& range) {
    return range.empty() ? -1 : std::stoll(range.substr(0, range.find('-')));
}

// A slow connection's range is taken over, and what is left of it is shared by the connections
// that stand idle, as the splits share the rest of a file: not fetched by one of them while the
// others wait.
TEST_F(EngineTest, SlowConnectionsRangeIsTakenOverAndShared) {
    const int size = 4 * 1024 * 1024;
    // The third connection crawls at 2 KB/s: waiting for its range would take minutes.
    constexpr int kSlowConnection = 3;
    const std::string knobs =
        "size=" + std::to_string(size) +
        "&rate=2000000&stragglerEvery=1000&stragglerIndex=" + std::to_string(kSlowConnection) +
        "&stragglerRate=2048";
    const std::string log = (dir_ / "requests.log").string();
    ASSERT_TRUE(service_->logRequestsTo(log));
    Recorder recorder;
    Download engine;
    ASSERT_TRUE(engine.addTask(task(knobs, 4, recorder)));
    ASSERT_TRUE(recorder.waitFor(kEventTaskEnded, milliseconds(20000)));
    expectCompleteOrder(recorder.snapshot(), size);
    EXPECT_EQ(readFile(dir_ / "a.mp3"), fake_service::audioBytes(kBook, kChapter, size));

    // The slow connection asked for [from, to]; only a take-over asks again inside that.
    const auto requests = fake_service::readRequestLog(log);
    std::int64_t from = -1;
    std::int64_t to = -1;
    for (const auto& request : requests) {
        if (request.connection != kSlowConnection || request.range.empty()) continue;
        from = rangeStart(request.range);
        to = std::stoll(request.range.substr(request.range.find('-') + 1));
        break;
    }
    ASSERT_GE(from, 0) << "no ranged request on connection " << kSlowConnection;
    std::set<int> helpers;
    for (const auto& request : requests) {
        const std::int64_t start = rangeStart(request.range);
        if (request.connection != kSlowConnection && start > from && start <= to)
            helpers.insert(request.connection);
    }
    EXPECT_GE(helpers.size(), 2u) << "the slow connection's rest came over one connection";
}

TEST(RangePlan, TakeOverEndsTheOwnersRangeWhereItStands) {
    RangePlan plan(1000, 10);
    plan.assignWhole(0);
    EXPECT_EQ(plan.claim(0, 0, 300), 300);
    EXPECT_FALSE(plan.takeOver(0, 0));
    ASSERT_TRUE(plan.takeOver(1, 0));
    EXPECT_EQ(plan.claim(0, 300, 100), 0);  // the old owner's next block is not its own
    auto taken = plan.segmentOf(1);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->pos, 300);
    EXPECT_EQ(taken->end, 1000);
    EXPECT_TRUE(plan.takeOver(2, 1));
    EXPECT_FALSE(plan.takeOver(2, 1));  // a worker holds one range at a time
    ASSERT_EQ(plan.active().size(), 1u);
    EXPECT_EQ(plan.active()[0].owner, 2);
}

TEST_F(EngineTest, FailuresEndWithOutcomeAndLeaveNoFinalFile) {
    static const struct {
        const char* knobs;
        int value;
        DownloadOutcome outcome;
        bool sizeKnown;
    } cases[] = {
        {"fault=404", 0, DownloadOutcome::httpStatus, false},
        {"fault=403", 0, DownloadOutcome::httpStatus, false},
        {"fault=503", 0, DownloadOutcome::httpStatus, false},  // after the retries
        {"noLength=1", -1, DownloadOutcome::lengthMismatch, false},
        {"size=300000&closeAfter=20000", 300000, DownloadOutcome::connection, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.knobs);
        Recorder recorder;
        auto events = run(task(c.knobs, 1, recorder), recorder);
        ASSERT_FALSE(events.empty());
        const Event& last = events.back();
        EXPECT_EQ(last.code, kEventTaskEnded);
        EXPECT_EQ(last.value, c.value);
        EXPECT_EQ(last.value2, static_cast<int>(c.outcome))
            << toText(static_cast<DownloadOutcome>(last.value2));
        bool sawSize = false;
        for (const Event& e : events) sawSize = sawSize || e.code == kEventSizeKnown;
        EXPECT_EQ(sawSize, c.sizeKnown);
        if (!c.sizeKnown) {
            EXPECT_EQ(events.size(), 1u);
        }
        expectNothingAt("a.mp3");
    }
}

TEST_F(EngineTest, StallLongerThanReceiveTimeoutIsRetried) {
    const int size = 120000;
    Recorder recorder;
    TaskParam param = task("size=120000&stall=4&stallAfter=50000", 1, recorder);
    param.receiveTimeout = 1000;
    auto events = run(param, recorder);
    expectCompleteOrder(events, size);
    EXPECT_EQ(readFile(dir_ / "a.mp3"), fake_service::audioBytes(kBook, kChapter, size));
    EXPECT_GE(service_->requestCount(audioPath()), 2);
}

TEST_F(EngineTest, OtherSchemesAreAcceptedButNotTransferred) {
    for (const char* scheme : {"ftp", "mms", "mmst", "rtsp", "FTP"}) {
        SCOPED_TRACE(scheme);
        Recorder recorder;
        TaskParam param = task("", 1, recorder);
        param.url = std::string(scheme) + "://127.0.0.1/a.mp3";
        auto events = run(param, recorder);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].code, kEventTaskEnded);
        EXPECT_EQ(events[0].value2, static_cast<int>(DownloadOutcome::notSupported));
        EXPECT_EQ(toText(static_cast<DownloadOutcome>(events[0].value2)), "not supported");
        expectNothingAt("a.mp3");
    }
}

TEST_F(EngineTest, RefusesWithoutAnyEvent) {
    static const char* const urls[] = {
        "",
        "gopher://127.0.0.1/a.mp3",
        "127.0.0.1/a.mp3",
        "http://127.0.0.1",
        "http:///a.mp3",
        "https:127.0.0.1/a.mp3",
    };
    Recorder recorder;
    Download engine;
    for (const char* url : urls) {
        SCOPED_TRACE(url);
        TaskParam param = task("", 1, recorder);
        param.url = url;
        EXPECT_FALSE(engine.addTask(param));
    }
    // A task already attached: the second is refused and the first goes on.
    TaskParam running = task("size=200000&rate=200000", 1, recorder);
    ASSERT_TRUE(engine.addTask(running));
    EXPECT_FALSE(engine.addTask(task("size=10", 1, recorder, "b.mp3")));
    ASSERT_TRUE(recorder.waitFor(kEventTaskEnded));
    expectCompleteOrder(recorder.snapshot(), 200000);
    EXPECT_FALSE(fs::exists(dir_ / "b.mp3"));
}

TEST_F(EngineTest, HttpsAddressIsAccepted) {
    Recorder recorder;
    TaskParam param = task("", 1, recorder);
    // Nothing listens on port 1; what matters is that the task runs and ends with event 4.
    param.url = "https://127.0.0.1:1/audio/7/70001.mp3";
    param.connectTimeout = 1000;
    param.receiveTimeout = 1000;
    auto events = run(param, recorder);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].code, kEventTaskEnded);
    EXPECT_NE(events[0].value2, static_cast<int>(DownloadOutcome::notSupported));
}

TEST_F(EngineTest, TakeReceivedBytesCountsBodiesOnce) {
    Download idle;
    EXPECT_EQ(idle.takeReceivedBytes(), 0);

    Recorder recorder;
    Download engine;
    // 50000 bytes, then a long pause in which nothing arrives.
    ASSERT_TRUE(engine.addTask(task("size=100000&stall=10&stallAfter=50000", 1, recorder)));
    auto deadline = Clock::now() + milliseconds(20000);
    while (recorder.written() < 50000 && Clock::now() < deadline)
        std::this_thread::sleep_for(milliseconds(10));
    ASSERT_EQ(recorder.written(), 50000);
    EXPECT_EQ(engine.takeReceivedBytes(), 50000);
    EXPECT_EQ(engine.takeReceivedBytes(), 0);
}

TEST_F(EngineTest, DestroyingMidTransferStopsSoonAndLeavesNoFinalFile) {
    Recorder recorder;
    TaskParam param = task("size=3000000&rate=100000", 4, recorder);
    param.stopWait = 1000;
    auto engine = std::make_unique<Download>();
    ASSERT_TRUE(engine->addTask(param));
    auto deadline = Clock::now() + milliseconds(20000);
    while (recorder.written() < 100000 && Clock::now() < deadline)
        std::this_thread::sleep_for(milliseconds(10));
    ASSERT_GE(recorder.written(), 100000);
    auto started = Clock::now();
    engine.reset();
    EXPECT_LT(Clock::now() - started, milliseconds(param.stopWait + 3000));
    EXPECT_FALSE(fs::exists(dir_ / "a.mp3"));
    auto events = recorder.snapshot();
    if (events.back().code == kEventTaskEnded) {
        EXPECT_EQ(events.back().value2, static_cast<int>(DownloadOutcome::stopped));
        EXPECT_GE(events.back().value, 100000);  // the bytes received
        EXPECT_GT(testing::expectHonestPart(dir_ / "a.mp3", kBook, kChapter), 0);
    }
}

TEST_F(EngineTest, ExistingFileAsksTheCaller) {
    static const struct {
        int answer;
        const char* written;  // where the download lands; "" when it gives up
    } cases[] = {
        {kAnswerNewName, "a(2).mp3"},  // a(1).mp3 is taken too
        {kAnswerGiveUp, ""},
        {7, ""},
        {kAnswerOverwrite, "a.mp3"},
    };
    const int size = 50000;
    const std::vector<std::uint8_t> old(1234, 'x');
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        for (const char* name : {"a.mp3", "a(1).mp3"}) {
            std::ofstream(dir_ / name, std::ios::binary)
                .write(reinterpret_cast<const char*>(old.data()), old.size());
        }
        fs::remove(dir_ / "a(2).mp3");
        Recorder recorder;
        recorder.answer18 = c.answer;
        auto events = run(task("size=50000", 2, recorder), recorder);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.front().code, kEventFileExists);
        EXPECT_EQ(events.front().value, 1234);
        EXPECT_EQ(events.front().value2, size);
        EXPECT_NE(events.front().worker, 0);
        if (*c.written) {
            expectCompleteOrder(events, size);
            EXPECT_EQ(readFile(dir_ / c.written), fake_service::audioBytes(kBook, kChapter, size));
        } else {
            ASSERT_EQ(events.size(), 2u);
            EXPECT_EQ(events[1].code, kEventTaskEnded);
            EXPECT_EQ(events[1].value2, static_cast<int>(DownloadOutcome::fileExists));
            EXPECT_EQ(toText(DownloadOutcome::fileExists), "file exists");
        }
        if (std::string(c.written) != "a.mp3") {
            EXPECT_EQ(readFile(dir_ / "a.mp3"), old);
        }
    }
}

// One "(n)" scheme: the engine's new name for a taken «画皮(1).mp3» counts on from its number.
TEST_F(EngineTest, FirstFreeNameCountsOnFromACopyNumber) {
    static const struct {
        std::vector<const char*> existing;
        const char* path;
        const char* expected;
    } cases[] = {
        {{"a.mp3"}, "a.mp3", "a(1).mp3"},
        {{"a.mp3", "a(1).mp3"}, "a.mp3", "a(2).mp3"},
        {{"a(1).mp3"}, "a(1).mp3", "a(2).mp3"},
        {{"a(1).mp3", "a(2).mp3"}, "a(1).mp3", "a(3).mp3"},
        {{"a(9).mp3"}, "a(9).mp3", "a(10).mp3"},
        {{"a(x).mp3"}, "a(x).mp3", "a(x)(1).mp3"},
        {{"a(01).mp3"}, "a(01).mp3", "a(01)(1).mp3"},
        {{"(1).mp3"}, "(1).mp3", "(1)(1).mp3"},
        {{"noext(2)"}, "noext(2)", "noext(3)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const fs::path folder = dir_ / "names";
        fs::remove_all(folder);
        fs::create_directories(folder);
        for (const char* name : c.existing) std::ofstream(folder / name) << "x";
        EXPECT_EQ(firstFreeName(gbkPath(folder / c.path)), gbkPath(folder / c.expected));
    }
}

// Paths past the 259 bytes of a Windows MAX_PATH still work (the engine adds "\\?\" there).
TEST_F(EngineTest, LongSavePathWorks) {
    fs::path deep = dir_;
    for (int i = 0; i < 4; ++i) deep /= std::string(70, static_cast<char>('a' + i));
    fs::create_directories(deep);
    Recorder recorder;
    TaskParam param = task("size=30000", 2, recorder);
    param.savePath = gbkPath(deep / "chapter.mp3");
    ASSERT_GT(param.savePath.size(), 300u);
    auto events = run(param, recorder);
    expectCompleteOrder(events, 30000);
    EXPECT_EQ(readFile(enginePath(param.savePath)),
              fake_service::audioBytes(kBook, kChapter, 30000));
    // The test's own clean-up needs the long form too.
    fs::remove(enginePath(param.savePath));
    for (fs::path d = deep; d != dir_; d = d.parent_path()) fs::remove(enginePath(gbkPath(d)));
}

// The fake service echoes a request in the body, so the request itself can be checked.
TEST_F(EngineTest, SendsRefererAndUsesProxy) {
    static const struct {
        std::optional<Text> referer;
        const char* expected;  // the Referer value sent
    } cases[] = {
        {std::nullopt, "http://audio.invalid/deep"},
        {Text("http://x/y"), "http://x/y"},
        {Text(""), ""},
    };
    for (const auto& c : cases) {
        Recorder recorder;
        TaskParam param = task("", 1, recorder);
        // A host that never resolves: only the proxy can answer.
        param.url = "http://audio.invalid/deep/echo";
        param.referer = c.referer;
        // Through the service as a proxy: it answers an absolute-form request like /echo.
        param.httpProxy = "127.0.0.1:" + std::to_string(service_->port());
        auto events = run(param, recorder);
        ASSERT_FALSE(events.empty());
        ASSERT_EQ(events.back().value2, 0);
        auto body = readFile(dir_ / "a.mp3");
        std::string text(body.begin(), body.end());
        SCOPED_TRACE(text);
        // WinHTTP writes the default port into the request line, libcurl does not.
        EXPECT_EQ(text.find("GET http://audio.invalid"), 0u);
        EXPECT_NE(text.find("/deep/echo HTTP/1.1\r\n"), std::string::npos);
        auto line = text.find("\r\nReferer:");
        ASSERT_NE(line, std::string::npos);
        auto valueStart = text.find_first_not_of(' ', line + 10);
        EXPECT_EQ(text.substr(valueStart, text.find("\r\n", line + 2) - valueStart), c.expected);
        fs::remove(dir_ / "a.mp3");
    }
}

// Reports name the outcome by its text: each must have one of its own, neither empty nor the
// text of a value that is no outcome.
TEST(DownloadOutcome, HasTextForEveryValue) {
    const int last = static_cast<int>(DownloadOutcome::tooManyConnections);
    const Text noOutcome = toText(static_cast<DownloadOutcome>(last + 1));
    std::set<Text> texts;
    for (int value = 0; value <= last; ++value) {
        SCOPED_TRACE(value);
        const Text text = toText(static_cast<DownloadOutcome>(value));
        EXPECT_FALSE(text.empty());
        EXPECT_NE(text, noOutcome);
        texts.insert(text);
    }
    EXPECT_EQ(texts.size(), static_cast<std::size_t>(last + 1));
}

TEST(TaskParam, DefaultsOfTheRecord) {
    TaskParam p = defaultTaskParam();
    EXPECT_EQ(p.options, 1);
    EXPECT_EQ(p.ftpUser, Text("anonymous"));
    ASSERT_TRUE(p.ftpPassword.has_value());
    EXPECT_EQ(p.ftpPassword->size(), 17u);
    EXPECT_NE(p.ftpPassword->find('@'), Text::npos);
    EXPECT_EQ(p.connections, 1);
    EXPECT_EQ(p.rateLimit, 0);
    EXPECT_EQ(p.connectTimeout, 20000);
    EXPECT_EQ(p.sendTimeout, 20000);
    EXPECT_EQ(p.receiveTimeout, 20000);
    EXPECT_EQ(p.stopWait, 1000);
    EXPECT_EQ(p.readSize, 20480);
    EXPECT_EQ(p.sendBlockSize, 1024);
    EXPECT_FALSE(p.messageCallback);
    EXPECT_FALSE(p.eventCallback);
    EXPECT_EQ(p.ftpTransferType, 1);
    EXPECT_EQ(p.binaryExtensions, ".exe|.rar|.zip|.gif|.jpg|.mp3|.rm");
    EXPECT_FALSE(p.httpProxy.has_value());
    EXPECT_FALSE(p.referer.has_value());
}

}  // namespace
}  // namespace zelbrin
