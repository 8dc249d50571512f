// The rotation worker: each thread takes the queue's first free row, turns its file, resets the
// Orientation tag and reports back, one task after the other.
#include "rotatethread.h"

#include "document.h"
#include "lwcodes.h"
#include "lwturn.h"
#include "lwxform.h"
#include "mgserrobj.h"
#include "pvrprompt.h"
#include "rotatetoolkit.h"
#include "rotationqueue.h"
#include "rotationtask.h"

#include <QCoreApplication>
#include <QImageReader>
#include <QLoggingCategory>
#include <QMetaObject>

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcQueue, "pivora.queue", QtInfoMsg)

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

RotateWorker::RotateWorker(Document &in_doc, RotateToolkit *in_toolkit)
    : m_doc(in_doc)
    , m_source(in_doc.Queue())
    , m_ownToolkit(in_toolkit ? nullptr : std::make_unique<LWRotateToolkit>())
    , m_toolkit(in_toolkit ? *in_toolkit : *m_ownToolkit)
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
    m_doc.Queue().SetWakeHandler([shared = m_shared] {
        {
            const std::lock_guard lock(shared->mutex);
            ++shared->generation;
        }
        shared->wake.notify_all();
    });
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
    // The join waits for threads that may wait for the lock.
    m_doc.GetLock().CheckNotHeld("RotateWorker::Stop");
    {
        const std::lock_guard lock(m_shared->mutex);
        m_shared->stop = true;
    }
    m_shared->wake.notify_all();
    for (std::thread &thread : m_threads)
        thread.join();
    m_threads.clear();
    m_doc.Queue().SetWakeHandler({});
    // The finishing steps the threads posted before they ended run now, while the document lives.
    QCoreApplication::sendPostedEvents(&m_doc.Queue(), QEvent::MetaCall);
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

void RotateWorker::ShowError(const QString &in_text)
{
    // The document's thread may need the lock to answer.
    m_doc.GetLock().CheckNotHeld("RotateWorker::ShowError");
    const std::shared_ptr<Shared> shared = m_shared;
    const auto shown = std::make_shared<bool>(false);
    Document *doc = &m_doc;
    QMetaObject::invokeMethod(
        doc,
        [shared, shown, doc, in_text] {
            {
                // A request that arrives after the stop is not answered: the worker no longer
                // waits for it.
                const std::lock_guard lock(shared->mutex);
                if (shared->stop)
                    return;
            }
            if (PVRPrompt *prompt = doc->GetPrompt())
                prompt->ShowError(in_text);
            else
                qCWarning(lcQueue).noquote() << in_text;
            {
                const std::lock_guard lock(shared->mutex);
                *shown = true;
            }
            shared->wake.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(shared->mutex);
    shared->wake.wait(lock, [&] { return *shown || shared->stop; });
}

int RotateThreadProc(RotateWorker *in_worker)
{
    const std::shared_ptr<RotateWorker::Shared> shared = in_worker->m_shared;
    const int threads = in_worker->m_threadsWanted;
    while (!in_worker->Stopping()) {
        quint64 generation = 0;
        {
            const std::lock_guard lock(shared->mutex);
            generation = shared->generation;
        }
        if (const std::optional<TaskTake> take = in_worker->m_source.Take(threads)) {
            in_worker->RunTask(*take);
            continue;
        }
        std::unique_lock lock(shared->mutex);
        shared->wake.wait(lock, [&] { return shared->stop || shared->generation != generation; });
    }
    qCDebug(lcQueue, "Exiting thread normally...");
    return 0;
}

void RotateWorker::RunTask(TaskTake in_take)
{
    if (in_take.shownAt != 0) {
        // The task list shows the row "Processing..." before the task starts.
        std::unique_lock lock(m_shared->mutex);
        m_shared->wake.wait(
            lock, [&] { return m_shared->stop || m_source.ShownThrough() >= in_take.shownAt; });
    }
    m_source.Started(&in_take);
    if (in_take.angle == 0) {
        TaskReport report;
        report.id = in_take.id;
        report.source = in_take.source;
        report.output = in_take.output;
        m_source.Finish(report);
        return;
    }
    const TaskReport report = RunPass(in_take);
    if (report.kind == TaskReport::Kind::Failed && !report.error.isEmpty())
        ShowError(report.error);
    m_source.Finish(report);
}

LWTurnResult RotateWorker::CallToolkit(LWTurnRequest in_request)
{
    LWTurnResult done = m_toolkit.TurnFile(in_request);
    if (done.code == kNotSupported) {
        // The re-save stays in memory and is turned from there: no file is written but the
        // output, and a failure leaves the source as it was. What was refused is why the
        // picture is re-encoded.
        std::string refusal = std::move(done.reason);
        in_request.resaveFirst = true;
        done = m_toolkit.TurnFile(in_request);
        if (done.code == kSuccess && !refusal.empty())
            done.reason = std::move(refusal);
    }
    return done;
}

TaskReport RotateWorker::RunPass(const TaskTake &in_take)
{
    TaskReport report;
    report.id = in_take.id;
    report.kind = TaskReport::Kind::Failed;
    report.angle = in_take.angle;
    report.source = in_take.source;
    report.output = in_take.output;
    const std::string source = in_take.source.toStdString();
    std::string output = in_take.output.toStdString();
    const int code = Turn::FromDegrees(in_take.angle).Code();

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
    if (output.empty()) {
        report.error = QStringLiteral("No destination folder is set.");
    } else if (code == 0) {
        result = kInvalidParameter;
    } else {
        const auto turn = [&] {
            const LWTurnRequest request { source, output, Turn::FromCode(code), false,
                in_take.expected };
            const auto keep = [&](const LWTurnResult &in_done) {
                result = in_done.code;
                kind = in_done.kind;
                reason = in_done.reason;
                report.written = in_done.written;
            };
            {
                const GateUse beside(m_gate, false);
                keep(CallToolkit(request));
            }
            // A refusal for memory writes nothing: the turn can run again with the whole budget.
            if (result == kNoMemory && m_threadsWanted > 1) {
                const GateUse alone(m_gate, true);
                keep(CallToolkit(request));
            }
        };
        turn();
        // Another run created the new output's name meanwhile: its file stays, this one takes
        // the next number.
        for (int tries = 0; result == kFileExists && tries < 100; ++tries) {
            const QString next = m_source.RepointOutput(in_take.id);
            if (next.isEmpty())
                break;
            report.output = next;
            output = next.toStdString();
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
            if (in_take.angle != 180)
                size.transpose();
            report.size = size;
            report.reencodeReason = QString::fromStdString(reason);
        } else {
            report.kind = TaskReport::Kind::Rotated;
        }
    } else {
        report.changedSinceRead = reason == kLWChangedSinceRead;
        if (report.error.isEmpty()) {
            report.error = result == kReadOnly ? QString::fromLatin1(kReadOnlyText)
                                               : ErrorBoxText(in_take.source, result, reason);
        }
    }
    return report;
}
