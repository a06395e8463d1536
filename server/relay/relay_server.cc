#include "server/relay/relay_server.h"

#include <cstdlib>

namespace hv::relay {
namespace {

constexpr gint64 kPruneEvery = 60 * G_USEC_PER_SEC;
// Bodies up to this size are read even when over the relay's limit, so the client gets the
// refusal; larger ones are refused before they are read. Twice the largest the relay takes:
// every connection may hold this much while its body comes, so many slow clients cost
// what they would cost sending real requests.
constexpr std::size_t kLargestBodyRead = 2 * RelayService::kLargestBody;

http::HttpLimits withBodyLimit(http::HttpLimits limits) {
  limits.largestBody = kLargestBodyRead;
  return limits;
}

}  // namespace

RelayServer::RelayServer(RelayService& service, std::string basePath, Log log,
                         http::HttpLimits limits)
    : _service(service),
      _basePath(std::move(basePath)),
      _log(std::move(log)),
      _server(
          "harmovia-relay",
          [this](const http::HttpRequest& request, http::HttpReply reply) {
            _handle(request, std::move(reply));
          },
          withBodyLimit(limits),
          [this](const http::HttpRequest& request) { return _checkHead(request); }) {
  while (!_basePath.empty() && _basePath.back() == '/') _basePath.pop_back();
  _service.onMail = [this](const std::string& key) { _wakeWaiters(&key); };
  _tick = g_timeout_add(1000, onTick, this);
}

RelayServer::~RelayServer() {
  _service.onMail = nullptr;
  g_source_remove(_tick);
  for (auto& waiter : _waiters) waiter.reply.onGone(nullptr);
}

void RelayServer::listen(const std::string& host, int port) {
  _server.listen(host, port);
}

int RelayServer::port() const {
  return _server.port();
}

std::optional<http::HttpAnswer> RelayServer::_checkHead(const http::HttpRequest& request) {
  // A body a little over the limit is read and refused with an answer the client reads;
  // one announced far over it, or not announced at all (chunked, it could grow without
  // end), is refused unread.
  const char* refusal = nullptr;
  if (!request.header("Transfer-Encoding").empty())
    refusal = "length_required";
  else if (const std::string length = request.header("Content-Length");
           !length.empty() && std::strtoull(length.c_str(), nullptr, 10) > kLargestBodyRead)
    refusal = "too_large";
  if (!refusal) return std::nullopt;
  return _answer(RelayService::refusal(400, refusal), request.path);
}

void RelayServer::_handle(const http::HttpRequest& request, http::HttpReply reply) {
  std::string_view full(request.path);
  std::string_view relayPath;
  if (full.size() > _basePath.size() + 5 && full.starts_with(_basePath) &&
      full[_basePath.size()] == '/' && full.ends_with(".php"))
    relayPath = full.substr(_basePath.size() + 1, full.size() - _basePath.size() - 1 - 4);
  if (relayPath.empty())
    return reply.send(_answer(RelayService::refusal(404, "unknown_path"), full));
  if (request.method != "POST")
    return reply.send(_answer(RelayService::refusal(405, "wrong_method"), relayPath));
  RelayReply answer = _service.handle(relayPath, request.body);
  if (!answer.waitForMailOf) return reply.send(_answer(answer, relayPath));
  // A computer polls one at a time: an older poll still held is one it gave up (it
  // restarted, or its network changed) while its socket stayed open. It is answered now,
  // empty, so the next mail cannot be handed to a poll nobody reads.
  _wakeWaiters(&*answer.waitForMailOf);
  auto waiter = _waiters.insert(
      _waiters.end(),
      {reply, *answer.waitForMailOf, g_get_monotonic_time() + answer.waitSeconds * G_USEC_PER_SEC});
  // A poll whose client left takes no mail with it.
  reply.onGone([this, waiter] { _waiters.erase(waiter); });
}

http::HttpAnswer RelayServer::_answer(const RelayReply& reply, std::string_view path) {
  if (!reply.refusal.empty())
    _log("Refused " + std::string(path) + " (" + std::to_string(reply.status) +
         "): " + reply.refusal);
  return {reply.status, "application/json", reply.body.dump(), {}};
}

void RelayServer::_wakeWaiters(const std::string* key) {
  const gint64 now = g_get_monotonic_time();
  for (auto it = _waiters.begin(); it != _waiters.end();) {
    const bool due = key ? it->key == *key : (it->deadline <= now || _service.hasMail(it->key));
    if (!due) {
      ++it;
      continue;
    }
    Waiter waiter = *it;
    it = _waiters.erase(it);
    waiter.reply.onGone(nullptr);
    waiter.reply.send(_answer(_service.collectMail(waiter.key), "signal/poll"));
  }
}

gboolean RelayServer::onTick(gpointer data) {
  auto* self = static_cast<RelayServer*>(data);
  // Mail left by another relay process on the same store shows up here.
  self->_wakeWaiters(nullptr);
  const gint64 now = g_get_monotonic_time();
  if (now - self->_lastPrune >= kPruneEvery) {
    self->_lastPrune = now;
    self->_service.prune();
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace hv::relay
