#pragma once

#include <string>

#include "video/CPatternSource.h"

// A test pattern that can be made to fail: readFrame fails at frame
// failAtFrame, seek fails when failSeek is set.
class ScriptedSource : public PlayerKit::CPatternSource {
public:
    ScriptedSource(int64_t frames, int64_t failAt = -1) : CPatternSource(32, 18, frames), failAtFrame(failAt) {}

    ReadResult readFrame(PlayerKit::CVideoFrame& frame) override
    {
        if (failAtFrame >= 0 && produced == failAtFrame)
            return ReadResult::kError;
        ++produced;
        return CPatternSource::readFrame(frame);
    }
    bool seek(int64_t ms) override { return failSeek ? false : CPatternSource::seek(ms); }
    std::string lastError() const override { return "scripted failure"; }

    int64_t failAtFrame;
    bool failSeek = false;
    int64_t produced = 0;
};
