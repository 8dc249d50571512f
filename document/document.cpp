// Document: image list, rotation queue, settings, event log and the document lock.
#include "document.h"

#include "fileidentity.h"
#include "lwcodes.h"
#include "lwerr.h"
#include "lwimg.h"
#include "lwpathparts.h"
#include "lwxform.h"
#include "pvrimg.h"
#include "pvrprompt.h"

#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QSettings>
#include <memory>

Q_LOGGING_CATEGORY(lcDocument, "pivora.document", QtWarningMsg)

namespace {

const char *const kCloseQuestion = "There are still images in the rotation queue.\n\nAre you sure "
                                   "that you wish to quit and lose all pending rotations?";
const char *const kDestPrompt = "Select destination folder and press OK when done.";
const char *const kNoItemsTitle = "0 items pending";

// The folder of a file path: everything before the last '/', searched from the end down to the
// second character; a file directly in the root gives "/", a bare name stays as it is.
QString FolderOfFile(const QString &in_path)
{
    const LWPathParts parts = LWSplitPath(in_path.toStdString());
    return parts.nameStart > 0 ? QString::fromStdString(parts.folder) : in_path;
}

QRgb MatteToRgb(uint32_t in_colorRef)
{
    return qRgb(
        int(in_colorRef & 0xFF), int((in_colorRef >> 8) & 0xFF), int((in_colorRef >> 16) & 0xFF));
}

// A file name as a pattern that matches only itself: each wildcard character as a one-character
// set.
std::string LiteralPattern(const QString &in_name)
{
    QString pattern;
    for (const QChar c : in_name) {
        if (c == QLatin1Char('[') || c == QLatin1Char('*') || c == QLatin1Char('?'))
            pattern += QLatin1Char('[') + c + QLatin1Char(']');
        else
            pattern += c;
    }
    return pattern.toStdString();
}

} // namespace

DocView::~DocView() = default;

Document::Document(QSettings *in_pSettings, QObject *in_parent)
    : QObject(in_parent)
    , m_queue(std::make_unique<RotationQueue>(*this, m_lock))
    , m_pSettings(in_pSettings)
{
    if (m_pSettings)
        PVRConfigLoad(m_config, *m_pSettings);
}

Document::~Document()
{
    if (m_pSettings)
        PVRConfigSave(m_config, *m_pSettings);

    // Normally DeleteContents has run; whatever is left is freed here so nothing outlives the
    // document: the queue deletes what it still holds when it goes. The worker has been joined.
    ClearImages();
}

void Document::AddView(DocView *in_view)
{
    if (in_view && !m_views.contains(in_view))
        m_views.append(in_view);
}

void Document::RemoveView(DocView *in_view)
{
    m_views.removeAll(in_view);
}

void Document::Notify(DocView *in_sender, DocHint in_hint, PVRImage *in_image)
{
    // Hints 102 and 103 name an image; without one they are programming errors and ignored.
    if ((in_hint == DocHint::RotationChanged || in_hint == DocHint::TaskLeft)
        && !LW_ASSERT(in_image))
        return;
    if (in_hint == DocHint::TaskLeft) {
        OnImageDone(in_image);
        return;
    }
    RotationQueue::QueueResult queued = RotationQueue::QueueResult::Updated;
    if (in_hint == DocHint::RotationChanged) {
        SetModifiedFlag(true);
        queued = m_queue->Queue(in_image, Turn(), CurrentOutputRule());
    }
    // A view may remove itself while handling a hint; walk a copy.
    const QList<DocView *> views = m_views;
    for (DocView *view : views) {
        if (view != in_sender && m_views.contains(view))
            view->OnUpdate(in_sender, in_hint, in_image);
    }
    if (in_hint == DocHint::RotationChanged) {
        if (queued == RotationQueue::QueueResult::Left && m_queue->QueuedCount() == 0)
            SetModifiedFlag(false);
        SetTitle(RotationQueue::PendingTitle(m_queue->RowCount()));
    }
}

RotationQueue::OutputRule Document::CurrentOutputRule() const
{
    RotationQueue::OutputRule rule;
    rule.inplace = m_config.Inplace != 0;
    rule.destFolder = m_config.DestPath;
    rule.rootFolder = m_config.RootPath;
    return rule;
}

void Document::SetConfig(const PVRConfig &in_config)
{
    m_config = in_config;
}

int Document::ThumbEdge(int in_thumbSize)
{
    return PVRThumbEdge(in_thumbSize);
}

void Document::SetSourceFolder(const QString &in_path)
{
    m_config.RootPath = in_path;
    if (m_config.Inplace)
        SetDestFolder(in_path);
    emit sourceFolderChanged(m_config.RootPath);
}

