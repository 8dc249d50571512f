// The support library through its C exports, as the program sees it: symbols, dialogs, browse
// state.
#include "lwusr.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QtTest>

#include <dlfcn.h>

#include <functional>
#include <memory>

namespace {

// Runs `act` on the first modal dialog that shows up, from inside its event loop; whatever `act`
// leaves open is then rejected so a failing test cannot hang. `closedByAct` tells whether `act`
// closed it itself. The returned timer stops when it goes out of scope.
std::unique_ptr<QTimer> whenModalShown(
    std::function<void(QDialog *)> act, bool *closedByAct = nullptr)
{
    // The export under test blocks in exec. This timer fires inside that nested event loop,
    // polling every 5 ms for the modal dialog.
    auto timer = std::make_unique<QTimer>();
    timer->setInterval(5);
    QTimer *raw = timer.get();
    // The timer is both sender and context, so the connection ends with the timer. The act is
    // copied into the lambda; closedByAct must outlive the call.
    QObject::connect(raw, &QTimer::timeout, raw, [raw, act, closedByAct] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        // Stops before acting, so a dialog is handled once even if the act spins the event loop,
        // as mouse clicks do.
        raw->stop();
        // The act may destroy the dialog, for example by deleting its parent, so it is only
        // touched again through this guard.
        const QPointer<QDialog> guard(dialog);
        act(dialog);
        // A dialog counts as closed by the act when it is gone or hidden afterwards.
        if (closedByAct)
            *closedByAct = !guard || !guard->isVisible();
        // The fallback reject ends exec, so the export returns and the test can check what it
        // recorded.
        if (guard && guard->isVisible())
            guard->reject();
    });
    timer->start();
    // Callers keep the timer in a local, so it polls only for the export call made within that
    // scope.
    return timer;
}

void writeFile(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    // QVERIFY in a void helper records a failure and returns from this helper only. Comparing the
    // written count with the full size catches a short write.
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(contents), contents.size());
}

QStringList labelTexts(const QWidget *dialog)
{
    QStringList texts;
    // Takes every label, the banner included, whose text is empty. Callers only test for
    // containment.
    for (const QLabel *label : dialog->findChildren<QLabel *>())
        texts << label->text();
    return texts;
}

} // namespace

// QtTest runs the private slots in the order they are declared, and some tests rely on state left
// by earlier ones.
class TestLwusr : public QObject
{
    Q_OBJECT

private slots:
    // Must run first: it sees the browse state before any test has called LWBrowseForFolder.
    void selectedFolderIsEmptyAtLoad();
    void exportsAreInTheDynamicSymbolTable_data();
    void exportsAreInTheDynamicSymbolTable();
    void nothingElseIsExported();
    void exportsNeedNoWidgetApplication();
    void aboutBoxShowsProductAndVersion_data();
    void aboutBoxShowsProductAndVersion();
    void aboutBoxSurvivesItsParentClosing();
    // Re-initializes the library on its way out, so the tests after it again see the loaded sheet.
    void styleSheetFollowsInitialization();
    void browserOpensAtStartFolderWithPrompt_data();
    void browserOpensAtStartFolderWithPrompt();
    void cancelledBrowseEmptiesSelection();
    void quickHelpShowsFileReadOnly_data();
    void quickHelpShowsFileReadOnly();
    void quickHelpFollowsLinks();
    void quickHelpReportsUnreadableFile_data();
    void quickHelpReportsUnreadableFile();
};

void TestLwusr::selectedFolderIsEmptyAtLoad()
{
    const char *folder = LWGetSelectedBrowseFolder();
    QVERIFY(folder);
    // A non-null, empty C string: the state the library starts in.
    QCOMPARE(QByteArray(folder), QByteArray());
}

