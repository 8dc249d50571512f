// Tests of PVRDocLock: owner and depth, work put off to the outermost release, and the check
// that refuses waits under the lock.
#include "doclock.h"

#include <QStringList>
#include <QTest>
#include <mutex>
#include <thread>

namespace {

// Holds every violation report the lock makes during one test; init clears it before each test.
QStringList g_violations;

void RecordViolation(const char *in_what)
{
    g_violations.append(QString::fromLatin1(in_what));
}

} // namespace

class TestDocLock : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void ownerAndDepth();
    void workRunsAtTheOutermostRelease();
    void waitsUnderTheLockAreReported();
};

void TestDocLock::init()
{
    g_violations.clear();
    // From here on, CheckNotHeld failures are recorded instead of going to the lock's default
    // handling.
    PVRDocLock::SetViolationHandler(&RecordViolation);
}

void TestDocLock::cleanup()
{
    // Resetting the handler stops later tests from writing to this list.
    PVRDocLock::SetViolationHandler(nullptr);
}

void TestDocLock::ownerAndDepth()
{
    PVRDocLock lock;
    QVERIFY(!lock.IsHeldByCurrentThread());
    QCOMPARE(lock.Depth(), 0);
    {
        // The same thread takes the lock twice without blocking; each take adds one to the depth.
        const std::unique_lock outer(lock);
        const std::unique_lock inner(lock);
        QVERIFY(lock.IsHeldByCurrentThread());
        QCOMPARE(lock.Depth(), 2);
        // Another thread neither owns it nor gets it.
        bool otherHeld = true;
        bool otherTook = true;
        int otherDepth = -1;
        std::thread other([&] {
            otherHeld = lock.IsHeldByCurrentThread();
            otherDepth = lock.Depth();
            // try_lock from a second thread fails while the first thread still holds the lock at
            // depth 2.
            otherTook = lock.try_lock();
        });
        other.join();
        QVERIFY(!otherHeld);
        QCOMPARE(otherDepth, 0);
        QVERIFY(!otherTook);
    }
    QVERIFY(!lock.IsHeldByCurrentThread());
    // Once the outer lock is released the lock is free again, and tryLock takes it at depth 1.
    QVERIFY(lock.tryLock());
    QCOMPARE(lock.Depth(), 1);
    lock.unlock();
    QCOMPARE(lock.Depth(), 0);
}

void TestDocLock::workRunsAtTheOutermostRelease()
{
    PVRDocLock lock;
    QStringList done;
    // Work put off while the lock is free runs at once.
    lock.AtRelease([&] { done << QStringLiteral("free"); });
    QCOMPARE(done, QStringList { "free" });
    lock.lock();
    lock.AtRelease([&] {
        QVERIFY(!lock.IsHeldByCurrentThread());
        done << QStringLiteral("first");
        // Work that takes the lock again and puts off more has that run at its own release.
        const std::unique_lock again(lock);
        lock.AtRelease([&] { done << QStringLiteral("third"); });
    });
    lock.lock();
    lock.AtRelease([&] { done << QStringLiteral("second"); });
    // Releasing the inner level runs nothing; only "free" is done so far.
    lock.unlock();
    QCOMPARE(done.size(), 1);
    lock.unlock();
    // The outer release runs "first". That work locks again and puts off "third", which runs at
    // its own release, before "second", which was still waiting.
    QCOMPARE(done, (QStringList { "free", "first", "third", "second" }));
    QCOMPARE(lock.Depth(), 0);
}

void TestDocLock::waitsUnderTheLockAreReported()
{
    PVRDocLock lock;
    // While the lock is not held, the check passes and reports nothing.
    QVERIFY(lock.CheckNotHeld("join"));
    {
        const std::unique_lock held(lock);
        // While the lock is held, the check fails and passes its name to the handler exactly once.
        QVERIFY(!lock.CheckNotHeld("join"));
    }
    QCOMPARE(g_violations, QStringList { "join" });
}

// Only a QCoreApplication is needed; the tests use threads but no windows.
QTEST_GUILESS_MAIN(TestDocLock)
#include "tst_doclock.moc"
