// RotateToolkit: the worker's seam to the imaging library's file operations.
#include "rotatetoolkit.h"

#include <QDirIterator>
#include <QString>

RotateToolkit::~RotateToolkit() = default;

LWTurnResult LWRotateToolkit::TurnFile(const LWTurnRequest &in_request)
{
    // The library's file function itself, not LWRotateFile: its exception carries no reason.
    return LWTurnFile(in_request);
}

void RemoveStaleTemporaries(const QString &in_folder, bool in_subfolders)
{
    LWRemoveStaleTempFiles(in_folder.toStdString());
    if (!in_subfolders)
        return;
    QDirIterator it(
        in_folder, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        LWRemoveStaleTempFiles(it.next().toStdString());
}
