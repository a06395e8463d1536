// The harmovia program.
#include <glib.h>

#include "launcher/my_application.h"

int main(int argc, char** argv) {
  g_set_prgname(hv::kApplicationId);
  auto application = hv::launcher::MyApplication::create();
  const int status = application->run(argc, argv);
  // The status sits in a local, so the application can be released before main returns.
  application.reset();
  return status;
}