void Document::SetDestFolder(const QString &in_path)
{
    m_config.DestPath = in_path;
    emit destFolderChanged(m_config.DestPath);
}

void Document::SetInplace(bool in_checked)
{
    m_config.Inplace = in_checked ? 1 : 0;
    SetSourceFolder(m_config.RootPath);
}

void Document::BrowseDestFolder()
{
    if (m_config.Inplace || !m_pPrompt)
        return;
    QString folder;
    if (m_pPrompt->BrowseFolder(m_config.DestPath, QString::fromLatin1(kDestPrompt), &folder))
        SetDestFolder(folder);
}

bool Document::OnNewDocument()
{
    qCDebug(lcDocument, "OnNewDocument()");
    DeleteContents();
    SetModifiedFlag(false);
    SetTitle(QString::fromLatin1(kNoItemsTitle));
    SetSourceFolder(m_config.RootPath);
    SetDestFolder(m_config.DestPath);
    QMetaObject::invokeMethod(
        this, [this] { emit sourceBrowseRequested(); }, Qt::QueuedConnection);
    return true;
}

bool Document::OnOpenDocument(const QString &in_path)
{
    if (m_bStartingUp)
        return true;
    // One spelling per folder ("photos/", "./photos" and "photos" alike), so that a reload finds
    // the queued images by their exact paths.
    const QString path = QDir::cleanPath(in_path);
    if (m_bLoading) {
        // Opening inside the event processing of a running load would empty the image list
        // under the loader's feet: end that load, open this path once it has returned.
        qCDebug(lcDocument, "\tOnOpenDocument(%s) deferred", qUtf8Printable(path));
        m_deferredOpen = path;
        m_bHasDeferredOpen = true;
        m_bCancelLoad = true;
        return true;
    }
    qCDebug(lcDocument, "\tOnOpenDocument(%s)", qUtf8Printable(path));
    emit loadStarted();
    // Emptied before the load counts as running: a view that hears hint 100 during a load
    // cancels that load.
    DeleteContents();
    // A single file is a load like a folder: it decodes with events flowing, so opens and closes
    // meanwhile are deferred the same way.
    m_bLoading = true;
    m_bCancelLoad = false;
    struct LoadingGuard
    {
        bool &loading;
        ~LoadingGuard() { loading = false; }
    } guard { m_bLoading };

    const int edge = ThumbEdge(m_config.ThumbSize);
    LoadContext context { this, false };
    if (OpenSingleImage(path, edge, &context)) {
        m_bLoading = false;
        FinishOpen(context.cancelled, true);
        return true;
    }
    if (context.cancelled) {
        m_bLoading = false;
        FinishOpen(true, true);
        return true;
    }

    bool result = true;
    AddLogLine(QStringLiteral("Opening folder %1").arg(path));
    SetSourceFolder(path);

    const std::string folder = path.toStdString();
    // Temporaries left by a turn whose process died (a crash, a kill) are ours to clear.
    LWRemoveStaleTempFiles(folder);
    const QSize size(edge, edge);
    const QRgb matte = MatteToRgb(uint32_t(m_config.MatteColor));
    const bool subfolders = m_config.IncludeSubDirs != 0;
    try {
        LWLoadThumbnails(m_pMainWindow.data(), folder, size, m_config.Filter.toStdString(), matte,
            subfolders, &Document::LoadThumbnailCallback, &context, &Document::SkippedCallback);
        // A cancelled first scan ends the open; the second one must not start.
        if (!context.cancelled)
            LWLoadThumbnails(m_pMainWindow.data(), folder, size, "*.jpeg", matte, subfolders,
                &Document::LoadThumbnailCallback, &context, &Document::SkippedCallback);
    } catch (LWException *raw) {
        const std::unique_ptr<LWException> error(raw);
        if (error->nCode != lwcode::kFileNotFound)
            result = false;
    }
    m_bLoading = false;
    FinishOpen(context.cancelled, result);
    return result;
}

void Document::FinishOpen(bool in_cancelled, bool in_ok)
{
    // A cancel request that found no further thumbnail still ends this open: it must not linger
    // and end the next load, and whoever asked for it must hear that the load stopped.
    const bool cancelled = in_cancelled || m_bCancelLoad;
    m_bCancelLoad = false;
    if (!cancelled) {
        QMetaObject::invokeMethod(
            this, [this, in_ok] { emit loadFinished(in_ok); }, Qt::QueuedConnection);
        return;
    }
    QMetaObject::invokeMethod(
        this, [this] { emit loadStopped(); }, Qt::QueuedConnection);
    if (m_bCloseDeferred) {
        m_bCloseDeferred = false;
        m_bHasDeferredOpen = false;
        QMetaObject::invokeMethod(
            this, [this] { emit closeDeferred(); }, Qt::QueuedConnection);
    } else if (m_bHasDeferredOpen) {
        m_bHasDeferredOpen = false;
        const QString path = m_deferredOpen;
        QMetaObject::invokeMethod(
            this, [this, path] { OnOpenDocument(path); }, Qt::QueuedConnection);
    }
}

