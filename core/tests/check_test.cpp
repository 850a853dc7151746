/*
 * Tests the fatal-check macros from both C++ and C: passing checks must evaluate their condition
 * exactly once, each failing form must die with its own message, and the message codes must
 * resolve to fixed texts. The C entry points are declared here so the same macros are also
 * exercised as a C compiler builds them.
 */
#include "core/check.h"

#include <gtest/gtest.h>

extern "C" {
void check_from_c(int condition);
void assert_from_c(int condition);
void crash_from_c(const char* message);
}

TEST(VexoCheck, PassingChecksEvaluateTheConditionOnce) {
    int evaluations = 0;
    // Each condition has a side effect, so the counter reaches the value every later check expects
    // only if each earlier check evaluated its condition once.
    vexo_check(++evaluations == 1);
    vexo_assert(++evaluations == 2);
    vexo_check_expression(++evaluations == 3);
    EXPECT_EQ(evaluations, 3);
    check_from_c(1);
    assert_from_c(1);
}

TEST(VexoCheckDeathTest, EachCheckReportsItsMessage) {
    EXPECT_DEATH(vexo_check(1 + 1 == 3), "vexo_check failed");
    EXPECT_DEATH(vexo_assert(1 + 1 == 3), "vexo_assert failed");
    EXPECT_DEATH(vexo_crash(), "Fatal Error");
    EXPECT_DEATH(vexo_crash("card removed"), "card removed");
    EXPECT_DEATH(vexo_check_expression(sizeof(int) == 3), "sizeof\\(int\\) == 3");
    EXPECT_DEATH(check_from_c(0), "vexo_check failed");
    EXPECT_DEATH(assert_from_c(0), "vexo_assert failed");
    EXPECT_DEATH(crash_from_c(nullptr), "Fatal Error");
    EXPECT_DEATH(crash_from_c("from C"), "from C");
}

TEST(VexoCheck, MessageCodesResolveToTheirTexts) {
    EXPECT_STREQ(vexo_check_message_text(VEXO_CHECK_MESSAGE_NONE), "Fatal Error");
    EXPECT_STREQ(vexo_check_message_text(VEXO_CHECK_MESSAGE_ASSERT), "vexo_assert failed");
    EXPECT_STREQ(vexo_check_message_text(VEXO_CHECK_MESSAGE_CHECK), "vexo_check failed");
    EXPECT_STREQ(vexo_check_message_text("out of memory"), "out of memory");
}
