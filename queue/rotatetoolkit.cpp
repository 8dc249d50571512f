// RotateToolkit: the worker's seam to the imaging library's file operations.
#include "rotatetoolkit.h"

#include "lwxform.h"

#include <QDirIterator>
#include <QString>

RotateToolkit::~RotateToolkit() = default;

int LWRotateToolkit::RotateFile(const std::string &in_source, const std::string &in_dest,
    int in_code, LWTurnKind *out_pKind, std::string *out_pReason,
    const LWFileIdentity *in_pExpected, LWFileIdentity *out_pWritten)
{
    // The library's file function itself, not LWRotateFile: its exception carries no reason.
    return LWTransformJpegFile(
        in_source, in_dest, in_code, out_pKind, out_pReason, in_pExpected, out_pWritten);
}

int LWRotateToolkit::RotateResavedFile(const std::string &in_source, const std::string &in_dest,
    int in_code, LWTurnKind *out_pKind, std::string *out_pReason,
    const LWFileIdentity *in_pExpected, LWFileIdentity *out_pWritten)
{
    return LWTransformResavedJpegFile(
        in_source, in_dest, in_code, out_pKind, out_pReason, in_pExpected, out_pWritten);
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
