// The rotation worker: threads that each take the queue's first free row, turn its file, reset the
// Orientation tag and report back, one task after the other.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QtGlobal>

class Document;
class QString;
class RotateToolkit;
class RotationTaskSource;
struct LWFileIdentity;
struct LWTurnRequest;
struct LWTurnResult;
struct TaskTake;
struct TaskReport;

// Owned by whoever runs the program's engine (the application, the batch mode), on the document's
// thread; that owner starts it and stops it.
class RotateWorker
{
public:
    // The document must outlive the worker; in_toolkit (not owned; null: the imaging library) is
    // what it turns files with. Not started here.
    explicit RotateWorker(Document &in_doc, RotateToolkit *in_toolkit = nullptr);
    // Stops and joins.
    ~RotateWorker();
    RotateWorker(const RotateWorker &) = delete;
    RotateWorker &operator=(const RotateWorker &) = delete;

    // Starts in_threads threads (at least one), each running one task at a time; false, with none
    // running, when one cannot be started. Document's thread, never under the document lock.
    bool Start(int in_threads = 1);
    // Sets the stop flag, wakes the threads, makes their error boxes return at once and joins
    // them; running tasks are finished first, and their finishing steps run here. Document's
    // thread, never under the document lock; idempotent.
    void Stop();
    bool IsRunning() const { return !m_threads.empty(); }
    int ThreadCount() const { return static_cast<int>(m_threads.size()); }

    // Called first on every thread the worker starts (the crash log's per-thread hook); set once
    // at start-up, before any worker starts.
    static void SetThreadStartHook(void (*in_hook)());

    // The thread's body; returns 0 when it ends.
    friend int RotateThreadProc(RotateWorker *in_worker);

private:
    // Shared by all threads of the worker and the queue's wake handler: an error box's answer and
    // a wake are told to every waiting thread. Its mutex is never held while the document lock is
    // taken.
    struct Shared
    {
        std::mutex mutex;
        std::condition_variable wake;
        bool stop = false;
        quint64 generation = 0; // counts wakes
    };

    // Turns run side by side, or one alone. Each running turn gets its share of the turn memory
    // budget, so a turn refused for memory beside others runs again alone: the number of threads
    // never changes what a turn does. A turn waiting to run alone holds back new ones, so it is
    // not starved. Its mutex is the innermost lock: nothing else is taken while it is held.
    class TurnGate
    {
    public:
        void EnterBeside();
        void LeaveBeside();
        void EnterAlone();
        void LeaveAlone();

    private:
        std::mutex m_mutex;
        std::condition_variable m_changed;
        int m_beside = 0; // turns running side by side
        int m_waitingAlone = 0;
        bool m_alone = false;
    };

    bool Stopping() const;
    // Shows in_text in the document's error box on its thread and waits until it was shown or the
    // worker is stopping.
    void ShowError(const QString &in_text);
    void RunTask(TaskTake in_take);
    TaskReport RunPass(const TaskTake &in_take);
    // The one call into the toolkit: the lossless turn, and on -16 the turn of the source re-saved
    // in memory.
    LWTurnResult CallToolkit(LWTurnRequest in_request);

    Document &m_doc;
    RotationTaskSource &m_source;
    std::unique_ptr<RotateToolkit> m_ownToolkit;
    RotateToolkit &m_toolkit;
    std::shared_ptr<Shared> m_shared;
    std::vector<std::thread> m_threads;
    // The threads Start asked for; set before they start, only read by them.
    int m_threadsWanted = 1;
    TurnGate m_gate;
};

int RotateThreadProc(RotateWorker *in_worker);
