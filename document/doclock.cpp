// PVRDocLock: the re-entrant document lock with its owner, depth and work put off to its release.
#include "doclock.h"

#include <QtGlobal>
#include <utility>

namespace {

void DefaultViolation(const char *in_what)
{
#ifdef QT_DEBUG
    qFatal("%s while holding the document lock", in_what);
#else
    qCritical("%s while holding the document lock", in_what);
#endif
}

std::atomic<PVRDocLock::ViolationHandler> g_violationHandler { nullptr };

} // namespace

void PVRDocLock::lock()
{
    m_mutex.lock();
    m_owner.store(std::this_thread::get_id());
    ++m_depth;
}

bool PVRDocLock::try_lock()
{
    if (!m_mutex.tryLock())
        return false;
    m_owner.store(std::this_thread::get_id());
    ++m_depth;
    return true;
}

void PVRDocLock::unlock()
{
    if (m_depth > 1) {
        --m_depth;
        m_mutex.unlock();
        return;
    }
    // The outermost release: the work put off runs with the lock free; work that takes the lock
    // again and puts off more has that run at its own release.
    const QList<std::function<void()>> work = std::exchange(m_atRelease, {});
    m_depth = 0;
    m_owner.store(std::thread::id());
    m_mutex.unlock();
    for (const std::function<void()> &fn : work)
        fn();
}

bool PVRDocLock::IsHeldByCurrentThread() const
{
    return m_owner.load() == std::this_thread::get_id();
}

int PVRDocLock::Depth() const
{
    return IsHeldByCurrentThread() ? m_depth : 0;
}

void PVRDocLock::AtRelease(std::function<void()> in_fn)
{
    if (!IsHeldByCurrentThread()) {
        in_fn();
        return;
    }
    m_atRelease.append(std::move(in_fn));
}

bool PVRDocLock::CheckNotHeld(const char *in_what) const
{
    if (!IsHeldByCurrentThread())
        return true;
    const ViolationHandler handler = g_violationHandler.load();
    (handler ? handler : &DefaultViolation)(in_what);
    return false;
}

void PVRDocLock::SetViolationHandler(ViolationHandler in_handler)
{
    g_violationHandler.store(in_handler);
}
