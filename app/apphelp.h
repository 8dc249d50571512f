// Finding and opening the program's help: the compiled "pivora.chm" with the desktop's opener
// when one is registered for it, else the same guide's HTML pages in the support library's help
// box.
#pragma once

#include <QString>
#include <QStringList>

class QWidget;

// The compiled help and the guide's first page.
inline constexpr const char *kHelpChmName = "pivora.chm";
inline constexpr const char *kHelpIndexName = "pivora-index.html";

// Folders searched for the help, in order: the program's own folder (a build tree), then
// share/pivora/help of the install the program lies in. Never the current folder.
QStringList HelpFolders(const QString &in_programFolder);

// The first file named in_name in HelpFolders, or empty.
QString FindHelpFile(const QString &in_programFolder, const QString &in_name);

// True when the desktop names a default application for "application/vnd.ms-htmlhelp": runs
// in_xdgMime ("xdg-mime" from the PATH) with "query default" and that type, and looks for a
// desktop entry name in its output. A missing tool, a failure or no output answer false.
bool HelpOpenerRegistered(const QString &in_xdgMime = QStringLiteral("xdg-mime"));

// F1 and Help/Contents: opens the .chm with the desktop's opener when one is registered, else the
// HTML guide in the help box (modal, owned by in_parent). Answers false, with nothing shown,
// when no help was found.
bool OpenHelp(QWidget *in_parent, const QString &in_programFolder);
