// The batch mode: turns the photos of folders or files upright by their Orientation tags.
#include "batch.h"

#include "autorotate.h"
#include "batchreport.h"
#include "document.h"
#include "fileidentity.h"
#include "lwxform.h"
#include "pvrimg.h"
#include "pvrprompt.h"
#include "rotatethread.h"
#include "rotatetoolkit.h"
#include "rotationqueue.h"

#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSocketNotifier>
#include <QStringDecoder>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <signal.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace {

// Files compared by device and inode.
struct FileOrder
{
    bool operator()(const LWFileIdentity &in_a, const LWFileIdentity &in_b) const
    {
        return in_a.dev != in_b.dev ? in_a.dev < in_b.dev : in_a.ino < in_b.ino;
    }
};

// The terminal prompt, whose error boxes can be held while turns run and shown with their file's
// line, so that standard error follows the order of the files as the report does.
class BatchPrompt : public PVRTerminalPrompt
{
public:
    using PVRTerminalPrompt::PVRTerminalPrompt;

    void ShowError(const QString &in_text) override
    {
        if (m_holding)
            m_held.append(in_text);
        else
            PVRTerminalPrompt::ShowError(in_text);
    }
    void Hold() { m_holding = true; }
    // Shows in_text now if it is held.
    void Release(const QString &in_text)
    {
        if (m_held.removeOne(in_text))
            PVRTerminalPrompt::ShowError(in_text);
    }
    // Shows whatever is still held.
    void ReleaseAll()
    {
        const QStringList held = std::exchange(m_held, {});
        for (const QString &text : held)
            PVRTerminalPrompt::ShowError(text);
    }

private:
    bool m_holding = false;
    QStringList m_held;
};

// Ctrl-C or a polite kill (SIGINT, SIGTERM): the handler only writes the signal's number into a
// pipe that the run reads in its event loop, and gives the signal its default action back, so a
// second one ends the program at once.
int g_interruptPipe[2] = { -1, -1 };

void OnInterrupt(int in_signal)
{
    const int saved = errno;
    const char number = static_cast<char>(in_signal);
    (void)!::write(g_interruptPipe[1], &number, 1);
    errno = saved;
}

// Catches SIGINT and SIGTERM while it lives.
class InterruptCatcher
{
public:
    InterruptCatcher()
    {
        if (::pipe2(g_interruptPipe, O_CLOEXEC | O_NONBLOCK) != 0)
            return;
        struct sigaction action = {};
        action.sa_handler = &OnInterrupt;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND | SA_RESTART;
        for (int i = 0; i < kCount; ++i)
            ::sigaction(kSignals[i], &action, &m_previous[i]);
        m_armed = true;
    }
    ~InterruptCatcher()
    {
        if (!m_armed)
            return;
        for (int i = 0; i < kCount; ++i)
            ::sigaction(kSignals[i], &m_previous[i], nullptr);
        ::close(g_interruptPipe[0]);
        ::close(g_interruptPipe[1]);
        g_interruptPipe[0] = g_interruptPipe[1] = -1;
    }
    InterruptCatcher(const InterruptCatcher &) = delete;
    InterruptCatcher &operator=(const InterruptCatcher &) = delete;

    bool IsArmed() const { return m_armed; }
    int ReadFd() const { return g_interruptPipe[0]; }
    // The signal that came, or 0.
    static int Take()
    {
        char number = 0;
        return ::read(g_interruptPipe[0], &number, 1) == 1 ? number : 0;
    }

private:
    static constexpr int kSignals[] = { SIGINT, SIGTERM };
    static constexpr int kCount = 2;
    struct sigaction m_previous[kCount] = {};
    bool m_armed = false;
};

class BatchRun
{
public:
    BatchRun(const BatchOptions &in_options, FILE *in_out, FILE *in_err)
        : m_options(in_options)
        , m_out(in_out)
        , m_err(in_err)
        , m_prompt(stdin, in_err)
        , m_report(in_out, in_options.json, in_options.dryRun)
    { }