bool Document::OpenSingleImage(const QString &in_path, int in_edge, LoadContext *inout_context)
{
    const QFileInfo info(in_path);
    if (!info.isFile())
        return false;
    // The loader is asked for this one file: its folder, its name as the pattern.
    const QString absolute = info.absoluteFilePath();
    SingleContext context { this, absolute.toStdString(), nullptr, false };
    try {
        LWLoadThumbnails(m_pMainWindow.data(), info.absolutePath().toStdString(),
            QSize(in_edge, in_edge), LiteralPattern(info.fileName()),
            MatteToRgb(uint32_t(m_config.MatteColor)), false, &Document::SingleFileCallback,
            &context);
    } catch (LWException *raw) {
        const std::unique_ptr<LWException> error(raw);
        return false;
    }
    if (context.cancelled || m_bCancelLoad) {
        m_bCancelLoad = false;
        inout_context->cancelled = true;
        return false;
    }
    if (!context.image)
        return false;
    AddImage(NewImage(*context.image));
    SetSourceFolder(FolderOfFile(absolute));
    if (m_loadStepHook)
        m_loadStepHook();
    return true;
}

void Document::SkippedCallback(
    const std::string &in_path, int in_status, const std::string &in_reason, void *in_data)
{
    Document *doc = static_cast<LoadContext *>(in_data)->doc;
    const QString reason = QString::fromStdString(in_reason);
    doc->AddLogLine(
        QStringLiteral("Skipped '%1': %2").arg(QString::fromStdString(in_path), reason));
    emit doc->imageSkipped(QByteArray::fromStdString(in_path), in_status, reason);
}

bool Document::SingleFileCallback(LWImage *in_image, void *in_data)
{
    auto *context = static_cast<SingleContext *>(in_data);
    if (context->doc->m_bCancelLoad) {
        context->cancelled = true;
        return false;
    }
    if (in_image->GetPath() != context->path)
        return true;
    context->image = std::make_unique<LWImage>(*in_image);
    return false;
}

bool Document::LoadThumbnailCallback(LWImage *in_image, void *in_data)
{
    auto *context = static_cast<LoadContext *>(in_data);
    Document *doc = context->doc;
    try {
        PVRImage *image = nullptr;
        bool adopted = false;
        bool wasDetached = false;
        {
            const Locker lock = doc->LockDoc();
            image = doc->FindQueued(in_image->GetPath());
            if (image) {
                wasDetached = image->GetDetached();
                if (!wasDetached)
                    return true; // already in the image list: never shown twice
                image->SetDetached(false);
                adopted = true;
            }
        }
        if (doc->m_bCancelLoad) {
            doc->m_bCancelLoad = false;
            context->cancelled = true;
            if (adopted) {
                const Locker lock = doc->LockDoc();
                image->SetDetached(true);
            }
            return false;
        }
        if (adopted)
            doc->AdoptThumbnail(image, *in_image);
        if (!image)
            image = NewImage(*in_image);
        doc->AddImage(image);
        if (doc->m_loadStepHook)
            doc->m_loadStepHook();
        return true;
    } catch (LWException *raw) {
        const std::unique_ptr<LWException> error(raw);
        return false;
    } catch (...) {
        return false;
    }
}

PVRImage *Document::NewImage(const LWImage &in_loaded)
{
    auto *image = new PVRImage(in_loaded);
    LWFileIdentity identity;
    if (LWReadFileIdentity(in_loaded.GetPath(), &identity))
        image->SetFileIdentity(identity);
    return image;
}

void Document::AdoptThumbnail(PVRImage *inout_image, const LWImage &in_fresh)
{
    LWFileIdentity identity;
    const bool identified = LWReadFileIdentity(in_fresh.GetPath(), &identity);
    const Locker lock = LockDoc();
    // The reload read the file as it is now, unless a turn of it runs or waits: that turn
    // refreshes the record itself.
    if (identified && !m_queue->HasRunningTask(inout_image) && !m_queue->IsQueued(inout_image)
        && inout_image->GetPendingRotation() == 0)
        inout_image->SetFileIdentity(identity);
    // The running task's turn shows in the fresh thumbnail once the file it read has been
    // replaced; while the path still names that file, the turn is added here.
    int running = 0;
    LWFileIdentity runningSource;
    if (m_queue->RunningTurn(inout_image, &running, &runningSource)
        && !PVRSameFile(
            PVRFileIdentityOf(QString::fromStdString(in_fresh.GetPath())), runningSource))
        running = 0;
    inout_image->AdoptThumbnail(in_fresh, running);
}

