/*
 * Walks the tree of schedules depth first by replaying a recorded prefix of choices and extending
 * it with first alternatives. choose() checks and follows the point at position, or appends a new
 * one when the record is used up. After a run, advance() changes the deepest point that can change
 * and rewinds. Points and pool grow and shrink together, as each point owns the slice of pool that
 * starts at its first.
 */
#include "ChoiceTrail.h"

namespace Explore {

void ChoiceTrail::reset()
{
    points.clear();
    pool.clear();
    beginRun();
}

void ChoiceTrail::beginRun()
{
    position = 0;
    used = 0;
}

int ChoiceTrail::choose(const Alternative* alternatives, int count)
{
    if (position < points.size()) {
        const Point& point = points[position];
        bool same = point.count == count;
        for (int i = 0; same && i < count; ++i)
            same = pool[point.first + i] == alternatives[i];
        if (!same) {
            // Kept for recorded(), which is meaningful only after this refusal; position stays on
            // the refused point.
            refused = position;
            return -1;
        }
        position++;
        used += pool[point.first + point.chosen].preempts ? 1 : 0;
        return point.chosen;
    }
    Point point;
    point.first = static_cast<uint32_t>(pool.size());
    point.count = static_cast<uint16_t>(count);
    point.preemptionsBefore = used;
    pool.insert(pool.end(), alternatives, alternatives + count);
    points.push_back(point);
    position++;
    // The default is never a preemption.
    return 0;
}

const ChoiceTrail::Alternative* ChoiceTrail::recorded(int* count) const
{
    const Point& point = points[refused];
    *count = point.count;
    return &pool[point.first];
}

bool ChoiceTrail::advance(int bound)
{
    // Points past where this run stopped were not reached again; a run only
    // stops short when it failed, and then nothing follows anyway.
    if (points.size() > position) {
        pool.resize(points[position].first);
        points.resize(position);
    }
    while (!points.empty()) {
        Point& point = points.back();
        for (int k = point.chosen + 1; k < point.count; ++k) {
            const int cost = pool[point.first + k].preempts ? 1 : 0;
            // With bound 2 and 2 preemptions before this point, a preempting alternative is
            // skipped (2 + 1 > 2) while a free one is still taken (2 + 0).
            if (point.preemptionsBefore + cost <= bound) {
                point.chosen = static_cast<uint16_t>(k);
                beginRun();
                return true;
            }
        }
        pool.resize(point.first);
        points.pop_back();
    }
    beginRun();
    return false;
}

} // namespace Explore
