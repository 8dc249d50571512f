// PVRDocLock: the document lock, a re-entrant mutex that knows its owning thread and depth, so
// that work which must not run under it (signals to slots of other classes, waits for the worker)
// can be put off until the outermost release or refused.
#pragma once

#include <QList>
#include <QRecursiveMutex>
#include <atomic>
#include <functional>
#include <thread>

class PVRDocLock
{
public:
    PVRDocLock() = default;
    PVRDocLock(const PVRDocLock &) = delete;
    PVRDocLock &operator=(const PVRDocLock &) = delete;

    // The mutex operations (std::unique_lock and QMutexLocker work with them); any thread.
    void lock();
    bool try_lock();
    bool tryLock() { return try_lock(); }
    // The outermost release runs the work put off with AtRelease, in order, with the lock free.
    void unlock();

    // True when the calling thread holds the lock; any thread.
    bool IsHeldByCurrentThread() const;
    // How often the calling thread holds it (0 when it does not).
    int Depth() const;

    // Runs in_fn at once when the calling thread does not hold the lock, otherwise right after
    // its outermost release, on the same thread.
    void AtRelease(std::function<void()> in_fn);

    // The check that a wait for another thread does not run under the lock: false, and a loud
    // report through the violation handler, when the calling thread holds it. in_what names the
    // wait. The default handler aborts in debug builds and logs a critical message otherwise.
    bool CheckNotHeld(const char *in_what) const;
    using ViolationHandler = void (*)(const char *in_what);
    // Tests replace the handler; null restores the default. Set before threads use the lock.
    static void SetViolationHandler(ViolationHandler in_handler);

private:
    QRecursiveMutex m_mutex;
    std::atomic<std::thread::id> m_owner {};
    int m_depth = 0; // guarded by m_mutex
    QList<std::function<void()>> m_atRelease; // guarded by m_mutex
};
