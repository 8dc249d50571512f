// RotationQueue: queued-image state, its transitions and the images' disposal.
#include "rotationqueue.h"

#include "doclock.h"
#include "document.h"
#include "fileidentity.h"
#include "lwerr.h"
#include "pvrimg.h"

#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

using Locker = std::unique_lock<PVRDocLock>;

// The path after its last '/'.
QString FileNameOf(const QString &in_path)
{
    // lastIndexOf gives -1 when there is no '/', so "a.jpg" comes back whole and "/x/a.jpg" gives
    // "a.jpg".
    return in_path.mid(in_path.lastIndexOf(QLatin1Char('/')) + 1);
}

// A folder that already ends in '/' gets no second one: "/out/" and "/out" both join with "a.jpg"
// to give "/out/a.jpg".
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
    const qsizetype nameStart = in_path.lastIndexOf(QLatin1Char('/')) + 1;
    const qsizetype dot = in_path.lastIndexOf(QLatin1Char('.'));
    const QString number = QStringLiteral(" (%1)").arg(in_number);
    // A dot at or before the name's start is in a folder name or starts a hidden name. For
    // example, "/x.d/pic" numbered 2 gives "/x.d/pic (2)" and ".profile" gives ".profile (2)".
    if (dot <= nameStart)
        return in_path + number;
    return in_path.left(dot) + number + in_path.mid(dot);
}

