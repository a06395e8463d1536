// A headless Chromium driven over WebDriver (chromedriver on loopback), to use a page as a
// person does: open it, click, read what it shows.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/platform/http_client.h"
#include "tests/support/child_process.h"

namespace hv::test {

/// One browser session. Chromium sends nothing beyond loopback: every other address goes
/// to a proxy that is not there. Each command waits at most 10 s; an element asked for
/// is waited for up to 5 s. Raises std::runtime_error when a command fails.
class WebDriver {
 public:
  static constexpr const char* kChromium = "/usr/bin/chromium";
  static constexpr const char* kChromeDriver = "/usr/bin/chromedriver";

  /// Why no browser can run here, or none.
  static std::optional<std::string> unavailableReason();

  /// `profile` is a folder of the test's own for the browser's data.
  WebDriver(platform::HttpClient& http, const std::filesystem::path& profile);
  ~WebDriver();
  WebDriver(const WebDriver&) = delete;
  WebDriver& operator=(const WebDriver&) = delete;

  void open(const std::string& url);
  void click(const std::string& css);
  /// The text of the first element that `css` selects.
  std::string text(const std::string& css);

 private:
  nlohmann::json _command(const std::string& method, const std::string& path,
                          const nlohmann::json& body = nlohmann::json::object());
  std::string _element(const std::string& css);

  platform::HttpClient& _http;
  ChildProcess _driver;
  std::string _base;
  std::string _session;
};

}  // namespace hv::test