void TestLwusr::exportsAreInTheDynamicSymbolTable_data()
{
    QTest::addColumn<QByteArray>("name");
    // Each row pairs a name with the address this test binary was bound to at load time.
    QTest::addColumn<void *>("linked");
    // The row name is the looked-up name; the pointer is what the program binds at load time.
#define EXPORT_ROW(function)                                                                       \
    QTest::newRow(#function) << QByteArray(#function) << reinterpret_cast<void *>(&function)
    // "#function" makes the row name and the looked-up name; "&function" takes the linked address.
    EXPORT_ROW(LWInitializeLib);
    EXPORT_ROW(LWUninitializeLib);
    EXPORT_ROW(LWAboutDlg);
    EXPORT_ROW(LWBrowseForFolder);
    EXPORT_ROW(LWGetSelectedBrowseFolder);
    EXPORT_ROW(LWQuickHelp);
#undef EXPORT_ROW
}

// Looked up by plain name in the library itself, the symbol is the function the program was linked
// against at load time.
void TestLwusr::exportsAreInTheDynamicSymbolTable()
{
    QFETCH(QByteArray, name);
    QFETCH(void *, linked);
    // RTLD_NOLOAD only returns a handle when the library is already loaded, by this test's
    // linking, and never loads a second copy. dlclose then drops the extra reference. A null
    // handle skips the deleter.
    const std::unique_ptr<void, int (*)(void *)> library(
        dlopen(LWUSR_LIBRARY_FILE, RTLD_NOW | RTLD_NOLOAD), &dlclose);
    QVERIFY2(library, dlerror());
    void *found = dlsym(library.get(), name.constData());
    QVERIFY2(found, name.constData());
    // Equal addresses show that the plain-name symbol in the library is the very function the test
    // calls.
    QCOMPARE(found, linked);
}

void TestLwusr::nothingElseIsExported()
{
    const QString nm = QStandardPaths::findExecutable(QStringLiteral("nm"));
    // The check is skipped, not failed, where binutils' nm is not on the path.
    if (nm.isEmpty())
        QSKIP("nm (binutils) is not installed");
    QProcess process;
    // "-D" lists the dynamic symbol table, and "--defined-only" leaves out symbols the library
    // imports.
    process.start(nm,
        { QStringLiteral("-D"), QStringLiteral("--defined-only"),
            QStringLiteral(LWUSR_LIBRARY_FILE) });
    QVERIFY(process.waitForFinished());
    QCOMPARE(process.exitCode(), 0);
    QStringList names;
    for (const QString &line : QString::fromLatin1(process.readAllStandardOutput()).split('\n')) {
        // Each nm line ends with the symbol name, after its address and type, so the last field is
        // kept.
        const QStringList fields = line.split(' ', Qt::SkipEmptyParts);
        if (!fields.isEmpty())
            names << fields.last();
    }
    // Sorting makes the comparison independent of nm's output order.
    names.sort();
    const QStringList expected = { "LWAboutDlg", "LWBrowseForFolder", "LWGetSelectedBrowseFolder",
        "LWInitializeLib", "LWQuickHelp", "LWUninitializeLib" };
    // Any further defined dynamic symbol, such as an exported C++ helper, makes the lists differ.
    QCOMPARE(names, expected);
}

// The program starts the library before its application object exists; the dialogs then have
// nothing to show on and must not abort the process.
void TestLwusr::exportsNeedNoWidgetApplication()
{
    QProcess process;
    // The helper runs in its own process, so an abort there fails this test instead of ending the
    // whole run. Its output is forwarded here.
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(QStringLiteral(LWUSR_NOAPP_FILE), QStringList());
    QVERIFY(process.waitForFinished());
    // A crash shows as an abnormal exit. A non-zero code names the failed check: 1 to 3 before any
    // application exists, 11 to 13 with a QCoreApplication.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
}

void TestLwusr::aboutBoxShowsProductAndVersion_data()
{
    QTest::addColumn<QByteArray>("product");
    QTest::addColumn<QByteArray>("version");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<bool>("pressOk");
    // The OK and Escape rows check both ways of closing. The third row checks that non-ASCII UTF-8
    // reaches the title and labels intact.
    QTest::newRow("program's values, OK")
        << QByteArray("Pivora") << QByteArray("Build_54") << QStringLiteral("About Pivora") << true;
    QTest::newRow("program's values, Escape") << QByteArray("Pivora") << QByteArray("Build_54")
                                              << QStringLiteral("About Pivora") << false;
    QTest::newRow("UTF-8 texts") << QByteArray("Pivöra Ω") << QByteArray("Build_54 β")
                                 << QString::fromUtf8("About Pivöra Ω") << true;
}

void TestLwusr::aboutBoxShowsProductAndVersion()
{
    QFETCH(QByteArray, product);
    QFETCH(QByteArray, version);
    QFETCH(QString, caption);
    QFETCH(bool, pressOk);

    // A plain, never-shown widget, used only to see that the box takes the given handle as its
    // parent.
    QWidget parent;
    QString seenCaption;
    QStringList seenTexts;
    QObject *seenParent = nullptr;
    bool hasBanner = false;
    bool hasIcon = false;
    bool closedByAct = false;
    // The act only records and closes. The checks follow after the export returns, because a
    // QCOMPARE inside the lambda would only leave the lambda.
    const auto closer = whenModalShown(
        [&](QDialog *dialog) {
            seenCaption = dialog->windowTitle();
            seenTexts = labelTexts(dialog);
            seenParent = dialog->parent();
            hasIcon = !dialog->windowIcon().isNull();
            // The banner is recognised as any label that holds a pixmap.
            for (const QLabel *label : dialog->findChildren<QLabel *>())
                hasBanner = hasBanner || !label->pixmap().isNull();
            if (pressOk) {
                auto *ok = dialog->findChild<QPushButton *>();
                // Clicks only a button labelled "OK", so a different first button leaves the box
                // open and closedByAct false.
                if (ok && ok->text() == QLatin1String("OK"))
                    QTest::mouseClick(ok, Qt::LeftButton);
            } else {
                QTest::keyClick(dialog, Qt::Key_Escape);
            }
        },
        &closedByAct);
    LWAboutDlg(&parent, product.constData(), version.constData());

    QCOMPARE(seenCaption, caption);
    QVERIFY2(seenTexts.contains(QString::fromUtf8(product)), qPrintable(seenTexts.join('|')));
    QVERIFY(seenTexts.contains(QStringLiteral("Version")));
    QVERIFY(seenTexts.contains(QString::fromUtf8(version)));
    QCOMPARE(seenParent, &parent);
    QVERIFY(hasBanner);
    QVERIFY(hasIcon);
    // The box must have closed through OK or Escape, not through the helper's fallback reject.
    QVERIFY(closedByAct);
}

// The main window may go away while the box is open; the box goes with it and nothing is freed
// twice.
void TestLwusr::aboutBoxSurvivesItsParentClosing()
{
    // On the heap so the act can delete it while the box is running.
    auto *parent = new QWidget;
    bool deletedParent = false;
    const auto closer = whenModalShown([&](QDialog *dialog) {
        // Only the About box opened under this widget is acted on.
        if (dialog->parent() == parent) {
            // Deleting the parent destroys the box with it. The library's guarded pointer then
            // reads null, so the box is not deleted a second time, and the helper's guard skips
            // its reject.
            delete parent;
            deletedParent = true;
        }
    });
    LWAboutDlg(parent, "Pivora", "Build_54");
    QVERIFY(deletedParent);
    // No modal window may outlive the call.
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
}

void TestLwusr::styleSheetFollowsInitialization()
{
    const QString programSheet = QStringLiteral("QLabel { color: rgb(1, 2, 3); }");
    // An application sheet the library must neither replace nor clear.
    qApp->setStyleSheet(programSheet);
    QString initialized;
    QString uninitialized;
    {
        QVERIFY(LWInitializeLib());
        // Each closer lives in its own block, so the first timer is gone before the second box
        // opens.
        const auto closer
            = whenModalShown([&](QDialog *dialog) { initialized = dialog->styleSheet(); });
        LWAboutDlg(nullptr, "Pivora", "Build_54");
    }
    {
        LWUninitializeLib();
        const auto closer
            = whenModalShown([&](QDialog *dialog) { uninitialized = dialog->styleSheet(); });
        LWAboutDlg(nullptr, "Pivora", "Build_54");
    }
    const QString appSheetAfter = qApp->styleSheet();
    // Restores the application's empty sheet and the library's loaded one for the tests that
    // follow.
    qApp->setStyleSheet(QString());
    QVERIFY(LWInitializeLib());

    // Passes only when the loaded sheet has a QPushButton rule.
    QVERIFY(initialized.contains(QLatin1String("QPushButton")));
    // Once uninitialized, the box carries no sheet of its own.
    QCOMPARE(uninitialized, QString());
    QCOMPARE(appSheetAfter, programSheet);
}

void TestLwusr::browserOpensAtStartFolderWithPrompt_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<bool>("opensThere");
    QTest::addColumn<bool>("newStyle");
    // Both flag values must give the same chooser. A missing or empty start only has to open on
    // some existing folder.
    QTest::newRow("existing folder, flag 0") << QStringLiteral("pictures") << true << false;
    QTest::newRow("existing folder, flag 1") << QStringLiteral("pictures") << true << true;
    QTest::newRow("missing folder") << QStringLiteral("gone") << false << true;
    QTest::newRow("empty") << QString() << false << false;
}

