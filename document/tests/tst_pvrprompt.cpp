// Tests of the terminal and scripted versions of the person interface.
#include "pvrprompt.h"

#include <QtTest>
#include <cstdio>
#include <memory>

namespace {

struct FileCloser
{
    void operator()(FILE *in_file) const { std::fclose(in_file); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// Wraps the test bytes as a read-only stream. An empty array opens /dev/null instead, so the
// prompt meets end of input at once. fmemopen reads in_bytes in place, so the array must outlive
// the returned stream.
FilePtr memoryInput(QByteArray &in_bytes)
{
    if (in_bytes.isEmpty())
        return FilePtr(std::fopen("/dev/null", "r"));
    return FilePtr(fmemopen(in_bytes.data(), size_t(in_bytes.size()), "r"));
}

// Flushes, then rewinds, so everything the prompt wrote to the temporary file is read back from
// its start, 256 bytes at a time, until fread returns 0.
QByteArray readAll(FILE *in_file)
{
    std::fflush(in_file);
    std::rewind(in_file);
    QByteArray bytes;
    char buffer[256];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, in_file)) > 0)
        bytes.append(buffer, qsizetype(got));
    return bytes;
}

} // namespace

class TestPrompt : public QObject
{
    Q_OBJECT

private slots:
    void terminalQuestion_data();
    void terminalQuestion();
    void terminalErrorIsOneLine();
    void scriptedAnswersInOrder();
};

void TestPrompt::terminalQuestion_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<bool>("answer");
    QTest::newRow("y") << QByteArray("y\n") << true;
    QTest::newRow("Yes with spaces") << QByteArray("  Yes \n") << true;
    QTest::newRow("n") << QByteArray("n\n") << false;
    QTest::newRow("empty line") << QByteArray("\n") << false;
    QTest::newRow("anything else") << QByteArray("yeah\n") << false;
    QTest::newRow("end of input") << QByteArray() << false;
}

// The question and its " [y/N] " suffix are written with no newline, whatever the answer. Only "y"
// or "yes" in any case, with surrounding spaces trimmed, gives true; end of input gives false.
void TestPrompt::terminalQuestion()
{
    QFETCH(QByteArray, input);
    QFETCH(bool, answer);
    FilePtr in = memoryInput(input);
    FilePtr out(std::tmpfile());
    QVERIFY(in && out);
    PVRTerminalPrompt prompt(in.get(), out.get());
    QCOMPARE(prompt.AskYesNo(QStringLiteral("Quit?")), answer);
    QCOMPARE(readAll(out.get()), QByteArray("Quit? [y/N] "));
}

void TestPrompt::terminalErrorIsOneLine()
{
    FilePtr out(std::tmpfile());
    QVERIFY(out);
    // No input stream is given. BrowseFolder must refuse and leave folder empty, and it writes
    // nothing to the output.
    PVRTerminalPrompt prompt(nullptr, out.get());
    prompt.ShowError(QStringLiteral("Unable to rotate 'a.jpg'.\n\nDescription: Bad\nCode: -9"));
    QString folder;
    QVERIFY(!prompt.BrowseFolder(QStringLiteral("/start"), QStringLiteral("Pick"), &folder));
    QVERIFY(folder.isEmpty());
    // ShowError turns each run of newlines into one space, so "'.\n\nDescription" becomes "'.
    // Description", and it ends the message with a single newline.
    QCOMPARE(
        readAll(out.get()), QByteArray("Unable to rotate 'a.jpg'. Description: Bad Code: -9\n"));
}

void TestPrompt::scriptedAnswersInOrder()
{
    // Scripted answers are used in order. Once they run out, AskYesNo gives false and BrowseFolder
    // gives false. A scripted empty path also gives false, and a false browse leaves folder as it
    // was. Every question, browse start and error is recorded, including the unscripted ones.
    PVRScriptedPrompt prompt;
    prompt.m_yesNoAnswers = { true, false };
    prompt.m_browseAnswers = { QStringLiteral("/one"), QString() };
    QVERIFY(prompt.AskYesNo(QStringLiteral("first")));
    QVERIFY(!prompt.AskYesNo(QStringLiteral("second")));
    QVERIFY(!prompt.AskYesNo(QStringLiteral("unscripted")));
    QString folder;
    QVERIFY(prompt.BrowseFolder(QStringLiteral("/a"), QString(), &folder));
    QCOMPARE(folder, QStringLiteral("/one"));
    QVERIFY(!prompt.BrowseFolder(QStringLiteral("/b"), QString(), &folder));
    QVERIFY(!prompt.BrowseFolder(QStringLiteral("/c"), QString(), &folder));
    QCOMPARE(folder, QStringLiteral("/one"));
    prompt.ShowError(QStringLiteral("boom"));
    QCOMPARE(prompt.m_questions,
        (QStringList {
            QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("unscripted") }));
    QCOMPARE(prompt.m_browseStarts,
        (QStringList { QStringLiteral("/a"), QStringLiteral("/b"), QStringLiteral("/c") }));
    QCOMPARE(prompt.m_errors, QStringList { QStringLiteral("boom") });
}

QTEST_MAIN(TestPrompt)
#include "tst_pvrprompt.moc"