    int Run();

private:
    void Line(const QString &in_path, const QString &in_text, const BatchRecord &in_record);
    void Line(const QByteArray &in_path, const QString &in_text, const BatchRecord &in_record);
    void Skipped(const QByteArray &in_path, int in_status, const QString &in_reason);
    // False, with a failed line, for a PATH that is no readable folder or regular file.
    bool CheckPath(const QString &in_path);
    void Decided(PVRImage *in_image, AutoRotateOutcome in_outcome);
    // A task's report: printed once the reports of every file queued before it are.
    void Finished(const TaskReport &in_report);
    void PrintFinished(const TaskReport &in_report);
    // Prints the reports that came, in queue order, and forgets the turns that sent none.
    void PrintRest();
    bool RunPath(const QString &in_path);
    // With PIVORA_BATCH_HOLD_AFTER_SCAN=FILE set: creates FILE.scanned once a PATH is scanned,
    // then waits until FILE exists.
    void HoldAfterScan();
    // Marks the file as reached; false when it was reached before (given twice, or through
    // overlapping PATHs).
    bool Reach(const LWFileIdentity &in_file);
    // A signal asked the run to end: no load or turn starts any more.
    void Interrupt(int in_signal);

    const BatchOptions &m_options;
    FILE *m_out;
    FILE *m_err;
    BatchPrompt m_prompt;
    BatchReport m_report;
    Document *m_doc = nullptr;
    BatchCounts m_counts;
    // The sources of the turns queued and not yet printed, in queue order, and the reports that
    // came before an earlier one's: several turns run at once and end in any order. A file is
    // queued once per run, so its source names its report.
    std::deque<QString> m_queued;
    QSet<QString> m_waiting; // the sources in m_queued
    std::map<QString, TaskReport> m_early;
    // Every file this run decided, and the file a turn in place left in its stead.
    std::set<LWFileIdentity, FileOrder> m_reached;
    // The loop that waits for the turns, while it runs.
    QEventLoop *m_wait = nullptr;
    int m_interrupt = 0; // the signal that ended the run early, or 0
};

QString OneLine(QString in_text)
{
    in_text.replace(QLatin1String("\n\n"), QLatin1String(" "));
    in_text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return in_text;
}

} // namespace

