/*
 * Builds the companion's page from a snapshot of its state, both as HTML and as the JSON with
 * which the page's script refreshes it. renderPage joins fixed text with sections made by small
 * helpers, passing names, paths, messages and keys through one escaping function. The status
 * sentences come from relayLine and libraryLine in both forms, so a refreshed line reads like the
 * one first served. The element ids in the HTML, the ids in the script and the member names in the
 * JSON must therefore change together. Nothing is kept between calls.
 */
#include "server/companion/page_document.h"

#include <ctime>

#include "app/computer/poster/pairing_link.h"

namespace hv::companion {
namespace {

constexpr std::string_view kStyle = R"(
body { font: 16px/1.5 system-ui, sans-serif; max-width: 42rem; margin: 2rem auto;
       padding: 0 1rem; color: #1d1d1f; background: #fafafa; }
h1 { font-size: 1.6rem; margin-bottom: 0.2rem; }
h2 { font-size: 1.15rem; margin: 1.8rem 0 0.4rem; }
ul { padding-left: 1.2rem; }
li form { display: inline; margin-left: 0.6rem; }
button { font: inherit; padding: 0.3rem 0.9rem; }
.code { font: bold 2rem/1.3 ui-monospace, monospace; letter-spacing: 0.08em; }
.quiet { color: #666; }
.error { color: #a00; }
)";

// Every 5 seconds this replaces the text of two elements, whose ids "relay" and "library" are set
// in renderPage, with two members that stateJson writes. An answer with an error status leaves the
// old lines standing; a failed request or unreadable JSON puts the lost-connection sentence in the
// relay line, and the next good answer overwrites it.
constexpr std::string_view kScript = R"("use strict";
// Keeps the status lines current; a shown code stays on the page.
async function refresh() {
  try {
    const response = await fetch("/api/state", { cache: "no-store" });
    if (!response.ok) return;
    const state = await response.json();
    document.getElementById("relay").textContent = state.relay_line;
    document.getElementById("library").textContent = state.library_line;
  } catch (error) {
    document.getElementById("relay").textContent = "This page lost Harmovia Server. Is it still running?";
  }
}
setInterval(refresh, 5000);
)";

// Works in one pass over the input, so the ampersand of an entity it has just written is not
// escaped again: A&B becomes A&amp;B, once. Both kinds of quote are replaced because the result
// also goes inside attribute values. The bytes of multi-byte UTF-8 characters match no case and
// pass unchanged.
std::string escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Gives the time in this computer's time zone, to the minute. A four-digit year makes 16
// characters, such as 2024-05-01 09:30, well within the buffer.
std::string localTime(std::int64_t unixSeconds) {
  const std::time_t time = unixSeconds;
  std::tm parts{};
  localtime_r(&time, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &parts);
  return text;
}

std::string songs(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " song" : " songs");
}

// Three answers: the first test asks whether the optional holds anything, not whether the relay
// was reached, so it must come before the dereference. The problem text is used only for a
// definite no.
std::string relayLine(const PageState& state) {
  if (!state.relayReachable) return "Relay reachable: checking…";
  if (*state.relayReachable) return "Relay reachable: yes";
  return "Relay reachable: no (" + state.relayProblem + ")";
}

// A running scan is tested first, so it hides the time of an earlier one: 12 songs during a rescan
// read "12 songs, scanning the music folders…", and the date returns when the scan is over.
std::string libraryLine(const PageState& state) {
  std::string line = songs(state.songs);
  if (state.scanning) return line + ", scanning the music folders…";
  if (state.lastScan) return line + ", last scan " + localTime(*state.lastScan);
  return line + ", not scanned yet";
}

// Each form that posts needs this field.
std::string tokenField(std::string_view token) {
  return R"(<input type="hidden" name="token" value=")" + escaped(token) + R"(">)";
}

// A code takes precedence over an error, and a default notice has neither, which leaves just the
// heading and the button. The button is there in each case, so a user can ask for another code
// after an expiry or a failure.
std::string pairingSection(const PageState& state, std::string_view token,
                           const PairingNotice& notice) {
  std::string html = "<h2>Pair a car or laptop</h2>\n";
  if (notice.code) {
    html +=
        "<p>In Harmovia on your car or laptop, open Settings → Music servers → Add a music "
        "server, and type this code:</p>\n";
    html += R"(<p class="code" id="code">)" + escaped(notice.code->grouped) + "</p>\n";
    // A code alone does not name a relay, so a computer on its own relay also shows a link that
    // does. The link is built from the unescaped code and relay, then escaped once as a whole.
    if (!state.customRelay.empty())
      html += R"(<p id="code-link">This computer uses its own relay server: on the device, type )"
              R"(or paste this pairing link in place of the code: <code>)" +
              escaped(pairingLink(notice.code->grouped, state.customRelay)) + "</code></p>\n";
    html += R"(<p id="code-life">It works once and stays valid for )" +
            std::to_string(notice.code->minutesLeft) +
            (notice.code->minutesLeft == 1 ? " minute" : " minutes") + ".</p>\n";
  } else if (!notice.error.empty()) {
    html += R"(<p class="error" id="code-error">)" + escaped(notice.error) + "</p>\n";
  }
  // The button is a plain form post, so it works without the script.
  html += R"(<form method="post" action="/pairing-code">)" + tokenField(token) +
          R"(<button id="show-code">Show pairing code</button></form>)" + "\n";
  return html;
}

// What the app's "Couldn’t connect directly" sentence sends its user to read.
constexpr const char* kCannotConnectHelp = R"(<h2 id="cant-connect">Can’t connect</h2>
<p>When a device says “Couldn’t connect directly to this computer from this network”, it
reached this computer through the relay server, but no direct path between the two networks
worked. Some mobile networks and routers let no direct connection through (their NAT gives
every destination another port); from another network, such as a home Wi-Fi, it usually
works.</p>
<p>On this computer, check that it is on and not asleep, that Harmovia Server runs (this page
opens), and that the line “Relay reachable” above says yes. A firewall must let Harmovia
Server send and receive UDP.</p>
<p>The owner of the relay server can add a TURN server, which carries the connection when no
direct path works (coturn, in Debian’s <code>coturn</code> package). In
<code>/etc/turnserver.conf</code>:</p>
<pre>listening-port=3478
tls-listening-port=5349
realm=turn.example.org
use-auth-secret
static-auth-secret=A-LONG-RANDOM-SECRET
cert=/etc/letsencrypt/live/turn.example.org/fullchain.pem
pkey=/etc/letsencrypt/live/turn.example.org/privkey.pem
min-port=49152
max-port=65535
fingerprint
no-cli</pre>
<p>Put the same secret alone in a file only the relay can read, and start the relay with
<code>--turn turn:turn.example.org:3478?transport=udp --turn
turn:turn.example.org:3478?transport=tcp --turn turns:turn.example.org:5349
--turn-secret-file /etc/harmovia-relay/turn-secret</code>. Open UDP and TCP port 3478, TCP
port 5349, and UDP ports 49152–65535 to the TURN server. The devices and this computer then
get TURN servers from the relay by themselves; a device shows “Online · relayed” when its
connection goes through one.</p>
)";

// An empty list returns early with a sentence instead of an empty list element.
std::string devicesSection(const PageState& state, std::string_view token) {
  std::string html = "<h2>Paired devices</h2>\n";
  if (state.devices.empty())
    return html + R"(<p class="quiet" id="no-devices">No device is paired yet.</p>)" + "\n";
  html += std::string(R"(<ul id="devices">)") + "\n";
  for (const auto& device : state.devices) {
    // Each device gets a form of its own with its key in a hidden field, so the Remove button
    // posts the key of exactly that row. The key, not the name, tells devices apart, as two may
    // give the same name.
    html += R"(<li><span class="device">)" + escaped(device.name) + "</span> " +
            R"(<span class="quiet">paired )" + localTime(device.pairedAt) + "</span>" +
            R"(<form method="post" action="/devices/remove">)" + tokenField(token) +
            R"(<input type="hidden" name="key" value=")" + escaped(device.key) +
            R"("><button class="remove">Remove</button></form></li>)" + "\n";
  }
  return html + "</ul>\n";
}

}  // namespace

