/*
 * Turns an FFmpeg channel mask into a PulseAudio channel map by walking a fixed table of bit and
 * position pairs. The map is built in a local copy and handed out only once both the mask and the
 * channel count are used up exactly.
 */
#include "audio/PulseChannelMap.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

#include <iterator>

namespace PlayerKit {

namespace {

struct Place {
    uint64_t avChannel;
    pa_channel_position_t position;
};

// In the order of the AV_CH_* bits: a native layout's channels come in it.
constexpr Place kPlaces[] = {
    {AV_CH_FRONT_LEFT, PA_CHANNEL_POSITION_FRONT_LEFT},
    {AV_CH_FRONT_RIGHT, PA_CHANNEL_POSITION_FRONT_RIGHT},
    {AV_CH_FRONT_CENTER, PA_CHANNEL_POSITION_FRONT_CENTER},
    {AV_CH_LOW_FREQUENCY, PA_CHANNEL_POSITION_LFE},
    {AV_CH_BACK_LEFT, PA_CHANNEL_POSITION_REAR_LEFT},
    {AV_CH_BACK_RIGHT, PA_CHANNEL_POSITION_REAR_RIGHT},
    {AV_CH_FRONT_LEFT_OF_CENTER, PA_CHANNEL_POSITION_FRONT_LEFT_OF_CENTER},
    {AV_CH_FRONT_RIGHT_OF_CENTER, PA_CHANNEL_POSITION_FRONT_RIGHT_OF_CENTER},
    {AV_CH_BACK_CENTER, PA_CHANNEL_POSITION_REAR_CENTER},
    {AV_CH_SIDE_LEFT, PA_CHANNEL_POSITION_SIDE_LEFT},
    {AV_CH_SIDE_RIGHT, PA_CHANNEL_POSITION_SIDE_RIGHT},
    {AV_CH_TOP_CENTER, PA_CHANNEL_POSITION_TOP_CENTER},
    {AV_CH_TOP_FRONT_LEFT, PA_CHANNEL_POSITION_TOP_FRONT_LEFT},
    {AV_CH_TOP_FRONT_CENTER, PA_CHANNEL_POSITION_TOP_FRONT_CENTER},
    {AV_CH_TOP_FRONT_RIGHT, PA_CHANNEL_POSITION_TOP_FRONT_RIGHT},
    {AV_CH_TOP_BACK_LEFT, PA_CHANNEL_POSITION_TOP_REAR_LEFT},
    {AV_CH_TOP_BACK_CENTER, PA_CHANNEL_POSITION_TOP_REAR_CENTER},
    {AV_CH_TOP_BACK_RIGHT, PA_CHANNEL_POSITION_TOP_REAR_RIGHT},
};

} // namespace

bool pulseChannelMapFor(uint64_t avChannelMask, int channels, pa_channel_map* map)
{
    // The upper bound keeps the writes to placed.map inside its array, and the lower one makes the
    // casts to unsigned below harmless.
    if (channels < 1 || channels > PA_CHANNELS_MAX)
        return false;
    // Must come before the table walk, which would give this channel the front centre position
    // instead of mono.
    if (avChannelMask == AV_CH_FRONT_CENTER && channels == 1) {
        pa_channel_map_init_mono(map);
        return true;
    }
    pa_channel_map placed;
    pa_channel_map_init(&placed);
    // Bits not yet placed; one without a table entry stays set to the end.
    uint64_t left = avChannelMask;
    for (const Place& place : kPlaces) {
        if (!(left & place.avChannel))
            continue;
        // Left, right and centre with channels = 2: the third match finds two already placed and
        // stops here.
        if (placed.channels == static_cast<unsigned>(channels))
            return false; // more channels named than there are
        placed.map[placed.channels++] = place.position;
        left &= ~place.avChannel;
    }
    // Front left alone with channels = 2 places one and fails, as does an empty mask, which places
    // none.
    if (left != 0 || placed.channels != static_cast<unsigned>(channels))
        return false;
    *map = placed;
    return true;
}

} // namespace PlayerKit