QByteArray ShellQuotedName(const QByteArray &in_name)
{
    // decode() converts only when its result becomes a QString.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = decoder.decode(in_name);
    bool plain = !decoder.hasError();
    for (const char c : in_name)
        plain = plain && uchar(c) >= 0x20 && uchar(c) != 0x7F;
    if (plain)
        return in_name;
    // Bytes of valid UTF-8 characters stay as they are; everything else is escaped.
    QByteArray quoted("$'");
    for (qsizetype i = 0; i < in_name.size();) {
        const uchar c = uchar(in_name[i]);
        int length = c < 0x80    ? 1
            : (c & 0xE0) == 0xC0 ? 2
            : (c & 0xF0) == 0xE0 ? 3
            : (c & 0xF8) == 0xF0 ? 4
                                 : 0;
        if (length > 1) {
            QStringDecoder one(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            const QString character = one.decode(in_name.mid(i, length));
            if (i + length > in_name.size() || one.hasError())
                length = 0;
        }
        if (length > 1) {
            quoted += in_name.mid(i, length);
            i += length;
            continue;
        }
        switch (c) {
        case '\n':
            quoted += "\\n";
            break;
        case '\t':
            quoted += "\\t";
            break;
        case '\r':
            quoted += "\\r";
            break;
        case 0x1B:
            quoted += "\\e";
            break;
        case '\\':
            quoted += "\\\\";
            break;
        case '\'':
            quoted += "\\'";
            break;
        default:
            if (c < 0x20 || c >= 0x7F)
                quoted += "\\x" + QByteArray::number(c, 16).rightJustified(2, '0');
            else
                quoted += char(c);
        }
        ++i;
    }
    quoted += '\'';
    return quoted;
}

namespace {

void BatchRun::Line(const QString &in_path, const QString &in_text, const BatchRecord &in_record)
{
    Line(QFile::encodeName(in_path), in_text, in_record);
}

void BatchRun::Line(const QByteArray &in_path, const QString &in_text, const BatchRecord &in_record)
{
    m_report.File(in_path, in_text, in_record);
}

void BatchRun::Skipped(const QByteArray &in_path, int in_status, const QString &in_reason)
{
    ++m_counts.files;
    // A name the program cannot show and a link it must not follow are the user's to look at;
    // anything else is a file that could not be read.
    if (in_status == -8 || in_status == -577) {
        ++m_counts.skipped;
        Line(in_path, QStringLiteral("skipped: %1").arg(in_reason),
            BatchRecord(BatchAction::Skipped).WithReason(in_reason));
    } else {
        ++m_counts.failed;
        Line(in_path, QStringLiteral("failed: %1").arg(in_reason),
            BatchRecord(BatchAction::Failed).WithReason(in_reason));
    }
}

bool BatchRun::CheckPath(const QString &in_path)
{
    const QByteArray path = QFile::encodeName(in_path);
    const auto fail = [&](const QString &in_reason) {
        ++m_counts.files;
        ++m_counts.failed;
        Line(path, QStringLiteral("failed: %1").arg(in_reason),
            BatchRecord(BatchAction::Failed).WithReason(in_reason));
        return false;
    };
    const auto systemError
        = [](int in_errno) { return QString::fromLocal8Bit(std::strerror(in_errno)); };
    struct stat st = {};
    if (::stat(path.constData(), &st) != 0)
        return fail(systemError(errno));
    if (S_ISDIR(st.st_mode)) {
        DIR *folder = ::opendir(path.constData());
        if (!folder)
            return fail(QStringLiteral("the folder could not be read: %1").arg(systemError(errno)));
        ::closedir(folder);
        return true;
    }
    if (!S_ISREG(st.st_mode))
        return fail(QStringLiteral("not a folder or a regular file"));
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return fail(QStringLiteral("the file could not be read: %1").arg(systemError(errno)));
    ::close(fd);
    return true;
}

void BatchRun::Decided(PVRImage *in_image, AutoRotateOutcome in_outcome)
{
    QString path;
    int pending = 0;
    {
        const Document::Locker lock = m_doc->LockDoc();
        path = QString::fromStdString(in_image->GetPath());
        pending = in_image->GetPendingRotation();
    }
    if (in_outcome == AutoRotateOutcome::Queued && !m_options.dryRun) {
        m_queued.push_back(path);
        m_waiting.insert(path);
    }
    ++m_counts.files;
    switch (in_outcome) {
    case AutoRotateOutcome::Queued:
        // Counted and printed when the worker has finished it.
        --m_counts.files;
        if (m_options.dryRun) {
            ++m_counts.files;
            ++m_counts.turned;
            Line(path, QStringLiteral("would turn by %1 degrees").arg(pending),
                BatchRecord(BatchAction::Turned, pending));
        }
        break;
    case AutoRotateOutcome::Correct:
        ++m_counts.upright;
        Line(path, QStringLiteral("already upright"), BatchRecord(BatchAction::Upright));
        break;
    case AutoRotateOutcome::NoInformation:
        ++m_counts.noInformation;
        Line(path, QStringLiteral("no orientation information"),
            BatchRecord(BatchAction::NoOrientation));
        break;
    case AutoRotateOutcome::NotWritable:
        ++m_counts.skipped;
        Line(path, QStringLiteral("skipped: not writable"),
            BatchRecord(BatchAction::Skipped).WithReason(QStringLiteral("not writable")));
        break;
    case AutoRotateOutcome::Pending:
        ++m_counts.skipped;
        Line(path, QStringLiteral("skipped: a turn is already pending"),
            BatchRecord(BatchAction::Skipped)
                .WithReason(QStringLiteral("a turn is already pending")));
        break;
    case AutoRotateOutcome::TurnFailed:
        ++m_counts.failed;
        Line(path, QStringLiteral("failed: the turn could not be queued"),
            BatchRecord(BatchAction::Failed)
                .WithReason(QStringLiteral("the turn could not be queued")));
        break;
    }
}

bool BatchRun::Reach(const LWFileIdentity &in_file)
{
    if (!in_file.IsValid())
        return true;
    return m_reached.insert(in_file).second;
}

void BatchRun::Finished(const TaskReport &in_report)
{
    if (in_report.output == in_report.source)
        Reach(PVRFileIdentityOf(in_report.output));
    if (!m_waiting.contains(in_report.source)) {
        PrintFinished(in_report);
        return;
    }
    m_early.emplace(in_report.source, in_report);
    while (!m_queued.empty()) {
        const auto next = m_early.find(m_queued.front());
        if (next == m_early.end())
            break;
        PrintFinished(next->second);
        m_early.erase(next);
        m_waiting.remove(m_queued.front());
        m_queued.pop_front();
    }
}

void BatchRun::PrintRest()
{
    for (const QString &source : m_queued) {
        if (const auto report = m_early.find(source); report != m_early.end())
            PrintFinished(report->second);
    }
    m_queued.clear();
    m_waiting.clear();
    m_early.clear();
    m_prompt.ReleaseAll();
}

void BatchRun::PrintFinished(const TaskReport &in_report)
{
    m_prompt.Release(in_report.error);
    ++m_counts.files;
    const bool elsewhere = in_report.output != in_report.source;
    const QString into = elsewhere ? QStringLiteral(" into %1").arg(in_report.output) : QString();
    const QString dest = elsewhere ? in_report.output : QString();
    switch (in_report.kind) {
    case TaskReport::Kind::Rotated:
        ++m_counts.turned;
        Line(in_report.source,
            QStringLiteral("turned by %1 degrees%2").arg(in_report.angle).arg(into),
            BatchRecord(BatchAction::Turned, in_report.angle, BatchTurnKind::Lossless)
                .WithDest(dest));
        break;
    case TaskReport::Kind::Reencoded:
        ++m_counts.reencoded;
        Line(in_report.source,
            QStringLiteral("turned by %1 degrees (re-encoded: %2)%3")
                .arg(in_report.angle)
                .arg(in_report.reencodeReason, into),
            BatchRecord(BatchAction::Reencoded, in_report.angle, BatchTurnKind::Reencoded)
                .WithReason(in_report.reencodeReason)
                .WithDest(dest));
        break;
    case TaskReport::Kind::ColourReencoded:
        ++m_counts.reencoded;
        Line(in_report.source,
            QStringLiteral("turned by %1 degrees (colour re-encoded)%2")
                .arg(in_report.angle)
                .arg(into),
            BatchRecord(BatchAction::Reencoded, in_report.angle, BatchTurnKind::LumaKept)
                .WithNote(QStringLiteral("colour re-encoded"))
                .WithDest(dest));
        break;
    case TaskReport::Kind::Failed:
        if (in_report.changedSinceRead) {
            // Another program or run got there first: the photo is theirs to have turned.
            ++m_counts.skipped;
            Line(in_report.source, QStringLiteral("skipped: %1").arg(kLWChangedSinceRead),
                BatchRecord(BatchAction::Skipped, in_report.angle)
                    .WithReason(QString::fromLatin1(kLWChangedSinceRead)));
            break;
        }
        ++m_counts.failed;
        Line(in_report.source, QStringLiteral("failed: %1").arg(OneLine(in_report.error)),
            BatchRecord(BatchAction::Failed, in_report.angle).WithReason(OneLine(in_report.error)));
        break;
    case TaskReport::Kind::NoWork:
    case TaskReport::Kind::Abandoned:
        ++m_counts.upright;
        Line(
            in_report.source, QStringLiteral("already upright"), BatchRecord(BatchAction::Upright));
        break;
    }
}

bool BatchRun::RunPath(const QString &in_path)
{
    const QFileInfo info(in_path);
    if (!info.exists()) {
        std::fprintf(m_err, "pivora: %s: No such file or folder\n", in_path.toUtf8().constData());
        return false;
    }
    if (!CheckPath(in_path))
        return false;
    const QString path = info.absoluteFilePath();
    RemoveStaleTemporaries(
        info.isDir() ? path : info.absolutePath(), info.isDir() && m_options.recursive);
    const bool opened = m_doc->OpenFolder(path);
    if (m_interrupt != 0)
        return true;
    if (!opened) {
        std::fprintf(
            m_err, "pivora: %s: the folder could not be read\n", in_path.toUtf8().constData());
        return false;
    }
    // A file reached before is turned once: the rest of the images go to the decision.
    QList<PVRImage *> images;
    for (PVRImage *image : m_doc->GetImages()) {
        QString imagePath;
        {
            const Document::Locker lock = m_doc->LockDoc();
            imagePath = QString::fromStdString(image->GetPath());
        }
        if (Reach(PVRFileIdentityOf(imagePath)))
            images.append(image);
    }
    // A signal ends the decisions at the next photo: the ones not decided are not reached.
    const auto interrupted = [this] {
        if (!m_options.dryRun)
            Interrupt(InterruptCatcher::Take());
        return m_interrupt != 0;
    };
    AutoRotate(
        *m_doc, images, nullptr,
        [this](PVRImage *in_image, AutoRotateOutcome in_outcome) { Decided(in_image, in_outcome); },
        interrupted);
    HoldAfterScan();
    return true;
}

void BatchRun::Interrupt(int in_signal)
{
    if (in_signal == 0 || m_interrupt != 0)
        return;
    m_interrupt = in_signal;
    m_doc->RequestCancel();
    if (m_wait)
        m_wait->quit();
}

void BatchRun::HoldAfterScan()
{
    // Test hook: another run can be made to overlap this one at will. The worker starts only
    // after the first PATH's scan, so no turn starts while the run is held here.
    const QString hold = qEnvironmentVariable("PIVORA_BATCH_HOLD_AFTER_SCAN");
    if (hold.isEmpty())
        return;
    QFile scanned(hold + QStringLiteral(".scanned"));
    if (!scanned.open(QIODevice::WriteOnly))
        return;
    scanned.close();
    while (!QFileInfo::exists(hold))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

int BatchRun::Run()
{
    QString dest;
    if (!m_options.dest.isEmpty()) {
        const QFileInfo info(m_options.dest);
        if (!info.isDir()) {
            std::fprintf(m_err, "pivora: %s: the destination is not a folder\n",
                m_options.dest.toUtf8().constData());
            return BatchUsage;
        }
        dest = info.absoluteFilePath();
        // A killed run into this folder may have left a temporary file there.
        RemoveStaleTemporaries(dest, false);
    }

    // No settings store: the batch neither reads nor writes the user's settings.
    Document doc;
    m_doc = &doc;
    doc.SetPrompt(&m_prompt);
    QObject::connect(&doc, &Document::imageSkipped,
        [this](const QByteArray &in_path, int in_status, const QString &in_reason) {
            Skipped(in_path, in_status, in_reason);
        });
    PVRConfig config = doc.GetConfig();
    config.Inplace = dest.isEmpty() ? 1 : 0;
    config.DestPath = dest;
    config.IncludeSubDirs = m_options.recursive ? 1 : 0;
    config.Filter = QStringLiteral("*.jpg");
    config.ThumbSize = static_cast<int>(PVRThumbSize::ListOnly);
    doc.SetConfig(config);

    int pathErrors = 0;
    // Armed until the counts are out, so a late Ctrl-C cannot cut the report short.
    std::optional<InterruptCatcher> catcher;
    if (m_options.dryRun) {
        for (const QString &path : m_options.paths) {
            if (!RunPath(path))
                ++pathErrors;
            // Nothing is turned: the decided images leave the queue before the next open.
            doc.ReleaseQueue();
        }
    } else {
        // Ctrl-C ends the run politely: the turns under way finish and are reported, in order,
        // with the counts; no new one starts.
        catcher.emplace();
        std::unique_ptr<QSocketNotifier> interrupts;
        if (catcher->IsArmed()) {
            interrupts
                = std::make_unique<QSocketNotifier>(catcher->ReadFd(), QSocketNotifier::Read);
            QObject::connect(interrupts.get(), &QSocketNotifier::activated,
                [this] { Interrupt(InterruptCatcher::Take()); });
        }
        RotationQueue &queue = doc.Queue();
        QObject::connect(&queue, &RotationQueue::taskFinished,
            [this](const TaskReport &in_report) { Finished(in_report); });
        RotateWorker worker(doc);
        const int jobs = m_options.jobs > 0 ? m_options.jobs : QThread::idealThreadCount();
        m_prompt.Hold();
        for (const QString &path : m_options.paths) {
            // A signal may have come while no event loop ran.
            Interrupt(InterruptCatcher::Take());
            if (m_interrupt != 0)
                break;
            if (!RunPath(path))
                ++pathErrors;
            // Started once the first PATH is decided, so no turn begins before its scan is
            // complete (and never while the scan hook holds the run).
            if (!worker.IsRunning() && m_interrupt == 0 && !worker.Start(jobs)) {
                std::fprintf(m_err, "pivora: the rotation worker could not be started\n");
                return BatchFailed;
            }
            if (!queue.IsIdle() && m_interrupt == 0) {
                QEventLoop loop;
                QObject::connect(&queue, &RotationQueue::idle, &loop, &QEventLoop::quit);
                m_wait = &loop;
                loop.exec();
                m_wait = nullptr;
            }
            if (m_interrupt == 0)
                PrintRest();
        }
        // The turns under way finish here; their reports come in while the worker stops.
        worker.Stop();
        PrintRest();
    }
    m_doc = nullptr;

    const int status = m_interrupt != 0           ? BatchInterrupted + m_interrupt
        : (m_counts.failed > 0 || pathErrors > 0) ? BatchFailed
                                                  : BatchOk;
    m_report.Summary(m_counts, status, m_interrupt);
    // A report that could not be written (a full disk, a closed pipe) is a failure of its own.
    if (std::fflush(m_out) != 0 || std::ferror(m_out)) {
        std::fprintf(m_err, "pivora: the report could not be written: %s\n", std::strerror(errno));
        return BatchFailed;
    }
    if (m_interrupt != 0) {
        std::fprintf(m_err,
            "pivora: interrupted: the turns under way were finished, the files not reached are "
            "as they were\n");
    }
    return status;
}

} // namespace

int RunBatch(const BatchOptions &in_options, FILE *in_out, FILE *in_err)
{
    if (in_options.paths.isEmpty()) {
        std::fprintf(in_err, "pivora: --auto-rotate needs at least one PATH\n");
        return BatchUsage;
    }
    BatchRun run(in_options, in_out, in_err);
    return run.Run();
}
