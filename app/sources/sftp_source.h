// SftpSource: music in folders on SSH servers — resolving addresses into tracks, the
// stored logins and host keys, one reused connection per login, and reads for everyone
// who needs a remote file's bytes.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/async/async_event.h"
#include "app/async/task.h"
#include "app/library/track.h"
#include "app/platform/preferences_store.h"
#include "app/platform/secret_store.h"
#include "app/platform/ssh_client.h"
#include "app/playback/playback_links.h"
#include "app/sources/sftp_address.h"
#include "app/sources/web_source.h"

namespace hv {

namespace settingKeys {
// The SSH source's own entries in the preferences store; the other keys are in
// app/core/settings.h.
inline constexpr const char* kSftpLogins = "sftpLogins";
inline constexpr const char* kSftpHostKeys = "sftpHostKeys";
}  // namespace settingKeys

/// One stored login: user, host, port and its secret parts.
using SftpLogin = platform::SshLogin;

/// The login as stored: "u", "h", "p" always, then "pw", "k", "kp" when present.
nlohmann::ordered_json loginToJson(const SftpLogin& login);
/// Raises, saying why, on a login object without its user or host, or with a port that is
/// no TCP port.
SftpLogin loginFromJson(const nlohmann::json& json);

/// Lives for the process. Loop thread only.
class SftpSource : public SshLink {
 public:
  struct Collaborators {
    platform::PreferencesStore& preferences;
    /// Where the secret parts of logins are kept; without one they last for the run.
    std::shared_ptr<platform::SecretStore> secrets{};
    /// Without one, every remote access fails with the "couldn’t reach" sentence.
    std::shared_ptr<platform::SshClient> ssh{};
  };

  static constexpr const char* kNoMusicFiles = "No music files were found in that folder.";
  static constexpr const char* kNotAudio = "That file isn\u2019t a supported audio file.";
  static constexpr const char* kUnknownSize = "Unknown file size";
  static constexpr const char* kStoppedSending = "The SSH server stopped sending.";
  static constexpr const char* kSecretPrefix = "sftp-login:";
  static constexpr std::size_t kSmallFileLimit = 5242880;
  static constexpr std::size_t kTrackLimit = 10000;
  static constexpr int kDepthLimit = 6;
  static constexpr Duration kLoginLimit = std::chrono::seconds(20);
  static constexpr Duration kOpenLimit = std::chrono::seconds(15);
  static std::string enterLoginFor(const std::string& host);
  static std::string noSavedLogin(const std::string& key);
  static std::string couldNotLogIn(const std::string& host, const std::string& error);
  static std::string serverRefused(const std::string& error);
  static std::string couldNotReach(const std::string& host, const std::string& error);

  explicit SftpSource(Collaborators collaborators);

  /// Reads the stored logins (with their secrets) and host keys. A damaged login or host
  /// key is left out with one diagnostic line; the others are read all the same.
  Task<void> load();

  static bool isSftp(std::string_view text) { return SftpAddress::isSftp(text); }
  /// The stored login for the address's server and user, or none.
  std::optional<SftpLogin> loginFor(std::string_view text) const;
  /// The tracks of a folder tree or of one file. A given login replaces the stored one
  /// for its key. Fails with `WebSourceException`.
  Task<std::vector<Track>> resolve(std::string address, std::optional<SftpLogin> login = {});
  /// Opens a remote file for reading; one fresh connection is tried when the first fails.
  Task<std::unique_ptr<platform::SftpFile>> open(std::string text);
  /// Bytes `start` to `end` (inclusive) and the file's size, when reported.
  Task<RangeRead> readRange(std::string text, std::int64_t start, std::int64_t end);
  /// The whole file when its size is known and from 1 to `maxBytes`; else none. Never fails.
  Task<std::optional<Bytes>> readSmallFile(std::string text,
                                           std::size_t maxBytes = kSmallFileLimit);

  // What the playback engine uses.
  std::shared_ptr<platform::StreamingAudioSource> audioSource(const std::string& path,
                                                              std::string id) override;
  void resetConnections() override;
  Task<bool> serverAnswers(std::string path) override;

 private:
  struct PendingClient;
  using Session = std::shared_ptr<platform::SftpSession>;

  Task<std::vector<Track>> _walk(const SftpAddress& address, const Session& session,
                                 const std::string& folder);
  Task<Session> _client(std::string key);
  Task<Session> _connectShared(std::string key);
  Task<Session> _connect(std::string key);
  Task<SftpLogin> _withSecrets(std::string key, SftpLogin login);
  Task<bool> _verifyHost(SftpLogin login, platform::SshHostKey key);
  Task<void> _saveLogins();
  Task<void> _saveHostKeys();
  void _forget(const std::string& key);

  Collaborators _c;
  std::map<std::string, SftpLogin> _logins;
  std::map<std::string, std::string> _hostKeys;
  std::map<std::string, std::shared_ptr<PendingClient>> _pending;
  std::map<std::string, Session> _clients;
};

/// The host-key text stored per server: "{type}:{fingerprint}", the fingerprint being the
/// base64 of "SHA256:" and the unpadded base64 of the SHA-256 digest of the key blob.
std::string hostKeyText(const platform::SshHostKey& key);

}  // namespace hv
