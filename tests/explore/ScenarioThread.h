#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "plinth/CObjectPtr.h"
#include "plinth/ITask.h"

namespace Explore {

struct ScenarioThread;

// What a task loop's worker works through; shared by the loop and its worker
// so that the worker can finish after a task released the loop. Every field
// is under the scheduler's lock.
struct TaskQueue {
    std::deque<Plinth::CObjectPtr<Plinth::ITask>> tasks;
    // A task taken out and not yet released by the worker.
    bool running = false;
    // Set once, by the loop's destructor.
    bool stopping = false;
    // The worker has left its loop.
    bool exited = false;

    // Whether a run must wait for this loop before it is over.
    bool busy() const { return !tasks.empty() || running || (stopping && !exited); }
};

enum class Status {
    Runnable, // may be given the baton
    Blocked,  // on a mutex, a condition, a sleep or a worker's end
    Idle,     // a worker with nothing to do
    Finished,
};

enum class BlockKind { Mutex, Wait, Sleep, Join };

// Why a Blocked thread does not run.
struct Block {
    BlockKind kind = BlockKind::Mutex;
    int object = -1;      // mutex#, cond# or loop#
    // Mutex: the owner's actor id when the thread blocked. Nobody unlocked
    // since (or the thread would be runnable again), so it still holds it.
    uint64_t heldBy = 0;
    // Wait and Sleep: whether a deadline ends the block, and when (ms).
    bool timed = false;
    int64_t deadline = 0;
    // Wait: the condition's queue of waiters, which a timeout leaves.
    std::deque<ScenarioThread*>* waiters = nullptr;
    // Join: the worker whose end is awaited.
    ScenarioThread* joining = nullptr;
};

// One thread of a schedule: a host thread of the scenario or a task loop's
// worker. A real thread that runs only while it holds the baton.
//
// Kept alive by its own real thread and by its schedule's table, so that an
// abandoned thread (of a failed schedule) keeps a record to wait on for good.
struct ScenarioThread {
    // Unique over the process, never reused: the baton names its holder by
    // this id, so a thread of an old schedule can never be handed it again.
    uint64_t id = 0;
    // Position in its schedule's table; the same in every run of a schedule.
    int index = 0;
    // Order of the default choice: host threads in the order added, then
    // workers in the order created.
    int rank = 0;
    // What currentThreadName() returns, and the name in reports (where
    // workers of several loops are told apart).
    std::string name;
    std::string label;
    uint64_t schedule = 0;
    bool worker = false;
    int loopId = -1;

    // Waited on (with the scheduler's lock) for the baton.
    std::condition_variable baton;

    // All below under the scheduler's lock.
    Status status = Status::Runnable;
    Block block;
    // The result of the thread's last condition wait.
    bool notified = false;
    // A worker told to leave without running (its loop destroyed outside a run).
    bool exitNow = false;
    // Set when its schedule failed: the thread never runs again.
    bool abandoned = false;

    // A host thread's body; moved out by the thread when it starts.
    std::function<void()> body;
    // A worker's queue.
    std::shared_ptr<TaskQueue> tasks;
};

} // namespace Explore
