// The harmovia program.
#include <glib.h>

#include <cstring>
#include <iostream>

#include "launcher/my_application.h"

namespace {

constexpr const char* kHelp =
    "usage: harmovia [FILE|URL]...\n"
    "Plays the files it is given, several as one list in their order, or a web address\n"
    "(a song, an M3U or PLS playlist, a radio station or a web folder); without arguments\n"
    "it takes up what it was playing, paused where it stopped.\n"
    "\n"
    "  --help       show this text\n"
    "  --version    show the version\n"
    "\n"
    "HARMOVIA_AUDIO_SINK names a GStreamer sink to play on instead of the system default.\n";

}  // namespace

// The two options count only as the sole argument: "harmovia --help song.mp3" has an argc of 3, so
// it skips both branches and passes both words on to the application.
int main(int argc, char** argv) {
  // Answered before GTK starts, so they work without a display.
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::cout << "harmovia " << HV_VERSION << "\n";
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::cout << kHelp;
    return 0;
  }
  // GTK 3 takes the window's class, and on Wayland its app id, from the program name, so it is set
  // before any window exists.
  g_set_prgname(hv::kApplicationId);
  auto application = hv::launcher::MyApplication::create();
  // Gives 1 when registering fails.
  const int status = application->run(argc, argv);
  application.reset();
  return status;
}
