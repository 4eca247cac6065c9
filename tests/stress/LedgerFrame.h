#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "StressLedger.h"
#include "weft/IFrame.h"

class FramePool;

// A pooled RGB24 frame that books every reference and plane lock in the
// ledger. The pool owns the object; the last release gives it back to the
// pool instead of deleting it, so a release too many is booked as a
// violation instead of touching freed memory.
//
// Threads: any (the host's pushers, the render task, the host thread that
// flushes or closes); the render never calls one frame from two threads at
// once, but references may be dropped concurrently, hence the atomics.
class LedgerFrame : public Weft::IFrame {
public:
    LedgerFrame(FramePool& owner, int width, int height, int rowPadding);
    virtual ~LedgerFrame() = default;

    // Called by the pool when it hands the frame out: the caller's reference.
    void prepare(int64_t timestamp, Weft::TimeBase timeBase);

    int32_t addRef() override;
    int32_t release() override;
    int getParameter(int id, Weft::ParamValue* value) override;
    int setParameter(int id, const Weft::ParamValue* value) override;
    int lockPlanes(int mode, void* planes[Weft::kMaxPlanes], int strides[Weft::kMaxPlanes]) override;
    void unlockPlanes() override;

    bool isLocked() const { return locked.load(); }
    int32_t references() const { return refs.load(); }

private:
    FramePool& pool;
    const int stride;
    std::vector<uint8_t> pixels;
    // Written by prepare() while no one else holds the frame; read by the
    // render afterwards (the pool's lock orders the two).
    int64_t stamp = 0;
    Weft::TimeBase base{1, 1000};
    std::atomic<int32_t> refs{0};
    std::atomic<bool> locked{false};
};
