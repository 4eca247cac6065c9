#include "video/CVideoFrame.h"

#include "video/CFramePool.h"
#include "media/MediaTime.h"
#include "shuttle/ResultCodes.h"

namespace PlayerKit {

namespace {
constexpr int kBytesPerPixel = 3;
// Rows are padded to a multiple of this many pixels: libswscale's SIMD
// converters to RGB24 write whole blocks of 16 pixels, past the end of a row
// whose width is not a multiple of 16 (up to 24 bytes at 120 wide), which
// with a tight stride runs over the next row (written by another slice
// thread) or, on the last row, the end of the buffer.
constexpr int kRowAlignmentPixels = 16;

int paddedStride(int width)
{
    return (width + kRowAlignmentPixels - 1) / kRowAlignmentPixels * kRowAlignmentPixels * kBytesPerPixel;
}
} // namespace

CVideoFrame::CVideoFrame(CFramePool* owner, int width, int height)
    : pool(owner),
      frameWidth(width),
      frameHeight(height),
      rowStride(paddedStride(width)),
      buffer(static_cast<size_t>(rowStride) * static_cast<size_t>(height))
{
}

int CVideoFrame::getParameter(int id, Weft::ParamValue* value)
{
    if (!value)
        return Shuttle::kNullPointer;
    switch (id) {
    case Weft::kParamTimestamp:
        value->i64 = pts;
        return Shuttle::kOk;
    case Weft::kParamTimeBase:
        value->timeBase = base;
        return Shuttle::kOk;
    case Weft::kParamWidth:
        value->i64 = 0;
        value->i32 = frameWidth;
        return Shuttle::kOk;
    case Weft::kParamHeight:
        value->i64 = 0;
        value->i32 = frameHeight;
        return Shuttle::kOk;
    case Weft::kParamPixelFormat:
        value->i64 = 0;
        value->i32 = Weft::kPixelFormatRgb24;
        return Shuttle::kOk;
    default:
        return Shuttle::kUnsupported;
    }
}

int CVideoFrame::setParameter(int, const Weft::ParamValue*)
{
    return Shuttle::kUnsupported;
}

int CVideoFrame::lockPlanes(int mode, void* planes[Weft::kMaxPlanes], int strides[Weft::kMaxPlanes])
{
    if (!planes || !strides)
        return Shuttle::kNullPointer;
    if (mode != Weft::kLockRead)
        return Shuttle::kUnsupported;
    for (int i = 0; i < Weft::kMaxPlanes; ++i) {
        planes[i] = nullptr;
        strides[i] = 0;
    }
    planes[0] = buffer.data();
    strides[0] = rowStride;
    lockCount.fetch_add(1);
    if (!everLocked.exchange(true))
        pool->onFirstLock(*this);
    return Shuttle::kOk;
}

void CVideoFrame::unlockPlanes()
{
    int32_t count = lockCount.load();
    while (count > 0 && !lockCount.compare_exchange_weak(count, count - 1)) {
    }
    if (count == 1)
        pool->onLastUnlock(*this);
}

void CVideoFrame::setTimestamp(int64_t value, Weft::TimeBase timeBase)
{
    pts = value;
    base = timeBase;
}

int64_t CVideoFrame::timeMs() const
{
    return toMilliseconds(pts, base);
}

void CVideoFrame::markHanded(int32_t epoch)
{
    handedEpoch.store(epoch);
    pool->onHanded();
}

void CVideoFrame::unmarkHanded()
{
    if (handedEpoch.exchange(-1) >= 0)
        pool->onUnhanded();
}

void CVideoFrame::destroy()
{
    // The pool may die inside recycle (this frame's reference to it was the
    // last); nothing here touches the frame afterwards.
    pool->recycle(this);
}

void CVideoFrame::resetForReuse()
{
    lockCount.store(0);
    everLocked.store(false);
    handedEpoch.store(-1);
    pts = 0;
    sequence = 0;
}

} // namespace PlayerKit
