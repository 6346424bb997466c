// A task's events as the engine raised them, for the tests that watch one download: the
// callback to give the task, waits for what the test expects, and the events seen so far.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "download/download_events.h"
#include "download/task_param.h"
#include "text/chrono.h"

namespace zelbrin::testing {

struct RecordedEvent {
    int code;
    std::intptr_t worker;
    int value;
    int value2;
};

struct EventRecorder {
    using milliseconds = std::chrono::milliseconds;

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<RecordedEvent> events;
    std::int64_t writtenBytes = 0;  // of every event 16 so far; read it under `mutex`
    int answer18 = kAnswerGiveUp;   // the answer to event 18

    EventCallback callback() {
        return [this](int code, std::intptr_t worker, int value, int value2, std::intptr_t) {
            std::lock_guard lock(mutex);
            events.push_back({code, worker, value, value2});
            if (code == kEventWritten) writtenBytes += value;
            changed.notify_all();
            return code == kEventFileExists ? answer18 : 0;
        };
    }
    // `done` is called with `mutex` held.
    bool waitUntil(const std::function<bool()>& done, milliseconds limit = milliseconds(60000)) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, done);
    }
    bool waitFor(int code, milliseconds limit = milliseconds(60000)) {
        return waitUntil(
            [&] {
                for (const RecordedEvent& e : events)
                    if (e.code == code) return true;
                return false;
            },
            limit);
    }
    bool waitForEnd() {
        return waitUntil(
            [this] { return !events.empty() && events.back().code == kEventTaskEnded; });
    }
    std::int64_t written() {
        std::lock_guard lock(mutex);
        return writtenBytes;
    }
    std::vector<RecordedEvent> snapshot() {
        std::lock_guard lock(mutex);
        return events;
    }
    // How the task ended; only once waitForEnd returned true.
    DownloadOutcome outcome() {
        std::lock_guard lock(mutex);
        return static_cast<DownloadOutcome>(events.back().value2);
    }
};

}  // namespace zelbrin::testing
