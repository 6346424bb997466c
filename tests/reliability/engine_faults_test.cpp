// The download engine's rows of the fault matrix: a misbehaving network, server and disk, and
// a Download destroyed at every stage. Each row proves that the task ends within its time-outs,
// says how through event 4, and leaves either the byte-exact file under its final name or
// nothing under it (a partial file at most, with a journal that claims only what it holds).
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include "download/download.h"
#include "download/download_events.h"
#include "download/task_param.h"
#include "fake_service.h"
#include "one_chapter_service.h"
#include "partial_files.h"
#include "small_disk.h"

namespace zelbrin {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::int64_t kBook = 31;
constexpr std::int64_t kChapter = 3101;
constexpr int kSize = 200000;
constexpr int kReceiveTimeoutMs = 1000;

using testing::readFile;

// One task's events, kept alive by the callback itself so that a late call back cannot touch
// freed memory even if the engine broke its promise not to call after destruction.
struct Recorder {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> codes;
    int endValue = 0;
    std::optional<DownloadOutcome> outcome;
    std::int64_t written = 0;
    int answer18 = kAnswerNewName;
    std::atomic<bool> destroyed{false};
    std::atomic<int> callsAfterDestruction{0};

    static EventCallback callbackOf(const std::shared_ptr<Recorder>& self) {
        return [self](int code, std::intptr_t, int value, int value2, std::intptr_t) {
            if (self->destroyed) ++self->callsAfterDestruction;
            std::lock_guard lock(self->mutex);
            self->codes.push_back(code);
            if (code == kEventWritten) self->written += value;
            if (code == kEventTaskEnded) {
                self->endValue = value;
                self->outcome = static_cast<DownloadOutcome>(value2);
            }
            self->changed.notify_all();
            return code == kEventFileExists ? self->answer18 : 0;
        };
    }
    bool waitForEnd(milliseconds limit) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [&] { return outcome.has_value(); });
    }
    bool waitForBytes(milliseconds limit) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [&] { return written > 0; });
    }
    bool saw(int code) {
        std::lock_guard lock(mutex);
        return std::find(codes.begin(), codes.end(), code) != codes.end();
    }
};

class EngineFaults : public testing::OneChapterService {
protected:
    EngineFaults() : OneChapterService(kBook, kChapter, kSize, "zelbrin-engine-faults-") {}

    TaskParam task(const Text& url, int connections, const std::shared_ptr<Recorder>& recorder,
                   const fs::path& save) const {
        TaskParam param = defaultTaskParam();
        param.url = url;
        param.savePath = save.string();  // the test paths are ASCII
        param.connections = connections;
        param.connectTimeout = 2000;
        param.receiveTimeout = kReceiveTimeoutMs;
        param.eventCallback = Recorder::callbackOf(recorder);
        return param;
    }

    // Either the one byte-exact file under its final name, or nothing under a final name: at
    // most a partial file kept with a journal that claims only bytes it holds.
    static void expectExactOrNothing(const fs::path& folder, bool complete, int size = kSize) {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(folder)) {
            const auto extension = entry.path().extension();
            if (extension == ".part") {
                EXPECT_FALSE(complete) << entry.path();
                const auto finalPath = entry.path().parent_path() / entry.path().stem();
                testing::expectHonestPart(finalPath, kBook, kChapter, size);
            } else if (extension != ".resume") {
                files.push_back(entry.path());
            }
        }
        if (!complete) {
            EXPECT_TRUE(files.empty()) << files.front();
            return;
        }
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(files[0].filename(), "a.mp3");
        EXPECT_TRUE(readFile(files[0]) == fake_service::audioBytes(kBook, kChapter, size));
    }
};

// complete: the whole file; declared: the first kDeclared bytes the server declared;
// failed: nothing saved.
enum class Ends { complete, declared, failed };
constexpr int kDeclared = kSize - 1000;
// A file the engine splits over several connections.
constexpr int kSplit = 3 * 1024 * 1024;

