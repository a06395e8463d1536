// The web address dialog's work: reading the login, finding the music, saving and playing
// it, pasting and filling fields from the address.
#include <stdexcept>

#include "app/ui/dialogs/address_text.h"
#include "app/ui/dialogs/web_address_dialog.h"

namespace hv {
namespace {

std::optional<std::string> nonEmpty(std::string text) {
  return text.empty() ? std::nullopt : std::optional(std::move(text));
}

}  // namespace

std::string WebAddressDialog::_userFor(const SshAddressParts& parts) const {
  std::string typed = trimmedText(_user.get_text().raw());
  return typed.empty() ? parts.user : typed;
}

std::optional<SshLogin> WebAddressDialog::_storedLogin() const {
  const std::string address = sshAddressText(_addressText());
  const std::string user = _userFor(_s.ssh.parse(address));
  return _s.ssh.loginFor(user.empty() ? address : _s.ssh.withUser(address, user));
}

void WebAddressDialog::_play() {
  const std::string text = trimmedText(_addressText());
  if (text.empty() || _busy) return;
  _busy = true;
  _setError(std::nullopt);
  try {
    _finding = spawn(_find(_request(text), _s, _back), "playing a web address");
  } catch (const std::exception& error) {
    _busy = false;
    _setError(error.what());
  }
}

WebAddressDialog::Request WebAddressDialog::_request(std::string text) const {
  Request request{.address = std::move(text), .login = {}, .save = _saveToLibrary.get_active()};
  if (!isSsh(request.address)) return request;
  if (!_s.ssh.available()) throw std::runtime_error(kSshUnavailable);
  const std::string typed = sshAddressText(request.address);
  const SshAddressParts parts = _s.ssh.parse(typed);
  const std::string user = _userFor(parts);
  if (user.empty()) throw std::runtime_error(kNeedUser);
  // The address passed on names the user alone: a password written into it goes no further.
  request.address = _s.ssh.withUser(typed, user);
  request.login = _login(request.address, parts, user);
  return request;
}

SshLogin WebAddressDialog::_login(const std::string& address, const SshAddressParts& parts,
                                  const std::string& user) const {
  SshLogin login{.user = user,
                 .host = parts.host,
                 .port = parts.port.value_or(SshLogin::kDefaultPort),
                 .password = {},
                 .privateKey = {},
                 .passphrase = {}};
  // What was stored for this very user, host and port stands in for a field left empty.
  const std::optional<SshLogin> stored = _s.ssh.loginFor(address);
  if (_useKey) {
    const std::string key = trimmedText(_keyText());
    const std::optional<std::string> passphrase = nonEmpty(_passphrase.get_text().raw());
    if (key.empty() && stored && stored->privateKey) {
      login.privateKey = stored->privateKey;
      login.passphrase = passphrase ? passphrase : stored->passphrase;
    } else {
      login.privateKey = key;
      login.passphrase = passphrase;
    }
    return login;
  }
  // The password exactly as typed: spaces may belong to it.
  login.password = nonEmpty(_password.get_text().raw());
  if (!login.password) login.password = parts.password;
  if (!login.password && stored) login.password = stored->password;
  return login;
}

Task<void> WebAddressDialog::_find(Request request, AppServices& services,
                                   std::shared_ptr<Back> back) {
  std::optional<std::string> failure;
  try {
    std::vector<TrackRef> tracks;
    if (request.login) {
      auto resolving = services.ssh.resolve(request.address, *request.login);
      tracks = co_await std::move(resolving);
    } else {
      if (!services.resolveWeb) throw std::runtime_error(kWebUnavailable);
      auto resolving = services.resolveWeb(request.address);
      tracks = co_await std::move(resolving);
    }
    // Closed meanwhile: nothing is saved or played.
    if (!back->open) co_return;
    // Nothing to play and no source to file it under.
    if (tracks.empty()) throw std::runtime_error(kNothingFound);
    // Every track of one resolve carries the same source.
    const std::string source = tracks.front()->source().value_or(request.address);
    // A song named by the address itself was found without asking its server, so only
    // playing proves the address: it is kept once it played. Songs a server listed are kept
    // at once.
    const bool keptOncePlayed = tracks.size() == 1 && tracks.front()->path() == source;
    if (request.save && !keptOncePlayed) {
      auto saving = _save(services, *back, source, tracks);
      co_await std::move(saving);
      // Closed while saving: the songs are kept, but nothing starts playing later.
      if (!back->open) {
        if (services.startEnrichment) services.startEnrichment();
        co_return;
      }
    }
    auto playing = services.player.playTracks(tracks);
    co_await std::move(playing);
    bool saved = request.save && !keptOncePlayed;
    // Held for a lost connection, the song plays once it is back, but is not kept unproved.
    if (request.save && keptOncePlayed && services.player.loaded(*tracks.front())) {
      auto saving = _save(services, *back, source, tracks);
      co_await std::move(saving);
      saved = true;
    }
    if (saved && services.startEnrichment) services.startEnrichment();
    const auto& state = services.player.mediaSession.playbackState.value();
    // Nothing could be played: the engine's sentence says why, here where it was asked.
    if (state.processingState == platform::MediaProcessingState::error)
      throw std::runtime_error(state.errorMessage);
  } catch (const Glib::Error& error) {
    failure = error.what();
  } catch (const std::exception& error) {
    failure = error.what();
  }
  back->saving = false;
  WebAddressDialog* dialog = back->owner;
  if (!dialog || !back->open) co_return;
  dialog->_busy = false;
  if (!failure) {
    dialog->close();
    co_return;
  }
  dialog->_setError(std::move(failure));
}

Task<void> WebAddressDialog::_save(AppServices& services, Back& back, std::string source,
                                   const std::vector<TrackRef>& tracks) {
  back.saving = true;
  std::vector<Track> saved;
  saved.reserve(tracks.size());
  for (const auto& track : tracks) saved.push_back(*track);
  auto saving = services.library.addWebSource(std::move(source), std::move(saved));
  co_await std::move(saving);
  back.saving = false;
}

void WebAddressDialog::_paste(Put put) {
  if (!_s.readClipboard || _busy) return;
  spawn(_pasteText(_s, _back, put), "pasting into the web address dialog");
}

Task<void> WebAddressDialog::_pasteText(AppServices& services, std::shared_ptr<Back> back,
                                        Put put) {
  std::optional<std::string> text;
  try {
    auto reading = services.readClipboard();
    text = co_await std::move(reading);
  } catch (const std::exception&) {
    // A clipboard that cannot be read holds nothing to paste.
  }
  if (!text || !back->owner || back->owner->_busy) co_return;
  const std::string pasted = trimmedText(*text);
  if (!pasted.empty()) put(*back->owner, pasted);
}

void WebAddressDialog::_fillFromAddress() {
  if (!isSsh(_addressText()) || !_s.ssh.available()) return;
  try {
    const SshAddressParts parts = _s.ssh.parse(sshAddressText(_addressText()));
    if (!parts.user.empty() && _user.get_text().empty()) _user.set_text(parts.user);
    // The stored key itself stays out of the field: a note says it will be used.
    const std::optional<SshLogin> stored = _storedLogin();
    if (stored && stored->privateKey && trimmedText(_keyText()).empty() && !_loginChosen)
      _useKey = true;
  } catch (...) {
    // An address that does not parse yet fills nothing.
  }
}

}  // namespace hv
