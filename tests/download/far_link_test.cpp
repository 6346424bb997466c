// The engine on a far link (tests/far_link): a chapter ends, and the connections it opens stay
// few, however long the link takes to answer. Counted by the relay, never timed: a connection
// storm shows as connections, not as seconds.
#include "far_link.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "download/connection_memory.h"
#include "download/connection_ramp.h"
#include "download/download.h"
#include "download/download_events.h"
#include "download/task_param.h"
#include "event_recorder.h"
#include "fake_service.h"
#include "one_chapter_service.h"

namespace zelbrin {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using Recorder = testing::EventRecorder;

constexpr std::int64_t kBook = 7;
constexpr std::int64_t kChapter = 70001;
constexpr std::int64_t kMiB = 1024 * 1024;

class FarLinkTest : public testing::OneChapterService {
protected:
    FarLinkTest() : OneChapterService(kBook, kChapter, 307200, "zelbrin-far-") {}

    // Waits for the task's event 4 while the link's connections stay below `storm`; false when
    // they did not.
    static bool endsBeforeStorm(Recorder& recorder, const far_link::FarLink& link, int storm) {
        while (!recorder.waitFor(kEventTaskEnded, milliseconds(200)))
            if (link.accepted() > storm) return false;
        return true;
    }
};

TEST_F(FarLinkTest, ChaptersEndWithoutAConnectionStorm) {
    static const struct {
        int roundTripMs;
        std::int64_t size;
        int connections;
        int chapters;  // one after another on one engine
    } cases[] = {
        {150, 2 * kMiB, 10, 2},
        {150, 2 * kMiB, 2, 2},
        {40, 4 * kMiB, 10, 2},
    };
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.roundTripMs) + " ms, " + std::to_string(c.size) + " bytes, " +
                     std::to_string(c.connections) + " connections");
        far_link::FarLink link(service_->port(), {c.roundTripMs, 100e6 / 8, 256 * 1024});
        ASSERT_TRUE(link.start());
        // Every connection a chapter may run, and two more for take-overs of a slow range.
        const int most = c.chapters * (c.connections + 2);
        Download engine;
        for (int chapter = 0; chapter < c.chapters; ++chapter) {
            Recorder recorder;
            const std::string name = "c" + std::to_string(run++) + ".mp3";
            TaskParam param = defaultTaskParam();
            param.url =
                link.baseUrl() + audioPath() + "?size=" + std::to_string(c.size) + "&run=" + name;
            param.savePath = (dir_ / name).string();
            param.connections = c.connections;
            param.eventCallback = recorder.callback();
            ASSERT_TRUE(engine.addTask(param));
            ASSERT_TRUE(endsBeforeStorm(recorder, link, 4 * most))
                << link.accepted() << " connections; " << service_->statsJson();
            EXPECT_EQ(recorder.outcome(), DownloadOutcome::complete) << toText(recorder.outcome());
            EXPECT_EQ(testing::readFile(dir_ / name),
                      fake_service::audioBytes(kBook, kChapter, c.size));
            ASSERT_TRUE(engine.waitUntilIdle(5000));
        }
        EXPECT_LE(link.accepted(), most) << service_->statsJson();
    }
}

// A connection outlives its answers: a connection fetches its range piece after piece on one
// kept-alive connection, and a split takes only bytes nobody has asked for, so no answer is
// ended to make room for another connection and every connection goes back to the engine's
// pool whole. Chapters one after another on one engine (nothing pooled at first) then cost the
// link as many connections as the chapter that wrote through the most (events 16 name them):
// a connection closed by a split shows as one more. Only what the engine says ended an answer
// may add one: the take-over of a connection far slower than the rest (a loaded machine can
// make one look so) and a retry after a broken answer.
TEST_F(FarLinkTest, SplitsCloseNoConnection) {
    static const struct {
        int roundTripMs;
        std::int64_t size;
    } cases[] = {{40, 4 * kMiB}, {150, 4 * kMiB}};
    constexpr int kChapters = 3;
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.roundTripMs) + " ms");
        far_link::FarLink link(service_->port(), {c.roundTripMs, 100e6 / 8, 256 * 1024});
        ASSERT_TRUE(link.start());
        Download engine;
        std::size_t mostWriters = 0;
        auto answersEnded = std::make_shared<std::atomic<int>>(0);
        for (int chapter = 0; chapter < kChapters; ++chapter) {
            Recorder recorder;
            const std::string name = "s" + std::to_string(run++) + ".mp3";
            TaskParam param = defaultTaskParam();
            param.url =
                link.baseUrl() + audioPath() + "?size=" + std::to_string(c.size) + "&run=" + name;
            param.savePath = (dir_ / name).string();
            param.connections = 10;
            param.eventCallback = recorder.callback();
            param.messageCallback = [answersEnded](std::string_view text, std::intptr_t) {
                if (text.rfind("taking over", 0) == 0 || text.rfind("retrying", 0) == 0)
                    ++*answersEnded;
            };
            ASSERT_TRUE(engine.addTask(param));
            ASSERT_TRUE(endsBeforeStorm(recorder, link, 100)) << link.accepted();
            ASSERT_EQ(recorder.outcome(), DownloadOutcome::complete) << toText(recorder.outcome());
            EXPECT_EQ(testing::readFile(dir_ / name),
                      fake_service::audioBytes(kBook, kChapter, c.size));
            ASSERT_TRUE(engine.waitUntilIdle(5000));
            std::vector<std::intptr_t> writers;
            for (const testing::RecordedEvent& event : recorder.snapshot())
                if (event.code == kEventWritten &&
                    std::find(writers.begin(), writers.end(), event.worker) == writers.end())
                    writers.push_back(event.worker);
            EXPECT_GE(writers.size(), 2u);  // the chapter was split
            mostWriters = std::max(mostWriters, writers.size());
        }
        EXPECT_GE(link.accepted(), static_cast<int>(mostWriters));
        EXPECT_LE(link.accepted(), static_cast<int>(mostWriters) + answersEnded->load())
            << service_->statsJson();
    }
}

