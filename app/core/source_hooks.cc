/*
 * Adapts the two sources to the forms the screens use. Addresses go to the source's resolve, and
 * the tracks that come back are moved into shared, immutable songs in the same order. The SSH
 * hooks refer to the source without owning it, so it must outlive them and the tasks they start.
 */
#include "app/core/source_hooks.h"

#include "app/sources/sftp_source.h"
#include "app/sources/web_source.h"

namespace hv {
namespace {

std::vector<TrackRef> shared(std::vector<Track> tracks) {
  std::vector<TrackRef> songs;
  songs.reserve(tracks.size());
  for (auto& track : tracks) songs.push_back(std::make_shared<const Track>(std::move(track)));
  return songs;
}

Task<std::vector<TrackRef>> resolveSshTracks(SftpSource& sftp, std::string address,
                                             SshLogin login) {
  // The coroutine owns its address and login, so they last across the wait; the source is held by
  // reference.
  auto resolving = sftp.resolve(std::move(address), std::move(login));
  co_return shared(co_await std::move(resolving));
}

}  // namespace

Task<std::vector<TrackRef>> resolveWebTracks(WebSource& web, std::string address) {
  auto resolving = web.resolve(std::move(address));
  co_return shared(co_await std::move(resolving));
}

SshHooks sshHooks(SftpSource& sftp) {
  return SshHooks{
      .parse =
          [](const std::string& text) {
            // Parsing needs just the text, so this hook and withUser work without the source.
            const SftpAddress address = SftpAddress::parse(text);
            return SshAddressParts{.user = address.user(),
                                   .password = address.password(),
                                   .host = address.host(),
                                   .port = address.port()};
          },
      .withUser = [](const std::string& text,
                     const std::string& user) { return SftpAddress::parse(text).addressFor(user); },
      .loginFor = [&sftp](const std::string& text) { return sftp.loginFor(text); },
      .resolve =
          [&sftp](std::string address, SshLogin login) {
            // The closure is no coroutine itself: the task it returns holds what it needs, even if
            // the closure is gone before the task ends.
            return resolveSshTracks(sftp, std::move(address), std::move(login));
          },
  };
}

}  // namespace hv
