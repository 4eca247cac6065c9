// The host's switch for the render's trace lines, LUMAPANE_RENDER_TRACE, as a
// host meets it: read once per process, so each case runs this executable
// again as a child with the variable set (or not) and reads what the child
// wrote on its standard output (file descriptor 1, not a std::cout buffer
// swapped in-process). The child drives a real render on the tests' platform
// through SetTime, a still and the render task's first lines.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/TestPlatform.h"
#include "plinth/CObjectPtr.h"
#include "support/EventLog.h"
#include "support/RecordingEngine.h"
#include "support/RecordingListener.h"
#include "support/TestFrame.h"
#include "vrender/CVideoRender.h"

namespace {

// The lines the child's render writes, whatever else is on its output.
const std::vector<std::string> kRenderLines = {"SetTime 5", "Render ", "Setup PrevFrame 7", "Start Render Thread",
                                               "Exit Render Thread"};

// What this executable wrote on stdout when run as the child with `env`
// prefixed to its command line; the exit status in *status.
std::vector<std::string> childLines(const std::string& env, int* status)
{
    const std::string command = env + " /proc/" + std::to_string(getpid()) +
                                "/exe --gtest_also_run_disabled_tests --gtest_filter=TraceSwitch.DISABLED_Child";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        *status = -1;
        return {};
    }
    std::vector<std::string> lines;
    std::string line;
    for (int c; (c = std::fgetc(pipe)) != EOF;) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line.push_back(static_cast<char>(c));
        }
    }
    *status = pclose(pipe);
    return lines;
}

std::vector<std::string> renderLinesIn(const std::vector<std::string>& lines)
{
    std::vector<std::string> found;
    for (const std::string& l : lines)
        for (const std::string& r : kRenderLines)
            if (l == r)
                found.push_back(l);
    return found;
}

} // namespace

// Run only as the child: a render opened, its clock set, a still shown, one
// short run. Its trace lines go to the real standard output.
TEST(TraceSwitch, DISABLED_Child)
{
    TestPlatform::reset();
    EventLog log;
    RecordingEngine engine(log);
    RecordingListener listener(log);
    TestFrame still(&log, "still", 7);
    {
        Plinth::CObjectPtr<CVideoRender> render = Plinth::attach(new CVideoRender());
        ASSERT_EQ(render->init(&engine), 0);
        render->setListener(&listener);
        Weft::ParamValue value{};
        value.i32 = 64;
        render->setParameter(Weft::kParamWidth, &value, 1);
        render->setParameter(Weft::kParamHeight, &value, 1);
        ASSERT_EQ(render->open(), 0);
        render->setTime(5);
        render->pushFrame(&still);
        listener.onWanted = [&render](int) { render->setRendering(false); };
        render->setRendering(true);
        ASSERT_TRUE(TestPlatform::waitIdle());
        render->close();
    }
    // The log messages do not depend on the switch (none is written here).
    EXPECT_TRUE(TestPlatform::logRecords().empty());
}

TEST(TraceSwitch, TheEnvironmentVariableTurnsEveryLineOffAndNothingElse)
{
    const struct {
        const char* env;
        bool on;
    } rows[] = {
        {"env -u LUMAPANE_RENDER_TRACE", true}, // the default: on
        {"LUMAPANE_RENDER_TRACE=0", false},
        {"LUMAPANE_RENDER_TRACE=off", false},
        {"LUMAPANE_RENDER_TRACE=FALSE", false},
        {"LUMAPANE_RENDER_TRACE=no", false},
        {"LUMAPANE_RENDER_TRACE=1", true},
        {"LUMAPANE_RENDER_TRACE=", true},          // empty: not a request to turn them off
        {"LUMAPANE_RENDER_TRACE=offline", true},   // only the whole word counts
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.env);
        int status = 0;
        const std::vector<std::string> lines = childLines(row.env, &status);
        EXPECT_EQ(status, 0) << "the child failed";
        EXPECT_EQ(renderLinesIn(lines), row.on ? kRenderLines : std::vector<std::string>{});
        // The child's own output still reaches the same stream either way.
        bool passed = false;
        for (const std::string& l : lines)
            passed = passed || l.rfind("[  PASSED  ] 1 test", 0) == 0;
        EXPECT_TRUE(passed) << "the child's own lines are gone too";
    }
}
