#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Explore {

// The depth-first search over the scheduler's decisions. A schedule is the
// list of choices made at its decision points; the next schedule replays
// the previous one up to its deepest point that has an alternative left
// within the preemption bound, takes that alternative, and from there on
// takes each point's default (its first alternative, which is always free).
//
// Used by the scheduler under its lock.
class ChoiceTrail {
public:
    struct Alternative {
        int16_t thread = 0;   // table index of the thread to run
        bool timeout = false; // its timed wait ends by its deadline
        bool preempts = false;

        bool operator==(const Alternative& o) const
        {
            return thread == o.thread && timeout == o.timeout && preempts == o.preempts;
        }
    };

    // Forgets every schedule: the next is the first.
    void reset();
    // Starts a run of the current schedule from its first point.
    void beginRun();

    // The alternative taken at the next point, given what this run offers
    // there. -1 when the point is replayed and the run offers something else
    // than the recorded run did (the scenario is not deterministic).
    int choose(const Alternative* alternatives, int count);
    // What the recorded run offered at the point choose() refused.
    const Alternative* recorded(int* count) const;

    // Whether this run has passed every recorded point (a deterministic
    // scenario always does).
    bool replayed() const { return position >= points.size(); }
    // Points passed in this run.
    size_t depth() const { return position; }
    int preemptions() const { return used; }

    // Moves to the next schedule; false when none is left within bound.
    bool advance(int bound);

private:
    struct Point {
        uint32_t first = 0; // into pool
        uint16_t count = 0;
        uint16_t chosen = 0;
        int32_t preemptionsBefore = 0;
    };

    std::vector<Point> points;
    // The alternatives of every point, point after point.
    std::vector<Alternative> pool;
    size_t position = 0;
    // Preemptions taken so far in this run.
    int used = 0;
    size_t refused = 0;
};

} // namespace Explore