TEST_F(EngineFaults, ServerAndNetworkFaultsEndByteExactOrWithNothingSaved) {
    // A port nobody listens on: a service that was started and stopped again.
    fake_service::FakeService gone;
    ASSERT_TRUE(gone.start());
    const Text refused = gone.baseUrl() + "/audio/31/3101.mp3";
    gone.stop();
    const std::string s = std::to_string(kSize);

    static const struct Row {
        const char* what;
        std::string query;  // "" with `refusedUrl`
        int connections;
        Ends ends;
        std::optional<DownloadOutcome> outcome;  // of a failed row; nullopt: any failure
        int atLeastMs;                           // the task must not end sooner (a pause)
        int atMostMs;
        int size = kSize;  // the served file's; a file worth splitting needs a few MiB
        // Answers the service spoilt at least (its fault count): the row met its fault.
        int faultsAtLeast = 0;
    } rows[] = {
        {"connection refused", "", 1, Ends::failed, DownloadOutcome::connection, 0, 8000},
        {"closed at once, every try", "drop=1", 1, Ends::failed, DownloadOutcome::connection, 0,
         8000},
        {"closed at once, the first try", "drop=1&dropCount=1", 1, Ends::complete, {}, 0, 8000},
        {"closed mid-body, the first connection",
         "closeAfter=50000&closeMode=once",
         4,
         Ends::complete,
         {},
         0,
         8000,
         kSize,
         1},
        // A file worth splitting, paced so that the first connection is still busy when the
        // next ones ask for their ranges.
        {"closed mid-body, another connection",
         "size=" + std::to_string(kSplit) + "&rate=1000000&closeAfter=100000&closeMode=otherRange",
         4,
         Ends::complete,
         {},
         0,
         8000,
         kSplit,
         1},
        {"closed mid-body, every try", "closeAfter=20000&closeMode=always", 4, Ends::failed,
         DownloadOutcome::connection, 0, 8000},
        {"stall past the receive time-out, once",
         "stall=3&stallAfter=150000",
         1,
         Ends::complete,
         {},
         kReceiveTimeoutMs,
         8000},
        // "timeout" natively; Wine's WinHTTP reports the same stall as a broken connection.
        {"stall past the receive time-out, every try", "stall=30&stallAfter=0", 1, Ends::failed,
         std::nullopt, 4 * kReceiveTimeoutMs, 12000},
        // Every 206 carries 40,000 bytes at most, so the connection asks again after each whole
        // answer, on the connection the server has just closed: four times, one more than the
        // retries would allow if a reused connection found closed failed its request.
        {"kept-alive connections closed before reuse",
         "dropIdle=1&rangeCap=40000",
         4,
         Ends::complete,
         {},
         0,
         8000,
         kSize,
         4},
        {"a slow drip", "rate=40000", 2, Ends::complete, {}, 1500, 10000},
        // The first request's range and another connection's are both answered 200. The whole
        // file then comes over one connection, 3 s at this rate: room for a loaded machine.
        {"200 for a range request",
         "size=" + std::to_string(kSplit) + "&rate=1000000&ignoreRange=1",
         4,
         Ends::complete,
         {},
         0,
         20000,
         kSplit,
         2},
        // The first request's Content-Range already is wrong: asked again without a range.
        {"206 with a wrong Content-Range", "badRange=1", 4, Ends::complete, {}, 0, 8000, kSize, 1},
        // The 206's Content-Length disagrees with its Content-Range.
        {"Content-Length larger than the body", "length=" + std::to_string(kSize + 1000), 4,
         Ends::failed, DownloadOutcome::lengthMismatch, 0, 8000},
        // The first request asks for "bytes=0-": the 206's Content-Range tells the real size.
        {"Content-Length smaller than the body", "length=" + std::to_string(kDeclared), 1,
         Ends::failed, DownloadOutcome::lengthMismatch, 0, 8000},
        // A server that ignores ranges: nothing in its one answer tells a short Content-Length
        // from garbage after the body, and the file holds the bytes declared.
        {"Content-Length smaller than the body, ranges ignored",
         "ignoreRange=1&length=" + std::to_string(kDeclared),
         1,
         Ends::declared,
         {},
         0,
         8000},
        {"negative Content-Length", "length=-5", 1, Ends::failed, std::nullopt, 0, 8000},
        {"garbage Content-Length", "length=12abc", 1, Ends::failed, std::nullopt, 0, 8000},
        {"no Content-Length", "noLength=1", 1, Ends::failed, DownloadOutcome::lengthMismatch, 0,
         8000},
        // "bytes=0-" of a file without a byte is answered 416.
        {"an empty file", "size=0", 1, Ends::failed, DownloadOutcome::lengthMismatch, 0, 8000},
        {"a file of 2^40 bytes", "size=1099511627776", 1, Ends::failed,
         DownloadOutcome::notSupported, 0, 8000},
        {"three redirects", "redirects=3", 4, Ends::complete, {}, 0, 8000},
        {"a redirect loop", "redirectLoop=1", 1, Ends::failed, DownloadOutcome::connection, 0,
         8000},
        {"403 with an HTML body", "fault=403", 1, Ends::failed, DownloadOutcome::httpStatus, 0,
         8000},
        {"404 with an HTML body", "fault=404", 4, Ends::failed, DownloadOutcome::httpStatus, 0,
         8000},
        {"200 with an HTML error page for an .mp3", "errorPage=1", 4, Ends::failed,
         DownloadOutcome::httpStatus, 0, 8000},
        // The first answer breaks after 1,000 bytes; the retry meets a CDN's 5 KB error page
        // sent with 200 and no length.
        {"an HTML error page without a length for a retry",
         "closeAfter=1000&closeMode=once&errorPage=nolength&errorPageFrom=1", 1, Ends::failed,
         DownloadOutcome::httpStatus, 0, 8000, kSize, 2},
        // A retry answered 200 (ranges ignored) without a length: nothing says it is the file.
        {"a retry's 200 without a length",
         "ignoreRange=1&closeAfter=50000&closeMode=once&noLengthFrom=1", 1, Ends::failed,
         DownloadOutcome::lengthMismatch, 0, 8000, kSize, 2},
        {"429 with Retry-After 1",
         "fault=429&retryAfter=1&faultCount=1",
         1,
         Ends::complete,
         {},
         900,
         8000},
        {"503 with Retry-After 2",
         "fault=503&retryAfter=2&faultCount=1",
         4,
         Ends::complete,
         {},
         1900,
         8000},
        {"503 with Retry-After an hour: capped",
         "fault=503&retryAfter=3600&faultCount=1",
         1,
         Ends::complete,
         {},
         4500,
         9000},
        // A date taken for a delay would pause the capped 5 s twice.
        {"503 with a Retry-After date: the usual pause",
         "fault=503&faultCount=2&retryAfter=Fri,"
         "%2031%20Dec%201999%2023:59:59%20GMT",
         1,
         Ends::complete,
         {},
         400,
         8000},
        {"503 on every try", "fault=503", 1, Ends::failed, DownloadOutcome::httpStatus, 0, 8000},
    };
    int run = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const fs::path folder = dir_ / std::to_string(++run);
        fs::create_directories(folder);
        auto recorder = std::make_shared<Recorder>();
        const Text url =
            row.query.empty() ? refused : audioUrl(row.query + "&run=" + std::to_string(run));
        const int faultsBefore = service_->faultCount(audioPath());
        const auto began = Clock::now();
        {
            Download engine;
            ASSERT_TRUE(engine.addTask(task(url, row.connections, recorder, folder / "a.mp3")));
            ASSERT_TRUE(recorder->waitForEnd(milliseconds(row.atMostMs)));
        }
        const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - began).count();
        EXPECT_GE(took, row.atLeastMs);
        EXPECT_GE(service_->faultCount(audioPath()) - faultsBefore, row.faultsAtLeast)
            << "the row never met its fault: " << service_->statsJson();
        const DownloadOutcome outcome = *recorder->outcome;
        if (row.ends == Ends::declared) {
            EXPECT_EQ(outcome, DownloadOutcome::complete) << toText(outcome);
            ASSERT_EQ(recorder->written, kDeclared);
            const auto whole = fake_service::audioBytes(kBook, kChapter, kSize);
            EXPECT_TRUE(readFile(folder / "a.mp3") ==
                        std::vector<std::uint8_t>(whole.begin(), whole.begin() + kDeclared));
            continue;
        }
        if (row.ends == Ends::complete) {
            EXPECT_EQ(outcome, DownloadOutcome::complete) << toText(outcome);
            EXPECT_EQ(recorder->written, row.size);
        } else {
            EXPECT_NE(outcome, DownloadOutcome::complete);
            if (row.outcome) {
                EXPECT_EQ(outcome, *row.outcome) << toText(outcome);
            } else {
                EXPECT_TRUE(outcome == DownloadOutcome::timeout ||
                            outcome == DownloadOutcome::connection ||
                            outcome == DownloadOutcome::lengthMismatch ||
                            outcome == DownloadOutcome::httpStatus)
                    << toText(outcome);
            }
        }
        expectExactOrNothing(folder, row.ends == Ends::complete, row.size);
    }
}