// True when the folder holding in_path is in_folder or lies below it. The folders are compared
// by device and inode, climbing the physical ".." from the file's folder, so a destination that
// names the source folder through a link, a bind mount, "./" or ".." is known for what it is.
bool IsInsideFolder(const QString &in_path, const LWFileIdentity &in_folder)
{
    // With no valid folder identity (no root folder, or its stat failed), nothing counts as
    // inside.
    if (!in_folder.IsValid())
        return false;
    const qsizetype slash = in_path.lastIndexOf(QLatin1Char('/'));
    // A bare name lies in the current folder, and "/a.jpg" lies in the root.
    const QString parent = slash < 0 ? QStringLiteral(".")
        : slash == 0                 ? QStringLiteral("/")
                                     : in_path.left(slash);
    // Directories are opened and climbed with openat(".."), so the walk follows the physical tree.
    // If this first open fails, the loop never runs and the answer is false.
    int folder = ::open(QFile::encodeName(parent).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool inside = false;
    while (folder >= 0) {
        struct stat here = {};
        struct stat above = {};
        if (::fstat(folder, &here) != 0)
            break;
        if (uint64_t(here.st_dev) == in_folder.dev && uint64_t(here.st_ino) == in_folder.ino) {
            inside = true;
            break;
        }
        // The parent is opened before the child is closed, so at most two descriptors are open at
        // once.
        const int up = ::openat(folder, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(folder);
        folder = up;
        // At the top of the tree ".." is the folder itself, so equal device and inode end the
        // climb. A failed open or fstat also ends it with the answer false.
        if (folder < 0 || ::fstat(folder, &above) != 0
            || (above.st_dev == here.st_dev && above.st_ino == here.st_ino))
            break; // the top of the tree
    }
    // A break inside the loop can leave a descriptor open; it is closed here.
    if (folder >= 0)
        ::close(folder);
    return inside;
}

} // namespace

RotationTaskSource::~RotationTaskSource() = default;

RotationQueue::RotationQueue(Document &in_doc, PVRDocLock &in_lock)
    : m_doc(in_doc)
    , m_lock(in_lock)
{
    // TaskReport travels in queued calls and signals such as taskFinished, and registering it lets
    // queued connections copy it.
    qRegisterMetaType<TaskReport>();
}

// Only the images this queue holds itself are deleted: detached ones and ones waiting for their
// last unpin. They are collected first and deleted after the maps are cleared.
RotationQueue::~RotationQueue()
{
    const Locker lock(m_lock);
    QList<PVRImage *> held;
    for (auto it = m_images.cbegin(); it != m_images.cend(); ++it) {
        if (it->detached || it->deleteAtUnpin)
            held.append(const_cast<PVRImage *>(it.key()));
    }
    m_images.clear();
    m_queue.clear();
    m_queueCount = 0;
    qDeleteAll(held);
}

RotationQueue::ImageState *RotationQueue::Find(const PVRImage *in_image)
{
    const auto it = m_images.find(in_image);
    return it == m_images.end() ? nullptr : &it.value();
}

const RotationQueue::ImageState *RotationQueue::Find(const PVRImage *in_image) const
{
    const auto it = m_images.constFind(in_image);
    return it == m_images.cend() ? nullptr : &it.value();
}

RotationQueue::ImageState &RotationQueue::StateOf(const PVRImage *in_image)
{
    // operator[] inserts a default state for an unknown image. Such an entry stays until Prune or
    // Dispose removes it.
    return m_images[in_image];
}

void RotationQueue::Prune(const PVRImage *in_image)
{
    // An entry is removed only when every field is back at its default. A pinned, running, queued
    // or shown image keeps its entry.
    const ImageState *state = Find(in_image);
    if (state && state->pending.IsNone() && !state->shown && !state->detached
        && state->queuedAt == 0 && state->pins == 0 && !state->deleteAtUnpin && state->row == 0
        && state->running == 0)
        m_images.remove(in_image);
}

Turn RotationQueue::Pending(const PVRImage *in_image) const
{
    const Locker lock(m_lock);
    const ImageState *state = Find(in_image);
    return state ? state->pending : Turn();
}

// The turns are summed with Turn's operator+. When the sum is no turn and nothing else holds the
// entry, it is pruned.
void RotationQueue::AddPending(PVRImage *in_image, Turn in_turn)
{
    const Locker lock(m_lock);
    ImageState &state = StateOf(in_image);
    state.pending = state.pending + in_turn;
    if (state.pending.IsNone())
        Prune(in_image);
}

// An image with no entry had nothing pending, so no entry is created for it.
void RotationQueue::ClearPending(PVRImage *in_image)
{
    const Locker lock(m_lock);
    if (ImageState *state = Find(in_image)) {
        state->pending = Turn();
        Prune(in_image);
    }
}

bool RotationQueue::IsShown(const PVRImage *in_image) const
{
    const Locker lock(m_lock);
    const ImageState *state = Find(in_image);
    return state && state->shown;
}

void RotationQueue::SetShown(PVRImage *in_image, bool in_shown)
{
    const Locker lock(m_lock);
    StateOf(in_image).shown = in_shown;
    Prune(in_image);
}

bool RotationQueue::IsDetached(const PVRImage *in_image) const
{
    const Locker lock(m_lock);
    const ImageState *state = Find(in_image);
    return state && state->detached;
}

void RotationQueue::SetDetached(PVRImage *in_image, bool in_detached)
{
    const Locker lock(m_lock);
    StateOf(in_image).detached = in_detached;
    Prune(in_image);
}

// Adds in_turn to the image's pending turn and keeps its one row in step: a new row when there is
// none and a turn is pending, a new rotation when a row exists, or the row removed when the turns
// sum to none. The image joins the queue on its first call.
RotationQueue::QueueResult RotationQueue::Queue(
    PVRImage *in_image, Turn in_turn, const OutputRule &in_rule)
{
    const Locker lock(m_lock);
    ImageState &state = StateOf(in_image);
    if (state.queuedAt == 0)
        Append(state, in_image);
    state.pending = state.pending + in_turn;
    state.shown = true;
    if (state.row == 0) {
        if (!state.pending.IsNone()) {
            // While a running task writes this image, its next turn starts from that output.
            const auto running = m_tasks.constFind(state.running);
            const QString source = running != m_tasks.cend()
                ? running->output
                : QString::fromStdString(in_image->GetPath());
            const int rotation = state.pending.Degrees();
            state.row = AddRow(in_image, source, rotation, in_rule);
            // The wake handler runs after the lock is released, so a worker can take the new row
            // at once.
            WakeAtRelease();
            return QueueResult::Added;
        }
    } else if (!state.pending.IsNone()) {
        Row &row = m_rows.at(state.row);
        row.rotation = state.pending.Degrees();
        Record(RowChange::Kind::Changed, row);
        return QueueResult::Updated;
    } else {
        // The image's link to the row is cleared before RemoveRow records the removal.
        const Id id = std::exchange(state.row, 0);
        RemoveRow(id);
    }
    // Nothing is pending any more and no row is left.
    ImageState &now = StateOf(in_image);
    if (now.running != 0)
        return QueueResult::Waiting; // the running task finishes its own image
    // With no task running, the image leaves entirely: pending and shown are cleared, it is
    // dequeued, and it is deleted if detached.
    now.pending = Turn();
    now.shown = false;
    Leave(in_image);
    EmitIdleAtRelease();
    return QueueResult::Left;
}

// A row already taken by a worker cannot be cancelled. If turning the thumbnail back throws, the
// exception is deleted and the row and pending turn stay as they were.
bool RotationQueue::Cancel(Id in_id)
{
    const Locker lock(m_lock);
    const auto it = m_rows.find(in_id);
    if (it == m_rows.end() || it->second.taken)
        return false;
    PVRImage *image = it->second.image;
    ImageState &state = StateOf(image);
    try {
        // The qualified call skips PVRImage::Rotate, so turning back adds nothing to the pending
        // turn.
        if (!state.pending.IsNone())
            image->LWImage::Rotate(state.pending.Inverse().Degrees());
    } catch (LWException *raw) {
        const std::unique_ptr<LWException> error(raw);
        return false;
    }
    state.pending = Turn();
    state.row = 0;
    RemoveRow(in_id);
    // An image whose task still runs keeps its shown flag and queue place; Finish lets it leave.
    if (StateOf(image).running == 0) {
        StateOf(image).shown = false;
        Leave(image);
    }
    EmitIdleAtRelease();
    return true;
}

// Marks every running task abandoned, drops every row with its output claim, and empties the
// queue. Running tasks keep their own claims until Finish removes them.
void RotationQueue::Abandon()
{
    const Locker lock(m_lock);
    for (Task &task : m_tasks)
        task.abandoned = true;
    if (!m_rows.empty()) {
        // The first pass unlinks each image from its row. The second records each removal, and
        // Record pins each image until the view applies that removal.
        for (const auto &[id, row] : m_rows) {
            Claim(row.image, row.output, -1);
            if (ImageState *state = Find(row.image))
                state->row = 0;
        }
        for (const auto &[id, row] : m_rows)
            Record(RowChange::Kind::Removed, row);
        m_rows.clear();
    }
    // Clearing shown lets Release prune these entries rather than keep them.
    for (PVRImage *image : m_queue) {
        if (image)
            StateOf(image).shown = false;
    }
    Release();
    EmitIdleAtRelease();
}

bool RotationQueue::Enqueue(PVRImage *in_image)
{
    const Locker lock(m_lock);
    ImageState &state = StateOf(in_image);
    if (state.queuedAt != 0)
        return false;
    Append(state, in_image);
    return true;
}

// queuedAt minus m_queueBase is the image's slot. The slot is set to null rather than erased, so
// the positions of later images stay valid.
bool RotationQueue::Dequeue(PVRImage *in_image)
{
    const Locker lock(m_lock);
    ImageState *state = Find(in_image);
    if (!state || state->queuedAt == 0)
        return false;
    m_queue[size_t(std::exchange(state->queuedAt, 0) - m_queueBase)] = nullptr;
    // When the last image leaves, the base moves past every slot used and the vector is emptied,
    // so a later Append starts from a fresh position.
    if (--m_queueCount == 0) {
        m_queueBase += m_queue.size();
        m_queue.clear();
    } else if (m_queue.size() > 64 && size_t(m_queueCount) * 2 < m_queue.size()) {
        // The places left behind are dropped once they are the most; the order is kept.
        std::vector<PVRImage *> kept;
        kept.reserve(size_t(m_queueCount));
        // The new numbering starts after every position handed out so far, so an old position
        // cannot name a live slot.
        const quint64 base = m_queueBase + m_queue.size();
        for (PVRImage *image : m_queue) {
            if (!image)
                continue;
            StateOf(image).queuedAt = base + kept.size();
            kept.push_back(image);
        }
        m_queue = std::move(kept);
        m_queueBase = base;
    }
    Prune(in_image);
    return true;
}

void RotationQueue::Append(ImageState &inout_state, PVRImage *in_image)
{
    // The new position is one past the last slot, counted from the base.
    inout_state.queuedAt = m_queueBase + m_queue.size();
    m_queue.push_back(in_image);
    ++m_queueCount;
}

bool RotationQueue::IsQueued(const PVRImage *in_image) const
{
    const Locker lock(m_lock);
    const ImageState *state = Find(in_image);
    return state && state->queuedAt != 0;
}

int RotationQueue::QueuedCount() const
{
    const Locker lock(m_lock);
    return m_queueCount;
}

// Empties the whole queue at once, moving the base past it like Dequeue. Detached images are
// deleted, or marked when pinned, and the others are pruned.
void RotationQueue::Release()
{
    const Locker lock(m_lock);
    const std::vector<PVRImage *> queue = std::exchange(m_queue, {});
    m_queueBase += queue.size();
    m_queueCount = 0;
    for (PVRImage *image : queue) {
        if (!image)
            continue;
        ImageState &state = StateOf(image);
        state.queuedAt = 0;
        if (state.detached)
            Dispose(image);
        else
            Prune(image);
    }
}

// The image left the view: its row goes, it is no longer shown, it leaves the queue, and it is
// disposed if detached.
void RotationQueue::Left(PVRImage *in_image)
{
    const Locker lock(m_lock);
    if (ImageState *state = Find(in_image)) {
        if (state->row != 0)
            RemoveRow(std::exchange(state->row, 0));
        state->shown = false;
    }
    Leave(in_image);
}

// Called with m_lock held. Dequeue and IsDetached lock it again, so PVRDocLock must accept nested
// locks from the same thread.
void RotationQueue::Leave(PVRImage *in_image)
{
    Dequeue(in_image);
    if (IsDetached(in_image))
        Dispose(in_image);
}

// Only queued images are searched, in queue order, and the first match wins. An image whose
// started task is turning it matches the task's output path, where its file will be; any other
// image matches its current path.
PVRImage *RotationQueue::FindQueued(const std::string &in_path) const
{
    const Locker lock(m_lock);
    const QString path = QString::fromStdString(in_path);
    for (PVRImage *image : m_queue) {
        if (!image)
            continue;
        const ImageState *state = Find(image);
        const auto task = state ? m_tasks.constFind(state->running) : m_tasks.cend();
        if (task != m_tasks.cend() && task->angle != 0) {
            if (task->output == path)
                return image;
        } else if (image->GetPath() == in_path) {
            return image;
        }
    }
    return nullptr;
}

bool RotationQueue::RunningTurn(
    const PVRImage *in_image, int *out_angle, LWFileIdentity *out_source) const
{
    const Locker lock(m_lock);
    const ImageState *state = Find(in_image);
    const auto task = state ? m_tasks.constFind(state->running) : m_tasks.cend();
    // A taken task that found nothing to turn has angle 0 and reports false, leaving both outputs
    // untouched.
    if (task == m_tasks.cend() || task->angle == 0)
        return false;
    *out_angle = task->angle;
    *out_source = task->sourceId;
    return true;
}

bool RotationQueue::HasRunningTask(const PVRImage *in_image) const
{
    const Locker lock(m_lock);
    const ImageState *state = Find(in_image);
    return state && state->running != 0;
}

// The owner gives the image up. A shown or queued image is marked detached and deleted when it
// leaves or is released. Any other image is disposed now.
void RotationQueue::ImageLeft(PVRImage *in_image)
{
    const Locker lock(m_lock);
    // The queue may hold an image whose row is already gone but whose finishing step has not run
    // yet; it stays alive for that step, like a shown one.
    const ImageState *state = Find(in_image);
    if (state && (state->shown || state->queuedAt != 0))
        StateOf(in_image).detached = true;
    else
        Dispose(in_image);
}

// Called with m_lock held. A pinned image is only marked here, and its last Unpin deletes it.
void RotationQueue::Dispose(PVRImage *in_image)
{
    ImageState *state = Find(in_image);
    // No row may name a deleted image.
    if (state && state->row != 0)
        RemoveRow(std::exchange(state->row, 0));
    if (state && state->pins > 0) {
        state->deleteAtUnpin = true;
        return;
    }
    // The entry is removed before the image is deleted, so no state is left for its address.
    m_images.remove(in_image);
    delete in_image;
}

void RotationQueue::Pin(PVRImage *in_image)
{
    const Locker lock(m_lock);
    ++StateOf(in_image).pins;
}

// An unpin with no pin is ignored. The last unpin deletes an image that Dispose marked, and
// otherwise prunes the entry.
void RotationQueue::Unpin(PVRImage *in_image)
{
    const Locker lock(m_lock);
    ImageState *state = Find(in_image);
    if (!state || state->pins == 0 || --state->pins > 0)
        return;
    if (state->deleteAtUnpin) {
        m_images.remove(in_image);
        delete in_image;
        return;
    }
    Prune(in_image);
}

bool RotationQueue::IsPinned(const PVRImage *in_image) const
{
    const Locker lock(m_lock);
    const ImageState *state = Find(in_image);
    return state && state->pins > 0;
}

// Ids only grow and m_rows is ordered by id, so the end is the right hint. Take therefore hands
// out rows oldest first.
RotationQueue::Id RotationQueue::AddRow(
    PVRImage *in_image, const QString &in_source, int in_rotation, const OutputRule &in_rule)
{
    Row row;
    row.id = m_nextId++;
    row.image = in_image;
    row.source = in_source;
    // The output is empty when there is no destination folder and the work is not in place; Claim
    // ignores an empty path.
    row.output = OutputFor(in_image, in_source, in_rule);
    row.rotation = in_rotation;
    Claim(in_image, row.output, 1);
    Record(RowChange::Kind::Inserted, row);
    // Record has already copied the row, so it can be moved into the map.
    m_rows.emplace_hint(m_rows.end(), row.id, std::move(row));
    return m_nextId - 1;
}

void RotationQueue::RemoveRow(Id in_id)
{
    const auto it = m_rows.find(in_id);
    if (it == m_rows.end())
        return;
    Claim(it->second.image, it->second.output, -1);
    Record(RowChange::Kind::Removed, it->second);
    m_rows.erase(it);
}

// Changes are dropped while recording is off. Only the first change since the last take raises
// rowsChanged, after the lock is released; later ones wait in m_changes.
void RotationQueue::Record(RowChange::Kind in_kind, const Row &in_row)
{
    if (!m_recording)
        return;
    // The view shows the row until it applies the removal: the image lives until then.
    if (in_kind == RowChange::Kind::Removed)
        ++StateOf(in_row.image).pins;
    m_changes.push_back(RowChange { in_kind, in_row });
    ++m_changeCount;
    if (m_changesSignalled)
        return;
    m_changesSignalled = true;
    m_lock.AtRelease([this] { emit rowsChanged(); });
}

// Either way, the changes held are discarded, and the pins their removals took are given back.
// With recording off, m_shownThrough is set to the highest value, so every change counts as shown.
void RotationQueue::SetRecording(bool in_on)
{
    const Locker lock(m_lock);
    m_recording = in_on;
    for (const RowChange &change : std::exchange(m_changes, {})) {
        if (change.kind == RowChange::Kind::Removed)
            Unpin(change.row.image);
    }
    m_changesSignalled = false;
    m_shownThrough = in_on ? m_changeCount : ~quint64(0);
    WakeAtRelease();
}

// Every change up to now counts as shown, and the next Record signals again. The caller receives
// the removals together with the pins Record took for them.
std::vector<RotationQueue::RowChange> RotationQueue::TakeChanges()
{
    const Locker lock(m_lock);
    m_changesSignalled = false;
    m_shownThrough = m_changeCount;
    // A task waiting for its row to be shown may start.
    WakeAtRelease();
    return std::exchange(m_changes, {});
}

// m_claims maps a path to the images that want it, one entry per claim. A row and its running task
// each add their own claim for the same image, and each removal takes away just one.
void RotationQueue::Claim(const PVRImage *in_image, const QString &in_output, int in_delta)
{
    if (in_output.isEmpty())
        return;
    if (in_delta > 0) {
        m_claims.insert(in_output, in_image);
        return;
    }
    const auto claim = m_claims.find(in_output, in_image);
    if (claim != m_claims.end())
        m_claims.erase(claim);
}

// Only claims by other images block a path; the image's own claims never do.
bool RotationQueue::ClaimedByOther(const PVRImage *in_image, const QString &in_path) const
{
    for (auto claim = m_claims.constFind(in_path);
         claim != m_claims.cend() && claim.key() == in_path; ++claim) {
        if (claim.value() != in_image)
            return true;
    }
    return false;
}

// In place, the output is the source itself, and with no destination folder it is empty. Otherwise
// the output is the source's name in the destination folder, numbered from 2 until a name is free.
QString RotationQueue::OutputFor(
    const PVRImage *in_image, const QString &in_source, const OutputRule &in_rule) const
{
    if (in_rule.inplace)
        return in_source;
    if (in_rule.destFolder.isEmpty())
        return {};
    // Called from AddRow with the lock already held, so this is a nested lock.
    const Locker lock(m_lock);
    const QString wanted = JoinPath(in_rule.destFolder, FileNameOf(in_source));
    const LWFileIdentity rootId
        = in_rule.rootFolder.isEmpty() ? LWFileIdentity {} : PVRFileIdentityOf(in_rule.rootFolder);
    const LWFileIdentity sourceId = PVRFileIdentityOf(in_source);
    // In order: a claim by another image blocks the name. The source itself, a missing file and
    // the same file as the source are free. A file this queue wrote is free only if it came from
    // the same source.
    const auto isFree = [&](const QString &in_candidate) {
        if (ClaimedByOther(in_image, in_candidate))
            return false;
        if (in_candidate == in_source)
            return true;
        const LWFileIdentity candidateId = PVRFileIdentityOf(in_candidate);
        if (!candidateId.IsValid())
            return true;
        if (PVRSameFile(candidateId, sourceId))
            return true;
        const auto written = m_written.constFind(in_candidate);
        if (written != m_written.constEnd())
            return PVRSameFile(written.value(), sourceId);
        // From before: replaced, unless it is another photo of the folder being turned (the
        // destination lies inside it, under whatever name).
        return !IsInsideFolder(in_candidate, rootId);
    };
    QString output = wanted;
    // For example, "/out/IMG_1.JPG" claimed by another image leads to "/out/IMG_1 (2).JPG", then
    // "(3)" and so on.
    for (int number = 2; !isFree(output); ++number)
        output = NumberedPath(wanted, number);
    return output;
}

// Hands out the oldest untaken row whose image has no running task, while fewer than in_maxRunning
// tasks run. The task pins the image and claims the output on top of the row's claim.
std::optional<TaskTake> RotationQueue::Take(int in_maxRunning)
{
    const Locker lock(m_lock);
    if (m_tasks.size() >= in_maxRunning)
        return std::nullopt;
    for (auto &[id, row] : m_rows) {
        if (row.taken)
            continue;
        ImageState &state = StateOf(row.image);
        if (state.running != 0)
            continue;
        row.taken = true;
        Record(RowChange::Kind::Changed, row);
        Task task;
        task.id = id;
        task.image = row.image;
        task.source = row.source;
        task.output = row.output;
        task.sourceId = PVRFileIdentityOf(row.source);
        // The task id is the row id, so running names both.
        state.running = id;
        ++state.pins;
        Claim(task.image, task.output, 1);
        m_tasks.insert(id, task);

        TaskTake take;
        take.id = id;
        take.source = task.source;
        take.output = task.output;
        // The change count includes the Changed record just made; it is 0 when not recording.
        take.shownAt = m_recording ? m_changeCount : 0;
        return take;
    }
    // A running task still holds its image in the queue.
    if (m_rows.empty() && m_tasks.isEmpty() && m_queueCount != 0)
        Release();
    return std::nullopt;
}

// An angle of 0 on return means there is nothing to do: the task is unknown or abandoned, its row
// is gone, or no turn is pending.
void RotationQueue::Started(TaskTake *inout_take)
{
    const Locker lock(m_lock);
    inout_take->angle = 0;
    const auto task = m_tasks.find(inout_take->id);
    // A row dropped meanwhile (the turns cancelled out, the queue abandoned) is not worked.
    if (task == m_tasks.end() || task->abandoned || m_rows.count(task->id) == 0)
        return;
    ImageState &state = StateOf(task->image);
    // The image's previous turn ended before this task was taken: this is its output.
    inout_take->expected = task->image->GetFileIdentity();
    if (state.pending.IsNone())
        return;
    // The rotation is the task's now: the row leaves, and a turn queued meanwhile gets a row of
    // its own.
    inout_take->angle = task->angle = state.pending.Degrees();
    state.pending = Turn();
    state.row = 0;
    // Removing the row drops only the row's claim; the task's own claim keeps the output reserved.
    RemoveRow(task->id);
}

// Picks a new output in the same folder from the source's name, numbered from 2. Taken names are
// skipped: the current output, names claimed by other images, and any name that already exists.
// The task's claim moves to the new name; an unknown task or an empty output gives an empty
// string.
QString RotationQueue::RepointOutput(quint64 in_id)
{
    const Locker lock(m_lock);
    const auto task = m_tasks.find(in_id);
    if (task == m_tasks.end() || task->output.isEmpty())
        return {};
    const QString wanted = JoinPath(QFileInfo(task->output).path(), FileNameOf(task->source));
    const auto isFree = [&](const QString &in_candidate) {
        struct stat st = {};
        return in_candidate != task->output && !ClaimedByOther(task->image, in_candidate)
            && ::lstat(QFile::encodeName(in_candidate).constData(), &st) != 0 && errno == ENOENT;
    };
    QString output = NumberedPath(wanted, 2);
    for (int number = 3; !isFree(output); ++number)
        output = NumberedPath(wanted, number);
    Claim(task->image, task->output, -1);
    Claim(task->image, output, 1);
    task->output = output;
    return output;
}

// The bookkeeping runs under the lock. Logging, the title and the signals follow in a queued call
// on this object's thread, using values copied out here.
void RotationQueue::Finish(const TaskReport &in_report)
{
    TaskReport report = in_report;
    QString name;
    int rows = 0;
    bool left = false;
    bool abandoned = false;
    {
        const Locker lock(m_lock);
        const auto it = m_tasks.find(in_report.id);
        if (it == m_tasks.end())
            return;
        // The task is copied because erasing it invalidates the iterator.
        const Task task = it.value();
        m_tasks.erase(it);
        PVRImage *image = task.image;
        abandoned = task.abandoned;
        ImageState &state = StateOf(image);
        state.running = 0;
        Claim(image, task.output, -1);
        if (report.Wrote()) {
            image->SetPath(report.output.toStdString());
            image->SetFileIdentity(report.written);
            // The source's identity is kept for the written path, so OutputFor later reuses that
            // name only for the same source.
            if (!report.output.isEmpty())
                m_written.insert(report.output, task.sourceId);
        } else if (report.kind == TaskReport::Kind::Failed) {
            // Turn the thumbnail back to the file as it is: the failed turn and any turn queued
            // while the pass ran (that one's row then leaves the list with nothing pending).
            const Turn shown = Turn::FromDegrees(task.angle) + state.pending;
            try {
                if (!shown.IsNone())
                    image->LWImage::Rotate(shown.Inverse().Degrees());
            } catch (LWException *raw) {
                const std::unique_ptr<LWException> error(raw);
            }
            StateOf(image).pending = Turn();
        }
        // A take that did no work still has its row.
        if (m_rows.count(task.id) != 0) {
            RemoveRow(task.id);
            if (StateOf(image).row == task.id)
                StateOf(image).row = 0;
        }
        // The name is read now because Leave and Unpin below may delete the image.
        name = QString::fromStdString(image->GetFileName());
        if (!abandoned) {
            ImageState &now = StateOf(image);
            // A turn queued while the task ran has its own row; it stays unless a failed pass
            // turned everything back.
            if (now.row != 0 && now.pending.IsNone())
                RemoveRow(std::exchange(now.row, 0));
            if (now.row != 0) {
                Row &row = m_rows.at(now.row);
                row.source = QString::fromStdString(image->GetPath());
                Record(RowChange::Kind::Changed, row);
            } else if (now.pending.IsNone()) {
                now.shown = false;
                left = true;
            }
            // Otherwise a press turned the image after the task took its rotation, and its hint
            // 102, on its way from the user-interface thread, gives that turn a row: the image
            // stays queued with its pending turn.
        }
        rows = static_cast<int>(m_rows.size());
        // Leave comes before Unpin. A detached image is then disposed while still pinned, so it is
        // only marked, and the unpin deletes it.
        if (left)
            Leave(image);
        Unpin(image);
        if (abandoned && report.kind == TaskReport::Kind::NoWork)
            report.kind = TaskReport::Kind::Abandoned;
        // A row of this image that waited for the task may go to an idle thread now.
        WakeAtRelease();
    }
    // The lambda holds copies only, so it does not depend on the task, which is gone, or the
    // image, which may be deleted.
    QMetaObject::invokeMethod(
        this,
        [this, report, name, rows, left, abandoned] {
            FinishStep(report, name, rows, left, abandoned);
        },
        Qt::QueuedConnection);
}

void RotationQueue::FinishStep(const TaskReport &in_report, const QString &in_name, int in_rows,
    bool in_left, bool in_abandoned)
{
    switch (in_report.kind) {
    case TaskReport::Kind::Rotated:
        m_doc.AddLogLine(QStringLiteral("Successfully rotated '%1'").arg(in_name));
        break;
    case TaskReport::Kind::Reencoded:
    case TaskReport::Kind::ColourReencoded:
        m_doc.AddLogLine(
            QStringLiteral("Re-encoded '%1': %2").arg(in_name, in_report.reencodeReason));
        break;
    case TaskReport::Kind::Failed:
        m_doc.AddLogLine(QStringLiteral("Failed to rotate '%1'").arg(in_name));
        break;
    case TaskReport::Kind::NoWork:
    case TaskReport::Kind::Abandoned:
        break;
    }
    // The row count when the task ended: the title follows the tasks in the order they ended.
    m_doc.SetTitle(PendingTitle(in_rows));
    // The document counts as unmodified again only when this image left without abandonment and
    // nothing else is queued.
    if (in_left && !in_abandoned && QueuedCount() == 0)
        m_doc.SetModifiedFlag(false);
    emit taskFinished(in_report);
    // Idle is checked when this step runs, after the report has gone out.
    if (IsIdle())
        emit idle();
}

void RotationQueue::SetWakeHandler(std::function<void()> in_wake)
{
    const Locker lock(m_lock);
    m_wake = std::move(in_wake);
}

// At most one wake is pending at a time. The handler is copied under the lock and called outside
// it, so it may call back into the queue.
void RotationQueue::WakeAtRelease()
{
    if (!m_wake || m_wakePending)
        return;
    m_wakePending = true;
    m_lock.AtRelease([this] {
        std::function<void()> wake;
        {
            const Locker lock(m_lock);
            m_wakePending = false;
            wake = m_wake;
        }
        if (wake)
            wake();
    });
}

// Idleness is checked when the deferred step runs, not when it is requested, so several requests
// give at most one idle signal.
void RotationQueue::EmitIdleAtRelease()
{
    if (m_idlePending)
        return;
    m_idlePending = true;
    m_lock.AtRelease([this] {
        {
            const Locker lock(m_lock);
            m_idlePending = false;
        }
        if (IsIdle())
            emit idle();
    });
}

// The rows are copied in id order, oldest first.
QList<RotationQueue::Row> RotationQueue::Rows() const
{
    const Locker lock(m_lock);
    QList<Row> rows;
    rows.reserve(static_cast<qsizetype>(m_rows.size()));
    for (const auto &[id, row] : m_rows)
        rows.append(row);
    return rows;
}

int RotationQueue::RowCount() const
{
    const Locker lock(m_lock);
    return static_cast<int>(m_rows.size());
}

int RotationQueue::RunningCount() const
{
    const Locker lock(m_lock);
    return static_cast<int>(m_tasks.size());
}

bool RotationQueue::IsIdle() const
{
    const Locker lock(m_lock);
    return m_rows.empty() && m_tasks.isEmpty();
}

// The count is inserted as it is: 3 gives "3 items pending" and 1 gives "1 items pending".
QString RotationQueue::PendingTitle(int in_count)
{
    return QStringLiteral("%1 items pending").arg(in_count);
}
