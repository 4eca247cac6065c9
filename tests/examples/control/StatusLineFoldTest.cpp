/*
 * Plays short scripts of status ticks, window paints and key presses against a StatusLineFold and
 * checks what each step puts on the status line. A table holds the scripts, and one helper turns a
 * step into the matching call and its result into plain text. Steps build on each other, so their
 * order within a script matters.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/StatusLineFold.h"

using PlayerKit::StatusLineFold;

namespace {

// One step of a script: a status tick with its text, the window's paint, or
// a key's text shown at once; and what the status line is given at that step
// ("" for nothing).
struct Step {
    enum Kind { Tick, Paint, Key } kind;
    // Not read for a Paint, which takes no text.
    const char* text;
    const char* shows;
};

std::string run(StatusLineFold& fold, const Step& step)
{
    std::optional<std::string> shown;
    switch (step.kind) {
    case Step::Tick:
        shown = fold.atStatusTick(step.text);
        break;
    case Step::Paint:
        shown = fold.atWindowPaint();
        break;
    case Step::Key:
        shown = fold.showNow(step.text);
        break;
    }
    // No text and an empty text both come out as "", so a script cannot tell them apart.
    return shown.value_or("");
}

} // namespace

TEST(StatusLineFold, ATextWaitsForTheWindowsNextPaintWhilePaintsFlowAndIsShownAtOnceOtherwise)
{
    struct Case {
        const char* why;
        std::vector<Step> steps;
    };
    // In the fourth script "a" is shown and "b" held; the tick back to "a" discards "b", so the
    // last paint gives nothing.
    const Case cases[] = {
        {"before any paint: at once", {{Step::Tick, "a", "a"}, {Step::Tick, "b", "b"}}},
        {"playing: each text goes with the next paint",
         {{Step::Paint, "", ""},
          {Step::Tick, "a", ""},
          {Step::Paint, "", "a"},
          {Step::Paint, "", ""},
          {Step::Tick, "b", ""},
          {Step::Paint, "", "b"}}},
        {"paused after a paint: the held text gives way to the next tick's, at once",
         {{Step::Paint, "", ""}, {Step::Tick, "playing", ""}, {Step::Tick, "paused", "paused"}, {Step::Tick, "paused", ""}}},
        {"a text back at what is shown is not shown again",
         {{Step::Tick, "a", "a"}, {Step::Paint, "", ""}, {Step::Tick, "b", ""}, {Step::Tick, "a", ""}, {Step::Paint, "", ""}}},
        {"a key shows its text at once and drops a held one",
         {{Step::Paint, "", ""}, {Step::Tick, "a", ""}, {Step::Key, "muted", "muted"}, {Step::Paint, "", ""}}},
        {"a key's text already shown is not shown again", {{Step::Key, "k", "k"}, {Step::Key, "k", ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // A new fold per script, as shown and held texts carry over from step to step.
        StatusLineFold fold;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE(i);
            // A mismatch does not end the script, so one wrong step can make later ones fail too.
            EXPECT_EQ(run(fold, c.steps[i]), c.steps[i].shows);
        }
    }
}
