// The base library's logger: line format, level from the environment,
// whole lines under concurrency. Captures the standard error stream.

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "plinth/Log.h"
#include "plinth/Platform.h"

using Plinth::CObjectPtr;

namespace {

// Sets PLINTH_LOG_LEVEL (or unsets it for null) for one scope.
class ScopedLevelVariable {
public:
    // The old value is read before setenv or unsetenv runs and copied into a string, because
    // changing the environment can invalidate the pointer that getenv returned.
    explicit ScopedLevelVariable(const char* value)
    {
        if (const char* old = std::getenv(kName))
            saved = old, hadValue = true;
        if (value)
            setenv(kName, value, 1);
        else
            unsetenv(kName);
    }
    // Puts back what the constructor found, so a level set for one case does not leak into the
    // next test or loop pass.
    ~ScopedLevelVariable()
    {
        if (hadValue)
            setenv(kName, saved.c_str(), 1);
        else
            unsetenv(kName);
    }

private:
    static constexpr const char* kName = "PLINTH_LOG_LEVEL";
    std::string saved;
    // Tells a variable that was set to an empty string from one that was not set; saved is empty
    // in both cases.
    bool hadValue = false;
};

CObjectPtr<Plinth::ILogger> newLogger()
{
    CObjectPtr<Plinth::ILogger> logger;
    // EXPECT rather than ASSERT, since ASSERT returns without a value and this function returns a
    // holder.
    EXPECT_EQ(Plinth::createLogger(logger.receive()), Plinth::kPlatformOk);
    return logger;
}

// Splits at line feeds. Text after the last line feed still becomes an entry, so an unfinished
// line is not lost.
std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST(RealLogger, WritesOneLinePerMessage)
{
    // Unset before the logger is made, so that a level exported in the shell running the tests
    // cannot change the expected output.
    ScopedLevelVariable level(nullptr);
    auto logger = newLogger();
    testing::internal::CaptureStderr();
    EXPECT_EQ(logger->write(3, "SRF", "hello 42", "src/a.cpp", 17), 0);
    // A null tag is written as "-", while an empty file name leaves nothing before the colon,
    // giving "1 - :0 no tag".
    EXPECT_EQ(logger->write(1, nullptr, "no tag", "", 0), 0);
    EXPECT_EQ(logger->write(3, "SRF", "two\nlines", "b.cpp", 2), 0);
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "3 SRF src/a.cpp:17 hello 42\n"
                   "1 - :0 no tag\n"
                   "3 SRF b.cpp:2 two lines\n");
    EXPECT_EQ(logger->writtenCount(), 3);
}

// Any control character would break the one-line format or forge a line of
// its own (a carriage return overwrites the terminal's line, ESC starts a
// terminal command): each is written as a space, in text, tag and file.
TEST(RealLogger, WritesEveryControlCharacterAsASpace)
{
    ScopedLevelVariable level(nullptr);
    const struct {
        const char* why;
        const char* text;
        const char* written;
    } rows[] = {
        {"line feed", "a\nb", "a b"},
        {"carriage return", "fake line\rreal", "fake line real"},
        {"tab", "x\ty", "x y"},
        {"escape", "\x1b[2Jcleared", " [2Jcleared"},
        {"the first and last control characters", "\x01-\x1f", " - "},
        {"delete and high bytes are not control characters", "\x7f\xc3\xa9", "\x7f\xc3\xa9"},
    };
    auto logger = newLogger();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        testing::internal::CaptureStderr();
        // Tag and file carry a control character in every row, so all three fields are checked at
        // once: "S\tRF" must come out as "S RF" and "a\rb.cpp" as "a b.cpp".
        EXPECT_EQ(logger->write(3, "S\tRF", row.text, "a\rb.cpp", 1), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string("3 S RF a b.cpp:1 ") + row.written + "\n");
    }
}

