// Tests of the toolkit exceptions, the code-to-text table and the assertion hook.
#include "lwerr.h"

#include <QTemporaryFile>
#include <QTest>

#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

// Points stderr at a temporary file for its lifetime and hands back what was written.
class StderrCapture
{
public:
    // Flushes stderr's buffer before redirecting, so earlier output does not land in the file. dup
    // keeps the original descriptor to put back later.
    StderrCapture()
    {
        m_file.open();
        std::fflush(stderr);
        m_saved = ::dup(STDERR_FILENO);
        ::dup2(m_file.handle(), STDERR_FILENO);
    }
    // Also restores on destruction, so a test that fails early does not leave stderr redirected.
    ~StderrCapture() { restore(); }

    // Restores first, which flushes anything still buffered into the file, then reads the file
    // from its start.
    QByteArray take()
    {
        restore();
        m_file.seek(0);
        return m_file.readAll();
    }

private:
    void restore()
    {
        // -1 marks stderr as already restored, so take followed by the destructor restores only
        // once.
        if (m_saved < 0)
            return;
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
        m_saved = -1;
    }

    QTemporaryFile m_file;
    int m_saved = -1;
};

[[noreturn]] void throwRotateFailure()
{
    // Thrown by pointer; whoever catches it owns the object and must free it.
    throw new LWImageException(-16, "LWRotateFile()");
}

bool checkedArgument(const void *in_pFile)
{
    // LW_ASSERT yields false on a null argument. As assertionWritesExpression shows, it then
    // writes the failed expression to stderr.
    if (!LW_ASSERT(in_pFile))
        return false;
    return true;
}

} // namespace

class TestLWErr : public QObject
{
    Q_OBJECT

private slots:
    void errorText_data();
    void errorText();
    void errorTextCoversExactlyTheTable();
    void imageExceptionCaughtAsBase();
    void imageExceptionCaughtAsRecord();
    void caughtExceptionFreesItself();
    void exceptionCopiesGivenTexts();
    void exceptionCutsOverlongTexts();
    void assertionWritesExpression();
};

