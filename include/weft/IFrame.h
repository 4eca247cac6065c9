#pragma once

#include "plinth/IObject.h"
#include "weft/Types.h"

namespace Weft {

// A decoded picture, implemented by the application's decoder.
//
// The render calls it from the application's threads (pushFrame while
// opened) and from its render thread; never two calls at once for one frame.
// The render holds a reference from pushFrame until it has shown, skipped or
// flushed the frame, and keeps the planes locked while the frame is shown.
class IFrame : public Plinth::IObject {
public:
    // id 5: the timestamp (i64) in the frame's time base; id 4: the TimeBase.
    // Returns 0 on success.
    virtual int getParameter(int id, ParamValue* value) = 0;

    // Sets a parameter of the frame; not used by the render.
    virtual int setParameter(int id, const ParamValue* value) = 0;

    // Fills kMaxPlanes plane pointers and row strides in bytes. The memory
    // stays valid and unchanged until unlockPlanes(). mode is kLockRead.
    // Returns 0 on success.
    virtual int lockPlanes(int mode, void* planes[kMaxPlanes], int strides[kMaxPlanes]) = 0;

    // Ends a successful lockPlanes(). The render calls it only after the
    // display has forgotten the plane pointers.
    virtual void unlockPlanes() = 0;

protected:
    ~IFrame() = default;
};

} // namespace Weft
