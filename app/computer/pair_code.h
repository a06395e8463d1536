// What the user types to pair: the 16 characters a computer shows, written loosely (lower
// case, dashes, spaces, O for 0), or a pairing link that carries them and may name the relay
// to pair through.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace hv {

/// A pairing code read from typed text. Pure text rules: any thread.
class PairCode {
 public:
  /// The code shown in the sentence for text that is no code.
  static constexpr std::string_view kSample = "K3W9-HT2B-6RZN-P4DX";
  /// The sentence for text that is no code.
  static std::string notACode();

  /// The code in `typed`, or none when the text is no code. A pairing link with the code in
  /// its "code" parameter counts as the code, and its relay is kept.
  static std::optional<PairCode> read(std::string_view typed);

  /// The 16 characters, upper case, without separators.
  const std::string& characters() const { return _characters; }
  /// The relay a pairing link names; none for a bare code or a link that names none.
  const std::optional<std::string>& relay() const { return _relay; }

 private:
  PairCode(std::string characters, std::optional<std::string> relay)
      : _characters(std::move(characters)), _relay(std::move(relay)) {}

  std::string _characters;
  std::optional<std::string> _relay;
};

/// The name that goes with a code: without control characters, trimmed, at most 60
/// characters. Any thread.
std::string cleanDeviceName(std::string_view text);

}  // namespace hv
