// The companion's page as text: its HTML, its script and its state as JSON.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "server/companion/page_handler.h"

namespace hv::companion {

/// What the page shows in its pairing section after "Show pairing code" was clicked.
struct PairingNotice {
  std::optional<ShownCode> code;
  /// The sentence of a failure to make a code.
  std::string error;
};

/// The whole page. `token` goes into every form; everything from outside is escaped.
std::string renderPage(const PageState& state, std::string_view token,
                       const PairingNotice& notice = {});

/// The page's script: it keeps the status lines current from the state JSON.
std::string_view pageScript();

/// The state for the script, with the status lines as the page writes them. It holds no
/// secret: the form token is only in the page's own forms.
nlohmann::ordered_json stateJson(const PageState& state);

}  // namespace hv::companion
