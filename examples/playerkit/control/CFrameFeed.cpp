/*
 * Passes decoded frames to the render each time it asks, and keeps the open flag and the request
 * count. One mutex covers every method, so detach() waits out a request in progress, and later
 * requests see the null pointers.
 */
#include "control/CFrameFeed.h"

#include "video/CDecoderThread.h"
#include "video/CFramePool.h"
#include "shuttle/IRender.h"
#include "shuttle/ResultCodes.h"

namespace PlayerKit {

CFrameFeed::CFrameFeed(CDecoderThread* frameDecoder, CFramePool* framePool) : decoder(frameDecoder), pool(framePool) {}

int CFrameFeed::onOpened(Shuttle::IRender*)
{
    std::lock_guard<std::mutex> lock(mutex);
    opened = true;
    return Shuttle::kOk;
}

int CFrameFeed::onClosed(Shuttle::IRender*)
{
    std::lock_guard<std::mutex> lock(mutex);
    opened = false;
    return Shuttle::kOk;
}

int CFrameFeed::onFramesWanted(Shuttle::IRender* render)
{
    std::lock_guard<std::mutex> lock(mutex);
    // Counted before the null check, so requests after detach() count too.
    ++requestCount;
    if (!decoder || !pool || !render)
        return Shuttle::kOk;
    for (int i = 0; i < kFramesPerRequest; ++i) {
        Plinth::CObjectPtr<CVideoFrame> frame = decoder->tryPop();
        if (!frame)
            break;
        // Marked before the push, with the epoch of this moment; a refused push takes the mark
        // back and ends the request.
        frame->markHanded(pool->epoch());
        if (render->pushFrame(frame.get()) != Shuttle::kOk) {
            frame->unmarkHanded();
            break;
        }
    }
    return Shuttle::kOk;
}

void CFrameFeed::detach()
{
    std::lock_guard<std::mutex> lock(mutex);
    decoder = nullptr;
    pool = nullptr;
}

bool CFrameFeed::isOpened() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return opened;
}

bool CFrameFeed::sourceExhausted() const
{
    std::lock_guard<std::mutex> lock(mutex);
    // After detach() no frame can come any more, so that counts as exhausted.
    return !decoder || decoder->drained();
}

int CFrameFeed::requests() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return requestCount;
}

} // namespace PlayerKit