TEST_F(EngineFaults, DiskFaultsFailWithoutReservingOrLeavingAnything) {
    // The engine refuses a size the disk cannot hold before creating the file: event 3 (the
    // file exists at its size) never comes.
    const fs::path regularFile = dir_ / "a-file";
    std::ofstream(regularFile) << "x";
    static const struct {
        const char* what;
        fs::path save;
        std::string query;
    } rows[] = {
        {"a folder under a regular file", regularFile / "a.mp3", "size=200000"},
        {"a folder that does not exist", dir_ / "missing" / "a.mp3", "size=200000"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        auto recorder = std::make_shared<Recorder>();
        {
            Download engine;
            ASSERT_TRUE(engine.addTask(task(audioUrl(row.query), 1, recorder, row.save)));
            ASSERT_TRUE(recorder->waitForEnd(milliseconds(8000)));
        }
        EXPECT_EQ(*recorder->outcome, DownloadOutcome::fileError) << toText(*recorder->outcome);
        EXPECT_FALSE(recorder->saw(kEventSizeKnown));
        EXPECT_FALSE(fs::exists(row.save));
        EXPECT_FALSE(fs::exists(row.save.string() + ".part"));
    }
}

TEST_F(EngineFaults, SmallOrReadOnlyDiskFailsWithoutLeavingAnything) {
    static const struct {
        const char* what;
        bool readOnly;
        int size;
    } rows[] = {
        {"a full disk (1 MB tmpfs, 2 MB file)", false, 2000000},
        {"a read-only disk", true, kSize},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const fs::path mountPoint = dir_ / (row.readOnly ? "ro" : "small");
        SmallDisk disk(mountPoint, "1m", row.readOnly);
        if (!disk.mounted()) GTEST_SKIP() << "needs root on Linux to mount a tmpfs";
        auto recorder = std::make_shared<Recorder>();
        {
            Download engine;
            ASSERT_TRUE(engine.addTask(task(audioUrl("size=" + std::to_string(row.size)), 4,
                                            recorder, mountPoint / "a.mp3")));
            ASSERT_TRUE(recorder->waitForEnd(milliseconds(8000)));
        }
        EXPECT_EQ(*recorder->outcome, DownloadOutcome::fileError) << toText(*recorder->outcome);
        EXPECT_FALSE(recorder->saw(kEventSizeKnown));
        expectExactOrNothing(mountPoint, false);
    }
}

TEST_F(EngineFaults, ExistingFilesAreKeptAndTheCallerDecides) {
    static const struct {
        const char* what;
        int existingSize;
        int answer;
        DownloadOutcome outcome;
        const char* savedAs;  // "" when nothing new is saved
    } rows[] = {
        {"same size, give up", kSize, kAnswerGiveUp, DownloadOutcome::fileExists, ""},
        {"other size, new name", 1234, kAnswerNewName, DownloadOutcome::complete, "a(1).mp3"},
        {"other size, overwrite", 1234, kAnswerOverwrite, DownloadOutcome::complete, "a.mp3"},
    };
    int run = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const fs::path folder = dir_ / std::to_string(++run);
        fs::create_directories(folder);
        const std::string existing(static_cast<std::size_t>(row.existingSize), 'e');
        std::ofstream(folder / "a.mp3", std::ios::binary) << existing;
        auto recorder = std::make_shared<Recorder>();
        recorder->answer18 = row.answer;
        {
            Download engine;
            ASSERT_TRUE(engine.addTask(task(audioUrl("x=1"), 4, recorder, folder / "a.mp3")));
            ASSERT_TRUE(recorder->waitForEnd(milliseconds(8000)));
        }
        EXPECT_EQ(*recorder->outcome, row.outcome) << toText(*recorder->outcome);
        const Text savedAs = row.savedAs;
        if (!savedAs.empty()) {
            EXPECT_TRUE(readFile(folder / savedAs) ==
                        fake_service::audioBytes(kBook, kChapter, kSize));
        }
        if (savedAs != "a.mp3") {
            const auto kept = readFile(folder / "a.mp3");
            EXPECT_EQ(std::string(kept.begin(), kept.end()), existing);
        }
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), {}), savedAs == "a(1).mp3" ? 2 : 1);
    }
}