// The prompt titles the chooser, it opens at an existing starting folder, and either flag gives an
// editable path field. Closing it without a choice gives false and no folder.
void TestLwusr::browserOpensAtStartFolderWithPrompt()
{
    QFETCH(QString, start);
    QFETCH(bool, opensThere);
    QFETCH(bool, newStyle);
    // The temporary folder and its "pictures" subfolder are removed when the test returns.
    QTemporaryDir root;
    QVERIFY(root.isValid());
    QVERIFY(QDir(root.path()).mkpath(QStringLiteral("pictures")));
    // An empty row stays empty, so the export receives "" and treats it as no starting folder.
    const QString startPath = start.isEmpty() ? QString() : root.filePath(start);

    QString title;
    QString directory;
    bool editablePath = false;
    const auto closer = whenModalShown([&](QDialog *dialog) {
        auto *chooser = qobject_cast<QFileDialog *>(dialog);
        // Any modal dialog other than the chooser is left alone, and the helper then rejects it.
        if (!chooser)
            return;
        title = chooser->windowTitle();
        directory = chooser->directory().absolutePath();
        // The chooser is non-native, so its path field is a visible, writable QLineEdit among its
        // children.
        for (const QLineEdit *edit : chooser->findChildren<QLineEdit *>())
            editablePath = editablePath || (edit->isVisible() && !edit->isReadOnly());
    });
    // The act never accepts, so the helper's fallback reject decides the result.
    const bool chosen = LWBrowseForFolder(nullptr, startPath.toUtf8().constData(),
        "Select source folder and press OK when done.", newStyle);

    QCOMPARE(title, QStringLiteral("Select source folder and press OK when done."));
    if (opensThere)
        QCOMPARE(directory, startPath);
    else
        QVERIFY2(QFileInfo(directory).isDir(), qPrintable(directory));
    QVERIFY(editablePath);
    QVERIFY(!chosen);
    QCOMPARE(QByteArray(LWGetSelectedBrowseFolder()), QByteArray());
}

