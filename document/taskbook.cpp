// PVRTaskBook: the bookkeeping of queued images.
#include "taskbook.h"

#include "pvrimg.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// The path after its last '/'.
QString FileNameOf(const QString &in_path)
{
    // When the path has no '/', lastIndexOf gives -1 and the +1 turns it into 0, so the whole path
    // comes back. "/x/a.jpg" gives "a.jpg", and a path ending in '/' gives an empty name.
    return in_path.mid(in_path.lastIndexOf(QLatin1Char('/')) + 1);
}

// Adds exactly one separator: "/out" and "/out/" both join with "a.jpg" to "/out/a.jpg". An empty
// folder would give "/a.jpg", which is why OutputFor returns before joining when there is no
// destination folder.
QString JoinPath(const QString &in_folder, const QString &in_name)
{
    if (in_folder.endsWith(QLatin1Char('/')))
        return in_folder + in_name;
    return in_folder + QLatin1Char('/') + in_name;
}

// "IMG_0001.JPG" numbered 2 is "IMG_0001 (2).JPG"; a name without an extension gets the number
// at its end.
QString NumberedPath(const QString &in_path, int in_number)
{
    // nameStart is 0 when there is no '/'. That keeps the dot test below limited to the file name
    // part of the path.
    const qsizetype nameStart = in_path.lastIndexOf(QLatin1Char('/')) + 1;
    const qsizetype dot = in_path.lastIndexOf(QLatin1Char('.'));
    const QString number = QStringLiteral(" (%1)").arg(in_number);
    // Covers three cases: no dot at all, a dot only in a folder name ("/a.b/c" gives "/a.b/c
    // (2)"), and a name that starts with a dot (".profile" gives ".profile (2)").
    if (dot <= nameStart)
        return in_path + number;
    // Worked example: "/out/IMG.JPG" has nameStart 5 and dot 8, giving "/out/IMG" + " (2)" +
    // ".JPG". Only the last dot counts, so "a.tar.gz" becomes "a.tar (2).gz".
    return in_path.left(dot) + number + in_path.mid(dot);
}

