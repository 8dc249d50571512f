// The rotation worker: threads that each take the task list's first free row, turn its file, reset
// the Orientation tag and report back, one task after the other.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <QMetaObject>
#include <QtGlobal>

class Document;
class PVRTaskModel;
class RotateToolkit;
struct TaskTake;
struct TaskReport;
struct LWFileIdentity;

class RotateWorker
{
public:
    // The model and the document must outlive the worker; in_toolkit is not owned.
    RotateWorker(PVRTaskModel &in_model, Document &in_doc, RotateToolkit &in_toolkit);
    // Stops and joins.
    ~RotateWorker();
    RotateWorker(const RotateWorker &) = delete;
    RotateWorker &operator=(const RotateWorker &) = delete;

    // Starts in_threads threads (at least one), each running one task at a time; false, with none
    // running, when one cannot be started. User-interface thread.
    bool Start(int in_threads = 1);
    // Sets the stop flag, wakes the threads, makes their calls into the user-interface thread
    // return at once and joins them. Never under the document lock.
    void Stop();
    bool IsRunning() const { return !m_threads.empty(); }
    int ThreadCount() const { return static_cast<int>(m_threads.size()); }
    // A row was added or a task ended: wakes the idle threads. Any thread.
    void Wake();

    // Called first on every thread the worker starts (the crash log's per-thread hook); set once
    // at start-up, before any worker starts.
    static void SetThreadStartHook(void (*in_hook)());

    // The thread's body; returns 0 when it ends.
    friend int RotateThreadProc(RotateWorker *in_worker);

private:
    // Shared by all threads of the worker: a Send's answer and a Wake are told to every waiting
    // thread, and each looks for its own. Its mutex is never held while the document lock is
    // taken.
    struct Shared
    {
        std::mutex mutex;
        std::condition_variable wake;
        bool stop = false;
        quint64 generation = 0; // counts Wake() calls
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
    // Runs in_fn on the user-interface thread and waits until it has answered or the worker is
    // stopping (then nothing).
    template <typename R> std::optional<R> Send(std::function<R()> in_fn);
    // Runs in_fn on the user-interface thread later; does not wait.
    void Post(std::function<void()> in_fn);
    void RunTask(const TaskTake &in_take);
    // in_expected: the file as its image last saw it (invalid: not checked).
    TaskReport RunPass(const TaskTake &in_take, int in_angle, const LWFileIdentity &in_expected);

    PVRTaskModel &m_model;
    Document &m_doc;
    RotateToolkit &m_toolkit;
    std::shared_ptr<Shared> m_shared;
    std::vector<std::thread> m_threads;
    // The threads Start asked for; set before they start, only read by them.
    int m_threadsWanted = 1;
    TurnGate m_gate;
};

int RotateThreadProc(RotateWorker *in_worker);
