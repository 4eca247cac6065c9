// Reference counting through several interfaces of one object, and the
// holder's ownership rules.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "CountedObject.h"
#include "plinth/CObjectPtr.h"

using Plinth::attach;
using Plinth::CObjectPtr;

namespace {

TEST(ReferenceCount, StartsAtOneAndDestroysOnceAtZero)
{
    std::atomic<int> destroyed{0};
    auto* object = new CCountedObject(destroyed);
    EXPECT_EQ(object->addRef(), 2);
    EXPECT_EQ(object->release(), 1);
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(object->release(), 0);
    EXPECT_EQ(destroyed, 1);
}

// Whichever base drops the last reference, the complete object goes.
TEST(ReferenceCount, LastReleaseThroughAnyInterfaceDestroysTheWholeObject)
{
    enum Base { Alpha, Beta, Gamma, Object };
    for (Base last : {Alpha, Beta, Gamma, Object}) {
        SCOPED_TRACE(last);
        std::atomic<int> destroyed{0};
        auto* object = new CCountedObject(destroyed);
        Plinth::IObject* bases[] = {static_cast<IAlpha*>(object), static_cast<IBeta*>(object),
                                    static_cast<IGamma*>(object), static_cast<Plinth::CObject*>(object)};
        // One reference taken through every base: 1 + 4.
        for (Plinth::IObject* base : bases)
            base->addRef();
        EXPECT_EQ(object->references(), 5);
        object->release(); // the creator's
        for (int i = 0; i < 4; ++i) {
            if (i != last) {
                EXPECT_GT(bases[i]->release(), 0);
            }
        }
        EXPECT_EQ(destroyed, 0);
        EXPECT_EQ(bases[last]->release(), 0);
        EXPECT_EQ(destroyed, 1);
    }
}

TEST(ReferenceCount, ConcurrentAddRefAndReleaseDestroyExactlyOnce)
{
    std::atomic<int> destroyed{0};
    auto* object = new CCountedObject(destroyed);
    constexpr int kThreads = 4;
    constexpr int kRounds = 20000;
    for (int t = 0; t < kThreads; ++t)
        object->addRef(); // one per thread, dropped by that thread last
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([object, t] {
            Plinth::IObject* base = t % 2 ? static_cast<Plinth::IObject*>(static_cast<IAlpha*>(object))
                                          : static_cast<Plinth::IObject*>(static_cast<IGamma*>(object));
            for (int i = 0; i < kRounds; ++i) {
                base->addRef();
                base->release();
            }
            base->release();
        });
    }
    object->release();
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(destroyed, 1);
}

// A holder fixture: two counted objects and their destruction counters.
class HolderTest : public ::testing::Test {
protected:
    std::atomic<int> destroyedA{0};
    std::atomic<int> destroyedB{0};
    CCountedObject* a = new CCountedObject(destroyedA);
    CCountedObject* b = new CCountedObject(destroyedB);

    void TearDown() override
    {
        // The creators' references; each object must be gone afterwards,
        // which proves no holder kept or lost a reference.
        EXPECT_EQ(a->release(), 0);
        EXPECT_EQ(b->release(), 0);
        EXPECT_EQ(destroyedA, 1);
        EXPECT_EQ(destroyedB, 1);
    }
};

TEST_F(HolderTest, AttachTakesOverTheCreatorsReferenceAndCopiesAddOne)
{
    std::atomic<int> destroyed{0};
    {
        CObjectPtr<IAlpha> owner = attach<IAlpha>(new CCountedObject(destroyed));
        auto* object = static_cast<CCountedObject*>(owner.get());
        EXPECT_EQ(object->references(), 1);
        {
            CObjectPtr<IAlpha> copy(owner);
            EXPECT_EQ(object->references(), 2);
            CObjectPtr<IAlpha> moved(std::move(copy));
            EXPECT_EQ(object->references(), 2);
            EXPECT_FALSE(copy);
        }
        EXPECT_EQ(object->references(), 1);
        EXPECT_EQ(destroyed, 0);
    }
    EXPECT_EQ(destroyed, 1);
}

