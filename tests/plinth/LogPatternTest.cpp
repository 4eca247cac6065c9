// The log message's hand-over rules and the one logging pattern, against the
// tests' platform's recording logger.

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>

#include "platform/PlatformTest.h"
#include "plinth/CLogMsgMultibyte.h"
#include "plinth/Log.h"
#include "plinth/Platform.h"

using Plinth::CObjectPtr;
using TestPlatform::Factory;

namespace {

// Supplies one recording logger, created after the base set-up has reset the platform.
class LogMessageTest : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        ASSERT_EQ(Plinth::createLogger(logger.receive()), 0);
    }
    CObjectPtr<Plinth::ILogger> logger;
};

TEST_F(LogMessageTest, HandsTagFileAndTextOverByTheRules)
{
    // The record keeps the tag as a string, so a null tag also shows up as "" in expectTag;
    // tagIsNull is what tells the two apart.
    struct Case {
        const char* name;
        const char* tag;
        const char* file;
        bool stream;
        bool tagIsNull;
        const char* expectTag;
        const char* expectFile;
        const char* expectText;
    };
    const Case cases[] = {
        {"tag and file", "SRF", "a/b.cpp", true, false, "SRF", "a/b.cpp", "x=7"},
        {"empty tag travels as null", "", "a.cpp", true, true, "", "a.cpp", "x=7"},
        {"null tag travels as null", nullptr, "a.cpp", true, true, "", "a.cpp", "x=7"},
        {"empty file travels as \"\"", "SRF", "", true, false, "SRF", "", "x=7"},
        {"null file travels as \"\"", "SRF", nullptr, true, false, "SRF", "", "x=7"},
        {"nothing streamed: still written once", "SRF", "a.cpp", false, false, "SRF", "a.cpp", ""},
    };
    // The platform is not reset between cases, so records pile up: one after the first case, six
    // after the last. A message written twice or not at all breaks the count.
    size_t expectedRecords = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // The message is handed to the logger when it is destroyed, hence the inner block: the
            // records are read only after it closes.
            Plinth::CLogMsgMultibyte message(logger.get(), 5, c.tag, c.file, 42);
            if (c.stream)
                message << "x=" << 7;
        }
        const auto records = TestPlatform::logRecords();
        ASSERT_EQ(records.size(), ++expectedRecords);
        const auto& r = records.back();
        EXPECT_EQ(r.level, 5);
        EXPECT_EQ(r.tagIsNull, c.tagIsNull);
        EXPECT_EQ(r.tag, c.expectTag);
        EXPECT_EQ(r.file, c.expectFile);
        EXPECT_EQ(r.line, 42);
        EXPECT_EQ(r.text, c.expectText);
    }
}

TEST_F(LogMessageTest, FormatsIntegersAsTheStandardStreamDoes)
{
    {
        Plinth::CLogMsgMultibyte message(logger.get(), 3, "SRF", "f.cpp", 1);
        // The ends of the ranges are used on purpose: INT64_MAX would come out wrong if it were
        // narrowed to 32 bits on the way.
        message << "n=" << int32_t(-5) << " big=" << int64_t(INT64_MAX) << " min=" << int32_t(INT32_MIN);
    }
    const auto records = TestPlatform::logRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text, "n=-5 big=9223372036854775807 min=-2147483648");
}

TEST_F(LogMessageTest, HoldsItsLoggerUntilHandedOverAndDropsMessagesWithoutOne)
{
    // A plain copy of the pointer that holds no reference, so after the reset below only the
    // message can be keeping the logger alive.
    Plinth::ILogger* raw = logger.get();
    {
        Plinth::CLogMsgMultibyte message(raw, 3, "SRF", "f.cpp", 1);
        logger.reset(); // the message's own reference keeps the logger
        EXPECT_EQ(TestPlatform::aliveCount(Factory::Logger), 1);
        message << "still delivered";
    }
    // The message gave up its reference once it had written, and that was the last one.
    EXPECT_EQ(TestPlatform::aliveCount(Factory::Logger), 0);
    {
        // Without a logger the message still accepts streamed text and then drops it, so the
        // record count below stays at 1.
        Plinth::CLogMsgMultibyte message(nullptr, 3, "SRF", "f.cpp", 1);
        message << "nowhere";
    }
    const auto records = TestPlatform::logRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text, "still delivered");
}

