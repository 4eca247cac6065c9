/*
 * Counts references and plane locks with atomics and reports misuse to the shared ledger without
 * stopping the run. A frame's cycle starts in prepare(), which sets one reference, and ends in the
 * release() that reaches zero and hands it back to the pool. Acquired and returned totals, like
 * locks and unlocks, match once all frames are home.
 */
#include "LedgerFrame.h"

#include <string>

#include "FramePool.h"

LedgerFrame::LedgerFrame(FramePool& owner, int width, int height, int rowPadding)
    : pool(owner), stride(width * 3 + rowPadding), pixels(static_cast<size_t>(stride) * height)
{
    // A gradient, so that an upload reads every row the frame owns.
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint8_t>(i * 7);
}

void LedgerFrame::prepare(int64_t timestamp, Weft::TimeBase timeBase)
{
    stamp = timestamp;
    base = timeBase;
    refs.store(1);
    StressLedger::instance().framesAcquired.fetch_add(1);
}

int32_t LedgerFrame::addRef()
{
    // fetch_add gives the old count: a frame at 0 yields 1 here, which means it was already back
    // in the pool.
    const int32_t now = refs.fetch_add(1) + 1;
    if (now <= 1)
        StressLedger::instance().violation("addRef on a frame nobody held");
    return now;
}

int32_t LedgerFrame::release()
{
    const int32_t now = refs.fetch_sub(1) - 1;
    // Returning early keeps the frame from entering the free list twice. The count stays below
    // zero until prepare() stores 1 again.
    if (now < 0) {
        StressLedger::instance().violation("a frame released more often than it was referenced");
        return now;
    }
    if (now == 0) {
        if (locked.load())
            StressLedger::instance().violation("a frame released for the last time with its planes locked");
        StressLedger::instance().framesReturned.fetch_add(1);
        // Last, since another thread may acquire the frame as soon as it is in the list.
        pool.giveBack(this);
    }
    return now;
}

int LedgerFrame::getParameter(int id, Weft::ParamValue* value)
{
    if (refs.load() <= 0)
        StressLedger::instance().violation("getParameter on a released frame");
    if (id == Weft::kParamTimestamp) {
        value->i64 = stamp;
        return 0;
    }
    if (id == Weft::kParamTimeBase) {
        value->timeBase = base;
        return 0;
    }
    return 6;
}

int LedgerFrame::setParameter(int, const Weft::ParamValue*) { return 6; }

int LedgerFrame::lockPlanes(int mode, void* planes[Weft::kMaxPlanes], int strides[Weft::kMaxPlanes])
{
    StressLedger& ledger = StressLedger::instance();
    if (mode != Weft::kLockRead)
        ledger.violation("lockPlanes with mode " + std::to_string(mode));
    if (refs.load() <= 0)
        ledger.violation("lockPlanes on a released frame");
    // The exchange tests and sets in one step, so of two racing callers one is sure to see true.
    if (locked.exchange(true))
        ledger.violation("planes locked twice without an unlock");
    ledger.planeLocks.fetch_add(1);
    for (int i = 0; i < Weft::kMaxPlanes; ++i) {
        planes[i] = nullptr;
        strides[i] = 0;
    }
    planes[0] = pixels.data();
    strides[0] = stride;
    return 0;
}

void LedgerFrame::unlockPlanes()
{
    StressLedger& ledger = StressLedger::instance();
    if (!locked.exchange(false))
        ledger.violation("unlockPlanes without a lock");
    ledger.planeUnlocks.fetch_add(1);
}
