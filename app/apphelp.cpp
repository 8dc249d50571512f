// Finding and opening the program's help.
#include "apphelp.h"

#include "lwusr.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

namespace {
// xdg-mime answers at once; a hung desktop query must not freeze the window for long.
constexpr int kQueryTimeoutMs = 3000;
} // namespace

QStringList HelpFolders(const QString &in_programFolder)
{
    if (in_programFolder.isEmpty())
        return {};
    const QDir program(in_programFolder);
    return { program.absolutePath(),
        QDir::cleanPath(program.absoluteFilePath(QStringLiteral("../share/pivora/help"))) };
}

QString FindHelpFile(const QString &in_programFolder, const QString &in_name)
{
    for (const QString &folder : HelpFolders(in_programFolder)) {
        const QFileInfo file(QDir(folder).filePath(in_name));
        if (file.isFile() && file.isReadable())
            return file.absoluteFilePath();
    }
    return {};
}

bool HelpOpenerRegistered(const QString &in_xdgMime)
{
    QProcess query;
    query.start(in_xdgMime,
        { QStringLiteral("query"), QStringLiteral("default"),
            QStringLiteral("application/vnd.ms-htmlhelp") });
    if (!query.waitForStarted(kQueryTimeoutMs))
        return false;
    if (!query.waitForFinished(kQueryTimeoutMs)) {
        query.kill();
        query.waitForFinished(kQueryTimeoutMs);
        return false;
    }
    if (query.exitStatus() != QProcess::NormalExit || query.exitCode() != 0)
        return false;
    const QString answer = QString::fromLocal8Bit(query.readAllStandardOutput()).trimmed();
    return answer.endsWith(QLatin1String(".desktop"));
}

bool OpenHelp(QWidget *in_parent, const QString &in_programFolder)
{
    const QString chm = FindHelpFile(in_programFolder, QString::fromLatin1(kHelpChmName));
    // Only a registered opener is trusted with the .chm: a generic opener that merely starts
    // says nothing about whether the file will be shown.
    if (!chm.isEmpty() && HelpOpenerRegistered()
        && QDesktopServices::openUrl(QUrl::fromLocalFile(chm)))
        return true;
    const QString index = FindHelpFile(in_programFolder, QString::fromLatin1(kHelpIndexName));
    if (index.isEmpty())
        return false;
    LWQuickHelp(in_parent, index.toUtf8().constData());
    return true;
}
