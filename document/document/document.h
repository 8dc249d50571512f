// Document: the folder document. Owns the image list, the rotation queue, the settings record and
// the event log, guards them with the re-entrant document lock, and tells its views what happened
// through numbered update hints.
#pragma once

#include "doclock.h"
#include "lnklst.h"
#include "pvrconfig.h"
#include "rotationqueue.h"

#include <QHash>
#include <QList>
#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class LWImage;
class PVRImage;
class PVRPrompt;
class QSettings;

// Warnings by default. At info level ("pivora.document.info=true" in QT_LOGGING_RULES) it
// traces what the window shows: each image added, event log line and title.
Q_DECLARE_LOGGING_CATEGORY(lcDocument)

// Update hints of the document. The numbers are relied on by every view; new entries go at the
// end.
enum class DocHint : int {
    ContentsEmptied = 100, // object: none
    ImageAdded = 101, // object: the new image
    RotationChanged = 102, // object: the image whose pending rotation changed
    TaskLeft = 103, // object: the image that left the task list
    QueueAbandoned = 105, // object: none
};

// A view of the document. OnUpdate is called directly on the user-interface thread, in the order
// the views were added; it may run under the document lock (automatic rotation sends hint 102
// while it holds it).
class DocView
{
public:
    virtual ~DocView();
    virtual void OnUpdate(DocView *in_sender, DocHint in_hint, PVRImage *in_image) = 0;
};

// Lives on the user-interface thread. Functions marked "any thread" may also be called by the
// rotation worker; all others belong to the user-interface thread.
class Document : public QObject
{
    Q_OBJECT

public:
    using Locker = std::unique_lock<PVRDocLock>;

    // Reads the settings from in_pSettings (not owned; it must outlive the document) and writes
    // them back there when destroyed. Without settings the record keeps its defaults and nothing
    // is written. The rotation worker must have been joined before the document is destroyed.
    explicit Document(QSettings *in_pSettings = nullptr, QObject *in_parent = nullptr);
    ~Document() override;
    Document(const Document &) = delete;
    Document &operator=(const Document &) = delete;

    // The document lock: re-entrant; any thread. Never show a box or make a blocking call into
    // another thread while holding it.
    [[nodiscard]] Locker LockDoc() const { return Locker(m_lock); }
    PVRDocLock &GetLock() const { return m_lock; }

    // Views, in the order added; not owned.
    void AddView(DocView *in_view);
    void RemoveView(DocView *in_view);
    // Hint 102: the queue adds, updates or drops the image's row, then the hint goes on to every
    // view but the sender and the title follows the row count. Hint 103: OnImageDone, not passed
    // on. Any other hint: every view but the sender.
    void Notify(DocView *in_sender, DocHint in_hint, PVRImage *in_image);

    // The person interface (not owned). Without one, questions answer No and browses cancel.
    void SetPrompt(PVRPrompt *in_prompt) { m_pPrompt = in_prompt; }
    PVRPrompt *GetPrompt() const { return m_pPrompt; }
    // The window whose closing ends a running load (passed to the thumbnail loader); may be null.
    void SetMainWindow(QObject *in_window) { m_pMainWindow = in_window; }

    // Settings record; user-interface thread only.
    const PVRConfig &GetConfig() const { return m_config; }
    void SetConfig(const PVRConfig &in_config);
    // Thumbnail edge in pixels for a ThumbSize value: 64, 128, 256, else 0.
    static int ThumbEdge(int in_thumbSize);

    void SetSourceFolder(const QString &in_path);
    void SetDestFolder(const QString &in_path);
    // The "In-place" check box: Inplace follows in_checked; the source folder is set again, so
    // with Inplace on the destination follows it.
    void SetInplace(bool in_checked);
    // The destination "..." button: does nothing with Inplace set; otherwise browses from
    // DestPath and sets the chosen folder.
    void BrowseDestFolder();

    // The framework's document operations.
    bool OnNewDocument();
    // Opens one JPEG file or a folder (the Filter scan, then "*.jpeg"). Called while a load runs
    // (a path dropped on the window), it cancels that load and opens in_path once it has
    // returned; it answers true then.
    bool OnOpenDocument(const QString &in_path);
    bool OpenFolder(const QString &in_path) { return OnOpenDocument(in_path); }
    // Ends the document. While a load runs, the load is cancelled and the close is deferred:
    // false is returned and closeDeferred() is emitted (queued) once the open has returned; the
    // window then closes again. Never delete the document inside a running load.
    bool OnCloseDocument();
    // The close question: true when nothing is queued or the person agrees to drop the queue.
    bool SaveModified();
    void DeleteContents();

    // Set while OnOpenDocument must return at once (command-line processing at start-up).
    void SetStartingUp(bool in_startingUp) { m_bStartingUp = in_startingUp; }
    bool IsLoading() const { return m_bLoading; }
    // Ends a running load at its next thumbnail; ignored when no load runs.
    void RequestCancel();
    // Tests only: runs in_hook inside a load each time a thumbnail has been appended (after its
    // hint 101), while the load is still running. An empty function removes it.
    void SetLoadStepHook(std::function<void()> in_hook);

    // The image list; AddImage appends under the lock, then sends hint 101.
    void AddImage(PVRImage *in_image);
    // A snapshot of the image list in load order; any thread.
    QList<PVRImage *> GetImages() const;
    int GetImageCount() const;

    // The rotation queue: every queued image's state. The functions below forward to it.
    RotationQueue &Queue() { return *m_queue; }
    const RotationQueue &Queue() const { return *m_queue; }
    // Where a row queued now writes, from the settings; user-interface thread.
    RotationQueue::OutputRule CurrentOutputRule() const;

