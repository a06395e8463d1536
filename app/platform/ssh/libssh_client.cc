#include "app/platform/ssh/libssh_client.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "app/async/timers.h"
#include "app/platform/gio/gio_call.h"
#include "app/platform/gio/gio_connect.h"
#include "app/platform/ssh/libssh_session.h"
#include "app/platform/ssh/sftp_connection.h"
#include "app/platform/ssh/sftp_state.h"

namespace hv::platform::ssh {
namespace {

// Short reasons; the caller puts them into its own sentence.
constexpr const char* kHostKeyRejected = "the server’s host key was not accepted";

std::string loginTooSlow(Duration limit) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
  const std::string amount =
      ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
  return "the server did not finish the login within " + amount;
}

/// A connected TCP socket, owned by the caller. GIO resolves the name and connects
/// without blocking the loop; abandoning the wait cancels both.
Task<int> connectSocket(std::string host, int port) {
  auto connecting = connectTcp(std::move(host), port, std::nullopt, [](const std::string& message) {
    return std::make_exception_ptr(SshConnectError(message));
  });
  GObjectPtr<GSocketConnection> connection = co_await std::move(connecting);
  // libssh gets a socket of its own; closing GIO's afterwards leaves the connection up.
  const int gioSocket = g_socket_get_fd(g_socket_connection_get_socket(connection.get()));
  const int socket = fcntl(gioSocket, F_DUPFD_CLOEXEC, 0);
  if (socket < 0) throw SshConnectError(std::strerror(errno));
  // SFTP sends small requests while answers stream in; they must not wait for acks.
  const int on = 1;
  setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  g_io_stream_close(G_IO_STREAM(connection.get()), nullptr, nullptr);
  co_return socket;
}

/// Breaks the connection when the login takes longer than allowed.
class LoginDeadline {
 public:
  LoginDeadline(SftpConnection& connection, Duration limit)
      : _end(currentScheduler().now() + limit), _reason(loginTooSlow(limit)) {
    _timer = currentScheduler().after(limit, [this, &connection] {
      _passed = true;
      connection.breakConnection(_reason);
    });
  }
  ~LoginDeadline() { _timer.cancel(); }
  LoginDeadline(const LoginDeadline&) = delete;
  LoginDeadline& operator=(const LoginDeadline&) = delete;

  bool passed() const { return _passed || currentScheduler().now() >= _end; }
  Duration left() const { return std::max(Duration::zero(), _end - currentScheduler().now()); }
  const std::string& reason() const { return _reason; }

 private:
  TimePoint _end;
  std::string _reason;
  bool _passed = false;
  TimerHandle _timer;
};

Task<bool> checkHostKey(HostKeyCheck trustHostKey, SshHostKey key) {
  // Without a check there is no way to know the server: refuse rather than trust blindly.
  if (!trustHostKey) co_return false;
  auto checking = trustHostKey(key);
  co_return co_await std::move(checking);
}

Task<void> logIn(SftpConnection& connection, const SshLogin& login, HostKeyCheck trustHostKey,
                 const LoginDeadline& deadline, Duration loginLimit) {
  auto shaking = connection.call<SshHostKey>(
      [login, loginLimit](SftpState& state) { return state.handshake(login, loginLimit); });
  SshHostKey hostKey = co_await std::move(shaking);
  auto checking =
      withTimeout(checkHostKey(std::move(trustHostKey), std::move(hostKey)), deadline.left());
  const bool trusted = co_await std::move(checking);
  if (!trusted) throw SshLoginError(kHostKeyRejected);
  auto authenticating =
      connection.call<void>([login](SftpState& state) { state.authenticate(login); });
  co_await std::move(authenticating);
  auto starting = connection.call<void>([](SftpState& state) { state.startSftp(); });
  co_await std::move(starting);
}

}  // namespace

LibsshClient::LibsshClient(Duration answerLimit) : _answerLimit(answerLimit) {}

Task<std::unique_ptr<SftpSession>> LibsshClient::connect(SshLogin login, HostKeyCheck trustHostKey,
                                                         Duration loginLimit) {
  auto connecting = connectSocket(login.host, login.port);
  const int socket = co_await std::move(connecting);
  auto connection = std::make_shared<SftpConnection>(socket, _answerLimit);
  std::string failure;
  {
    LoginDeadline deadline(*connection, loginLimit);
    try {
      auto loggingIn = logIn(*connection, login, std::move(trustHostKey), deadline, loginLimit);
      co_await std::move(loggingIn);
    } catch (const std::exception& error) {
      // Whatever broke once the time was up, the time is the reason.
      failure = deadline.passed() ? deadline.reason() : error.what();
      if (failure.empty()) failure = "the login failed";
    }
  }
  if (!failure.empty()) {
    connection->close();
    throw SshLoginError(failure);
  }
  connection->startWatchdog();
  co_return std::make_unique<LibsshSession>(std::move(connection));
}

}  // namespace hv::platform::ssh