void TestLwusr::cancelledBrowseEmptiesSelection()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    // A folder name with a non-ASCII letter and a space checks the UTF-8 round trip of the result.
    const QString chosenPath = root.filePath(QString::fromUtf8("Fötos 2026"));
    QVERIFY(QDir().mkpath(chosenPath));

    QWidget owner;
    QObject *seenOwner = nullptr;
    {
        const auto closer = whenModalShown([&](QDialog *dialog) {
            seenOwner = dialog->parent();
            if (auto *chooser = qobject_cast<QFileDialog *>(dialog)) {
                // With nothing typed in the name field, the chooser's current directory becomes
                // its selection, so this picks chosenPath.
                chooser->setDirectory(chosenPath);
                dialog->accept(); // QFileDialog::accept checks the choice
            }
        });
        // The closer is scoped to this block, so the second browse gets a fresh one.
        QVERIFY(LWBrowseForFolder(&owner, root.path().toUtf8().constData(), "Choose", false));
    }
    QCOMPARE(seenOwner, &owner);
    // The library stores the absolute path, which here equals the path the test built.
    QCOMPARE(QString::fromUtf8(LWGetSelectedBrowseFolder()), chosenPath);

    {
        const auto closer = whenModalShown([](QDialog *dialog) { dialog->reject(); });
        // Starting from the folder just chosen, a rejected browse must still return false.
        QVERIFY(!LWBrowseForFolder(&owner, chosenPath.toUtf8().constData(), "Choose", true));
    }
    // The earlier selection is emptied at the start of every browse, not only replaced on success.
    QCOMPARE(QByteArray(LWGetSelectedBrowseFolder()), QByteArray());
}