void TestLWErr::errorText_data()
{
    QTest::addColumn<int>("code");
    // A null string means the code has no text, and ToolkitErrorText must return nullptr for it.
    QTest::addColumn<QString>("text"); // null: the code has no row

    // A default QString is null, unlike "", which is merely empty; errorText tells the two kinds
    // of row apart by that.
    const QString none;
    // The rows probe the table's ends (4 and -916), the codes just outside (5 and -917), gaps
    // inside, and the first and last codes of runs that share one text.
    QTest::newRow("4, top of the table") << 4 << "Function successful with a retry request.";
    QTest::newRow("5, above the table") << 5 << none;
    QTest::newRow("1, success") << 1 << "Function successful";
    QTest::newRow("0") << 0 << "Function not successful";
    QTest::newRow("-1") << -1 << "Not enough memory available";
    QTest::newRow("-3, shares the text of -1") << -3 << "Not enough memory available";
    QTest::newRow("-10") << -10 << "File not found";
    QTest::newRow("-16") << -16 << "Feature not supported";
    QTest::newRow("-20, gap") << -20 << none;
    QTest::newRow("-30, run start") << -30 << "Internal error - call LEAD";
    QTest::newRow("-45, inside run") << -45 << "Internal error - call LEAD";
    QTest::newRow("-62, run end") << -62 << "Internal error - call LEAD";
    QTest::newRow("-63") << -63 << "Fixed palette data not found";
    QTest::newRow("-64") << -64 << "Fixed palette data not found";
    QTest::newRow("-65") << -65 << "Stamp not found";
    QTest::newRow("-66, gap") << -66 << none;
    QTest::newRow("-69, gap") << -69 << none;
    QTest::newRow("-70, cut word") << -70 << "Invalid group 3 dat";
    QTest::newRow("-74, run start") << -74 << "Premature end-of-line code";
    QTest::newRow("-77, run end") << -77 << "Premature end-of-line code";
    QTest::newRow("-84") << -84
                         << "DS or DSM reported error, app shouldn't (no need for your app to "
                            "report the error)";
    QTest::newRow("-95, gap") << -95 << none;
    QTest::newRow("-118, misspelt") << -118 << "The view is tranformless";
    QTest::newRow("-149, misspelt") << -149
                                    << "An unspecified exception occured - could be memory access "
                                       "violations";
    QTest::newRow("-151, misspelt")
        << -151 << "An error occured during creation of the common dialog";
    QTest::newRow("-172, run end") << -172 << "ISIS is not installed";
    QTest::newRow("-261, repeated text") << -261 << "Invalid handle";
    QTest::newRow("-364") << -364 << "VBV Buffer Size is isn't valid";
    QTest::newRow("-437, misspelt") << -437 << "An extended error has occured";
    QTest::newRow("-468, gap") << -468 << none;
    QTest::newRow("-469") << -469 << "The request failed because the handle already exits";
    QTest::newRow("-474, two spaces") << -474
                                      << "Indicates that the content is not entirely secure.  Some "
                                         "of the content being viewed may have come from unsecured "
                                         "servers";
    QTest::newRow("-582, ampersand") << -582 << "Directory is not empty & can not be deleted";
    QTest::newRow("-584, run end") << -584 << "Transfer failed because of a feeder error";
    QTest::newRow("-601, inside run") << -601 << "Internal error (Call LEAD)";
    QTest::newRow("-721") << -721
                          << "The PDF file is encrypted and the szPassword member of the "
                             "FILEPDFOPTIONS is not set. (No password.)";
    QTest::newRow("-791, longest")
        << -791
        << "Vertical subsampling period of U must be must be multiple of "
           "vertical subsampling period of V, or vice versa. Also "
           "horizontal subsampling period of U must be multiple of "
           "horizontal subsampling period of V, or vice versa. "
           "Otherwise the error is triggered.";
    QTest::newRow("-805, read-only")
        << -805 << "File is read-only. Cannot open file with write access";
    QTest::newRow("-808, gap") << -808 << none;
    QTest::newRow("-916, bottom of the table") << -916 << "Not allowed to delete the TIFF file";
    QTest::newRow("-917, below the table") << -917 << none;
    QTest::newRow("INT_MIN") << std::numeric_limits<int>::min() << none;
    QTest::newRow("INT_MAX") << std::numeric_limits<int>::max() << none;
}

void TestLWErr::errorText()
{
    QFETCH(int, code);
    QFETCH(QString, text);

    const char *found = ToolkitErrorText(code);
    if (text.isNull()) {
        // On a failure the unexpected text itself becomes the message.
        QVERIFY2(!found, found);
    } else {
        QVERIFY(found);
        // fromLatin1 maps each byte to one character, so the comparison is byte for byte.
        QCOMPARE(QString::fromLatin1(found), text);
    }
}

void TestLWErr::errorTextCoversExactlyTheTable()
{
    int withText = 0;
    // Scans far past both ends of the table. Every code with a text must lie in -916..4, and
    // exactly 505 of the 921 codes there have one.
    for (int code = -1000; code <= 1000; ++code) {
        const char *text = ToolkitErrorText(code);
        if (!text)
            continue;
        ++withText;
        QVERIFY2(code >= -916 && code <= 4, QByteArray::number(code).constData());
        QVERIFY2(std::strlen(text) > 0, QByteArray::number(code).constData());
        // The texts are constants: asking again gives the same storage.
        QCOMPARE(ToolkitErrorText(code), text);
    }
    QCOMPARE(withText, 505);
}

void TestLWErr::imageExceptionCaughtAsBase()
{
    bool caught = false;
    try {
        throwRotateFailure();
    } catch (LWException *raw) {
        // The unique_ptr frees the thrown object through the base pointer it was caught by.
        const std::unique_ptr<LWException> error(raw);
        caught = true;
        QCOMPARE(error->nCode, -16);
        QCOMPARE(QByteArray(error->szFunction), QByteArray("LWRotateFile()"));
        // Only the code and the function name come from the throw; LWImageException supplies the
        // description and file texts itself.
        QCOMPARE(QByteArray(error->szDescription), QByteArray("LEAD Tools Error"));
        QCOMPARE(QByteArray(error->szFile), QByteArray("lwimg"));
    }
    QVERIFY(caught);
}

