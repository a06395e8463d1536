// The options the lab's app programs take (lab_app and lab_player).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace hv::test {

struct LabAppOptions {
  std::filesystem::path folder;
  std::string relay;
  std::string code;
  std::vector<std::string> stun;
  std::filesystem::path moveFile;
  /// Whether the program tells the registry of a move (`--heard no`: it does not).
  bool heard = true;
};

/// FOLDER, then `--relay URL`, `--code CODE`, `--stun URI`…, `--move-file FILE`, `--heard
/// yes|no`; none when anything else is given.
inline std::optional<LabAppOptions> labAppOptions(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || args.size() % 2 == 0) return std::nullopt;
  LabAppOptions options;
  options.folder = args[0];
  for (std::size_t i = 1; i + 1 < args.size(); i += 2) {
    if (args[i] == "--relay")
      options.relay = args[i + 1];
    else if (args[i] == "--code")
      options.code = args[i + 1];
    else if (args[i] == "--stun")
      options.stun.push_back(args[i + 1]);
    else if (args[i] == "--move-file")
      options.moveFile = args[i + 1];
    else if (args[i] == "--heard")
      options.heard = args[i + 1] != "no";
    else
      return std::nullopt;
  }
  return options;
}

}  // namespace hv::test
