/*
 * Drives Chromium by sending WebDriver commands as JSON over HTTP to a chromedriver process. The
 * constructor starts that process on a free port, reads the port from its output and opens a
 * session, whose id is part of every later path. The public methods all go through `_command`,
 * which runs the event loop until the answer is there and raises an error for a failed one.
 * Elements are looked up afresh for each click or read, so no element id has to survive a page
 * load.
 */
#include "tests/companion/web_driver.h"

#include <unistd.h>

#include <stdexcept>

#include "tests/support/loop.h"

namespace hv::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The key under which WebDriver names an element.
constexpr const char* kElement = "element-6066-11e4-a52e-4f735466cecf";

// Reads at most 16 MiB. A body that isn't JSON gives a discarded value instead of an exception,
// and `_command` rejects it because it is no object.
Task<json> exchange(platform::HttpClient& http, platform::HttpRequest request) {
  platform::HttpResponse response = co_await http.send(std::move(request));
  const Bytes body = co_await response.body.readAll(1 << 24);
  co_return json::parse(body, nullptr, false);
}

}  // namespace

std::optional<std::string> WebDriver::unavailableReason() {
  for (const char* program : {kChromium, kChromeDriver})
    if (access(program, X_OK) != 0)
      return std::string(program) + " is missing (scripts/install-deps.sh installs it)";
  return std::nullopt;
}

WebDriver::WebDriver(platform::HttpClient& http, const std::filesystem::path& profile)
    : _http(http), _driver(kChromeDriver, {"--port=0"}) {
  const std::string prefix = "ChromeDriver was started successfully on port ";
  const auto line = _driver.waitForLine(prefix, 20s);
  if (!line) throw std::runtime_error("chromedriver did not start");
  // `std::stoi` stops at the first character that isn't a digit, so a line ending in "port 43121."
  // gives 43121.
  _base = "http://127.0.0.1:" + std::to_string(std::stoi(line->substr(prefix.size())));
  const json arguments = {
      // As root (CI) Chromium runs only without its sandbox.
      "--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
      "--user-data-dir=" + profile.string(), "--no-first-run", "--no-default-browser-check",
      "--disable-background-networking", "--disable-component-update", "--disable-sync",
      "--disable-extensions", "--disable-default-apps",
      // Loopback goes direct; anything else would go to this proxy, which is not there.
      "--proxy-server=http://127.0.0.1:9"};
  const json capabilities = {
      {"capabilities",
       {{"alwaysMatch",
         {{"browserName", "chrome"},
          {"goog:chromeOptions", {{"binary", kChromium}, {"args", arguments}}}}}}}};
  _session = _command("POST", "/session", capabilities).at("sessionId");
  // In milliseconds. The browser itself retries a lookup for up to 5 s, so a test can read an
  // element that a script adds after a click without sleeping first.
  _command("POST", "/session/" + _session + "/timeouts", {{"implicit", 5000}});
}

WebDriver::~WebDriver() {
  if (_session.empty()) return;
  try {
    _command("DELETE", "/session/" + _session);
  } catch (const std::exception&) {
    // chromedriver is stopped next and takes its browser with it.
  }
}

json WebDriver::_command(const std::string& method, const std::string& path, const json& body) {
  platform::HttpRequest request;
  request.method = method;
  request.url = _base + path;
  // A POST carries a JSON object even when a command has no parameters, as with a click, which
  // sends {}. GET and DELETE go without a body.
  if (method == "POST") {
    const std::string text = body.dump();
    request.body = Bytes(text.begin(), text.end());
    request.contentType = "application/json";
  }
  request.timeout = 30s;
  const json answer = runOnLoop(exchange(_http, std::move(request)), 30s);
  // A null "value" counts as success, since commands such as opening a page or clicking return
  // nothing else. A failure is an object with "error" inside "value".
  if (!answer.is_object() || !answer.contains("value") ||
      (answer["value"].is_object() && answer["value"].contains("error")))
    throw std::runtime_error("WebDriver " + path + " failed: " + answer.dump());
  return answer["value"];
}

std::string WebDriver::_element(const std::string& css) {
  return _command("POST", "/session/" + _session + "/element",
                  {{"using", "css selector"}, {"value", css}})
      .at(kElement);
}

void WebDriver::open(const std::string& url) {
  _command("POST", "/session/" + _session + "/url", {{"url", url}});
}

void WebDriver::click(const std::string& css) {
  _command("POST", "/session/" + _session + "/element/" + _element(css) + "/click");
}

std::string WebDriver::text(const std::string& css) {
  return _command("GET", "/session/" + _session + "/element/" + _element(css) + "/text");
}

}  // namespace hv::test
