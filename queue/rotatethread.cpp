// The rotation worker: each thread takes the task list's first free row, turns its file, resets the
// Orientation tag and reports back, one task after the other.
#include "rotatethread.h"
#include "lwcodes.h"

#include "document.h"
#include "lwerr.h"
#include "lwturn.h"
#include "mgserrobj.h"
#include "pvrimg.h"
#include "rotatetoolkit.h"
#include "taskmodel.h"

#include "lwxform.h"

#include <QImageReader>

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

using namespace lwcode;

void (*g_threadStartHook)() = nullptr;

const char *const kReadOnlyText = "File or folder is read-only. Please select a different output "
                                  "folder or modify the read-only attribute.";

QString ErrorBoxText(const QString &in_source, int in_code, const std::string &in_reason)
{
    const MGS_ErrObj error(ToolkitErrorText(in_code), in_code, "taskvw", 0, 0);
    QString text = QStringLiteral("Unable to rotate '%1'.\n\nDescription: %2\nCode: %3")
                       .arg(in_source, error.GetDescription(), QString::number(error.GetCode()));
    if (!in_reason.empty())
        text += QStringLiteral("\n\nReason: %1").arg(QString::fromStdString(in_reason));
    return text;
}

} // namespace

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

bool RotateWorker::Start(int in_threads)
{
    if (!m_threads.empty())
        return true;
    {
        const std::lock_guard lock(m_shared->mutex);
        m_shared->stop = false;
    }
    m_threadsWanted = std::max(1, in_threads);
    try {
        for (int i = 0; i < m_threadsWanted; ++i) {
            m_threads.emplace_back([this] {
                if (g_threadStartHook)
                    g_threadStartHook();
                RotateThreadProc(this);
            });
        }
    } catch (const std::system_error &) {
        Stop();
        return false;
    }
    return true;
}

void RotateWorker::Stop()
{
    // The join waits for a worker that may wait for the lock.
    m_doc.GetLock().CheckNotHeld("RotateWorker::Stop");
    {
        const std::lock_guard lock(m_shared->mutex);
        m_shared->stop = true;
    }
    m_shared->wake.notify_all();
    for (std::thread &thread : m_threads)
        thread.join();
    m_threads.clear();
}

void RotateWorker::Wake()
{
    {
        const std::lock_guard lock(m_shared->mutex);
        ++m_shared->generation;
    }
    m_shared->wake.notify_all();
}

void RotateWorker::TurnGate::EnterBeside()
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return !m_alone && m_waitingAlone == 0; });
    ++m_beside;
}

void RotateWorker::TurnGate::LeaveBeside()
{
    {
        const std::lock_guard lock(m_mutex);
        --m_beside;
    }
    m_changed.notify_all();
}

void RotateWorker::TurnGate::EnterAlone()
{
    std::unique_lock lock(m_mutex);
    ++m_waitingAlone;
    m_changed.wait(lock, [this] { return !m_alone && m_beside == 0; });
    --m_waitingAlone;
    m_alone = true;
}

void RotateWorker::TurnGate::LeaveAlone()
{
    {
        const std::lock_guard lock(m_mutex);
        m_alone = false;
    }
    m_changed.notify_all();
}

bool RotateWorker::Stopping() const
{
    const std::lock_guard lock(m_shared->mutex);
    return m_shared->stop;
}

