// SPDX-License-Identifier: MIT
#include "cli/elapsed.h"

#include <gtest/gtest.h>

namespace {

struct ElapsedCase {
  double seconds;
  std::string_view printed;
};

const ElapsedCase CASES[] = {
    {0, "0"},
    {0.004, "0"},
    {0.005, "0.01"},
    {0.025, "0.03"},
    {0.37, "0.37"},
    {0.84, "0.84"},
    {1.2345678, "1.23"},
    {1.5, "1.5"},
    {2.5, "2.5"},
    {2.999, "3"},
    {3, "3"},
    {10, "10"},
    {20, "20"},
    {100, "100"},
    {86400, "86400"},
    {999999.99, "999999.99"},
    {1e6, "1e+06"},
    {1234567.891, "1.23456789e+06"},
};

TEST(Elapsed, RoundsToHundredthsAndPrintsTheShortestForm) {
  for (const ElapsedCase& c : CASES)
    EXPECT_EQ(formatSeconds(c.seconds), c.printed) << "seconds: " << c.seconds;
}

TEST(Elapsed, AddsWholeSecondsAndNanoseconds) {
  EXPECT_DOUBLE_EQ(toSeconds(std::chrono::nanoseconds(2'250'000'000)), 2.25);
  EXPECT_DOUBLE_EQ(toSeconds(std::chrono::nanoseconds(0)), 0);
}

}  // namespace