TEST(RealLogger, TakesItsLevelFromTheEnvironment)
{
    struct Case {
        const char* value;
        int32_t level;
    };
    // Text that is not wholly a number falls back to 3, so "7x" does not count as 7. So does
    // 99999999999, which does not fit in 32 bits. A negative number is accepted as it stands.
    const Case cases[] = {
        {nullptr, 3}, {"", 3}, {"2", 2}, {"5", 5}, {"-1", -1}, {"abc", 3}, {"7x", 3}, {"99999999999", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        ScopedLevelVariable level(c.value);
        auto logger = newLogger();
        EXPECT_EQ(logger->getLevel(), c.level);
        // A message is written when its own level is at most the logger's: level 3 passes at 3 and
        // 5, and is dropped at 2 and -1. A dropped write returns 1.
        const bool shown = c.level >= 3;
        EXPECT_EQ(logger->isEnabled(3), shown);
        testing::internal::CaptureStderr();
        EXPECT_EQ(logger->write(3, "SRF", "m", "f.cpp", 1), shown ? 0 : 1);
        EXPECT_EQ(testing::internal::GetCapturedStderr().empty(), !shown);
    }
}

TEST(RealLogger, SetLevelAndThreadIdsApplyToThatLoggerOnly)
{
    ScopedLevelVariable level(nullptr);
    auto quiet = newLogger();
    auto loud = newLogger();
    // Changed while both loggers exist: if they shared one level, the message to the other would
    // be dropped too.
    quiet->setLevel(2);
    loud->setShowThread(true);
    testing::internal::CaptureStderr();
    EXPECT_EQ(quiet->write(3, "SRF", "dropped", "f.cpp", 1), 1);
    EXPECT_EQ(loud->write(3, "SRF", "kept", "f.cpp", 1), 0);
    const std::string out = testing::internal::GetCapturedStderr();
    // The pattern must match the whole output, so a stray line from the quiet logger would fail
    // it. The thread id stands in brackets before the text.
    EXPECT_TRUE(std::regex_match(out, std::regex("3 SRF f\\.cpp:1 \\[[0-9]+\\] kept\n"))) << out;
}

// The whole pattern through the real library: the default level shows the
// library's messages, PLINTH_LOG_LEVEL=2 silences them.
TEST(RealLogger, ThePatternWritesThroughTheRealLogger)
{
    // The cast gives both list elements the same type; a bare nullptr beside a string literal
    // would not compile here.
    for (const char* value : {static_cast<const char*>(nullptr), "2"}) {
        SCOPED_TRACE(value ? value : "(unset)");
        ScopedLevelVariable level(value);
        testing::internal::CaptureStderr();
        // The macro must stay on the very next line, because the expected text contains its line
        // number.
        const int line = __LINE__ + 1;
        PLINTH_LOG("Render Waiting Frame Too Long.");
        const std::string out = testing::internal::GetCapturedStderr();
        const std::string expected =
            value ? "" : "3 SRF " + std::string(__FILE__) + ":" + std::to_string(line) + " Render Waiting Frame Too Long.\n";
        EXPECT_EQ(out, expected);
    }
}

TEST(RealLogger, ConcurrentWritersProduceWholeLines)
{
    ScopedLevelVariable level(nullptr);
    constexpr int kThreads = 4;
    constexpr int kLines = 300;
    testing::internal::CaptureStderr();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) {
                // A new logger for every message, so lines must stay whole across separate
                // loggers, not just within one.
                auto logger = newLogger();
                const std::string text = "writer " + std::to_string(t) + " line " + std::to_string(i) +
                                         " " + std::string(200, char('a' + t));
                logger->write(3, "SRF", text.c_str(), "w.cpp", t);
            }
        });
    }
    // All writers must have finished before the capture is read, or their late lines would be
    // missing from the count.
    for (auto& thread : threads)
        thread.join();
    const auto lines = linesOf(testing::internal::GetCapturedStderr());
    ASSERT_EQ(lines.size(), size_t(kThreads * kLines));
    // Group 3 repeats, so it keeps the last letter of the run. The single digits and a-d fit four
    // threads; a larger kThreads needs a wider pattern.
    const std::regex whole("3 SRF w\\.cpp:([0-9]) writer ([0-9]) line [0-9]+ ([a-d]){200}");
    int nextLine[kThreads] = {};
    for (const auto& line : lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, whole)) << line;
        const int t = std::stoi(m[2]);
        EXPECT_EQ(std::stoi(m[1]), t);
        EXPECT_EQ(line.back(), char('a' + t));
        const std::string expectPrefix = "3 SRF w.cpp:" + std::to_string(t) + " writer " + std::to_string(t) +
                                         " line " + std::to_string(nextLine[t]++) + " ";
        EXPECT_EQ(line.compare(0, expectPrefix.size(), expectPrefix), 0) << line;
    }
}

TEST(RealFactories, RejectNullOutAndUnknownTaskLoopKinds)
{
    EXPECT_EQ(Plinth::createLogger(nullptr), Plinth::kPlatformNullOut);
    EXPECT_EQ(Plinth::createMutex(nullptr), Plinth::kPlatformNullOut);
    EXPECT_EQ(Plinth::createCondition(nullptr), Plinth::kPlatformNullOut);
    EXPECT_EQ(Plinth::createTimer(nullptr), Plinth::kPlatformNullOut);
    // The kind is one that newly made loops accept elsewhere, so the error comes from the null
    // address.
    EXPECT_EQ(Plinth::createTaskLoop(nullptr, Plinth::kTaskLoopThread), Plinth::kPlatformNullOut);
    for (int32_t kind : {-1, 0, 1, 3}) {
        SCOPED_TRACE(kind);
        Plinth::ITaskLoop* loop = nullptr;
        EXPECT_EQ(Plinth::createTaskLoop(&loop, kind), Plinth::kPlatformBadKind);
        EXPECT_EQ(loop, nullptr) << "nothing stored on failure";
    }
}

} // namespace