    // Enqueue/Dequeue/OnImageDone: user-interface thread. GetQueuedCount, ReleaseQueue,
    // FindQueued, IsQueued: any thread.
    void Enqueue(PVRImage *in_image);
    void Dequeue(PVRImage *in_image);
    void OnImageDone(PVRImage *in_image);
    int GetQueuedCount() const;
    void ReleaseQueue();
    // The first queued image whose path equals in_path byte by byte, or null. An image whose
    // running task has taken its rotation counts with the path that task writes, so a reload of
    // the source folder meanwhile makes a new image for the source file.
    PVRImage *FindQueued(const std::string &in_path) const;
    bool IsQueued(const PVRImage *in_image) const;

    // Keeps an image alive while another holder (the worker's running task) uses it: an image
    // the document would delete meanwhile is deleted by the last UnpinImage instead. Any thread;
    // pins nest.
    void PinImage(PVRImage *in_image);
    void UnpinImage(PVRImage *in_image);
    // True while a holder keeps the image pinned; any thread.
    bool IsPinned(const PVRImage *in_image) const;

    // Modified flag and title.
    bool IsModified() const { return m_bModified; }
    void SetModifiedFlag(bool in_modified = true);
    QString GetTitle() const { return m_title; }
    void SetTitle(const QString &in_title);

    // The event log; user-interface thread only.
    void AddLogLine(const QString &in_text);
    QStringList GetLogLines() const { return m_log; }
    // The open log window, or null; the window registers itself and is forgotten when destroyed.
    void SetLogWindow(QObject *in_window);
    QObject *GetLogWindow() const { return m_pLogWnd; }
    // View/Log is enabled exactly when no log window is open.
    bool CanViewLog() const { return m_pLogWnd == nullptr; }

signals:
    // A load begins: every open that gets past the start-up check, a single file or a folder,
    // also one that was deferred (when it runs). Emitted directly, before the contents are
    // emptied and before IsLoading() turns true; loadFinished or loadStopped follows.
    void loadStarted();
    void sourceFolderChanged(const QString &path);
    void destFolderChanged(const QString &path);
    // A folder open whose load was cancelled has returned: always delivered queued, after the
    // open returned and IsLoading() is false.
    void loadStopped();
    // An open ran to the end: a single image, or both scans of a folder (ok false on a toolkit
    // failure); queued like loadStopped. Exactly one of the two follows each open that got past
    // the start-up check; an open deferred during a load gets its own once it has run.
    void loadFinished(bool ok);
    // The source-folder browse should open (start-up without a path).
    void sourceBrowseRequested();
    // A close asked for during a load may now run; queued.
    void closeDeferred();
    void titleChanged(const QString &title);
    void logLineAdded(const QString &line);
    // A file of the folder being opened gave no image; the log has a line for it too. in_path
    // holds the name's bytes as the file system has them (they need not be UTF-8).
    // in_status is the toolkit code: -8 a name that is not UTF-8, -577 a link the owner-match
    // rule refuses, others a file or folder that could not be read.
    void imageSkipped(const QByteArray &path, int status, const QString &reason);
    // A log window opened or closed: View/Log's enabled state is !open.
    void logWindowOpenChanged(bool open);

private:
    // Load state shared with the static callbacks of one open.
    struct LoadContext
    {
        Document *doc;
        bool cancelled;
    };
    // Looks up the one file of a single-file open among what the loader delivers.
    struct SingleContext
    {
        Document *doc;
        std::string path;
        std::unique_ptr<LWImage> image;
        bool cancelled;
    };

    static bool LoadThumbnailCallback(LWImage *in_image, void *in_data);
    static void SkippedCallback(
        const std::string &in_path, int in_status, const std::string &in_reason, void *in_data);
    static bool SingleFileCallback(LWImage *in_image, void *in_data);
    // True when the file was opened; false when in_path is no JPEG file the loader delivers, or
    // the load was cancelled (then inout_context says so).
    bool OpenSingleImage(const QString &in_path, int in_edge, LoadContext *inout_context);
    // A new image of a loaded thumbnail, with its file's identity and Orientation as they are now.
    static PVRImage *NewImage(const LWImage &in_loaded);
    // A queued image found again by a reload takes the reload's thumbnail (its size may have
    // changed), turned as the file will be.
    void AdoptThumbnail(PVRImage *inout_image, const LWImage &in_fresh);
    void ClearImages();
    bool AskYesNo(const QString &in_text);
    void FinishOpen(bool in_cancelled, bool in_ok);

    QPointer<QObject> m_pLogWnd;
    LWLinkedList<PVRImage *> m_images; // guarded by m_lock
    bool m_bLoading = false;
    bool m_bCancelLoad = false;
    PVRConfig m_config;
    QStringList m_log;

    mutable PVRDocLock m_lock;
    std::unique_ptr<RotationQueue> m_queue; // after the lock, which it uses
    QSettings *m_pSettings = nullptr;
    PVRPrompt *m_pPrompt = nullptr;
    QPointer<QObject> m_pMainWindow;
    QList<DocView *> m_views;
    QString m_title;
    QString m_deferredOpen;
    bool m_bModified = false;
    bool m_bStartingUp = false;
    bool m_bCloseDeferred = false;
    bool m_bHasDeferredOpen = false;
    bool m_bLogWndOpen = false;
    std::function<void()> m_loadStepHook;
    bool m_bTitlePending = false;
};
