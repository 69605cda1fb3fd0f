// A test that skips, for the check of the test main's rule: with CI set a
// skipped test fails, without it it is reported as skipped.
#include <gtest/gtest.h>

TEST(TestMain, ASkippedTest) { GTEST_SKIP() << "skipped on purpose"; }