TEST_F(EngineFaults, DestroyedAtAnyStageStopsSoonAndLeavesNothing) {
    static const struct {
        const char* what;
        std::string query;
        bool waitForBytes;  // destroy once bytes arrived; else once the first request was seen
    } rows[] = {
        {"mid-body", "rate=50000", true},
        // Each wait below outlasts the destructor's bound by seconds, so that a destructor that
        // waited it out fails however loaded the machine is.
        {"before the answer", "latency=8000", false},
        // Past a few written blocks (bytes are written a readSize block at a time): bytes
        // gathered below one block would not count as arrived until the stall ended.
        {"in a stall", "stall=8&stallAfter=100000", true},
        {"in a Retry-After pause", "fault=503&retryAfter=5", false},
    };
    int run = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const fs::path folder = dir_ / std::to_string(++run);
        fs::create_directories(folder);
        auto recorder = std::make_shared<Recorder>();
        auto engine = std::make_unique<Download>();
        TaskParam param = task(audioUrl(row.query + "&run=" + std::to_string(run)), 4, recorder,
                               folder / "a.mp3");
        param.receiveTimeout = 20000;
        ASSERT_TRUE(engine->addTask(param));
        if (row.waitForBytes) {
            ASSERT_TRUE(recorder->waitForBytes(milliseconds(5000)));
        } else {
            std::this_thread::sleep_for(milliseconds(500));
        }
        const auto began = Clock::now();
        engine.reset();
        recorder->destroyed = true;
        // stopWait, then the time a running callback takes to return, and room for a loaded
        // machine.
        EXPECT_LT(Clock::now() - began, milliseconds(param.stopWait + 2000));
        // A task left to end on its own still settles its partial file: at once where closing
        // the request interrupts a blocked receive, else once the stall ends (Wine's WinHTTP).
        const auto deadline = Clock::now() + milliseconds(12000);
        const auto settled = [&] {
            return (!fs::exists(folder / "a.mp3.part") || fs::exists(folder / "a.mp3.resume")) &&
                   !fs::exists(folder / "a.mp3.resume.tmp");
        };
        while (!settled() && Clock::now() < deadline) std::this_thread::sleep_for(milliseconds(20));
        expectExactOrNothing(folder, false);
        EXPECT_EQ(recorder->callsAfterDestruction, 0);
    }
}

