/*
 * Turns a time span into clock text, cutting it to whole seconds before splitting it.
 */
#include "app/ui/widgets/duration_text.h"

#include <cstdio>

namespace hv {

std::string formatDuration(Duration span) {
  const auto total = std::chrono::duration_cast<std::chrono::seconds>(span).count();
  if (total <= 0) return "0:00";
  // 3725 seconds give 1, 62 % 60 = 2 and 5: "1:02:05".
  const long long hours = total / 3600, minutes = (total / 60) % 60, seconds = total % 60;
  char text[32];
  if (hours > 0)
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", hours, minutes, seconds);
  else
    std::snprintf(text, sizeof text, "%lld:%02lld", minutes, seconds);
  return text;
}

}  // namespace hv
