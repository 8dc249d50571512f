// Tests of the event log window: its lines, its growth and the three ways to close it.
#include "document.h"
#include "logwnd.h"

#include <QListWidget>
#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

namespace {

QStringList shownLines(LogViewDlg *in_window)
{
    QStringList lines;
    auto *list = in_window->findChild<QListWidget *>(QStringLiteral("logList"));
    if (!list)
        return { QStringLiteral("<no list>") };
    for (int i = 0; i < list->count(); ++i)
        lines.append(list->item(i)->text());
    return lines;
}

} // namespace

class TestLogWnd : public QObject
{
    Q_OBJECT

private slots:
    void showsAndGrows();
    void closeAndReopen_data();
    void closeAndReopen();
};

// Ten lines are logged before the window exists, so the window must show the history that came
// before it, in order.
void TestLogWnd::showsAndGrows()
{
    Document doc;
    QWidget mainWindow;
    mainWindow.resize(800, 600);
    mainWindow.show();
    QStringList expected;
    for (int i = 1; i <= 10; ++i) {
        expected.append(QStringLiteral("Opening folder /photos/%1").arg(i));
        doc.AddLogLine(expected.last());
    }
    // CanViewLog is true while no window is open and false while one is (checked below), which is
    // what disables View/Log.
    QVERIFY(doc.CanViewLog());
    QPointer<LogViewDlg> window = LogViewDlg::Open(&doc, &mainWindow);
    QVERIFY(window);
    QCOMPARE(window->windowTitle(), QStringLiteral("Pivora - Log View"));
    QVERIFY(window->isVisible());
    QVERIFY(!window->isModal());
    // The list must hold exactly the ten lines in the order they were added.
    QCOMPARE(shownLines(window), expected);
    QVERIFY(!doc.CanViewLog());
    QCOMPARE(doc.GetLogWindow(), window.data());

    // A line logged while the window is open must appear in it without reopening.
    expected.append(QStringLiteral("Successfully rotated 'a.jpg'"));
    doc.AddLogLine(expected.last());
    QCOMPARE(shownLines(window), expected);

    // At most one window: View/Log does nothing while one is open.
    QCOMPARE(LogViewDlg::Open(&doc, &mainWindow), nullptr);
    // The window is destroyed while doc and mainWindow are still alive.
    delete window.data();
}

void TestLogWnd::closeAndReopen_data()
{
    // The number picks the close path in closeAndReopen; any value other than 0 or 1 takes the
    // close box branch.
    QTest::addColumn<int>("how"); // 0: Enter, 1: Escape, 2: close box
    QTest::newRow("enter") << 0;
    QTest::newRow("escape") << 1;
    QTest::newRow("close box") << 2;
}

void TestLogWnd::closeAndReopen()
{
    QFETCH(int, how);
    Document doc;
    doc.AddLogLine(QStringLiteral("one"));
    doc.AddLogLine(QStringLiteral("two"));
    QSignalSpy openChanged(&doc, &Document::logWindowOpenChanged);
    QPointer<LogViewDlg> window = LogViewDlg::Open(&doc, nullptr);
    QVERIFY(window);
    // Key clicks only reach a window that is really shown, so the test waits for exposure first.
    QVERIFY(QTest::qWaitForWindowExposed(window));
    switch (how) {
    case 0:
        QTest::keyClick(window, Qt::Key_Return);
        break;
    case 1:
        QTest::keyClick(window, Qt::Key_Escape);
        break;
    default:
        window->close();
        break;
    }
    // QTRY_VERIFY keeps running the event loop until the guarded pointer clears, so a window that
    // is destroyed some time after closing still passes.
    QTRY_VERIFY(window.isNull());
    QVERIFY(doc.CanViewLog());
    // Exactly two notifications are expected: true when the window opened and false when it went
    // away, with no repeats for Enter or Escape.
    QCOMPARE(openChanged.size(), 2);
    QCOMPARE(openChanged.at(0).at(0).toBool(), true);
    QCOMPARE(openChanged.at(1).at(0).toBool(), false);
    QCOMPARE(doc.GetLogWindow(), nullptr);

    // A line logged while no window is open must still show in the next window, after the earlier
    // ones.
    doc.AddLogLine(QStringLiteral("three"));
    QPointer<LogViewDlg> again = LogViewDlg::Open(&doc, nullptr);
    QVERIFY(again);
    QCOMPARE(shownLines(again),
        (QStringList { QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three") }));
    // Deleting the window directly, rather than closing it, must also make CanViewLog true again.
    delete again.data();
    QVERIFY(doc.CanViewLog());
}

QTEST_MAIN(TestLogWnd)
#include "tst_logwnd.moc"
