// The engine on a far link (tests/far_link): a chapter ends, and the connections it opens stay
// few, however long the link takes to answer. Counted by the relay, never timed: a connection
// storm shows as connections, not as seconds.
#include "far_link.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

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

}  // namespace
}  // namespace zelbrin
