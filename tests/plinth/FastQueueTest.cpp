// The fast queue: order, the references it takes and hands out, node reuse
// (counted allocations), and producers and consumers on several threads.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "AllocationCounter.h"
#include "plinth/CFastQueue.h"
#include "plinth/CObject.h"
#include "plinth/CObjectPtr.h"

using Plinth::CFastQueue;

namespace {

class IItem : public Plinth::IObject {
public:
    virtual int id() const = 0;

protected:
    ~IItem() = default;
};

// An element that counts its destructions.
class CItem : public IItem, public Plinth::CObject {
public:
    CItem(int itemId, std::atomic<int>& destroyedCounter) : value(itemId), destroyed(destroyedCounter) {}
    PLINTH_OBJECT_IMPL
    int id() const override { return value; }

private:
    ~CItem() override { destroyed++; }
    const int value;
    std::atomic<int>& destroyed;
};

// The count as it stands, read without changing it.
int32_t references(IItem* item)
{
    const int32_t n = item->addRef() - 1;
    item->release();
    return n;
}

// Items A, B, C, ... each held once by the fixture.
class FastQueueTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (int i = 0; i < 4; ++i)
            items.push_back(new CItem(i, destroyed));
    }
    void TearDown() override
    {
        for (IItem* item : items)
            EXPECT_EQ(item->release(), 0) << "item " << char('A' + item->id()) << " kept a reference";
        EXPECT_EQ(destroyed, int(items.size()));
    }
    IItem* item(char name) { return items.at(name - 'A'); }

    std::atomic<int> destroyed{0};
    std::vector<IItem*> items;
};

// One step of a scenario: "+A" push A; "-A" pop expecting A; "-_" pop on
// empty; "?A" peek expecting A; "?_" peek on empty; "x" discard expecting an
// element, "x_" discard on empty; "*" drain.
struct Scenario {
    const char* name;
    std::vector<std::string> steps;
};

TEST_F(FastQueueTest, ScenariosKeepOrderCountAndReferences)
{
    const Scenario scenarios[] = {
        {"pop on a new queue", {"-_", "?_", "x_"}},
        {"first in, first out", {"+A", "+B", "+C", "-A", "-B", "-C", "-_"}},
        {"peek leaves the element queued", {"+A", "+B", "?A", "?A", "-A", "?B", "-B", "?_"}},
        {"discard takes the oldest out", {"+A", "+B", "x", "-B", "x_"}},
        {"drain on empty does nothing", {"*", "-_"}},
        {"drain releases everything once", {"+A", "+B", "*", "-_", "+C", "-C"}},
        {"one element queued twice", {"+A", "+A", "+D", "-A", "?A", "-A", "-D"}},
        {"nodes reused in order", {"+A", "+B", "-A", "+C", "+D", "-B", "-C", "+A", "-D", "-A"}},
    };
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        CFastQueue<IItem> queue;
        std::deque<IItem*> model; // what the queue should hold, oldest first
        auto queuedTimes = [&model](IItem* i) { return int32_t(std::count(model.begin(), model.end(), i)); };
        for (const std::string& step : s.steps) {
            SCOPED_TRACE(step);
            const char op = step[0];
            const bool empty = step.size() > 1 && step[1] == '_';
            IItem* named = step.size() > 1 && !empty ? item(step[1]) : nullptr;
            if (op == '+') {
                queue.push(named);
                model.push_back(named);
            } else if (op == '-' || op == '?') {
                IItem* out = item('A'); // must be overwritten
                const bool got = op == '-' ? queue.pop(&out) : queue.peek(&out);
                EXPECT_EQ(got, !empty);
                EXPECT_EQ(out, named);
                if (named) {
                    if (op == '-')
                        model.pop_front();
                    // The caller holds one reference: the queue's (pop) or
                    // one added for it (peek).
                    EXPECT_EQ(references(named), 1 + queuedTimes(named) + 1);
                    out->release();
                }
            } else if (op == 'x') {
                EXPECT_EQ(queue.discard(), !empty);
                if (!empty)
                    model.pop_front();
            } else if (op == '*') {
                queue.drain();
                model.clear();
            }
            EXPECT_EQ(queue.count(), int32_t(model.size()));
            for (IItem* i : items)
                EXPECT_EQ(references(i), 1 + queuedTimes(i)) << "item " << char('A' + i->id());
        }
        queue.drain();
    }
}

