// What a Download and its task's threads share. Both hold it by shared_ptr, so a Download
// destroyed while its task still winds down leaves the task nothing of its own to touch: the
// task thread only ever reaches this block, never the Download.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <string_view>

#include "download/connection_memory.h"
#include "download/task_param.h"
#include "net/http_stream.h"
#include "text/thread_annotations.h"

namespace zelbrin {

class TaskControl {
public:
    explicit TaskControl(TaskParam param, std::shared_ptr<ConnectionMemory> memory = nullptr,
                         std::shared_ptr<StreamPool> pool = nullptr,
                         std::shared_ptr<ConnectionBudget> budget = nullptr)
        : param_(std::move(param)),
          memory_(std::move(memory)),
          pool_(std::move(pool)),
          budget_(std::move(budget)) {}

    const TaskParam& param() const { return param_; }
    // The engine's memory of connections per host; null for a task on its own.
    ConnectionMemory* memory() const { return memory_.get(); }
    // The engine's kept-alive connections, for the task's connections to start from and leave
    // theirs in; null for a task on its own.
    const std::shared_ptr<StreamPool>& streamPool() const { return pool_; }
    // The connections the engine's tasks and its siblings' run together; null for a task on
    // its own.
    ConnectionBudget* budget() const { return budget_.get(); }
    std::intptr_t handle() const { return reinterpret_cast<std::intptr_t>(this); }

    void requestStop() { stop_ = true; }
    bool stopRequested() const { return stop_; }

    // Set by the task once every byte still to come is on a running connection: no connection
    // opens for it any more, and its connections fall idle one by one as their ranges end.
    // True the first time.
    bool markDraining() { return !draining_.exchange(true, std::memory_order_relaxed); }
    bool draining() const { return draining_.load(std::memory_order_relaxed); }

    // Set once the task's first request is on its way.
    void markAsked() { asked_.store(true, std::memory_order_relaxed); }
    bool asked() const { return asked_.load(std::memory_order_relaxed); }

    // Body bytes received on all connections since the last take. A counter without a lock:
    // every receive of every connection adds to it.
    void addReceived(std::int64_t bytes) { received_.fetch_add(bytes, std::memory_order_relaxed); }
    int takeReceived();

    // Calls the event callback unless the Download has given up waiting for the task; the
    // callback's answer, or 0. An exception of the callback goes on to the caller.
    int raise(int event, std::intptr_t worker, int value, int value2 = 0);
    void log(std::string_view text);

    // The task's last act, after its event 4 returned.
    void markFinished();
    bool finished() const;
    // Waits up to `milliseconds` for markFinished; true when it came.
    bool waitFinished(int milliseconds);
    // The Download is going: no callback starts after this returns, and one still running has
    // returned by then.
    void abandon();

private:
    class CallbackGate;

    const TaskParam param_;
    const std::shared_ptr<ConnectionMemory> memory_;
    const std::shared_ptr<StreamPool> pool_;
    const std::shared_ptr<ConnectionBudget> budget_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> draining_{false};
    std::atomic<bool> asked_{false};
    Mutex gateMutex_;
    std::condition_variable gateChanged_;
    bool abandoned_ GUARDED_BY(gateMutex_) = false;
    int callbacksRunning_ GUARDED_BY(gateMutex_) = 0;
    std::atomic<std::int64_t> received_{0};
    mutable Mutex finishMutex_;
    std::condition_variable finishedChanged_;
    bool finished_ GUARDED_BY(finishMutex_) = false;
};

}  // namespace zelbrin