void Document::AddImage(PVRImage *in_image)
{
    if (!LW_ASSERT(in_image))
        return;
    {
        const Locker lock = LockDoc();
        in_image->SetQueue(m_queue.get());
        m_images.Insert(m_images.GetCount(), in_image);
        qCInfo(lcDocument, "image added: %s", in_image->GetPath().c_str());
    }
    Notify(nullptr, DocHint::ImageAdded, in_image);
}

QList<PVRImage *> Document::GetImages() const
{
    const Locker lock = LockDoc();
    QList<PVRImage *> images;
    images.reserve(m_images.GetCount());
    PVRImage *image = nullptr;
    for (int i = 0; m_images.GetAt(i, image); ++i)
        images.append(image);
    return images;
}

int Document::GetImageCount() const
{
    const Locker lock = LockDoc();
    return m_images.GetCount();
}

void Document::DeleteContents()
{
    Notify(nullptr, DocHint::ContentsEmptied, nullptr);
    ClearImages();
}

void Document::ClearImages()
{
    const Locker lock = LockDoc();
    PVRImage *image = nullptr;
    while (m_images.GetAt(0, image)) {
        m_images.Remove(0);
        m_queue->ImageLeft(image);
    }
}

void Document::PinImage(PVRImage *in_image)
{
    m_queue->Pin(in_image);
}

void Document::UnpinImage(PVRImage *in_image)
{
    m_queue->Unpin(in_image);
}

bool Document::IsPinned(const PVRImage *in_image) const
{
    return m_queue->IsPinned(in_image);
}

void Document::Enqueue(PVRImage *in_image)
{
    SetModifiedFlag(true);
    m_queue->Enqueue(in_image);
}

void Document::Dequeue(PVRImage *in_image)
{
    SetModifiedFlag(false);
    m_queue->Dequeue(in_image);
}

void Document::OnImageDone(PVRImage *in_image)
{
    SetModifiedFlag(false);
    m_queue->Left(in_image);
}

int Document::GetQueuedCount() const
{
    return m_queue->QueuedCount();
}

void Document::ReleaseQueue()
{
    m_queue->Release();
}

PVRImage *Document::FindQueued(const std::string &in_path) const
{
    return m_queue->FindQueued(in_path);
}

bool Document::IsQueued(const PVRImage *in_image) const
{
    return m_queue->IsQueued(in_image);
}

bool Document::AskYesNo(const QString &in_text)
{
    return m_pPrompt && m_pPrompt->AskYesNo(in_text);
}

bool Document::SaveModified()
{
    if (GetQueuedCount() == 0)
        return true;
    if (!AskYesNo(QString::fromLatin1(kCloseQuestion)))
        return false;
    Notify(nullptr, DocHint::QueueAbandoned, nullptr);
    m_queue->Abandon();
    return true;
}

bool Document::OnCloseDocument()
{
    if (m_bLoading) {
        // The loader is still on the stack: close once the open has returned.
        m_bCancelLoad = true;
        m_bCloseDeferred = true;
        return false;
    }
    DeleteContents();
    return true;
}

void Document::SetLoadStepHook(std::function<void()> in_hook)
{
    m_loadStepHook = std::move(in_hook);
}

void Document::RequestCancel()
{
    if (m_bLoading)
        m_bCancelLoad = true;
}

void Document::SetModifiedFlag(bool in_modified)
{
    m_bModified = in_modified;
}

void Document::SetTitle(const QString &in_title)
{
    if (m_title == in_title)
        return;
    m_title = in_title;
    qCInfo(lcDocument, "title: %s", qUtf8Printable(m_title));
    // Signals leave at the lock's outermost release, a slot never runs under it; titles set
    // meanwhile go as the last one.
    if (m_bTitlePending)
        return;
    m_bTitlePending = true;
    m_lock.AtRelease([this] {
        m_bTitlePending = false;
        emit titleChanged(m_title);
    });
}

void Document::AddLogLine(const QString &in_text)
{
    m_log.append(in_text);
    qCInfo(lcDocument, "event log: %s", qUtf8Printable(in_text));
    m_lock.AtRelease([this, in_text] { emit logLineAdded(in_text); });
}

void Document::SetLogWindow(QObject *in_window)
{
    // The pointer may already read null while the window is being destroyed; the flag keeps
    // what was announced.
    const bool open = in_window != nullptr;
    m_pLogWnd = in_window;
    if (m_bLogWndOpen != open) {
        m_bLogWndOpen = open;
        emit logWindowOpenChanged(open);
    }
}