// True when the folder holding in_path is in_folder or lies below it. The folders are compared
// by device and inode, climbing the physical ".." from the file's folder, so a destination that
// names the source folder through a link, a bind mount, "./" or ".." is known for what it is.
bool IsInsideFolder(const QString &in_path, const PVRFileId &in_folder)
{
    // An invalid folder id never matches. OutputFor passes one when no root folder is set, so in
    // that case no existing file is treated as part of the source folder.
    if (!in_folder.IsValid())
        return false;
    // A bare name lies in the current directory, and "/x" lies in "/". Every other path is cut at
    // its last '/'.
    const qsizetype slash = in_path.lastIndexOf(QLatin1Char('/'));
    const QString parent = slash < 0 ? QStringLiteral(".")
        : slash == 0                 ? QStringLiteral("/")
                                     : in_path.left(slash);
    // O_DIRECTORY makes the open fail when the parent is not a directory. A failed open leaves -1,
    // skips the loop and yields false.
    int folder = ::open(QFile::encodeName(parent).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool inside = false;
    while (folder >= 0) {
        struct stat here = {};
        struct stat above = {};
        if (::fstat(folder, &here) != 0)
            break;
        if (here.st_dev == in_folder.dev && here.st_ino == in_folder.ino) {
            inside = true;
            break;
        }
        // Opening ".." relative to the open descriptor climbs the real parent on disk, not the
        // text of the path. Because of this, links and "." or ".." in the path cannot mislead the
        // check.
        const int up = ::openat(folder, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(folder);
        folder = up;
        // At the root of the tree, ".." is the folder itself. Equal device and inode therefore
        // mean there is nowhere left to climb, and the loop stops with inside still false.
        if (folder < 0 || ::fstat(folder, &above) != 0
            || (above.st_dev == here.st_dev && above.st_ino == here.st_ino))
            break; // the top of the tree
    }
    // The loop can leave with a descriptor still open: after a match, at the top of the tree, or
    // when fstat fails. That descriptor is closed here.
    if (folder >= 0)
        ::close(folder);
    return inside;
}

} // namespace

// stat follows symbolic links, so a link and its target get the same id. An empty path or a failed
// stat gives a default-constructed id.
PVRFileId PVRFileId::Of(const QString &in_path)
{
    struct stat info = {};
    if (in_path.isEmpty() || ::stat(QFile::encodeName(in_path).constData(), &info) != 0)
        return {};
    return PVRFileId { info.st_dev, info.st_ino };
}

// An image is queued at most once; a second Enqueue leaves the queue unchanged and returns false.
// The queue keeps the order of first enqueue.
bool PVRTaskBook::Enqueue(PVRImage *in_image)
{
    if (m_queue.contains(in_image))
        return false;
    m_queue.append(in_image);
    return true;
}

bool PVRTaskBook::Dequeue(PVRImage *in_image)
{
    // Since Enqueue refuses duplicates, removing the first match removes the image completely. The
    // result is false when the image was not queued.
    return m_queue.removeOne(in_image);
}

bool PVRTaskBook::IsQueued(const PVRImage *in_image) const
{
    return m_queue.contains(const_cast<PVRImage *>(in_image));
}

QList<PVRImage *> PVRTaskBook::TakeQueue()
{
    // Hands the whole queue to the caller and leaves the book's queue empty.
    return std::exchange(m_queue, {});
}

// Once an image's running task has taken its angle, the image is found by that task's output path.
// Otherwise it is found by its own path. Both comparisons are exact, so a path that differs only
// in case finds nothing.
PVRImage *PVRTaskBook::FindQueued(const std::string &in_path) const
{
    const QString path = QString::fromStdString(in_path);
    for (PVRImage *image : m_queue) {
        const Task *task = RunningTaskOf(image);
        if (task && task->angleTaken) {
            if (task->output == path)
                return image;
        } else if (image && image->GetPath() == in_path) {
            return image;
        }
    }
    return nullptr;
}

// Each row gets the next id from m_nextId, which only grows here. The output name is fixed once,
// when the row is added, by OutputFor against the claims already in the book. SetSource and
// SetRotation do not recompute it.
PVRTaskBook::Id PVRTaskBook::AddRow(
    PVRImage *in_image, const QString &in_source, int in_rotation, const OutputRule &in_rule)
{
    Row row;
    row.id = m_nextId++;
    row.image = in_image;
    row.source = in_source;
    row.output = OutputFor(in_image, in_source, in_rule);
    row.rotation = in_rotation;
    m_rows.append(row);
    return row.id;
}

// Linear search; -1 means the row was removed or cleared.
int PVRTaskBook::RowOfId(Id in_id) const
{
    for (int i = 0; i < m_rows.size(); ++i) {
        if (m_rows.at(i).id == in_id)
            return i;
    }
    return -1;
}

// Skips any row whose task has already taken its angle, so an image queued again after that point
// is found by its newer row. A row that is taken but whose task has not yet taken its angle is
// still returned.
int PVRTaskBook::FindRow(const PVRImage *in_image) const
{
    for (int i = 0; i < m_rows.size(); ++i) {
        const Row &row = m_rows.at(i);
        if (row.image != in_image)
            continue;
        const Task *task = FindTask(row.id);
        if (task && task->angleTaken)
            continue;
        return i;
    }
    return -1;
}

void PVRTaskBook::SetRotation(int in_index, int in_rotation)
{
    // An index outside the rows is ignored without a sign; the same holds for SetSource below.
    if (in_index >= 0 && in_index < m_rows.size())
        m_rows[in_index].rotation = in_rotation;
}

void PVRTaskBook::SetSource(int in_index, const QString &in_source)
{
    if (in_index >= 0 && in_index < m_rows.size())
        m_rows[in_index].source = in_source;
}

// The row's id is read before the row goes, so that a running task which has not yet taken its
// angle can be marked rowDropped, which makes TaskIsLive false. A task that has already taken its
// angle keeps running unmarked.
void PVRTaskBook::RemoveRow(int in_index)
{
    if (in_index < 0 || in_index >= m_rows.size())
        return;
    const Id id = m_rows.at(in_index).id;
    for (Task &task : m_tasks) {
        if (task.id == id && !task.angleTaken)
            task.rowDropped = true;
    }
    m_rows.removeAt(in_index);
}

void PVRTaskBook::ClearRows()
{
    // Only the rows go. Unlike RemoveRow, this does not mark running tasks as dropped.
    m_rows.clear();
}

// Picks the first row, in row order, that is not yet taken and whose image has no running task, so
// one image never has two tasks at once. The row stays in place, marked taken. The source's file
// id is recorded now, and the image is pinned so that Dispose waits for EndTask.
std::optional<PVRTaskBook::Task> PVRTaskBook::TakeNext()
{
    for (Row &row : m_rows) {
        if (row.taken || RunningTaskOf(row.image))
            continue;
        row.taken = true;
        Task task;
        task.id = row.id;
        task.image = row.image;
        task.source = row.source;
        task.output = row.output;
        task.sourceId = PVRFileId::Of(row.source);
        m_tasks.append(task);
        Pin(row.image);
        return task;
    }
    return std::nullopt;
}

const PVRTaskBook::Task *PVRTaskBook::FindTask(Id in_id) const
{
    for (const Task &task : m_tasks) {
        if (task.id == in_id)
            return &task;
    }
    return nullptr;
}

const PVRTaskBook::Task *PVRTaskBook::RunningTaskOf(const PVRImage *in_image) const
{
    for (const Task &task : m_tasks) {
        if (task.image == in_image)
            return &task;
    }
    return nullptr;
}

// False for an unknown id, for a task whose row was removed before it took its angle, and for any
// task that AbandonTasks marked.
bool PVRTaskBook::TaskIsLive(Id in_id) const
{
    const Task *task = FindTask(in_id);
    return task && !task->rowDropped && !task->abandoned;
}

// From here on, FindQueued matches the image by this task's output, FindRow skips its row, and
// RemoveRow leaves the task live.
void PVRTaskBook::MarkAngleTaken(Id in_id, int in_angle)
{
    for (Task &task : m_tasks) {
        if (task.id == in_id) {
            task.angleTaken = true;
            task.angle = in_angle;
        }
    }
}

void PVRTaskBook::AbandonTasks()
{
    // Marks only the tasks running now; tasks taken later start unabandoned.
    for (Task &task : m_tasks)
        task.abandoned = true;
}

std::optional<PVRTaskBook::Task> PVRTaskBook::EndTask(Id in_id, bool in_written, bool *out_pDelete)
{
    // Cleared first, so the flag is defined on every return, including an unknown id.
    if (out_pDelete)
        *out_pDelete = false;
    const auto it = std::find_if(m_tasks.begin(), m_tasks.end(),
        [in_id](const Task &in_task) { return in_task.id == in_id; });
    if (it == m_tasks.end())
        return std::nullopt;
    // A copy is made because erase destroys the element the iterator points to.
    const Task task = *it;
    m_tasks.erase(it);
    // Recording the written file lets OutputFor later accept this path as the same source's own
    // file instead of numbering around it.
    if (in_written && !task.output.isEmpty())
        RecordWritten(task.output, task.sourceId);
    // True only when this was the last pin and Dispose had asked for the image to be deleted. The
    // caller is then responsible for deleting it.
    const bool dispose = Unpin(task.image);
    if (out_pDelete)
        *out_pDelete = dispose;
    return task;
}

bool PVRTaskBook::ClaimedByOther(const PVRImage *in_image, const QString &in_path) const
{
    // A path claimed only by the same image does not count, so an image queued again may reuse its
    // own output name.
    const auto claims = [&](const PVRImage *in_claimer, const QString &in_output) {
        return in_claimer != in_image && in_output == in_path;
    };
    return std::any_of(m_rows.cbegin(), m_rows.cend(),
               [&](const Row &in_row) { return claims(in_row.image, in_row.output); })
        || std::any_of(m_tasks.cbegin(), m_tasks.cend(),
            [&](const Task &in_task) { return claims(in_task.image, in_task.output); });
}

QString PVRTaskBook::OutputFor(
    const PVRImage *in_image, const QString &in_source, const OutputRule &in_rule) const
{
    // In place, the output is the source itself. With no destination folder, the output is empty,
    // and EndTask and RepointOutput then have no file to handle.
    if (in_rule.inplace)
        return in_source;
    if (in_rule.destFolder.isEmpty())
        return {};
    const QString wanted = JoinPath(in_rule.destFolder, FileNameOf(in_source));
    const PVRFileId rootId
        = in_rule.rootFolder.isEmpty() ? PVRFileId {} : PVRFileId::Of(in_rule.rootFolder);
    const PVRFileId sourceId = PVRFileId::Of(in_source);
    // A candidate is free unless another image claims it. It is also free when it is the source
    // itself, does not exist yet, or is the same file as the source.
    const auto isFree = [&](const QString &in_candidate) {
        if (ClaimedByOther(in_image, in_candidate))
            return false;
        if (in_candidate == in_source)
            return true;
        const PVRFileId candidateId = PVRFileId::Of(in_candidate);
        if (!candidateId.IsValid())
            return true;
        if (sourceId.IsValid() && candidateId == sourceId)
            return true;
        // A file written during this session is free only if it was written from this same source
        // file.
        const auto written = m_written.constFind(in_candidate);
        if (written != m_written.constEnd())
            return sourceId.IsValid() && written.value() == sourceId;
        // From before: replaced, unless it is another photo of the folder being turned (the
        // destination lies inside it, under whatever name).
        return !IsInsideFolder(in_candidate, rootId);
    };
    QString output = wanted;
    // Tries "a.jpg", then "a (2).jpg", "a (3).jpg" and so on. Example: if "a.jpg" was left by an
    // earlier run inside the source folder, it is kept, and the first free numbered name is used
    // instead.
    for (int number = 2; !isFree(output); ++number)
        output = NumberedPath(wanted, number);
    return output;
}

// Unknown ids and tasks without an output give an empty string and change nothing.
QString PVRTaskBook::RepointOutput(Id in_id)
{
    const auto task = std::find_if(
        m_tasks.begin(), m_tasks.end(), [&](const Task &in_task) { return in_task.id == in_id; });
    if (task == m_tasks.end() || task->output.isEmpty())
        return {};
    // The new name is built from the source's file name, in the folder of the current output. A
    // task already writing "/out/a (2).jpg" from "a.jpg" therefore skips its own name and moves to
    // "/out/a (3).jpg".
    const QString wanted = JoinPath(QFileInfo(task->output).path(), FileNameOf(task->source));
    const auto isFree = [&](const QString &in_candidate) {
        struct stat st = {};
        return in_candidate != task->output && !ClaimedByOther(task->image, in_candidate)
            && ::lstat(QFile::encodeName(in_candidate).constData(), &st) != 0 && errno == ENOENT;
    };
    // Numbering starts at 2 because the plain name is the one being moved away from.
    QString output = NumberedPath(wanted, 2);
    for (int number = 3; !isFree(output); ++number)
        output = NumberedPath(wanted, number);
    task->output = output;
    return output;
}

void PVRTaskBook::RecordWritten(const QString &in_output, const PVRFileId &in_source)
{
    // A later write to the same output replaces the earlier record.
    m_written.insert(in_output, in_source);
}

void PVRTaskBook::Pin(PVRImage *in_image)
{
    // Pins are counted, so each Pin needs its own Unpin.
    ++m_pins[in_image];
}

bool PVRTaskBook::Unpin(PVRImage *in_image)
{
    // Returns false for an image that was never pinned and while other pins remain. When the count
    // reaches zero, the entry goes and the result says whether Dispose had been deferred for this
    // image.
    const auto it = m_pins.find(in_image);
    if (it == m_pins.end())
        return false;
    if (--it.value() > 0)
        return false;
    m_pins.erase(it);
    return m_disposeAtUnpin.removeOne(in_image);
}

bool PVRTaskBook::IsPinned(const PVRImage *in_image) const
{
    // Entries are erased when their count reaches zero, so being present means pinned at least
    // once.
    return m_pins.contains(in_image);
}

bool PVRTaskBook::Dispose(PVRImage *in_image)
{
    // An unpinned image may be deleted at once. A pinned one is recorded only once, however often
    // Dispose is called, and its last Unpin reports it.
    if (!m_pins.contains(in_image))
        return true;
    if (!m_disposeAtUnpin.contains(in_image))
        m_disposeAtUnpin.append(in_image);
    return false;
}

QList<PVRImage *> PVRTaskBook::TakeDisposals()
{
    // Images handed over here are no longer reported by a later Unpin; the caller decides what to
    // do with them.
    return std::exchange(m_disposeAtUnpin, {});
}
