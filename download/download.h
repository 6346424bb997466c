// The download engine: one task at a time, run on threads of its own, reported through the
// task's event callback (events in download/download_events.h).
//
//   Download engine;
//   TaskParam task = defaultTaskParam();
//   task.url = "http://host/a.mp3";
//   task.savePath = "folder\\a.mp3";
//   task.eventCallback = onEvent;
//   engine.addTask(task);  // false: refused, and no event will come
#pragma once

#include <memory>
#include <thread>

#include "download/task_param.h"
#include "text/chrono.h"
#include "text/thread_annotations.h"
#include "ui/shared_state.h"

namespace zelbrin {

class TaskControl;
class ConnectionBudget;
class ConnectionMemory;
class StreamPool;

class Download {
public:
    Download();
    // Stops a running task and waits up to its stopWait for it; a task still running then is
    // left to end on its own, without calling back.
    ~Download();
    Download(const Download&) = delete;
    Download& operator=(const Download&) = delete;

    // True when the task was accepted and started; returns at once. Refuses (false, no event)
    // while a task is attached, for an empty address, a scheme other than http, https, ftp,
    // mms, mmst and rtsp, an empty host or no "/" after the host, or when no thread starts.
    // Every text of `param` is copied.
    bool addTask(const TaskParam& param);

    // Body bytes received since the previous call, then 0 again; 0 with no task attached.
    int takeReceivedBytes();

    // True while a task is attached: between an accepted addTask and the detaching that
    // follows its event 4.
    bool hasTask();
    // Waits up to `milliseconds` for an attached task to end and detaches it; true when no
    // task is attached any more, so that the next addTask cannot be refused for a busy engine.
    // A task lets go right after its event 4 returns: kHandOverMs is ample for that.
    bool waitUntilIdle(int milliseconds = kHandOverMs);
    static constexpr int kHandOverMs = 500;

    // Asks the attached task to stop and returns at once; its event 4 follows as usual. Lets a
    // caller with two engines stop both before waiting for either.
    void stopTask();

    // True once the attached task has every byte still to come on a running connection: it
    // opens no more connections, and those it has fall idle as their ranges end. A caller with
    // more to fetch may start the next file on a sibling engine then, to keep the line full.
    bool taskDraining();
    // True once the attached task's first request is on its way.
    bool taskAsked();

    // True once a task of this engine or a sibling has seen a round trip (its shortest) longer
    // than loopback or a LAN ever takes: each request there waits for the link, and a caller
    // may start the next file before the current one drains, to keep the line full.
    bool linkIsFar() const;
    static constexpr auto kFarRoundTrip = std::chrono::milliseconds(15);

    // The connections the tasks of this engine and its siblings run together.
    int connectionsRunning() const;

    // A second engine that shares this one's kept-alive connections, its memory of how many
    // connections pay off per host and its count of running connections, for a transfer that
    // overlaps this one's end: a task opens a connection beyond its first only while the tasks
    // of the engine and all its siblings run fewer than its TaskParam::connections together.
    // Either may be destroyed first.
    std::unique_ptr<Download> sibling() const;

    // Idle kept-alive connections are kept for this many sessions: four transfers' worth of
    // connections, as many as run while chapters overlap on a far link (zelbrin-cli runs up to
    // eight at once, each on a few connections).
    static constexpr int kPooledSessions = 64;

private:
    struct Shared {};
    Download(const Download& from, Shared);

    // Detaches a task whose event 4 has been delivered.
    void dropFinishedTask() REQUIRES(mutex_);

    Mutex mutex_;
    std::shared_ptr<TaskControl> task_ GUARDED_BY(mutex_);
    std::thread thread_ GUARDED_BY(mutex_);
    // How many connections paid off per host, for every task of this engine.
    std::shared_ptr<ConnectionMemory> memory_;
    // The kept-alive connections of every task of this engine (and its siblings).
    std::shared_ptr<StreamPool> pool_;
    // The connections its tasks and its siblings' run together.
    std::shared_ptr<ConnectionBudget> budget_;
};

// A new engine for initSharedState, destroyed by the shared state's release.
DownloaderOwner makeDownloader();

// The scheme of an address in lower case ("https"); empty when it has none.
Text addressScheme(std::string_view url);
// The refusal rule of addTask for an address alone.
bool acceptableAddress(std::string_view url);

}  // namespace zelbrin
