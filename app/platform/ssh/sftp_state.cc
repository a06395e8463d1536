/*
 * Carries out the blocking libssh work of one SSH connection: login, requests about paths and open
 * files, and the upkeep of the ranged reads that SftpReads runs. handshake, authenticate and
 * startSftp must run in that order, because each uses the session the one before left ready. Later
 * requests pass through prepare, which fails on a broken connection and takes in all outstanding
 * read answers before libssh waits for a new one. Failures after the login meet in failure, which
 * separates a refusal by the server from a lost connection and, for the latter, breaks the
 * worker's connection.
 */
#include "app/platform/ssh/sftp_state.h"

#include <fcntl.h>
#include <glib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <string_view>

#include "app/platform/ssh/ssh_worker.h"

namespace hv::platform::ssh {
namespace {

// Short reasons; the caller puts them into its own sentence.
constexpr const char* kNoSession = "libssh could not make a session";
constexpr const char* kBadUser = "the user name is not valid";
constexpr const char* kHandshakeFailed = "the handshake failed: ";
constexpr const char* kKeyUnreadable =
    "the private key could not be read; check the key and its passphrase";
constexpr const char* kNothingToTry = "no password or key was given";
constexpr const char* kRefused = "the server did not accept the password or key";
constexpr const char* kAuthFailed = "the login failed: ";
constexpr const char* kNoSftp = "the server did not start SFTP: ";
// Whole sentences: they reach the user as they are.
constexpr const char* kConnectionLost = "The connection to the SSH server was lost";

// Text of nothing but whitespace gives an empty string, which authenticate treats as no key at
// all. For " ab\n", first is 1 and the last kept index is 2, so 2 - 1 + 1 = 2 characters remain.
std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::string statusText(int status) {
  switch (status) {
    case SSH_FX_NO_SUCH_FILE:
      return "No such file";
    case SSH_FX_PERMISSION_DENIED:
      return "Permission denied";
    case SSH_FX_FAILURE:
      return "Failure";
    case SSH_FX_BAD_MESSAGE:
      return "Bad message";
    case SSH_FX_OP_UNSUPPORTED:
      return "Operation unsupported";
    case SSH_FX_INVALID_HANDLE:
      return "Invalid handle";
    case SSH_FX_NO_SUCH_PATH:
      return "No such path";
    case SSH_FX_FILE_ALREADY_EXISTS:
      return "File already exists";
    case SSH_FX_WRITE_PROTECT:
      return "Write protected";
    case SSH_FX_NO_MEDIA:
      return "No media";
    // Codes without a phrase keep their number: status 6 becomes "SFTP error 6".
    default:
      return "SFTP error " + std::to_string(status);
  }
}

SftpAttributes attributesOf(const sftp_attributes_struct& found) {
  using Type = SftpAttributes::Type;
  SftpAttributes attributes;
  // The mode bits win over the type field when the server sent them. A mode of 0100644 masks to
  // S_IFREG and gives file; a symbolic link's mode falls to other. With neither mode bits nor a
  // known type, the type stays unknown.
  if (found.flags & SSH_FILEXFER_ATTR_PERMISSIONS) {
    switch (found.permissions & S_IFMT) {
      case S_IFREG:
        attributes.type = Type::file;
        break;
      case S_IFDIR:
        attributes.type = Type::directory;
        break;
      default:
        attributes.type = Type::other;
    }
  } else if (found.type == SSH_FILEXFER_TYPE_REGULAR) {
    attributes.type = Type::file;
  } else if (found.type == SSH_FILEXFER_TYPE_DIRECTORY) {
    attributes.type = Type::directory;
  } else if (found.type == SSH_FILEXFER_TYPE_SYMLINK || found.type == SSH_FILEXFER_TYPE_SPECIAL) {
    attributes.type = Type::other;
  }
  // The size is only meaningful when its flag is set; otherwise it stays none, so that an
  // unreported size is not taken for an empty file.
  if (found.flags & SSH_FILEXFER_ATTR_SIZE) attributes.size = found.size;
  return attributes;
}

Bytes decodeBase64(const char* text) {
  gsize length = 0;
  guchar* raw = g_base64_decode(text, &length);
  Bytes bytes(raw, raw + length);
  g_free(raw);
  return bytes;
}

}  // namespace

SftpState::SftpState(SshWorker& worker, int socket, Scheduler& loop)
    : _worker(worker), _socket(socket), _reads(worker, loop) {}

// The reads go first, being declared last, and hand their links back to the loop while the file
// handles still exist. The socket is not closed here, since the worker owns it.
SftpState::~SftpState() = default;

SshHostKey SftpState::handshake(const SshLogin& login, Duration limit) {
  _session.reset(ssh_new());
  ssh_session session = _session.get();
  if (!session) throw SshLoginError(kNoSession);
  // Only what the login says counts: no ~/.ssh/config to redirect the host, user or port,
  // and no known-hosts files to change which host key the server presents (the caller
  // checks that key against the one it stored).
  const int no = 0;
  const int quiet = SSH_LOG_NOLOG;
  const unsigned int port = static_cast<unsigned int>(login.port);
  // libssh takes whole seconds here, so the limit is rounded up: 1200 ms becomes 2, and a limit
  // that is already used up becomes 1.
  const long seconds =
      std::max<long>(1, static_cast<long>(std::chrono::ceil<std::chrono::seconds>(limit).count()));
  int socket = _socket;
  ssh_options_set(session, SSH_OPTIONS_PROCESS_CONFIG, &no);
  ssh_options_set(session, SSH_OPTIONS_LOG_VERBOSITY, &quiet);
  ssh_options_set(session, SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
  ssh_options_set(session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
  ssh_options_set(session, SSH_OPTIONS_HOST, login.host.c_str());
  ssh_options_set(session, SSH_OPTIONS_PORT, &port);
  ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &seconds);
  // Hands over the socket that is already connected, so ssh_connect begins with the SSH handshake
  // instead of opening a connection of its own.
  ssh_options_set(session, SSH_OPTIONS_FD, &socket);
  // No user name means the local one, as with other SSH clients.
  if (ssh_options_set(session, SSH_OPTIONS_USER,
                      login.user.empty() ? nullptr : login.user.c_str()) != SSH_OK)
    throw SshLoginError(kBadUser);

  if (ssh_connect(session) != SSH_OK)
    throw SshLoginError(kHandshakeFailed + std::string(ssh_get_error(session)));
  ssh_key rawKey = nullptr;
  if (ssh_get_server_publickey(session, &rawKey) != SSH_OK)
    throw SshLoginError(kHandshakeFailed + std::string(ssh_get_error(session)));
  KeyPtr key(rawKey);
  char* rawText = nullptr;
  if (ssh_pki_export_pubkey_base64(key.get(), &rawText) != SSH_OK)
    throw SshLoginError(kHandshakeFailed + std::string("unreadable host key"));
  LibsshText text(rawText);
  // The exported text holds only the key blob, so the algorithm name is asked of the key itself.
  // Both are copied into the result before key and text release what libssh allocated.
  return SshHostKey{ssh_key_type_to_char(ssh_key_type(key.get())), decodeBase64(text.get())};
}

void SftpState::authenticate(const SshLogin& login) {
  ssh_session session = _session.get();
  bool tried = false;
  // Only an outright error ends the login here. A denial, or a partial success where the server
  // wants a further method, returns false so that the next credential gets its turn.
  const auto check = [&](int outcome) {
    if (outcome == SSH_AUTH_SUCCESS) return true;
    if (outcome == SSH_AUTH_ERROR)
      throw SshLoginError(kAuthFailed + std::string(ssh_get_error(session)));
    tried = true;
    return false;
  };
  const std::string keyText = login.privateKey ? trimmed(*login.privateKey) : std::string();
  if (!keyText.empty()) {
    ssh_key rawKey = nullptr;
    // A null passphrase stands for none given, and no callback is passed to ask for one, so an
    // encrypted key without its passphrase ends as kKeyUnreadable.
    const char* passphrase = login.passphrase ? login.passphrase->c_str() : nullptr;
    if (ssh_pki_import_privkey_base64(keyText.c_str(), passphrase, nullptr, nullptr, &rawKey) !=
        SSH_OK)
      throw SshLoginError(kKeyUnreadable);
    KeyPtr key(rawKey);
    if (check(ssh_userauth_publickey(session, nullptr, key.get()))) return;
  }
  // Reached when there is no key or the key alone was not enough. The null user name makes libssh
  // use the one set in handshake.
  if (login.password && check(ssh_userauth_password(session, nullptr, login.password->c_str())))
    return;
  // tried is still false only when neither a key nor a password was there to offer.
  throw SshLoginError(tried ? kRefused : kNothingToTry);
}

// Sends a request and acknowledges at once what comes back. sshd answers a channel's
// opening and its subsystem in several small writes, each held back until the one before
// is acknowledged; a delayed acknowledgement would cost 40 ms per step.
template <class Step>
int stepPromptly(ssh_session session, int socket, Step step) {
  // Non-blocking for the first call, so that it returns once the request is sent and the socket
  // option can be set before the answer is waited for.
  ssh_set_blocking(session, 0);
  int outcome = step();
  ssh_set_blocking(session, 1);
  const int on = 1;
  // Linux may fall back to delayed acknowledgements by itself, so this is set again for each step.
  // The result is ignored because a failure only costs time.
  setsockopt(socket, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
  // Blocking now: each call waits for the server, and the login's deadline breaks the
  // connection of one that never answers.
  while (outcome == SSH_AGAIN) outcome = step();
  return outcome;
}

void SftpState::startSftp() {
  ssh_session session = _session.get();
  // Builds the error when called, so it picks up the session's message for the step that has just
  // failed.
  const auto refused = [&] { return SshLoginError(kNoSftp + std::string(ssh_get_error(session))); };
  ssh_channel channel = ssh_channel_new(session);
  if (!channel) throw refused();
  // The SFTP session owns the channel from here on.
  SftpPtr sftp(sftp_new_channel(session, channel));
  if (!sftp) {
    ssh_channel_free(channel);
    throw refused();
  }
  if (stepPromptly(session, _socket, [&] { return ssh_channel_open_session(channel); }) != SSH_OK)
    throw refused();
  if (stepPromptly(session, _socket,
                   [&] { return ssh_channel_request_subsystem(channel, "sftp"); }) != SSH_OK)
    throw refused();
  if (sftp_init(sftp.get()) != SSH_OK) throw refused();
  // Stored only after every step succeeded: pumpReads and watchesSocket take a set _sftp to mean
  // that SFTP is running.
  _sftp = std::move(sftp);
}

SftpAttributes SftpState::stat(const std::string& path) {
  prepare();
  AttributesPtr found(sftp_stat(_sftp.get(), path.c_str()));
  if (!found) raiseFailure();
  return attributesOf(*found);
}

std::vector<SftpEntry> SftpState::list(const std::string& path) {
  prepare();
  DirPtr dir(sftp_opendir(_sftp.get(), path.c_str()));
  if (!dir) raiseFailure();
  std::vector<SftpEntry> entries;
  // Ends at the end of the listing or at the first failure, whichever comes first.
  for (;;) {
    AttributesPtr entry(sftp_readdir(_sftp.get(), dir.get()));
    if (!entry) {
      // A null entry means either the end of the directory or a failure, and only this flag tells
      // them apart. A failure discards the entries gathered so far.
      if (sftp_dir_eof(dir.get())) break;
      raiseFailure();
    }
    // Tells the watchdog that the server was heard from and that the listing still awaits more.
    _worker.answered(true);
    const std::string_view name = entry->name ? entry->name : "";
    if (name.empty() || name == "." || name == "..") continue;
    entries.push_back({std::string(name), attributesOf(*entry)});
  }
  return entries;
}

std::uint64_t SftpState::open(const std::string& path) {
  prepare();
  FilePtr file(sftp_open(_sftp.get(), path.c_str(), O_RDONLY, 0));
  if (!file) raiseFailure();
  // Numbers start at 1 and are not reused, so the number of a closed file finds nothing rather
  // than a file opened later.
  _files.emplace(++_lastFile, std::move(file));
  return _lastFile;
}

SftpAttributes SftpState::attributes(std::uint64_t file) {
  // Looked up before prepare, so a closed file fails without waiting for the reads. Settling
  // leaves _files alone, so the handle stays valid.
  sftp_file handle = handleOf(file);
  prepare();
  AttributesPtr found(sftp_fstat(handle));
  if (!found) raiseFailure();
  return attributesOf(*found);
}

// The order matters: requests still out refer to the handle, so their answers are taken in first,
// then the file's reads are ended, and only then is the handle given up. An unknown number is
// ignored, which makes closing twice harmless.
void SftpState::close(std::uint64_t file) {
  const auto found = _files.find(file);
  if (found == _files.end()) return;
  if (!_worker.isBroken()) settleReads();
  _reads.endFile(file, std::make_exception_ptr(SshError(kFileClosed)));
  FilePtr handle = std::move(found->second);
  _files.erase(found);
}

// Only registers the read and does not settle the others, so reads can overlap; the requests go
// out at the next pumpReads.
void SftpState::startRead(std::uint64_t file, std::uint64_t offset, std::uint64_t count,
                          std::shared_ptr<ReadLink> link) {
  if (_worker.isBroken()) throw SshError(_worker.brokenReason());
  _reads.start(file, handleOf(file), offset, count, std::move(link));
}

void SftpState::pumpReads() {
  if (!_sftp) return;
  if (_worker.isBroken())
    endReads(_worker.brokenReason());
  else
    _reads.pump([this] { return failure(); });
}

bool SftpState::watchesSocket() const {
  return _sftp && !_worker.isBroken();
}

// Call only while watchesSocket holds, as _sftp is used unchecked. The poll processes incoming
// packets without waiting, which is what lets the checks after it see a close.
void SftpState::checkIdleConnection() {
  const int waiting = ssh_channel_poll(_sftp->channel, 0);
  if (waiting == SSH_ERROR || waiting == SSH_EOF || connectionLost())
    _worker.breakConnection(lostReason());
}

void SftpState::endReads(const std::string& reason) {
  _reads.endAll(std::make_exception_ptr(SshError(reason)));
}

// Settling may itself find the connection lost. That is not checked again here: the caller's next
// libssh call fails and failure then reports the broken reason.
void SftpState::prepare() {
  if (_worker.isBroken()) throw SshError(_worker.brokenReason());
  settleReads();
}

void SftpState::settleReads() {
  _reads.settle([this] { return failure(); });
}

sftp_file SftpState::handleOf(std::uint64_t file) const {
  const auto found = _files.find(file);
  if (found == _files.end()) throw SshError(kFileClosed);
  return found->second.get();
}

bool SftpState::connectionLost() {
  ssh_session session = _session.get();
  if (_worker.isBroken() || !session) return true;
  if (!ssh_is_connected(session) || ssh_get_error_code(session) == SSH_FATAL) return true;
  // The session can outlive its SFTP channel, for instance when the server's SFTP process exits,
  // and without that channel the connection is of no use.
  return _sftp && (ssh_channel_is_closed(_sftp->channel) || ssh_channel_is_eof(_sftp->channel));
}

std::string SftpState::lostReason() const {
  const char* detail = _session ? ssh_get_error(_session.get()) : "";
  return *detail ? kConnectionLost + std::string(" (") + detail + ")."
                 : kConnectionLost + std::string(".");
}

std::exception_ptr SftpState::failure() {
  if (connectionLost()) {
    // The worker keeps the first reason it was given, so the error is built from brokenReason and
    // not from the text passed here.
    _worker.breakConnection(lostReason());
    return std::make_exception_ptr(SshError(_worker.brokenReason()));
  }
  // libssh keeps the last status the server sent; it is this failure's when the
  // connection itself is fine.
  const int status = sftp_get_error(_sftp.get());
  // The codes below this one are OK (0) and end of file (1), which are no refusals. Status 3 gives
  // a SftpStatusError with "Permission denied", while 0 or 1 gives a SshError with libssh's own
  // message.
  if (status >= SSH_FX_NO_SUCH_FILE)
    return std::make_exception_ptr(SftpStatusError(statusText(status)));
  return std::make_exception_ptr(SshError(ssh_get_error(_session.get())));
}

void SftpState::raiseFailure() {
  std::rethrow_exception(failure());
}

}  // namespace hv::platform::ssh