// A task whose thread meets an exception (here: thrown by the event callback) still ends with
// event 4, joins its connections and lets go of the engine, which then takes the next task.
TEST_F(EngineFaults, AnExceptionInATaskStillEndsItAndFreesTheEngine) {
    static const struct {
        const char* what;
        int throwOn;
        bool badAlloc;
        bool existingFile;
    } rows[] = {
        {"the callback throws at the size", kEventSizeKnown, false, false},
        {"bad_alloc at a written block", kEventWritten, true, false},
        {"the callback throws at an existing file", kEventFileExists, false, true},
    };
    int run = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const fs::path folder = dir_ / std::to_string(++run);
        fs::create_directories(folder);
        if (row.existingFile) std::ofstream(folder / "a.mp3", std::ios::binary) << "existing";
        auto recorder = std::make_shared<Recorder>();
        TaskParam param =
            task(audioUrl("rate=400000&run=" + std::to_string(run)), 4, recorder, folder / "a.mp3");
        auto thrown = std::make_shared<std::atomic<bool>>(false);
        param.eventCallback = [record = param.eventCallback, thrown, &row](
                                  int code, std::intptr_t worker, int value, int value2,
                                  std::intptr_t taskHandle) {
            const int answer = record(code, worker, value, value2, taskHandle);
            if (code == row.throwOn && !thrown->exchange(true)) {
                if (row.badAlloc) throw std::bad_alloc();
                throw std::runtime_error("callback failed");
            }
            return answer;
        };
        Download engine;
        ASSERT_TRUE(engine.addTask(param));
        ASSERT_TRUE(recorder->waitForEnd(milliseconds(8000)));
        EXPECT_TRUE(*thrown);
        EXPECT_NE(*recorder->outcome, DownloadOutcome::complete);
        ASSERT_TRUE(engine.waitUntilIdle(5000)) << "the task never let go of the engine";

        auto next = std::make_shared<Recorder>();
        ASSERT_TRUE(engine.addTask(
            task(audioUrl("next=" + std::to_string(run)), 4, next, folder / "b.mp3")));
        ASSERT_TRUE(next->waitForEnd(milliseconds(8000)));
        EXPECT_EQ(*next->outcome, DownloadOutcome::complete) << toText(*next->outcome);
        EXPECT_TRUE(readFile(folder / "b.mp3") == fake_service::audioBytes(kBook, kChapter, kSize));
    }
}

