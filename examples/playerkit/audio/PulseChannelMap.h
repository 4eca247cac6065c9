#pragma once

#include <cstdint>

#include <pulse/channelmap.h>

namespace PlayerKit {

// PulseAudio's positions for interleaved channels in FFmpeg's native order
// (the bits of avChannelMask, AV_CH_*, lowest first), so that a stream is
// played on the speakers its channels are named for. A lone front centre
// is PulseAudio's mono. false (and *map untouched) when the mask does not
// name `channels` channels or names one PulseAudio has no position for.
// Pure.
bool pulseChannelMapFor(uint64_t avChannelMask, int channels, pa_channel_map* map);

} // namespace PlayerKit
