// The rotation worker: takes the task list's first row, turns its file, resets the Orientation tag
// and reports back, one task after the other.
#include "rotatethread.h"
#include "lwcodes.h"

#include "document.h"
#include "lwerr.h"
#include "lwijpg.h"
#include "lwimgfl.h"
#include "lwxform.h"
#include "mgserrobj.h"
#include "pvrimg.h"
#include "rotatetoolkit.h"
#include "taskmodel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QScopeGuard>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

using namespace lwcode;

void (*g_threadStartHook)() = nullptr;

const char *const kReadOnlyText = "File or folder is read-only. Please select a different output "
                                  "folder or modify the read-only attribute.";

// Creates an empty file under a fresh temporary name in in_folder; its path, or empty when the
// folder takes no new file.
std::string ReserveTempFile(const QString &in_folder)
{
    const std::string path = in_folder.toStdString() + "/" + LWTempFileName();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return {};
    ::close(fd);
    return path;
}

// Sums of quarter turns, kept in 0, 90, 180, -90.
int NormalizeAngle(int in_angle)
{
    int angle = ((in_angle % 360) + 360) % 360;
    return angle == 270 ? -90 : angle;
}

QString ErrorBoxText(const QString &in_source, int in_code)
{
    const MGS_ErrObj error(ToolkitErrorText(in_code), in_code, "taskvw", 0, 0);
    return QStringLiteral("Unable to rotate '%1'.\n\nDescription: %2\nCode: %3")
        .arg(in_source, error.GetDescription(), QString::number(error.GetCode()));
}

// Sets the Orientation entry of the file to 1 when it is there and not 1 already. The turn itself
// writes 1 before its rename, so this normally finds 1; it stays for files turned elsewhere.
void ResetOrientation(const std::string &in_path)
{
    LWImageFile file;
    if (!file.Open(in_path, 3))
        return;
    LWIFDTag entry {};
    entry.tag = 274;
    if (LWFindIFDTag(file.GetFile(), &entry) && entry.value != 1) {
        entry.value = 1;
        if (!LWUpdateIFDTag(file.GetFile(), &entry))
            qCDebug(lcQueue, "Error updating IFD tag data");
        std::fflush(file.GetFile());
    }
    file.Close();
}

} // namespace

int TransformCode(int in_angle)
{
    switch (in_angle) {
    case 90:
        return 4;
    case 180:
        return 8;
    case -90:
        return 12;
    default:
        return 0;
    }
}

int TurnBackAngle(int in_angle)
{
    switch (in_angle) {
    case 90:
        return -90;
    case -90:
        return 90;
    case 180:
        return 180;
    default:
        return 0;
    }
}

RotateWorker::RotateWorker(PVRTaskModel &in_model, Document &in_doc, RotateToolkit &in_toolkit)
    : m_model(in_model)
    , m_doc(in_doc)
    , m_toolkit(in_toolkit)
    , m_shared(std::make_shared<Shared>())
{ }

RotateWorker::~RotateWorker()
{
    Stop();
}

void RotateWorker::SetThreadStartHook(void (*in_hook)())
{
    g_threadStartHook = in_hook;
}

bool RotateWorker::Start()
{
    if (m_thread.joinable())
        return true;
    {
        const std::lock_guard lock(m_shared->mutex);
        m_shared->stop = false;
    }
    try {
        m_thread = std::thread([this] {
            if (g_threadStartHook)
                g_threadStartHook();
            RotateThreadProc(this);
        });
    } catch (const std::system_error &) {
        return false;
    }
    return true;
}