void TestLwusr::quickHelpShowsFileReadOnly_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<bool>("richText");
    QTest::addColumn<QString>("expectedText");
    // expectedText is toPlainText output: the heading and the paragraph become two lines.
    QTest::newRow("HTML") << QStringLiteral("help.html")
                          << QByteArray("<html><body><h1>Getting started</h1>"
                                        "<p>Press <b>OK</b>.</p></body></html>")
                          << true << QStringLiteral("Getting started\nPress OK.");
    QTest::newRow("Markdown") << QStringLiteral("help.md")
                              << QByteArray("# Getting started\n\nPress **OK**.\n") << true
                              << QStringLiteral("Getting started\nPress OK.");
    // The single byte "\xe9" only decodes to "é" when the meta charset is read from the HTML.
    // Decoding it as UTF-8 would give a replacement character instead.
    QTest::newRow("HTML in Latin-1")
        << QStringLiteral("hilfe.htm")
        << QByteArray("<html><head><meta charset=\"ISO-8859-1\"></head><body>"
                      "<h1>Caf\xe9</h1><p>Press <b>OK</b>.</p></body></html>")
        << true << QString::fromUtf8("Café\nPress OK.");
    // A .txt suffix is not Markdown, and "<-" alone is not markup, so the text is shown exactly as
    // typed.
    QTest::newRow("plain text") << QStringLiteral("notes.txt")
                                << QByteArray("Line one\n  Line two <- kept as typed\n") << false
                                << QStringLiteral("Line one\n  Line two <- kept as typed\n");
}

void TestLwusr::quickHelpShowsFileReadOnly()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, contents);
    QFETCH(bool, richText);
    QFETCH(QString, expectedText);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    writeFile(dir.filePath(fileName), contents);

    QString caption;
    QString text;
    bool readOnly = false;
    int headingLevel = -1;
    bool boldOk = false;
    bool closedByAct = false;
    const auto closer = whenModalShown(
        [&](QDialog *dialog) {
            caption = dialog->windowTitle();
            // findChild by QTextEdit also finds the box's QTextBrowser, which derives from it.
            const auto *edit = dialog->findChild<QTextEdit *>();
            if (!edit)
                return;
            readOnly = edit->isReadOnly();
            text = edit->toPlainText();
            const QTextDocument *document = edit->document();
            // 1 for an HTML "h1" or a Markdown "#", 0 for a plain first line.
            headingLevel = document->firstBlock().blockFormat().headingLevel();
            const QTextCursor ok = document->find(QStringLiteral("OK"));
            // The first "OK" in the document is the one in bold, "<b>" or "**", in both markup
            // rows.
            boldOk = !ok.isNull() && ok.charFormat().fontWeight() >= QFont::Bold;
            // Clicks the box's own OK. The text view holds no push buttons, so the first one found
            // is OK.
            if (auto *button = dialog->findChild<QPushButton *>())
                QTest::mouseClick(button, Qt::LeftButton);
        },
        &closedByAct);
    LWQuickHelp(nullptr, dir.filePath(fileName).toUtf8().constData());

    QCOMPARE(caption, QStringLiteral("Quick Help"));
    QVERIFY(readOnly);
    QCOMPARE(text, expectedText);
    QCOMPARE(headingLevel, richText ? 1 : 0);
    QCOMPARE(boldOk, richText);
    QVERIFY(closedByAct);
}

