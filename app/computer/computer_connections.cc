/*
 * Keeps one connection per computer id and serves as the registry those connections call back
 * into. Control runs both ways: callers get and steer connections through the public methods,
 * while a connection asks here for its session, its peer and its signed exchanges and reports its
 * path. Those requests pass on to the collaborators, but a computer's error is stored here with
 * its time, so that it can be read back for a while.
 */
#include "app/computer/computer_connections.h"

#include "app/async/loop_thread.h"

namespace hv {
namespace {

using namespace std::chrono_literals;

constexpr auto kRecentError = 20s;
constexpr const char* kNoDirectConnections = "This build can’t connect to computers directly.";

}  // namespace

ComputerConnections::ComputerConnections(Collaborators collaborators)
    : _with(std::move(collaborators)) {}

ComputerConnections::~ComputerConnections() {
  abandonAll();
}

std::shared_ptr<PcConnection> ComputerConnections::connection(const PairedServer& server) {
  assertOnLoopThread();
  // Indexing inserts an empty pointer for an unknown id, which the next line fills; a known id
  // gets the same connection again, whatever else `server` now says.
  auto& kept = _connections[server.id];
  if (!kept) kept = std::make_shared<PcConnection>(static_cast<Registry&>(*this), server);
  return kept;
}

bool ComputerConnections::holds(const std::string& id,
                                const std::shared_ptr<PcConnection>& link) const {
  assertOnLoopThread();
  const auto kept = _connections.find(id);
  // Compares the object, not just the id: after a removal and a new pairing the id is present
  // again, but an old holder's `link` no longer matches.
  return kept != _connections.end() && kept->second == link && !link->abandoned();
}

void ComputerConnections::remove(const std::string& id) {
  assertOnLoopThread();
  if (auto found = _connections.find(id); found != _connections.end()) {
    // The local keeps the connection alive through `abandon`, and the entry is erased first, so
    // anything that looks the id up meanwhile finds it gone.
    const auto connection = std::move(found->second);
    _connections.erase(found);
    connection->abandon();
  }
}

void ComputerConnections::abandonAll() {
  assertOnLoopThread();
  // Entries stay in the map, so the destructor's call after an earlier one meets abandoned links
  // and skips them.
  for (auto& [id, link] : _connections)
    if (!link->abandoned()) link->abandon();
}

void ComputerConnections::networkChanged() {
  assertOnLoopThread();
  for (auto& [id, link] : _connections) link->networkChanged();
}

void ComputerConnections::dropAll(const std::string& reason) {
  assertOnLoopThread();
  for (auto& [id, link] : _connections) link->drop(reason);
}

std::optional<std::string> ComputerConnections::recentComputerError() const {
  assertOnLoopThread();
  if (!_recentComputerError) return std::nullopt;
  // An error noted at 100 s is still returned at 120 s and not after; it stays stored until
  // replaced or cleared.
  if (currentScheduler().now() - _recentComputerError->first > kRecentError) return std::nullopt;
  return _recentComputerError->second;
}

void ComputerConnections::clearRecentComputerError() {
  assertOnLoopThread();
  _recentComputerError.reset();
}

// What the connections ask of their registry, in the order a connect asks it.

std::string ComputerConnections::newSession() const {
  return _with.signalling.newSession();
}

Task<std::unique_ptr<platform::PeerConnection>> ComputerConnections::createPeer() {
  // Checked before the ICE servers are asked for, so a build without a peer factory doesn't use up
  // a turn of the list.
  if (!_with.peers) throw RelayException(kNoDirectConnections);
  auto choosing = _with.ice.next();
  const platform::IceServers servers = co_await std::move(choosing);
  co_return _with.peers->create(servers);
}

void ComputerConnections::gathered(const platform::SessionDescription& local) {
  _with.ice.gathered(local);
}

Task<nlohmann::json> ComputerConnections::exchangeSigned(PairedServer server, std::string session,
                                                         nlohmann::ordered_json payload) {
  return _with.exchange.exchange(std::move(server), std::move(session), std::move(payload));
}

void ComputerConnections::connectedThrough(const PairedServer& server,
                                           platform::ConnectedPath path) {
  _with.connected(server, path);
}

void ComputerConnections::playLog(const std::string& line) {
  _with.playLog(line);
}

void ComputerConnections::recordComputerError(std::string message) {
  // Replaces the earlier error together with its time, so the 20 s start again.
  _recentComputerError.emplace(currentScheduler().now(), std::move(message));
}

std::int64_t ComputerConnections::unixSeconds() const {
  return _with.unixSeconds();
}

}  // namespace hv