void RotateWorker::Stop()
{
    {
        const std::lock_guard lock(m_shared->mutex);
        m_shared->stop = true;
    }
    m_shared->wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void RotateWorker::Wake()
{
    {
        const std::lock_guard lock(m_shared->mutex);
        ++m_shared->generation;
    }
    m_shared->wake.notify_all();
}

bool RotateWorker::Stopping() const
{
    const std::lock_guard lock(m_shared->mutex);
    return m_shared->stop;
}

template <typename R> std::optional<R> RotateWorker::Send(std::function<R()> in_fn)
{
    const std::shared_ptr<Shared> shared = m_shared;
    const auto answer = std::make_shared<std::optional<R>>();
    QMetaObject::invokeMethod(
        &m_model,
        [shared, answer, fn = std::move(in_fn)] {
            {
                // A request that arrives after the stop is not answered: the worker no longer
                // waits for it.
                const std::lock_guard lock(shared->mutex);
                if (shared->stop)
                    return;
            }
            R result = fn();
            {
                const std::lock_guard lock(shared->mutex);
                *answer = std::move(result);
            }
            shared->wake.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(shared->mutex);
    shared->wake.wait(lock, [&] { return answer->has_value() || shared->stop; });
    return *answer;
}

void RotateWorker::Post(std::function<void()> in_fn)
{
    QMetaObject::invokeMethod(&m_model, std::move(in_fn), Qt::QueuedConnection);
}

int RotateThreadProc(RotateWorker *in_worker)
{
    PVRTaskModel *model = &in_worker->m_model;
    const std::shared_ptr<RotateWorker::Shared> shared = in_worker->m_shared;
    while (!in_worker->Stopping()) {
        quint64 generation = 0;
        {
            const std::lock_guard lock(shared->mutex);
            generation = shared->generation;
        }
        const std::optional<TaskTake> take
            = in_worker->Send<TaskTake>([model] { return model->TakeNextTask(); });
        if (!take)
            break;
        if (take->id != 0) {
            in_worker->RunTask(*take);
            continue;
        }
        std::unique_lock lock(shared->mutex);
        shared->wake.wait(lock, [&] { return shared->stop || shared->generation != generation; });
    }
    qCDebug(lcQueue, "Exiting thread normally...");
    return 0;
}

void RotateWorker::RunTask(const TaskTake &in_take)
{
    int angle = 0;
    {
        const Document::Locker lock = m_doc.LockDoc();
        if (m_model.TakeIsLive(in_take.id)) {
            angle = in_take.image->GetPendingRotation();
            if (angle != 0) {
                in_take.image->ClearPendingRotation();
                m_model.MarkAngleTaken(in_take.id);
                m_doc.SetTaskOutput(in_take.image, in_take.output.toStdString());
            }
        }
    }
    PVRTaskModel *model = &m_model;
    const quint64 id = in_take.id;
    if (angle == 0) {
        TaskReport report;
        report.source = in_take.source;
        report.output = in_take.output;
        Post([model, id, report] { model->FinishTake(id, report); });
        return;
    }
    Post([model, id] { model->TaskStarted(id); });
    const TaskReport report = RunPass(in_take, angle);
    if (report.kind == TaskReport::Kind::Failed && !report.error.isEmpty()) {
        const QString text = report.error;
        Send<bool>([model, text] {
            model->ShowError(text);
            return true;
        });
    }
    Post([model, id, report] { model->FinishTake(id, report); });
}

TaskReport RotateWorker::RunPass(const TaskTake &in_take, int in_angle)
{
    TaskReport report;
    report.kind = TaskReport::Kind::Failed;
    report.angle = in_angle;
    report.source = in_take.source;
    report.output = in_take.output;
    const std::string source = in_take.source.toStdString();
    const std::string output = in_take.output.toStdString();
    const int code = TransformCode(in_angle);

    // The creation time to restore would be read here; Linux keeps none that can be set, so the
    // read only tells whether the output existed.
    struct stat info = {};
    if (!output.empty() && ::stat(output.c_str(), &info) != 0)
        qCDebug(lcQueue, "Error getting file attributes: %d", errno);

    bool reencoded = false;
    int result = 0;
    if (output.empty()) {
        report.error = QStringLiteral("No destination folder is set.");
    } else if (code == 0) {
        result = -13;
    } else {
        result = m_toolkit.RotateFile(source, output, code, &reencoded);
        if (result == kNotSupported) {
            // Re-save into a temporary file beside the output and turn that, so a failure leaves
            // the source as it was; in place, the turn's result replaces the source. The name is
            // one of the library's temporaries, so a kill in between leaves nothing for good.
            std::string resavedPath = ReserveTempFile(QFileInfo(in_take.output).absolutePath());
            if (resavedPath.empty())
                resavedPath = ReserveTempFile(QDir::tempPath());
            const auto removeResaved = qScopeGuard([&resavedPath] {
                if (!resavedPath.empty())
                    ::unlink(resavedPath.c_str());
            });
            if (resavedPath.empty()) {
                result = -5;
            } else {
                result = m_toolkit.ResaveFile(source, resavedPath);
                if (result == 1) {
                    QFile::setPermissions(
                        QString::fromStdString(resavedPath), QFile::permissions(in_take.source));
                    reencoded = false;
                    result = m_toolkit.RotateFile(resavedPath, output, code, &reencoded);
                }
            }
        }
    }

    const bool ok = result == 1;
    if (ok) {
        ResetOrientation(output);
        if (reencoded) {
            report.kind = TaskReport::Kind::Reencoded;
            QImageReader reader(in_take.output);
            reader.setAutoTransform(false);
            QSize size = reader.size();
            if (in_angle != 180)
                size.transpose();
            report.size = size;
        } else {
            report.kind = TaskReport::Kind::Rotated;
        }
    } else if (report.error.isEmpty()) {
        report.error = result == kReadOnly ? QString::fromLatin1(kReadOnlyText)
                                           : ErrorBoxText(in_take.source, result);
    }

    const Document::Locker lock = m_doc.LockDoc();
    if (ok) {
        in_take.image->SetPath(output);
        return report;
    }
    // Turn the thumbnail back to the file as it is: the failed turn and any turn queued while the
    // pass ran (that one's row then leaves the list with nothing pending).
    const int shown = NormalizeAngle(in_angle + in_take.image->GetPendingRotation());
    try {
        if (shown != 0)
            in_take.image->Rotate(TurnBackAngle(shown));
    } catch (LWException *raw) {
        const std::unique_ptr<LWException> error(raw);
        qCDebug(lcQueue, "Turning back the thumbnail failed: %d", error->nCode);
    }
    in_take.image->ClearPendingRotation();
    return report;
}