// A click on a link between the pages of a guide shows the other page in the same box.
void TestLwusr::quickHelpFollowsLinks()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    writeFile(dir.filePath(QStringLiteral("guide.html")),
        "<html><body><p>Start. See <a href=\"grid.html\">the grid page</a>.</p></body></html>");
    writeFile(dir.filePath(QStringLiteral("grid.html")),
        "<html><body><h1>The grid</h1><p>Press a thumbnail.</p></body></html>");

    QString before;
    QString after;
    const auto closer = whenModalShown([&](QDialog *dialog) {
        // Only a QTextBrowser follows a clicked link.
        auto *browser = dialog->findChild<QTextBrowser *>();
        if (!browser)
            return;
        before = browser->toPlainText();
        QTextCursor link = browser->document()->find(QStringLiteral("grid page"));
        // Three characters into the match lands inside the anchor, away from its edges.
        link.setPosition(link.selectionStart() + 3);
        // cursorRect is in viewport coordinates, which is why the click goes to the viewport.
        const QPoint at = browser->cursorRect(link).center();
        QTest::mouseClick(browser->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        // Read straight after the click: the test expects the linked page to be shown by then.
        after = browser->toPlainText();
        dialog->accept();
    });
    // The box is opened from another folder: links resolve beside the page, not here.
    LWQuickHelp(nullptr, dir.filePath(QStringLiteral("guide.html")).toUtf8().constData());

    QCOMPARE(before, QStringLiteral("Start. See the grid page."));
    QCOMPARE(after, QStringLiteral("The grid\nPress a thumbnail."));
}

void TestLwusr::quickHelpReportsUnreadableFile_data()
{
    QTest::addColumn<QString>("path");
    // A missing path, a folder with an HTML name, and a device. Each must be reported in the box
    // instead of shown.
    QTest::newRow("missing file") << QStringLiteral("missing.html");
    QTest::newRow("a folder") << QStringLiteral("folder.html");
    QTest::newRow("a device") << QStringLiteral("/dev/zero");
}

// A file that cannot be shown is named in the box; the box still opens and closes normally.
void TestLwusr::quickHelpReportsUnreadableFile()
{
    QFETCH(QString, path);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("folder.html")));
    // An already absolute row such as "/dev/zero" is kept unchanged by absoluteFilePath.
    const QString fullPath = QDir(dir.path()).absoluteFilePath(path);

    QString text;
    const auto closer = whenModalShown([&](QDialog *dialog) {
        // Nothing is clicked. The helper's fallback reject closes the box afterwards.
        if (const auto *edit = dialog->findChild<QTextEdit *>())
            text = edit->toPlainText();
    });
    LWQuickHelp(nullptr, fullPath.toUtf8().constData());
    // Every report message in the box quotes the full path it was given.
    QVERIFY2(text.contains(fullPath), qPrintable(text));
}

// The tests get a QApplication, so here the exports really show their dialogs, unlike in the
// helper process.
QTEST_MAIN(TestLwusr)
#include "tst_lwusr.moc"
