// The engine's choice of upload path for one plane, from the two paths' plans
// for it and the engine's options, without GL.
#include <gtest/gtest.h>

#include <string>

#include "glengine/UploadPath.h"

namespace {

TEST(ChooseUpload, RawWhereAllowedAndTakenElseGlRgbElseNothingIsRead)
{
    const PathPlan takes;
    const PathPlan rawRefuses{"stride not a multiple of 4"};
    const PathPlan rgbRefuses{"negative stride"};
    const struct {
        const char* why;
        bool rawAllowed;
        PathPlan raw, rgb;
        UploadPath path;
        const char* rawRefusal; // nullptr: none
        bool read;
    } cases[] = {
        {"raw allowed and taken", true, takes, takes, UploadPath::Raw, nullptr, true},
        {"raw refused: GL_RGB, with the raw path's reason", true, rawRefuses, takes, UploadPath::Rgb,
         "stride not a multiple of 4", true},
        {"raw turned off, where it would take the plane", false, takes, takes, UploadPath::Rgb,
         "raw upload turned off", true},
        {"neither path takes it: not read", true, rawRefuses, rgbRefuses, UploadPath::Rgb,
         "stride not a multiple of 4", false},
    };
    const PlaneShape shape{16, 4, 3, 2048};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const UploadChoice choice = chooseUpload(shape, c.rawAllowed, c.raw, c.rgb);
        EXPECT_EQ(choice.path, c.path);
        EXPECT_EQ(std::string(choice.rawRefusal ? choice.rawRefusal : "(none)"),
                  std::string(c.rawRefusal ? c.rawRefusal : "(none)"));
        EXPECT_EQ(choice.read, c.read);
        // The shape goes into the choice: a new one is logged again.
        EXPECT_EQ(choice.stride, 16);
        EXPECT_EQ(choice.width, 4);
        EXPECT_EQ(choice.height, 3);
    }
}

} // namespace
