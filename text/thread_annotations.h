// Locks the compiler checks. clang's thread-safety analysis (-Wthread-safety) proves at compile
// time that every member marked GUARDED_BY(lock) is touched only with that lock held and that
// every function marked REQUIRES(lock) is called with it held. libstdc++'s std::mutex and its
// guards carry no such attributes, so the code that wants the check uses Mutex, MutexLock and
// UniqueMutexLock below: std::mutex underneath, with the annotations that LLVM and Abseil use.
// Other compilers see plain std::mutex code.
// https://clang.llvm.org/docs/ThreadSafetyAnalysis.html
#pragma once

#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define ZELBRIN_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ZELBRIN_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) ZELBRIN_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY ZELBRIN_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) ZELBRIN_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) ZELBRIN_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) ZELBRIN_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) ZELBRIN_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) ZELBRIN_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) ZELBRIN_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RETURN_CAPABILITY(x) ZELBRIN_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS ZELBRIN_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace zelbrin {

class CAPABILITY("mutex") Mutex {
public:
    void lock() ACQUIRE() { mutex_.lock(); }
    void unlock() RELEASE() { mutex_.unlock(); }
    // For a condition variable's wait, which takes the std::mutex itself.
    std::mutex& native() { return mutex_; }

private:
    std::mutex mutex_;
};

// std::lock_guard for a Mutex.
class SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    ~MutexLock() RELEASE() { mutex_.unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    Mutex& mutex_;
};

// The opposite of MutexLock: lets go of a held Mutex for a scope and takes it back at the
// scope's end, for what must not run under it (a callback, a wait on the disk).
class SCOPED_CAPABILITY MutexUnlock {
public:
    explicit MutexUnlock(Mutex& mutex) RELEASE(mutex) : mutex_(mutex) { mutex_.unlock(); }
    ~MutexUnlock() RELEASE() { mutex_.lock(); }  // RELEASE(): how clang names a scope's end
    MutexUnlock(const MutexUnlock&) = delete;
    MutexUnlock& operator=(const MutexUnlock&) = delete;

private:
    Mutex& mutex_;
};

// std::unique_lock for a Mutex: may be let go and taken again, and waited on with
// std::condition_variable (the wait gives the lock up and has it back on return, so the
// analysis rightly sees it held throughout).
class SCOPED_CAPABILITY UniqueMutexLock {
public:
    explicit UniqueMutexLock(Mutex& mutex) ACQUIRE(mutex) : lock_(mutex.native()) {}
    ~UniqueMutexLock() RELEASE() {}
    UniqueMutexLock(const UniqueMutexLock&) = delete;
    UniqueMutexLock& operator=(const UniqueMutexLock&) = delete;

    void lock() ACQUIRE() { lock_.lock(); }
    void unlock() RELEASE() { lock_.unlock(); }
    // The wait itself is not analysed: the predicate runs with the lock held, which the
    // analysis cannot see through std::condition_variable.
    template <typename Predicate>
    void wait(std::condition_variable& changed, Predicate ready) {
        changed.wait(lock_, ready);
    }
    template <typename Duration>
    std::cv_status waitFor(std::condition_variable& changed, Duration timeout) {
        return changed.wait_for(lock_, timeout);
    }
    template <typename Duration, typename Predicate>
    bool waitFor(std::condition_variable& changed, Duration timeout, Predicate ready) {
        return changed.wait_for(lock_, timeout, ready);
    }

private:
    std::unique_lock<std::mutex> lock_;
};

}  // namespace zelbrin
