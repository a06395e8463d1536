// Names that reach us as bytes (file names on disk, percent-decoded addresses, server
// headers) and the forms in which they are shown, logged and stored.
//
// Linux file names are bytes, not text: a Latin-1 "café.mp3" from an old USB stick is as
// common as a UTF-8 one. The raw bytes stay the song's path, so the file can always be
// opened again; only what is shown or written to our JSON files is made into text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace hv {

/// `bytes` as text fit to show: UTF-8 as it is, anything else read as Latin-1 (where every
/// byte is a character); control characters such as a newline become spaces.
std::string readableName(std::string_view bytes);

/// A local path as our JSON files keep it: the path itself when it is UTF-8, else a
/// "file://" URI of it, every byte but letters, digits, "-._~/" percent-escaped.
std::string storedPath(const std::string& path);

/// A local path as a "file://" URI: every byte but letters, digits and "-._~/"
/// percent-escaped, so spaces, "#", "?" and bytes that are not UTF-8 all survive.
std::string fileUri(const std::string& path);

/// The path that `storedPath` wrote. A "file://" text is turned back only when it names
/// bytes that are not UTF-8, so every stored text round-trips exactly.
std::string pathFromStored(std::string text);

/// A song name that starts with its track number: "07 - Song", "7.Song", "012_Song".
struct NumberedName {
  int number = 0;
  /// What follows the number and its separators, never empty.
  std::string_view rest;
};

/// The number (one to three digits) and the rest, when `name` starts with one followed by
/// spaces, dots, underscores or dashes and then something more; none otherwise.
std::optional<NumberedName> splitTrackNumber(std::string_view name);

/// `text` with the password of every address in it ("sftp://pi:secret@host/…") written as
/// "***", for lines that may be read by others; anything else unchanged. As in a URL, the
/// user information ends at the last "@" before the first "/", "?" or "#" after "://", and
/// the password is what follows its first ":".
std::string withPasswordsHidden(std::string_view text);

}  // namespace hv
