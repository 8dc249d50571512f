// The library's exports and its one piece of state, the selected browse folder.
#include "lwusr.h"

#include "lwaboutdlg.h"
#include "lwhelpdlg.h"
#include "lwskin.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>

#include <string>

namespace {

// Owned by the library: empty at load, emptied by every browse, set by a successful one.
std::string g_selectedBrowseFolder;

QString fromUtf8(const char *in_text)
{
    return in_text ? QString::fromUtf8(in_text) : QString();
}

QWidget *widgetFromHandle(LWWindowHandle in_handle)
{
    return static_cast<QWidget *>(in_handle);
}

// Widgets can only be made inside a QApplication; without one the dialogs are not shown.
bool haveWidgetApplication()
{
    return qobject_cast<QApplication *>(QCoreApplication::instance()) != nullptr;
}

// A modal dialog made on the heap under its parent. The parent may destroy it while it runs (the
// window closes), so it is held by a guarded pointer and deleted here only if it still exists.
template <class Dialog> class ScopedDialog
{
public:
    explicit ScopedDialog(Dialog *in_dialog)
        : m_pDialog(in_dialog)
    { }
    ~ScopedDialog() { delete m_pDialog.data(); }
    ScopedDialog(const ScopedDialog &) = delete;
    ScopedDialog &operator=(const ScopedDialog &) = delete;

    Dialog *get() const { return m_pDialog.data(); }

private:
    QPointer<Dialog> m_pDialog;
};

// No C++ exception may cross the C interface; a failure ends the call with its fallback result.
template <class Result, class Body> Result guarded(Result in_fallback, Body in_body) noexcept
{
    try {
        return in_body();
    } catch (...) {
        return in_fallback;
    }
}

template <class Body> void guarded(Body in_body) noexcept
{
    try {
        in_body();
    } catch (...) { }
}

} // namespace

bool LWInitializeLib(void)
{
    guarded([] { lwusr::loadSkin(); });
    return true;
}

void LWUninitializeLib(void)
{
    lwusr::unloadSkin();
}

void LWAboutDlg(LWWindowHandle in_parent, const char *in_product, const char *in_version)
{
    guarded([&] {
        if (!haveWidgetApplication())
            return;
        const ScopedDialog dialog(new LWAboutDialog(
            widgetFromHandle(in_parent), fromUtf8(in_product), fromUtf8(in_version)));
        dialog.get()->exec();
    });
}

bool LWBrowseForFolder(
    LWWindowHandle in_owner, const char *in_startFolder, const char *in_prompt, bool in_newStyle)
{
    // Qt's chooser always shows an editable path field, which is what the new-style flag asks for.
    Q_UNUSED(in_newStyle);
    g_selectedBrowseFolder.clear();
    return guarded(false, [&] {
        if (!haveWidgetApplication())
            return false;
        const ScopedDialog dialog(new QFileDialog(widgetFromHandle(in_owner), fromUtf8(in_prompt)));
        QFileDialog *chooser = dialog.get();
        chooser->setOption(QFileDialog::DontUseNativeDialog);
        chooser->setOption(QFileDialog::ShowDirsOnly);
        chooser->setFileMode(QFileDialog::Directory);
        chooser->setWindowFlag(Qt::WindowContextHelpButtonHint, false);
        const QString start = fromUtf8(in_startFolder);
        // A missing starting folder leaves the chooser where it would open by itself.
        if (!start.isEmpty() && QFileInfo(start).isDir())
            chooser->setDirectory(start);
        lwusr::applySkin(chooser);

        if (chooser->exec() != QDialog::Accepted || !dialog.get())
            return false;
        const QStringList chosen = chooser->selectedFiles();
        if (chosen.isEmpty() || chosen.first().isEmpty())
            return false;
        // Only a folder that exists on the file system counts; it may have gone while the
        // chooser was open.
        const QFileInfo folder(chosen.first());
        if (!folder.isDir())
            return false;
        g_selectedBrowseFolder = folder.absoluteFilePath().toUtf8().toStdString();
        return true;
    });
}

const char *LWGetSelectedBrowseFolder(void)
{
    return g_selectedBrowseFolder.c_str();
}

void LWQuickHelp(LWWindowHandle in_parent, const char *in_path)
{
    guarded([&] {
        if (!haveWidgetApplication())
            return;
        const ScopedDialog dialog(
            new LWQuickHelpDialog(widgetFromHandle(in_parent), fromUtf8(in_path)));
        dialog.get()->exec();
    });
}