// The ramp on a clock of its own: every 5 ms `received` grows by what `count` connections bring
// (each `perConnection` bytes a second, all of them at most `line`). Returns the times, in ms
// after the start, at which the ramp asked for more connections.
std::vector<int> rampSteps(milliseconds roundTrip, double perConnection, double line, int untilMs) {
    using Clock = ConnectionRamp::Clock;
    const std::int64_t size = 64 * kMiB;
    ConnectionRamp ramp;
    int count = ramp.begin(10, "http://far.example/a.mp3", nullptr, size);
    const Clock::time_point start = Clock::time_point{} + std::chrono::hours(1);
    ramp.started(count, true, start, 0);
    ramp.learnLink(roundTrip);
    std::vector<int> steps;
    double received = 0;
    for (int ms = 5; ms <= untilMs; ms += 5) {
        received += std::min(line, count * perConnection) * 0.005;
        const auto bytes = static_cast<std::int64_t>(received);
        const int wanted = ramp.judge(start + milliseconds(ms), bytes, size - bytes, true);
        if (wanted > count) {
            steps.push_back(ms);
            ramp.opened(wanted);
            count = wanted;
        }
    }
    return steps;
}

// Windows of round trips: at 150 ms nothing is judged before the connections just opened could
// have answered (two trips), and a window spans three trips; loopback keeps its 25 + 75 ms.
TEST(ConnectionRampOnAFarLink, JudgesInRoundTripsOfTheLink) {
    static const struct {
        int roundTripMs;
        int firstStepFrom;  // ms, inclusive
        int firstStepBefore;
        int gapAtLeast;  // between steps
    } cases[] = {
        {0, 100, 150, 75},
        {150, 750, 800, 750},
        {40, 200, 250, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.roundTripMs) + " ms");
        // Every connection adds its own 1 MB/s: each step pays, so the ramp keeps stepping.
        const std::vector<int> steps = rampSteps(milliseconds(c.roundTripMs), 1e6, 1e9, 3000);
        ASSERT_GE(steps.size(), 2u);
        EXPECT_GE(steps[0], c.firstStepFrom);
        EXPECT_LT(steps[0], c.firstStepBefore);
        EXPECT_GE(steps[1] - steps[0], c.gapAtLeast);
    }
}

// A chapter that ends before one window could be judged: on a far link the next chapter tries
// twice the connections and keeps them only while a whole chapter's rate rises; on loopback
// such a chapter teaches nothing.
TEST(ConnectionRampOnAFarLink, ComparesWholeChaptersWhenNoWindowEnds) {
    using Clock = ConnectionRamp::Clock;
    static const struct {
        const char* what;
        int roundTripMs;
        std::vector<double> secondsPerChapter;  // 2 MiB each
        std::vector<int> starts;                // the count each chapter started on
        int nextStart;
    } cases[] = {
        {"loopback", 1, {0.01, 0.01}, {2, 2}, 1},
        {"far, more connections pay", 150, {0.9, 0.6, 0.45}, {2, 4, 8}, 10},
        {"far, more connections do not pay", 150, {0.9, 0.9, 0.9}, {2, 4, 2}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ConnectionMemory memory;
        for (std::size_t chapter = 0; chapter < c.secondsPerChapter.size(); ++chapter) {
            SCOPED_TRACE(chapter);
            ConnectionRamp ramp;
            const int start = ramp.begin(10, "http://far.example/a.mp3", &memory, 2 * kMiB);
            EXPECT_EQ(start, c.starts[chapter]);
            const Clock::time_point t0 = Clock::time_point{} + std::chrono::hours(1);
            ramp.started(start, true, t0, 0);
            ramp.learnLink(milliseconds(c.roundTripMs));
            const auto end = t0 + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(c.secondsPerChapter[chapter]));
            ramp.judge(t0 + milliseconds(5), 0, 2 * kMiB, true);
            ramp.remember(memory, end, 2 * kMiB);
        }
        EXPECT_EQ(memory.lookUp("far.example").start, c.nextStart);
    }
}

}  // namespace
}  // namespace zelbrin