// Appends the page from top to bottom. The style and the help text go in as they are, being
// constants of this file; a value that comes from the state or the caller has to pass through
// escaped() on its way in.
std::string renderPage(const PageState& state, std::string_view token,
                       const PairingNotice& notice) {
  std::string html = R"(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Harmovia Server</title>
<style>)";
  html += kStyle;
  html += R"(</style>
<script src="/page.js" defer></script>
</head>
<body>
<h1>Harmovia Server</h1>
<p class="quiet">This computer is <strong id="name">)";
  html += escaped(state.name) + "</strong>.</p>\n<h2>Music folders</h2>\n<ul>\n";
  for (const auto& folder : state.folders)
    html += "<li>" + escaped(folder.path) + " — " +
            (folder.found ? songs(folder.songs) : std::string("not found")) + "</li>\n";
  html += "</ul>\n";
  // The ids of this line and the next are the ones the script looks up. The whole sentence is
  // escaped, since the relay line may carry the text of a failure.
  html += R"(<p id="library">)" + escaped(libraryLine(state)) + "</p>\n";
  html += R"(<p id="relay">)" + escaped(relayLine(state)) + "</p>\n";
  html += pairingSection(state, token, notice);
  html += devicesSection(state, token);
  html += kCannotConnectHelp;
  html += "</body>\n</html>\n";
  return html;
}

// The view is of a constant, so it stays valid for as long as the program runs.
std::string_view pageScript() {
  return kScript;
}

// The ordered JSON type keeps members in the order they are set here.
nlohmann::ordered_json stateJson(const PageState& state) {
  nlohmann::ordered_json json;
  json["name"] = state.name;
  json["songs"] = state.songs;
  // Has three values: true, false, or null while the relay has not been asked yet.
  json["relay_reachable"] =
      state.relayReachable ? nlohmann::ordered_json(*state.relayReachable) : nullptr;
  // These sentences are not HTML-escaped: the script assigns them to textContent, which does not
  // parse markup, so entities would show up literally.
  json["relay_line"] = relayLine(state);
  json["library_line"] = libraryLine(state);
  // Left out on the built-in relay. askForPairingCode takes the presence of this member as the
  // sign that a pairing link is needed.
  if (!state.customRelay.empty()) json["pairing_relay"] = state.customRelay;
  // Set to an array first, so that no devices gives an empty array and not null.
  json["devices"] = nlohmann::ordered_json::array();
  for (const auto& device : state.devices)
    json["devices"].push_back(
        {{"key", device.key}, {"name", device.name}, {"paired_at", device.pairedAt}});
  return json;
}

}  // namespace hv::companion
