/*
 * Checks the line format and the length limit of the play log, with a fixed clock passed in so
 * that the expected times are exact.
 */
#include "app/core/play_log.h"

#include <gtest/gtest.h>

namespace hv {
namespace {

std::tm at(int hour, int minute, int second) {
  // The braces set all fields to zero, so the date part, which no line shows, is never read
  // uninitialised.
  std::tm time{};
  time.tm_hour = hour;
  time.tm_min = minute;
  time.tm_sec = second;
  return time;
}

TEST(PlayLogTest, LinesCarryTheLocalTimeWithTwoDigitsAndOneSpace) {
  PlayLog log([] { return at(9, 5, 3); });
  EXPECT_EQ(log.text(), "");
  log.add("Playing Blue in Green");
  log.add("Network at start: wifi");
  EXPECT_EQ(log.text(), "09:05:03 Playing Blue in Green\n09:05:03 Network at start: wifi");
}

TEST(PlayLogTest, KeepsTheNewest300Lines) {
  PlayLog log([] { return at(23, 59, 59); });
  for (int i = 1; i <= 301; ++i) log.add("line " + std::to_string(i));
  ASSERT_EQ(log.lines().size(), 300u);
  EXPECT_EQ(log.lines().front(), "23:59:59 line 2");
  EXPECT_EQ(log.lines().back(), "23:59:59 line 301");
}

}  // namespace
}  // namespace hv
