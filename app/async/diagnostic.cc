#include "app/async/diagnostic.h"

#include <cstdio>
#include <string>

namespace hv {

void printDiagnostic(std::string_view line) {
  std::string text(line);
  text += '\n';
  // One write per line keeps lines from several threads whole.
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace hv
