/*
 * Turns SFTP folders into tracks and SFTP files into byte reads, over one shared session for each
 * login key ("user@host:port"). Listing and opening both ask _client for a session, which joins
 * the attempt recorded for that key or starts a new one. load has to finish before stored logins
 * and host keys can be found. Logins go to the preferences without their secrets, which go to the
 * secret store. The maps have no lock: the entry points assert the loop thread, but other tasks
 * can change the maps during any co_await.
 */
#include "app/sources/sftp_source.h"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <stdexcept>

#include "app/async/diagnostic.h"
#include "app/async/loop_thread.h"
#include "app/async/timers.h"
#include "app/sources/sftp_audio_source.h"
#include "app/sources/web_text.h"

namespace hv {

// A connection being made for one login key; everyone who needs that key meanwhile waits
// for the same one.
struct SftpSource::PendingClient {
  // Set before `finished` is notified and kept afterwards, so a caller that comes late takes the
  // result at once and does not wait for an event that has already passed.
  bool done = false;
  Session session{};
  std::exception_ptr error{};
  AsyncEvent finished{};

  Task<Session> wait() {
    if (!done) co_await finished.wait();
    // Each waiter gets the same failure; one attempt answers for all of them.
    if (error) std::rethrow_exception(error);
    co_return session;
  }
};

namespace {

// A stored name in a diagnostic line: quoted, and on that one line whatever it holds.
std::string inQuotes(const std::string& name) {
  // The JSON dump escapes quotes and line breaks, and the `replace` handler substitutes invalid
  // UTF-8, which would otherwise make the dump throw.
  return nlohmann::json(name).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The JSON object stored under `key`, or an empty one. Text that does not hold one is
// reported in one line; the parser's message stays out of it, as it may quote a secret
// that older versions kept there.
nlohmann::json storedObject(const platform::PreferencesStore& preferences, const char* key) {
  const auto text = preferences.getString(key);
  if (!text) return nlohmann::json::object();
  // With exceptions turned off, broken text gives a discarded value. That is not an object, so it
  // takes the same path as valid JSON of the wrong kind.
  auto json = nlohmann::json::parse(*text, nullptr, false);
  if (json.is_object()) return json;
  printDiagnostic("Skipped the stored " + inQuotes(key) + ": it is not a JSON object");
  return nlohmann::json::object();
}

std::optional<std::string> textAt(const nlohmann::json& json, const char* key) {
  auto found = json.find(key);
  if (found == json.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::string base64(const std::uint8_t* data, std::size_t size) {
  std::unique_ptr<char, decltype(&g_free)> text(g_base64_encode(data, size), g_free);
  return text.get();
}

// The secret parts of a login, kept apart from the preferences.
nlohmann::json secretsOf(const SftpLogin& login) {
  // Only parts that are set get a member, so an empty object means there is nothing to keep;
  // _saveLogins relies on that.
  nlohmann::json secrets = nlohmann::json::object();
  if (login.password) secrets["pw"] = *login.password;
  if (login.privateKey) secrets["k"] = *login.privateKey;
  if (login.passphrase) secrets["kp"] = *login.passphrase;
  return secrets;
}

// A key text that is only white space is no key.
SftpLogin withUsableKey(SftpLogin login) {
  if (login.privateKey && web::trimmed(*login.privateKey).empty()) login.privateKey.reset();
  return login;
}

}  // namespace

nlohmann::ordered_json loginToJson(const SftpLogin& login) {
  nlohmann::ordered_json json = {{"u", login.user}, {"h", login.host}, {"p", login.port}};
  if (login.password) json["pw"] = *login.password;
  if (login.privateKey) json["k"] = *login.privateKey;
  if (login.passphrase) json["kp"] = *login.passphrase;
  return json;
}

// Throws with a message that names the faulty field but never quotes its value, because load
// prints the message. The user may be empty, the host may not, and a missing port leaves the
// default of SftpLogin.
SftpLogin loginFromJson(const nlohmann::json& json) {
  if (!json.is_object()) throw std::runtime_error("it is not a JSON object");
  SftpLogin login;
  auto user = textAt(json, "u"), host = textAt(json, "h");
  if (!user) throw std::runtime_error("its user name is missing or not text");
  if (!host || host->empty()) throw std::runtime_error("its host is missing or not text");
  login.user = std::move(*user);
  login.host = std::move(*host);
  if (auto port = json.find("p"); port != json.end()) {
    // Written as 22 or 22.0; anything else could send the login to another server.
    const double number = port->is_number() ? port->get<double>() : 0;
    // A port that is not a number was turned into 0 above and fails here, as do 70000 (out of
    // range) and 22.5 (not whole). The checks come before the cast, which is only defined for
    // values that fit an int.
    if (!(number >= 1 && number <= 65535 && number == std::floor(number)))
      throw std::runtime_error("its port is not a TCP port");
    login.port = static_cast<int>(number);
  }
  login.password = textAt(json, "pw");
  login.privateKey = textAt(json, "k");
  login.passphrase = textAt(json, "kp");
  return login;
}

// Builds the text that is stored for a server and later compared as a whole: the key type, ":",
// and the base64 form of the "SHA256:…" fingerprint. The 32-byte digest gives 44 base64
// characters, 43 once the "=" is removed. Any change to this format would make the keys already
// stored mismatch, and _verifyHost would then refuse those servers.
std::string hostKeyText(const platform::SshHostKey& key) {
  std::uint8_t digest[32];
  gsize length = sizeof digest;
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, key.blob.data(), key.blob.size());
  g_checksum_get_digest(checksum, digest, &length);
  g_checksum_free(checksum);
  std::string unpadded = base64(digest, length);
  unpadded.erase(unpadded.find_last_not_of('=') + 1);
  const std::string fingerprint = "SHA256:" + unpadded;
  return key.type + ":" +
         base64(reinterpret_cast<const std::uint8_t*>(fingerprint.data()), fingerprint.size());
}

std::string SftpSource::enterLoginFor(const std::string& host) {
  return "Enter the password or key for " + host + ".";
}
std::string SftpSource::noSavedLogin(const std::string& key) {
  return "No saved login for " + key + ".";
}
std::string SftpSource::couldNotLogIn(const std::string& host, const std::string& error) {
  return "Couldn\u2019t log in to " + host + ": check the username and password or key. (" + error +
         ")";
}
std::string SftpSource::serverRefused(const std::string& error) {
  return "The server refused (" + error + "). Check the folder path.";
}
std::string SftpSource::couldNotReach(const std::string& host, const std::string& error) {
  return "Couldn\u2019t reach " + host + " over SSH (" + error + ").";
}

SftpSource::SftpSource(Collaborators collaborators) : _c(std::move(collaborators)) {}

// Stored entries are checked one by one: a damaged login or host key is reported and skipped, and
// the rest still load.
Task<void> SftpSource::load() {
  assertOnLoopThread();
  const nlohmann::json logins = storedObject(_c.preferences, settingKeys::kSftpLogins);
  for (const auto& [key, value] : logins.items()) {
    SftpLogin login;
    try {
      login = loginFromJson(value);
    } catch (const std::exception& error) {
      printDiagnostic("Skipped the stored SSH login " + inQuotes(key) + ": " + error.what());
      continue;
    }
    auto completing = _withSecrets(key, std::move(login));
    _logins[key] = co_await std::move(completing);
  }
  const nlohmann::json hostKeys = storedObject(_c.preferences, settingKeys::kSftpHostKeys);
  for (const auto& [id, value] : hostKeys.items()) {
    if (value.is_string())
      _hostKeys[id] = value.get<std::string>();
    else
      printDiagnostic("Skipped the stored SSH host key of " + inQuotes(id) + ": it is not text");
  }
}

// A secret that cannot be read leaves the login without it: the user is asked again, and
// the stored secret stays as it is.
Task<SftpLogin> SftpSource::_withSecrets(std::string key, SftpLogin login) {
  if (!_c.secrets) co_return login;
  try {
    auto reading = _c.secrets->read(kSecretPrefix + key);
    if (auto stored = co_await std::move(reading)) {
      // This parse does throw on broken text, unlike the one in storedObject; the handler below
      // reports it and the login goes on without the secret.
      const auto secrets = nlohmann::json::parse(*stored);
      // A secret that came with the preferences entry wins; the secret store only fills in what is
      // missing.
      if (!login.password) login.password = textAt(secrets, "pw");
      if (!login.privateKey) login.privateKey = textAt(secrets, "k");
      if (!login.passphrase) login.passphrase = textAt(secrets, "kp");
    }
  } catch (const std::exception&) {
    // The parser's message may quote the secret, so it stays out of the line.
    printDiagnostic("Could not read the stored password or key of the SSH login " + inQuotes(key));
  }
  co_return login;
}

// The lookup goes by user, host and port, so the path and a password in `text` make no difference.
// Text that is no SSH address gives none instead of an exception.
std::optional<SftpLogin> SftpSource::loginFor(std::string_view text) const {
  assertOnLoopThread();
  try {
    const auto found = _logins.find(SftpAddress::parse(text).loginKey());
    if (found != _logins.end()) return found->second;
  } catch (const WebSourceException&) {
  }
  return std::nullopt;
}

Task<std::vector<Track>> SftpSource::resolve(std::string address, std::optional<SftpLogin> login) {
  assertOnLoopThread();
  const SftpAddress url = SftpAddress::parse(address);
  const std::string key = url.loginKey();
  // A session opened with the earlier login must not be reused, so it is dropped along with any
  // recorded attempt, and _client below has to connect with the new login. The login stays in
  // memory even if that connection fails.
  if (login) {
    _logins[key] = std::move(*login);
    _forget(key);
  }
  if (!_logins.contains(key)) throw WebSourceException(enterLoginFor(url.host()), false);
  const std::string path = url.remotePath();
  std::string failure;
  bool refused = false;
  try {
    auto connecting = _client(key);
    Session session = co_await std::move(connecting);
    auto asking = session->stat(path);
    const platform::SftpAttributes attributes = co_await std::move(asking);
    if (attributes.type == platform::SftpAttributes::Type::directory) {
      auto walking = _walk(url, session, path);
      std::vector<Track> tracks = co_await std::move(walking);
      if (tracks.empty()) throw WebSourceException(kNoMusicFiles, false);
      // Reached only after the server accepted the login and the walk found songs.
      auto saving = _saveLogins();
      co_await std::move(saving);
      co_return tracks;
    }
    if (!WebSource::audioExtensions.contains(pathExtension(path)))
      throw WebSourceException(kNotAudio, false);
    co_return std::vector<Track>{
        WebSource::fileTrack(*WebUrl::parse(url.fileUrl(path)), url.cleanAddress())};
  } catch (const WebSourceException&) {
    // These messages are already worded for the user, such as a missing login or an empty folder,
    // so they must not be wrapped again below.
    throw;
  } catch (const platform::SftpStatusError& error) {
    // A status error means the server was reached and said no, which calls for the advice about
    // the folder path; other failures are reported as not reaching the host.
    failure = error.what();
    refused = true;
  } catch (const std::exception& error) {
    failure = error.what();
  }
  if (refused) throw WebSourceException(serverRefused(failure), false);
  throw WebSourceException(couldNotReach(url.host(), failure), false);
}

// Breadth first, entries by name, hidden ones left out, at most six levels down; folders
// that cannot be listed are passed over.
Task<std::vector<Track>> SftpSource::_walk(const SftpAddress& address, const Session& session,
                                           const std::string& folder) {
  std::string rootText = address.fileUrl(folder);
  if (!rootText.ends_with('/')) rootText += "/";
  const WebUrl root = *WebUrl::parse(rootText);
  const std::string source = address.cleanAddress();
  std::deque<std::pair<std::string, int>> queue = {{folder, 0}};
  std::vector<Track> tracks;
  // The limit is checked between folders, not within one: the folder that crosses it is still
  // added whole, so the result can be longer than kTrackLimit.
  while (!queue.empty() && tracks.size() < kTrackLimit) {
    // A copy, not a reference: the front element is removed on the next line, and `path` is needed
    // across the listing and while the queue grows.
    const auto [path, depth] = queue.front();
    queue.pop_front();
    std::vector<platform::SftpEntry> entries;
    try {
      auto listing = session->list(path);
      entries = co_await std::move(listing);
    } catch (const std::exception&) {
      continue;
    }
    // Pairs each lower-case name with a pointer into `entries`, which must not change while this
    // list is in use. The stable sort keeps names that differ only in case in the order the server
    // sent.
    std::vector<std::pair<std::string, const platform::SftpEntry*>> sorted;
    for (const auto& entry : entries) sorted.emplace_back(lowerCase(entry.name), &entry);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [lower, entry] : sorted) {
      // This also drops "." and ".." where a listing contains them; following those would walk the
      // same folders again.
      if (entry->name.starts_with('.')) continue;
      // Below the home folder the paths stay relative: "." with "Music" gives "Music", and then
      // "Music/Album". fileUrl turns such paths into addresses under "/~".
      const std::string child = path == "." ? entry->name : path + "/" + entry->name;
      if (entry->attributes.type == platform::SftpAttributes::Type::directory) {
        // The starting folder has depth 0. A folder at depth kDepthLimit is still listed for its
        // songs, but its subfolders are not queued.
        if (depth < kDepthLimit) queue.emplace_back(child, depth + 1);
      } else if (WebSource::audioExtensions.contains(pathExtension(entry->name))) {
        if (auto file = WebUrl::parse(address.fileUrl(child)))
          tracks.push_back(WebSource::fileTrack(*file, source, root));
      }
    }
  }
  co_return tracks;
}

Task<std::unique_ptr<platform::SftpFile>> SftpSource::open(std::string text) {
  assertOnLoopThread();
  const SftpAddress url = SftpAddress::parse(text);
  const std::string key = url.loginKey();
  const std::string path = url.remotePath();
  // The captures live in this lambda object, not in the coroutine it starts, so `attempt` has to
  // stay alive until each call has been awaited. The time limit covers opening the file;
  // connecting has its own limit.
  auto attempt = [this, key, path]() -> Task<std::unique_ptr<platform::SftpFile>> {
    auto connecting = _client(key);
    Session session = co_await std::move(connecting);
    auto opening = session->open(path);
    co_return co_await withTimeout(std::move(opening), kOpenLimit);
  };
  try {
    co_return co_await attempt();
  } catch (const platform::SftpStatusError&) {
    // The server answered, so a fresh connection would not change the result; a missing file is
    // reported without a second try.
    throw;
  } catch (const std::exception&) {
    // A connection that broke since its last use: one more try on a fresh one.
  }
  // Dropping the session makes the next _client call connect anew. The second attempt stands
  // outside the handler because co_await is not allowed inside one, and its errors go straight to
  // the caller.
  _forget(key);
  co_return co_await attempt();
}

// Both ends are inclusive and `start` must not be negative, as it is cast to an unsigned offset.
// Bytes 0 to 99 of a 40-byte file give a count of 100, cut to 40. When the server does not tell
// the size, the full count is asked for and the result carries no size.
Task<RangeRead> SftpSource::readRange(std::string text, std::int64_t start, std::int64_t end) {
  assertOnLoopThread();
  auto opening = open(std::move(text));
  std::unique_ptr<platform::SftpFile> file = co_await std::move(opening);
  // Closes the file on every way out, exceptions included. It is declared after `file` and before
  // `stream`, so the stream is destroyed first and the file is still there when it is closed.
  struct Closer {
    platform::SftpFile& file;
    ~Closer() { file.close(); }
  } closer{*file};
  auto asking = file->attributes();
  const platform::SftpAttributes attributes = co_await std::move(asking);
  std::optional<std::int64_t> size;
  if (attributes.size) size = static_cast<std::int64_t>(*attributes.size);
  // A range that starts at or past the end is no error: it gives no bytes, but still the size.
  if (size && start >= *size) co_return RangeRead{Bytes{}, size};
  std::int64_t count = end - start + 1;
  if (size && *size < end + 1) count = *size - start;
  ByteStream stream =
      file->read(static_cast<std::uint64_t>(start), static_cast<std::uint64_t>(count));
  auto reading = stream.readAll();
  Bytes bytes = co_await std::move(reading);
  co_return RangeRead{std::move(bytes), size};
}

Task<std::optional<Bytes>> SftpSource::readSmallFile(std::string text, std::size_t maxBytes) {
  assertOnLoopThread();
  try {
    auto reading = readRange(std::move(text), 0, static_cast<std::int64_t>(maxBytes) - 1);
    auto [bytes, size] = co_await std::move(reading);
    // The size is checked after the read, so of a larger file up to maxBytes are fetched and then
    // discarded rather than returned cut short. Empty files, files of unknown size and failed
    // reads all give none.
    if (size && *size > 0 && static_cast<std::size_t>(*size) <= maxBytes) co_return bytes;
  } catch (const std::exception&) {
  }
  co_return std::nullopt;
}

std::shared_ptr<platform::StreamingAudioSource> SftpSource::audioSource(const std::string& path,
                                                                        std::string id) {
  assertOnLoopThread();
  // The audio source keeps a reference to this object and calls open for each request, so this
  // object must outlive it.
  return std::make_shared<SftpAudioSource>(*this, path, std::move(id));
}

// Called by the stall watch of a playing song, among others that may need fresh connections.
// Clearing `_pending` matters as much as closing the sessions, since _client looks there first. An
// attempt still under way is not stopped; its waiters share ownership of its state and still get
// its result.
void SftpSource::resetConnections() {
  assertOnLoopThread();
  for (auto& [key, session] : _clients) session->close();
  _clients.clear();
  _pending.clear();
}

// The result is true or an exception, never false: failing to connect or to open in time is passed
// on to the caller.
Task<bool> SftpSource::serverAnswers(std::string path) {
  assertOnLoopThread();
  try {
    auto opening = open(std::move(path));
    std::unique_ptr<platform::SftpFile> file = co_await std::move(opening);
    file->close();
  } catch (const platform::SftpStatusError&) {
    // The server answered, if only to refuse this file.
  }
  co_return true;
}

// An entry stays in `_pending` after it has succeeded, so this is also the way to a session that
// is already open: the wait then returns at once.
Task<SftpSource::Session> SftpSource::_client(std::string key) {
  if (auto pending = _pending.find(key); pending != _pending.end()) {
    const std::shared_ptr<PendingClient> waiting = pending->second;
    bool usable = false;
    Session session;
    try {
      auto awaiting = waiting->wait();
      session = co_await std::move(awaiting);
      // The session may have been closed or dropped since the attempt ended, so it counts only
      // while `_clients` still has an open one for the key. A failed attempt is treated the same
      // way, and this caller connects again instead of passing on the old error.
      const auto stored = _clients.find(key);
      usable = stored != _clients.end() && stored->second->isOpen();
    } catch (const std::exception&) {
    }
    if (usable) co_return session;
    if (auto again = _pending.find(key); again != _pending.end() && again->second == waiting)
      _pending.erase(again);
  }
  co_return co_await _connectShared(key);
}

Task<SftpSource::Session> SftpSource::_connectShared(std::string key) {
  auto pending = std::make_shared<PendingClient>();
  // Recorded before the first co_await, so a caller that arrives while the connection is being
  // made finds this attempt.
  _pending[key] = pending;
  // Everything is passed as a parameter because parameters are copied into the coroutine's own
  // frame. Captures would stay in this local lambda, which can be gone while the spawned task
  // still runs.
  auto run = [](SftpSource* self, std::string forKey,
                std::shared_ptr<PendingClient> into) -> Task<void> {
    try {
      into->session = co_await self->_connect(forKey);
    } catch (...) {
      // The error is kept rather than thrown, as the waiters must be woken after a failure too.
      into->error = std::current_exception();
    }
    into->done = true;
    into->finished.notifyAll();
  };
  spawn(run(this, key, pending), "connecting over SSH");
  try {
    auto awaiting = pending->wait();
    co_return co_await std::move(awaiting);
  } catch (...) {
    // Only this attempt's own entry is removed. After a _forget or a reset the key may already
    // belong to a newer attempt, which has to stay.
    if (auto found = _pending.find(key); found != _pending.end() && found->second == pending)
      _pending.erase(found);
    throw;
  }
}

Task<SftpSource::Session> SftpSource::_connect(std::string key) {
  const auto stored = _logins.find(key);
  if (stored == _logins.end()) throw WebSourceException(noSavedLogin(key), false);
  // A copy, because the stored login can be replaced while the connection is being made. The host
  // key check takes its own copy for the same reason.
  const SftpLogin login = withUsableKey(stored->second);
  if (!_c.ssh) throw platform::SshConnectError("SSH is not available on this system");
  platform::HostKeyCheck check = [this, login](const platform::SshHostKey& presented) {
    return _verifyHost(login, presented);
  };
  std::string failure;
  try {
    auto connecting = _c.ssh->connect(login, std::move(check), kLoginLimit);
    Session session = co_await std::move(connecting);
    _clients[key] = session;
    co_return session;
  } catch (const platform::SshLoginError& error) {
    // A refused login and a timeout end in the same message. Other errors pass through unchanged,
    // and resolve then reports them as not reaching the host.
    failure = error.what();
  } catch (const TimeoutError& error) {
    failure = error.what();
  }
  throw WebSourceException(couldNotLogIn(login.host, failure), false);
}

// Trust on first contact; afterwards only the same key is accepted, and a stored key is
// never replaced.
Task<bool> SftpSource::_verifyHost(SftpLogin login, platform::SshHostKey key) {
  // The key is filed under host and port without the user, so two logins on one server are held to
  // the same host key.
  const std::string id = SftpAddress::hostAndPort(login.host, login.port);
  const std::string text = hostKeyText(key);
  if (auto known = _hostKeys.find(id); known != _hostKeys.end()) co_return known->second == text;
  // Kept in memory before the save is awaited, so a second connection made meanwhile is already
  // compared with this key.
  _hostKeys[id] = text;
  auto saving = _saveHostKeys();
  co_await std::move(saving);
  co_return true;
}

// Writes the whole login map, not just the latest login. Without a secret store the passwords and
// keys are not written at all and last only for this run.
Task<void> SftpSource::_saveLogins() {
  nlohmann::ordered_json stored = nlohmann::ordered_json::object();
  for (const auto& [key, login] : _logins) {
    SftpLogin shown = login;
    shown.password.reset();
    shown.privateKey.reset();
    shown.passphrase.reset();
    stored[key] = loginToJson(shown);
  }
  auto writing = _c.preferences.set(settingKeys::kSftpLogins, stored.dump());
  co_await std::move(writing);
  if (!_c.secrets) co_return;
  for (const auto& [key, login] : _logins) {
    const nlohmann::json secrets = secretsOf(login);
    // A login without secrets writes nothing, so a secret that could not be read at load is not
    // overwritten with an empty one.
    if (secrets.empty()) continue;
    auto keeping = _c.secrets->write(kSecretPrefix + key, secrets.dump());
    co_await std::move(keeping);
  }
}

Task<void> SftpSource::_saveHostKeys() {
  nlohmann::ordered_json stored = nlohmann::ordered_json::object();
  for (const auto& [id, text] : _hostKeys) stored[id] = text;
  try {
    auto writing = _c.preferences.set(settingKeys::kSftpHostKeys, stored.dump());
    co_await std::move(writing);
  } catch (const std::exception& error) {
    // The key is trusted for this run all the same; it is asked again after a restart.
    printDiagnostic(std::string("Could not store the SSH host key: ") + error.what());
  }
}

// Removes both records of the key, since either one alone would leave _client with a stale state.
// Closing also ends the session for tasks that still hold it, and a key without a session is
// simply passed over.
void SftpSource::_forget(const std::string& key) {
  _pending.erase(key);
  if (auto client = _clients.find(key); client != _clients.end()) {
    client->second->close();
    _clients.erase(client);
  }
}

}  // namespace hv