TEST_F(HolderTest, AssignmentsKeepExactlyOneReferenceEach)
{
    CObjectPtr<IAlpha> holder;
    holder = a;
    EXPECT_EQ(a->references(), 2);

    holder = holder; // self-assignment
    holder = a;      // the pointer already held
    EXPECT_EQ(a->references(), 2);

    CObjectPtr<IAlpha> other;
    other = b;
    holder = other; // from another holder: a dropped, b added
    EXPECT_EQ(a->references(), 1);
    EXPECT_EQ(b->references(), 3);

    holder = static_cast<IAlpha*>(nullptr);
    EXPECT_FALSE(holder);
    EXPECT_EQ(b->references(), 2);

    holder = std::move(other);
    EXPECT_FALSE(other);
    EXPECT_EQ(b->references(), 2);
    holder = CObjectPtr<IAlpha>();
    EXPECT_EQ(b->references(), 1);
}

TEST_F(HolderTest, ResetReturnsTheCountAfterRelease)
{
    CObjectPtr<IAlpha> holder;
    EXPECT_EQ(holder.reset(), 0) << "an empty holder releases nothing";
    holder = a;
    CObjectPtr<IAlpha> second(holder);
    EXPECT_EQ(holder.reset(), 2);
    EXPECT_FALSE(holder);
    EXPECT_EQ(second.reset(), 1);
}

// share() hands a reference out through an out-parameter; receive() is the
// address a factory fills with an object carrying the caller's reference.
TEST_F(HolderTest, ShareAndReceiveHandReferencesAcrossOutParameters)
{
    auto factory = [](IAlpha* made, IAlpha** out) {
        *out = made;
        return 0;
    };
    CObjectPtr<IAlpha> source;
    source = a;
    CObjectPtr<IAlpha> target;
    target = b;
    ASSERT_EQ(factory(source.share(), target.receive()), 0);
    EXPECT_EQ(b->references(), 1) << "receive() drops what the holder had";
    EXPECT_EQ(target.get(), static_cast<IAlpha*>(a));
    EXPECT_EQ(a->references(), 3);

    CObjectPtr<IAlpha> empty;
    EXPECT_EQ(empty.share(), nullptr);
}

TEST_F(HolderTest, ConvertsFromAHolderOfADerivedInterface)
{
    CObjectPtr<CCountedObject> concrete;
    concrete = a;
    CObjectPtr<IGamma> root(concrete);
    EXPECT_EQ(a->references(), 3);
}

// A list node that owns the next one, as a render owns its engine.
class CNode : public IAlpha, public Plinth::CObject {
public:
    PLINTH_OBJECT_IMPL
    int alpha() override { return 0; }
    CObjectPtr<IAlpha> next;
};

// Assigning to a holder something that only its current object keeps alive
// must take the new reference before the old object goes.
TEST_F(HolderTest, AssignmentTakesTheNewReferenceBeforeDroppingTheOld)
{
    {
        // The same object through another interface, the holder's reference
        // the only one: releasing first would destroy it.
        CObjectPtr<Plinth::IObject> holder;
        holder = static_cast<IAlpha*>(a);
        a->release(); // the holder is now the only owner
        holder = static_cast<Plinth::IObject*>(static_cast<IGamma*>(a));
        EXPECT_EQ(destroyedA, 0);
        EXPECT_EQ(a->references(), 1);
        a->addRef(); // the fixture's reference back
    }
    auto nodeOf = [](const CObjectPtr<IAlpha>& h) { return static_cast<CNode*>(h.get()); };
    {
        // Raw pointer held only by the object being dropped.
        CObjectPtr<IAlpha> head = attach<IAlpha>(new CNode);
        nodeOf(head)->next = a;
        head = nodeOf(head)->next.get();
        EXPECT_EQ(head.get(), static_cast<IAlpha*>(a));
        EXPECT_EQ(a->references(), 2);
    }
    {
        // Moved out of a holder inside the object being dropped.
        CObjectPtr<IAlpha> head = attach<IAlpha>(new CNode);
        nodeOf(head)->next = a;
        head = std::move(nodeOf(head)->next);
        EXPECT_EQ(head.get(), static_cast<IAlpha*>(a));
        EXPECT_EQ(a->references(), 2);
    }
    EXPECT_EQ(a->references(), 1);
}

} // namespace
