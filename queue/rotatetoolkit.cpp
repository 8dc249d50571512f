// RotateToolkit: the worker's seam to the imaging library's file operations.
#include "rotatetoolkit.h"

#include "lwerr.h"
#include "lwimg.h"
#include "lwxform.h"

#include <QDirIterator>
#include <QString>
#include <memory>

RotateToolkit::~RotateToolkit() = default;

int LWRotateToolkit::RotateFile(
    const std::string &in_source, const std::string &in_dest, int in_code, bool *out_pReencoded)
{
    try {
        return LWRotateFile(in_source, in_dest, in_code, out_pReencoded);
    } catch (LWException *raw) {
        const std::unique_ptr<LWException> error(raw);
        return error->nCode;
    }
}

int LWRotateToolkit::ResaveFile(const std::string &in_source, const std::string &in_dest)
{
    return LWResaveJpegFile(in_source, in_dest);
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