void TestLWErr::imageExceptionCaughtAsRecord()
{
    // The record is the first base, so a catcher that only knows the plain record reads the code.
    bool caught = false;
    try {
        throwRotateFailure();
    } catch (tagLW_ERRSTRUCT *raw) {
        // Cast back to the derived type so deletion runs LWImageException's destructor. The
        // pointer comparison shows the record sits at the very start of the object.
        const std::unique_ptr<LWImageException> error(static_cast<LWImageException *>(raw));
        caught = true;
        QCOMPARE(raw->nCode, -16);
        QCOMPARE(static_cast<void *>(raw), static_cast<void *>(error.get()));
    }
    QVERIFY(caught);
}

void TestLWErr::caughtExceptionFreesItself()
{
    // The catcher frees through the base it caught; the sanitizer build reports a leak or a
    // mismatched free here.
    int code = 0;
    try {
        throwRotateFailure();
    } catch (LWException *error) {
        code = error->nCode;
        // Delete frees the object, so it is not touched afterwards.
        error->Delete();
    }
    QCOMPARE(code, -16);
}

void TestLWErr::exceptionCopiesGivenTexts()
{
    // Default construction gives code 0 and three empty texts.
    const LWException empty;
    QCOMPARE(empty.nCode, 0);
    QCOMPARE(QByteArray(empty.szDescription), QByteArray(""));
    QCOMPARE(QByteArray(empty.szFile), QByteArray(""));
    QCOMPARE(QByteArray(empty.szFunction), QByteArray(""));

    // Null text arguments are stored as empty strings.
    const LWException partial(-7, "Read failed", nullptr, nullptr);
    QCOMPARE(partial.nCode, -7);
    QCOMPARE(QByteArray(partial.szDescription), QByteArray("Read failed"));
    QCOMPARE(QByteArray(partial.szFile), QByteArray(""));
    QCOMPARE(QByteArray(partial.szFunction), QByteArray(""));

    const LWException full(-10, "Missing", "lwimgfl", "Open()");
    QCOMPARE(QByteArray(full.szFile), QByteArray("lwimgfl"));
    QCOMPARE(QByteArray(full.szFunction), QByteArray("Open()"));

    // A null function name is likewise stored as empty, and the description still gets its default
    // text.
    const LWImageException noFunction(-2, nullptr);
    QCOMPARE(QByteArray(noFunction.szFunction), QByteArray(""));
    QCOMPARE(QByteArray(noFunction.szDescription), QByteArray("LEAD Tools Error"));
}

void TestLWErr::exceptionCutsOverlongTexts()
{
    // 5000 characters overflow every fixed text array. Each is cut to its capacity minus one,
    // leaving room for the terminator.
    const std::string longText(5000, 'x');
    const LWException error(-1, longText.c_str(), longText.c_str(), longText.c_str());
    QCOMPARE(std::strlen(error.szDescription), sizeof(error.szDescription) - 1);
    QCOMPARE(std::strlen(error.szFile), sizeof(error.szFile) - 1);
    QCOMPARE(std::strlen(error.szFunction), sizeof(error.szFunction) - 1);
    QCOMPARE(error.nCode, -1);
}

void TestLWErr::assertionWritesExpression()
{
    int value = 0;
    // The capture begins before both calls, so their output, and only theirs, lands in the file.
    StderrCapture capture;
    const bool withNull = checkedArgument(nullptr);
    const bool withValue = checkedArgument(&value);
    const QByteArray written = capture.take();

    QVERIFY(!withNull);
    QVERIFY(withValue);
    // The message names the asserted expression and the source file that holds the assertion, here
    // this test file.
    QVERIFY2(written.contains("Assertion failed: in_pFile"), written.constData());
    QVERIFY2(written.contains("tst_lwerr.cpp"), written.constData());
    // Only the failed check writes.
    QCOMPARE(written.count("Assertion failed"), 1);
}

QTEST_GUILESS_MAIN(TestLWErr)
#include "tst_lwerr.moc"