class LogPatternTest : public PlatformTest {};

// getLevel() is a signed verbosity: a level-3 message is built at 3 or more.
TEST_F(LogPatternTest, LevelGateDecidesWhetherAMessageIsBuiltAndWritten)
{
    struct Case {
        int32_t level;
        bool written;
    };
    // 2 and 3 sit on either side of the threshold. The negative levels show that the comparison is
    // signed: taken as unsigned, -1 would be a huge level and the message would be written.
    const Case cases[] = {{INT32_MIN, false}, {-1, false}, {0, false}, {2, false},
                          {3, true},          {4, true},   {INT32_MAX, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        // Clears the records and the logger counts, so the figures below are for this case alone.
        // It also puts the level back to 3, so setLogLevel() has to come after it.
        TestPlatform::reset();
        TestPlatform::setLogLevel(c.level);
        int evaluated = 0;
        // Returns 1 on its first call, which gives the text "value 1", and leaves a trace in
        // evaluated if the macro runs its expression at all.
        auto value = [&evaluated] { return ++evaluated; };
        // Works only while PLINTH_LOG stands on the very next line; anything inserted between the
        // two makes the line check fail.
        const int line = __LINE__ + 1;
        PLINTH_LOG("value " << value());
        EXPECT_EQ(evaluated, c.written ? 1 : 0) << "the message expression runs only when written";
        const auto records = TestPlatform::logRecords();
        ASSERT_EQ(records.size(), c.written ? 1u : 0u);
        if (c.written) {
            EXPECT_EQ(records[0].level, 3);
            EXPECT_FALSE(records[0].tagIsNull);
            EXPECT_EQ(records[0].tag, "SRF");
            EXPECT_EQ(records[0].text, "value 1");
            EXPECT_EQ(records[0].file, __FILE__);
            EXPECT_EQ(records[0].line, line);
        }
        // Holds for suppressed messages too, since the level can only be asked of a logger that
        // has been created.
        EXPECT_EQ(TestPlatform::createdCount(Factory::Logger), 1) << "one logger per message";
        EXPECT_EQ(TestPlatform::aliveCount(Factory::Logger), 0) << "no logger survives a message";
    }
}

TEST_F(LogPatternTest, FailingCreateLoggerSuppressesTheMessageSilently)
{
    // With no count given, every createLogger() call fails from here on, until the next reset.
    TestPlatform::failFactory(Factory::Logger, 3);
    int evaluated = 0;
    PLINTH_LOG("never " << ++evaluated);
    // The expression was skipped, so a side effect inside a log statement cannot be relied on.
    EXPECT_EQ(evaluated, 0);
    EXPECT_TRUE(TestPlatform::logRecords().empty());
    EXPECT_EQ(TestPlatform::aliveCount(Factory::Logger), 0);
}

TEST_F(LogPatternTest, EachStatementGetsItsOwnLogger)
{
    // The body is left without braces, so the macro also has to work as the whole body of a loop.
    for (int i = 0; i < 3; ++i)
        PLINTH_LOG("n = " << i);
    const auto records = TestPlatform::logRecords();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[2].text, "n = 2");
    // Three passes make three loggers: none is cached between runs of the same statement.
    EXPECT_EQ(TestPlatform::createdCount(Factory::Logger), 3);
    EXPECT_EQ(TestPlatform::aliveCount(Factory::Logger), 0);
}

// The pattern is one statement: it fits where a single statement goes.
TEST_F(LogPatternTest, IsASingleStatement)
{
    bool fail = true;
    // Keep these branches without braces, as they are the test. A macro that expanded to several
    // statements would not compile before the else, and one ending in an open if would capture the
    // else for itself.
    if (fail)
        PLINTH_LOG("in if");
    else
        PLINTH_LOG("in else");
    const auto records = TestPlatform::logRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text, "in if");
}

} // namespace