TEST_F(FastQueueTest, DestructionReleasesOnlyWhatIsStillQueued)
{
    IItem* popped = nullptr;
    {
        CFastQueue<IItem> queue;
        queue.push(item('A'));
        queue.push(item('B'));
        queue.push(item('C'));
        ASSERT_TRUE(queue.pop(&popped));
        ASSERT_EQ(popped, item('A'));
    }
    EXPECT_EQ(references(item('A')), 2) << "the popped reference is the caller's";
    EXPECT_EQ(references(item('B')), 1);
    EXPECT_EQ(references(item('C')), 1);
    popped->release();
}

// Once the queue has held N elements at one time, pushes allocate nothing
// until it holds more than N.
TEST_F(FastQueueTest, ReusesTheNodesConsumersHavePassed)
{
    CFastQueue<IItem> queue;
    auto pushCounted = [&](IItem* value) {
        const int64_t before = AllocationCounter::count();
        queue.push(value);
        return AllocationCounter::count() - before;
    };
    for (char c : {'A', 'B', 'C'})
        EXPECT_EQ(pushCounted(item(c)), 1);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(queue.discard());

    for (char c : {'A', 'B', 'C'})
        EXPECT_EQ(pushCounted(item(c)), 0) << "three nodes are free";
    EXPECT_EQ(pushCounted(item('D')), 1) << "a fourth element needs a new node";

    // Steady state at up to four queued: no allocation in a long run.
    const int64_t before = AllocationCounter::count();
    for (int i = 0; i < 1000; ++i) {
        EXPECT_TRUE(queue.discard());
        queue.push(item(char('A' + i % 4)));
    }
    EXPECT_EQ(AllocationCounter::count() - before, 0);
    queue.drain();
}

TEST_F(FastQueueTest, FailedPushLeavesQueueAndElementUnchanged)
{
    CFastQueue<IItem> queue;
    queue.push(item('A'));
    AllocationCounter::failNext();
    EXPECT_THROW(queue.push(item('B')), std::bad_alloc);
    EXPECT_EQ(queue.count(), 1);
    EXPECT_EQ(references(item('B')), 1);
    queue.push(item('C')); // would spin forever if the producer lock were kept
    IItem* out = nullptr;
    ASSERT_TRUE(queue.pop(&out));
    EXPECT_EQ(out, item('A'));
    out->release();
    ASSERT_TRUE(queue.pop(&out));
    EXPECT_EQ(out, item('C'));
    out->release();
}

// Producers and consumers on their own threads: every element comes out
// exactly once, and each producer's elements in that producer's order.
TEST(FastQueueThreads, EveryElementOnceAndEachProducersInOrder)
{
    struct Case {
        int producers;
        int consumers;
    };
    const Case cases[] = {{1, 1}, {2, 1}, {3, 2}};
    constexpr int kPerProducer = 20000;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.producers) + " producers, " + std::to_string(c.consumers) + " consumers");
        std::atomic<int> destroyed{0};
        const int total = c.producers * kPerProducer;
        std::vector<IItem*> elements;
        for (int i = 0; i < total; ++i)
            elements.push_back(new CItem(i, destroyed));
        std::vector<std::atomic<int>> seen(total);

        CFastQueue<IItem> queue;
        std::atomic<int> taken{0};
        std::atomic<int> orderErrors{0};
        std::vector<std::thread> threads;
        for (int p = 0; p < c.producers; ++p) {
            threads.emplace_back([&, p] {
                for (int i = 0; i < kPerProducer; ++i)
                    queue.push(elements[p * kPerProducer + i]);
            });
        }
        for (int k = 0; k < c.consumers; ++k) {
            threads.emplace_back([&] {
                std::vector<int> lastOf(c.producers, -1);
                while (taken.load() < total) {
                    IItem* out = nullptr;
                    if (!queue.pop(&out))
                        continue;
                    taken++;
                    const int producer = out->id() / kPerProducer;
                    const int index = out->id() % kPerProducer;
                    if (index <= lastOf[producer])
                        orderErrors++;
                    lastOf[producer] = index;
                    seen[out->id()]++;
                    out->release();
                }
            });
        }
        for (auto& t : threads)
            t.join();
        EXPECT_EQ(orderErrors, 0);
        EXPECT_EQ(queue.count(), 0);
        int wrong = 0;
        for (auto& s : seen)
            wrong += s != 1;
        EXPECT_EQ(wrong, 0) << "elements not popped exactly once";
        for (IItem* e : elements)
            e->release();
        EXPECT_EQ(destroyed, total);
    }
}

} // namespace