// The destructor may give up waiting for a task, but never returns while a callback of it
// runs, and none starts afterwards.
TEST_F(EngineFaults, NoCallbackRunsAfterTheEngineIsDestroyed) {
    auto recorder = std::make_shared<Recorder>();
    TaskParam param = task(audioUrl("rate=200000"), 1, recorder, dir_ / "a.mp3");
    param.stopWait = 50;
    auto slowed = std::make_shared<std::atomic<bool>>(false);
    param.eventCallback = [record = param.eventCallback, slowed](int code, std::intptr_t worker,
                                                                 int value, int value2,
                                                                 std::intptr_t taskHandle) {
        if (code == kEventWritten && !slowed->exchange(true))
            std::this_thread::sleep_for(milliseconds(700));
        return record(code, worker, value, value2, taskHandle);
    };
    auto engine = std::make_unique<Download>();
    ASSERT_TRUE(engine->addTask(param));
    const auto deadline = Clock::now() + milliseconds(5000);
    while (!*slowed && Clock::now() < deadline) std::this_thread::sleep_for(milliseconds(5));
    ASSERT_TRUE(*slowed);
    engine.reset();
    recorder->destroyed = true;
    std::this_thread::sleep_for(milliseconds(1500));
    EXPECT_EQ(recorder->callsAfterDestruction, 0);
}

TEST_F(EngineFaults, TwoHundredQuickAddTaskDestroyCycles) {
    constexpr int kSlowSize = 300000;
    std::vector<std::shared_ptr<Recorder>> recorders;
    for (int cycle = 0; cycle < 200; ++cycle) {
        SCOPED_TRACE(cycle);
        auto recorder = std::make_shared<Recorder>();
        recorders.push_back(recorder);
        {
            Download engine;
            // A file of its own per cycle: a stopped cycle leaves a partial file the next would
            // otherwise resume. The file would take 15 s or more at this rate, and the
            // destructor waits up to 10 s for the task: it ends in time, with its event 4, only
            // when the stop works, however slow the machine.
            TaskParam param =
                task(audioUrl("size=" + std::to_string(kSlowSize) +
                              "&rate=5000&cycle=" + std::to_string(cycle)),
                     cycle % 4 + 1, recorder, dir_ / ("a" + std::to_string(cycle) + ".mp3"));
            param.stopWait = 10000;
            ASSERT_TRUE(engine.addTask(param));
            if (cycle % 2) std::this_thread::sleep_for(milliseconds(cycle % 7));
            // A busy engine refuses a second task without any event for it.
            EXPECT_FALSE(engine.addTask(task(audioUrl("x=2"), 1, recorder, dir_ / "b.mp3")));
        }
        std::lock_guard lock(recorder->mutex);
        ASSERT_TRUE(recorder->outcome.has_value()) << "the task outlived its engine";
        EXPECT_EQ(*recorder->outcome, DownloadOutcome::stopped) << toText(*recorder->outcome);
    }
    for (auto& recorder : recorders) recorder->destroyed = true;
    std::this_thread::sleep_for(milliseconds(200));
    expectExactOrNothing(dir_, false, kSlowSize);
    for (auto& recorder : recorders) EXPECT_EQ(recorder->callsAfterDestruction, 0);
}

}  // namespace
}  // namespace zelbrin
