#pragma once

#include <gtest/gtest.h>

#include "platform/TestPlatform.h"

// Base fixture of tests on the tests' platform: each test starts on a fresh
// platform (virtual time 0, no failures, level 3, no records).
class PlatformTest : public ::testing::Test {
protected:
    void SetUp() override { TestPlatform::reset(); }
    void TearDown() override { EXPECT_TRUE(TestPlatform::waitIdle()) << "a posted task never returned"; }
};