template <typename R> std::optional<R> RotateWorker::Send(std::function<R()> in_fn)
{
    // The user-interface thread may need the lock to answer.
    m_doc.GetLock().CheckNotHeld("RotateWorker::Send");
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
    LWFileIdentity expected;
    {
        const Document::Locker lock = m_doc.LockDoc();
        if (m_model.TakeIsLive(in_take.id)) {
            angle = in_take.image->GetPendingRotation();
            // The image's previous turn ended before this task was taken: this is its output.
            expected = in_take.image->GetFileIdentity();
            if (angle != 0) {
                in_take.image->ClearPendingRotation();
                m_model.MarkAngleTaken(in_take.id, angle);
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
    const TaskReport report = RunPass(in_take, angle, expected);
    if (report.kind == TaskReport::Kind::Failed && !report.error.isEmpty()) {
        const QString text = report.error;
        Send<bool>([model, text] {
            model->ShowError(text);
            return true;
        });
    }
    Post([model, id, report] { model->FinishTake(id, report); });
}

TaskReport RotateWorker::RunPass(
    const TaskTake &in_take, int in_angle, const LWFileIdentity &in_expected)
{
    TaskReport report;
    report.kind = TaskReport::Kind::Failed;
    report.angle = in_angle;
    report.source = in_take.source;
    report.output = in_take.output;
    const std::string source = in_take.source.toStdString();
    std::string output = in_take.output.toStdString();
    const int code = Turn::FromDegrees(in_angle).Code();

    // The creation time to restore would be read here; Linux keeps none that can be set, so the
    // read only tells whether the output existed.
    struct stat info = {};
    if (!output.empty() && ::stat(output.c_str(), &info) != 0)
        qCDebug(lcQueue, "Error getting file attributes: %d", errno);

    // Holds the gate for one attempt of the turn.
    class GateUse
    {
    public:
        GateUse(TurnGate &in_gate, bool in_alone)
            : m_gate(in_gate)
            , m_alone(in_alone)
        {
            m_alone ? m_gate.EnterAlone() : m_gate.EnterBeside();
        }
        ~GateUse() { m_alone ? m_gate.LeaveAlone() : m_gate.LeaveBeside(); }
        GateUse(const GateUse &) = delete;
        GateUse &operator=(const GateUse &) = delete;

    private:
        TurnGate &m_gate;
        const bool m_alone;
    };

    LWTurnKind kind = LWTurnKind::Lossless;
    int result = 0;
    std::string reason;
    LWFileIdentity written;
    if (output.empty()) {
        report.error = QStringLiteral("No destination folder is set.");
    } else if (code == 0) {
        result = kInvalidParameter;
    } else {
        const auto attempt = [&] {
            LWTurnRequest request { source, output, Turn::FromCode(code), false, in_expected };
            LWTurnResult done = m_toolkit.TurnFile(request);
            if (done.code == kNotSupported) {
                // The re-save stays in memory and is turned from there: no file is written but
                // the output, and a failure leaves the source as it was. What was refused is
                // why the picture is re-encoded.
                std::string refusal = std::move(done.reason);
                request.resaveFirst = true;
                done = m_toolkit.TurnFile(request);
                if (done.code == kSuccess && !refusal.empty())
                    done.reason = std::move(refusal);
            }
            result = done.code;
            kind = done.kind;
            reason = std::move(done.reason);
            written = done.written;
        };
        const auto turn = [&] {
            {
                const GateUse beside(m_gate, false);
                attempt();
            }
            // A refusal for memory writes nothing: the turn can run again with the whole budget.
            if (result == kNoMemory && m_threadsWanted > 1) {
                const GateUse alone(m_gate, true);
                attempt();
            }
        };
        turn();
        // Another run created the new output's name meanwhile: its file stays, this one takes
        // the next number.
        PVRTaskModel *model = &m_model;
        const quint64 id = in_take.id;
        for (int tries = 0; result == kFileExists && tries < 100; ++tries) {
            const std::optional<QString> next
                = Send<QString>([model, id] { return model->RepointOutput(id); });
            if (!next || next->isEmpty())
                break;
            report.output = *next;
            output = next->toStdString();
            turn();
        }
    }

    // The turn wrote Orientation 1 into the output before its rename; nothing here opens the
    // output by its path again.
    const bool ok = result == kSuccess;
    if (ok) {
        if (kind != LWTurnKind::Lossless) {
            report.kind = kind == LWTurnKind::Reencoded ? TaskReport::Kind::Reencoded
                                                        : TaskReport::Kind::ColourReencoded;
            QImageReader reader(report.output);
            reader.setAutoTransform(false);
            QSize size = reader.size();
            if (in_angle != 180)
                size.transpose();
            report.size = size;
            report.reencodeReason = QString::fromStdString(reason);
        } else {
            report.kind = TaskReport::Kind::Rotated;
        }
    } else {
        report.changedSinceRead = reason == kLWChangedSinceRead;
    }
    if (!ok && report.error.isEmpty()) {
        report.error = result == kReadOnly ? QString::fromLatin1(kReadOnlyText)
                                           : ErrorBoxText(in_take.source, result, reason);
    }

    const Document::Locker lock = m_doc.LockDoc();
    if (ok) {
        in_take.image->SetPath(output);
        in_take.image->SetFileIdentity(written);
        return report;
    }
    // Turn the thumbnail back to the file as it is: the failed turn and any turn queued while the
    // pass ran (that one's row then leaves the list with nothing pending).
    const Turn shown
        = Turn::FromDegrees(in_angle) + Turn::FromDegrees(in_take.image->GetPendingRotation());
    try {
        if (!shown.IsNone())
            in_take.image->Rotate(shown.Inverse().Degrees());
    } catch (LWException *raw) {
        const std::unique_ptr<LWException> error(raw);
        qCDebug(lcQueue, "Turning back the thumbnail failed: %d", error->nCode);
    }
    in_take.image->ClearPendingRotation();
    return report;
}
