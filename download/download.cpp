/*
 * Runs at most one transfer task per engine, each on a thread of its own, while sharing the
 * connection memory, stream pool and connection budget with sibling engines. addTask checks the
 * address and builds a TaskControl that the engine and the thread both hold; the thread marks it
 * finished once TransferTask::run returns or throws. Most queries first join and drop a finished
 * task under the mutex, so a task stays attached until its thread is done. The destructor takes
 * the task out, asks it to stop, and joins or detaches the thread.
 */
#include "download/download.h"

#include <algorithm>
#include <system_error>

#include "download/connection_memory.h"
#include "download/task_control.h"
#include "download/transfer_task.h"
#include "net/http_stream.h"
#include "text/ascii_case.h"

namespace zelbrin {

Text addressScheme(std::string_view url) {
    const std::size_t schemeEnd = url.find("://");
    return schemeEnd == std::string_view::npos ? Text() : lowerAscii(url.substr(0, schemeEnd));
}

bool acceptableAddress(std::string_view url) {
    const Text scheme = addressScheme(url);
    const auto known = {"http", "https", "ftp", "mms", "mmst", "rtsp"};
    if (std::find(known.begin(), known.end(), scheme) == known.end()) return false;
    std::string_view rest = url.substr(scheme.size() + 3);
    std::size_t slash = rest.find('/');
    return slash != std::string_view::npos && slash > 0;
}

// The header's 64 stands for four transfers' worth, so it holds only while kMaxConnections is 16.
static_assert(Download::kPooledSessions == 4 * kMaxConnections);

Download::Download()
    : memory_(std::make_shared<ConnectionMemory>()),
      pool_(std::make_shared<StreamPool>(kPooledSessions)),
      budget_(std::make_shared<ConnectionBudget>()) {}

// A sibling copies the three shared pointers only; it starts with its own mutex and no task.
Download::Download(const Download& from, Shared)
    : memory_(from.memory_), pool_(from.pool_), budget_(from.budget_) {}

std::unique_ptr<Download> Download::sibling() const {
    return std::unique_ptr<Download>(new Download(*this, Shared{}));
}

Download::~Download() {
    // Task and thread are moved out under the lock so that the wait and join below run without
    // holding the mutex.
    std::shared_ptr<TaskControl> task;
    std::thread thread;
    {
        MutexLock lock(mutex_);
        task = std::move(task_);
        thread = std::move(thread_);
    }
    if (!task) return;
    task->requestStop();
    if (task->waitFinished(task->param().stopWait)) {
        thread.join();
    } else {
        // The thread holds only the shared control block, never this object; once abandon
        // returns, no callback of the task runs or will run.
        task->abandon();
        thread.detach();
    }
}

// Joins only after markFinished, so the join waits just for the thread's lambda to return.
void Download::dropFinishedTask() {
    if (task_ && task_->finished()) {
        thread_.join();
        task_.reset();
    }
}

bool Download::addTask(const TaskParam& param) {
    MutexLock lock(mutex_);
    dropFinishedTask();
    if (task_ || !acceptableAddress(param.url)) return false;
    auto control = std::make_shared<TaskControl>(param, memory_, pool_, budget_);
    try {
        // The lambda holds its own copy of the control pointer, so the control outlives the engine
        // if the thread is detached.
        thread_ = std::thread([control] {
            try {
                TransferTask task(control);
                task.run();
            } catch (...) {
                // Nothing leaves the thread.
            }
            control->markFinished();
        });
    } catch (const std::system_error&) {
        return false;
    }
    task_ = std::move(control);
    return true;
}

int Download::takeReceivedBytes() {
    MutexLock lock(mutex_);
    dropFinishedTask();
    return task_ ? task_->takeReceived() : 0;
}

bool Download::hasTask() {
    MutexLock lock(mutex_);
    dropFinishedTask();
    return task_ != nullptr;
}

void Download::stopTask() {
    MutexLock lock(mutex_);
    if (task_) task_->requestStop();
}

bool Download::taskDraining() {
    MutexLock lock(mutex_);
    return task_ && task_->draining();
}

bool Download::taskAsked() {
    MutexLock lock(mutex_);
    return task_ && task_->asked();
}

bool Download::linkIsFar() const { return memory_->shortestRoundTrip() > kFarRoundTrip; }

int Download::connectionsRunning() const { return budget_->running(); }

bool Download::waitUntilIdle(int milliseconds) {
    std::shared_ptr<TaskControl> task;
    {
        MutexLock lock(mutex_);
        // Waiting happens outside the lock so that other calls are not held up; hasTask then joins
        // and detaches the finished task.
        task = task_;
    }
    if (task && !task->waitFinished(milliseconds)) return false;
    return !hasTask();
}

DownloaderOwner makeDownloader() {
    // The deleter deletes the engine, which runs the stopping destructor.
    return DownloaderOwner(new Download(), [](Download* engine) { delete engine; });
}

}  // namespace zelbrin
