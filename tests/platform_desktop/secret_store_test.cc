// The desktop secret store: round trips through GNOME Keyring on the test session's bus, and
// the fall-back to memory when no Secret Service answers. Each fall-back case runs again in a
// child process (this program, filtered to that case) on a bus of its own, because GIO keeps
// one session bus connection per process. Secrets are compared, never printed.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/async/glib_scheduler.h"
#include "app/async/timers.h"
#include "app/platform/desktop/secret_service_store.h"
#include "app/platform/gio/gobject_ptr.h"
#include "tests/support/child_process.h"
#include "tests/support/loop.h"

namespace hv::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Gives a plain bool so that a failed expectation prints true or false and not the secret, which a
// direct comparison of the strings would show.
bool holds(const std::optional<std::string>& found, std::string_view expected) {
  return found && *found == expected;
}

// Four numbers of eight hex digits make 32 characters, which fit the buffer of 40 with their
// terminator.
std::string randomToken() {
  char text[40];
  std::snprintf(text, sizeof text, "%08x%08x%08x%08x", g_random_int(), g_random_int(),
                g_random_int(), g_random_int());
  return text;
}

// Each search starts again from the beginning, so the secret must not be empty or occur inside the
// replacement text, or the loop would not end.
std::string redacted(std::string text, const std::string& secret) {
  for (size_t at; (at = text.find(secret)) != std::string::npos;)
    text.replace(at, secret.size(), "<secret>");
  return text;
}

// ---------------------------------------------------------------------------------------
// Against the keyring of the test session.

class SecretStoreTest : public ::testing::Test {
 protected:
  // A skip here keeps the test body from running, but TearDown still runs. It then finds no names
  // and leaves the keyring alone.
  void SetUp() override {
    // Outside the private session these tests would write into the user's own keyring.
    if (!g_getenv("HV_TEST_SESSION_BUS")) GTEST_SKIP() << "runs inside scripts/test-session.sh";
  }
  void TearDown() override {
    // Tests may have removed some of these names already; that is fine, because removing a missing
    // name is not an error.
    for (const auto& used : _names) test::runOnLoop(store.remove(used));
  }

  /// A name unique to this run, removed from the keyring when the test ends.
  std::string name(std::string_view base) {
    // The name is recorded before the test writes anything under it, so the entry is removed even
    // when an assertion ends the test early.
    _names.push_back(std::string(base) + "-" + randomToken());
    return _names.back();
  }

  /// Reads through a second store: it has nothing in memory, so it answers from the keyring.
  static std::optional<std::string> readFromKeyring(const std::string& name) {
    SecretServiceStore other;
    auto found = test::runOnLoop(other.read(name));
    // A store that had switched to memory would prove nothing about the keyring, so each read also
    // checks that this one did not.
    EXPECT_FALSE(other.keepsSecretsInMemory());
    return found;
  }

  GLibScheduler loop;
  SchedulerScope scope{loop};
  // Declared last and so destroyed first, while the loop and its scope still exist.
  SecretServiceStore store;

 private:
  std::vector<std::string> _names;
};

TEST_F(SecretStoreTest, WriteReadOverwriteAndRemoveGoThroughTheKeyring) {
  const auto login = name("login");
  EXPECT_FALSE(test::runOnLoop(store.read(login)).has_value());

  test::runOnLoop(store.write(login, "first secret"));
  EXPECT_TRUE(holds(test::runOnLoop(store.read(login)), "first secret"));
  EXPECT_TRUE(holds(readFromKeyring(login), "first secret"));

  test::runOnLoop(store.write(login, "second secret"));
  // The first store and a fresh one must both give the new value: the one could be holding an old
  // copy, the other could find an old item.
  EXPECT_TRUE(holds(test::runOnLoop(store.read(login)), "second secret"));
  EXPECT_TRUE(holds(readFromKeyring(login), "second secret"));

  test::runOnLoop(store.remove(login));
  EXPECT_FALSE(test::runOnLoop(store.read(login)).has_value());
  EXPECT_FALSE(readFromKeyring(login).has_value());
  // The name was removed three lines up, so this second removal meets nothing and must still
  // succeed.
  EXPECT_NO_THROW(test::runOnLoop(store.remove(login))) << "removing a missing name";
  EXPECT_FALSE(store.keepsSecretsInMemory());
}

TEST_F(SecretStoreTest, NamesAreSeparateEntries) {
  const auto sftp = name("sftp"), relay = name("relay");
  test::runOnLoop(store.write(sftp, "sftp secret"));
  test::runOnLoop(store.write(relay, "relay secret"));
  EXPECT_TRUE(holds(readFromKeyring(sftp), "sftp secret"));
  EXPECT_TRUE(holds(readFromKeyring(relay), "relay secret"));

  test::runOnLoop(store.remove(sftp));
  EXPECT_FALSE(readFromKeyring(sftp).has_value());
  // Removing one name must leave the other in place, which would fail if the search for items
  // ignored the name attribute.
  EXPECT_TRUE(holds(readFromKeyring(relay), "relay secret"));
}

TEST_F(SecretStoreTest, ValuesComeBackByteForByte) {
  const struct {
    const char* label;
    std::string value;
  } cases[] = {
      {"accents, symbols and quotes", "pässwörd ✓ “quoted” 'single' \\ $HOME"},
      {"line breaks", "line one\nline two\r\n"},
      {"empty", ""},
      {"8 KiB key", std::string(8192, 'k') + "end"},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.label);
    // Each case gets a name of its own, so a value left by the case before cannot make this one
    // pass.
    const auto key = name("value");
    test::runOnLoop(store.write(key, each.value));
    EXPECT_TRUE(holds(readFromKeyring(key), each.value));
  }
}

TEST_F(SecretStoreTest, ItemIsLabelledAndFoundUnderTheApplicationSchema) {
  const auto login = name("login");
  test::runOnLoop(store.write(login, "labelled secret"));

  // The schema name and attribute are what finds the secrets of earlier runs: written out
  // here rather than taken from the store, so a change to them shows.
  const SecretSchema schema = {"org.harmovia.Harmovia.Secret",
                               SECRET_SCHEMA_NONE,
                               {{"name", SECRET_SCHEMA_ATTRIBUTE_STRING}},
                               0,
                               nullptr,
                               nullptr,
                               nullptr,
                               nullptr,
                               nullptr,
                               nullptr,
                               nullptr};
  GHashTable* attributes = secret_attributes_build(&schema, "name", login.c_str(), nullptr);
  GError* error = nullptr;
  // SECRET_SEARCH_ALL asks for every match and not just the first, so the count of one below also
  // rules out duplicate items.
  GList* items =
      secret_service_search_sync(nullptr, &schema, attributes, SECRET_SEARCH_ALL, nullptr, &error);
  g_hash_table_unref(attributes);
  // The message is evaluated only when the check fails, and error is not null then.
  ASSERT_EQ(error, nullptr) << error->message;
  ASSERT_EQ(g_list_length(items), 1u);
  // The item is borrowed from the list, which holds the reference until it is freed at the end.
  // The label and schema name are copies, released by their GCharPtr.
  auto* item = static_cast<SecretItem*>(items->data);
  const GCharPtr label(secret_item_get_label(item));
  const GCharPtr schemaName(secret_item_get_schema_name(item));
  EXPECT_EQ(std::string(label.get()), "Harmovia: " + login);
  EXPECT_STREQ(schemaName.get(), "org.harmovia.Harmovia.Secret");
  g_list_free_full(items, g_object_unref);
}

// ---------------------------------------------------------------------------------------
// Without a usable Secret Service, in a child process on a private bus.

enum class Bus { kNone, kWithoutService, kSilentService, kRefusingService };

// answerLimit is handed to the store as its time limit. fallsBack tells which outcome is expected:
// a switch to memory, or an error for each call with the store still relying on the service.
struct FallbackCase {
  const char* label;
  Bus bus;
  std::chrono::milliseconds answerLimit;
  bool fallsBack;
};

// GoogleTest finds this overload through the parameter's namespace and prints the label in place
// of the raw bytes.
void PrintTo(const FallbackCase& each, std::ostream* out) {
  *out << each.label;
}

// Only the silent service gets a short limit, since that case has to wait it out. The others keep
// 5000 ms, so finishing within 2 s shows that the store did not wait for its limit. A refusal is
// an answer, so that case must not fall back.
const FallbackCase kFallbackCases[] = {
    {"NoSessionBus", Bus::kNone, 5000ms, true},
    {"NoSecretServiceOnTheBus", Bus::kWithoutService, 5000ms, true},
    {"ServiceNeverAnswers", Bus::kSilentService, 300ms, true},
    {"ServiceRefusesEveryCall", Bus::kRefusingService, 5000ms, false},
};

// What the parent hands its child.
constexpr const char* kChildBus = "HV_SECRET_TEST_BUS";
// Becomes the child's TMPDIR. It lies inside the parent's private folder, which is searched for
// the secret once the child has ended.
constexpr const char* kChildTemp = "HV_SECRET_TEST_TMPDIR";
// The parent chooses the secret, so it knows what to look for in the child's output and in the
// files.
constexpr const char* kChildSecret = "HV_SECRET_TEST_SECRET";

// Must match the start of the line the store prints when it falls back; the parent counts lines by
// this prefix.
constexpr std::string_view kUnavailablePrefix = "Secret Service unavailable (";

/// Owns org.freedesktop.secrets on a connection of its own and swallows every call made to
/// it. A refusing one answers each call with AccessDenied (sent from the main loop: GDBus
/// runs filters on its worker thread); a silent one never answers.
class FakeSecretService {
 public:
  FakeSecretService(const std::string& address, bool refusing) {
    GError* error = nullptr;
    // The message bus flag makes GDBus introduce itself with Hello, which a bus demands before
    // other calls. A separate connection keeps the filter away from the store's own traffic.
    _connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!_connection)
      throw std::runtime_error("fake service: " + errorMessage(GErrorPtr(error).get()));
    // The flag is the filter's data: a filter may still run just after it is removed.
    _filter =
        g_dbus_connection_add_filter(_connection, onMessage, GINT_TO_POINTER(refusing), nullptr);
    // The filter is already in place, so no call can arrive at the name unswallowed. The reply to
    // this request still gets through, because the filter takes only method calls.
    GVariant* reply = g_dbus_connection_call_sync(
        _connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.freedesktop.secrets", 4u /* do not queue */),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!reply) throw std::runtime_error("fake service: " + errorMessage(GErrorPtr(error).get()));
    guint32 outcome = 0;
    g_variant_get(reply, "(u)", &outcome);
    g_variant_unref(reply);
    // 1 means that this connection became the primary owner. As the request does not queue, a name
    // that is already owned gives a different number.
    if (outcome != 1) throw std::runtime_error("fake service: the name is taken");
  }
  ~FakeSecretService() {
    g_dbus_connection_remove_filter(_connection, _filter);
    g_dbus_connection_close_sync(_connection, nullptr, nullptr);
    g_object_unref(_connection);
  }
  FakeSecretService(const FakeSecretService&) = delete;
  FakeSecretService& operator=(const FakeSecretService&) = delete;

 private:
  // The filter owns the message it receives: it must return it to let it pass, or take over the
  // reference and return null to swallow it. Outgoing messages come through here too, among them
  // the refusals, and are passed on.
  static GDBusMessage* onMessage(GDBusConnection* connection, GDBusMessage* message,
                                 gboolean incoming, gpointer data) {
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL)
      return message;
    if (GPOINTER_TO_INT(data)) {
      // The connection is only lent to the filter, so the pair needs a reference of its own. The
      // message's reference simply moves into the pair.
      g_object_ref(connection);
      auto* call = new std::pair<GDBusConnection*, GDBusMessage*>(connection, message);
      g_idle_add_full(G_PRIORITY_DEFAULT, refuse, call, [](gpointer pending) {
        auto* owned = static_cast<std::pair<GDBusConnection*, GDBusMessage*>*>(pending);
        g_object_unref(owned->first);
        g_object_unref(owned->second);
        delete owned;
      });
    } else {
      // Dropping the message leaves the caller without even an error, so only its own time limit
      // can end the wait.
      g_object_unref(message);
    }
    return nullptr;
  }

  static gboolean refuse(gpointer pending) {
    auto* call = static_cast<std::pair<GDBusConnection*, GDBusMessage*>*>(pending);
    // The reply is built from the original call, which supplies the sender to answer and the
    // serial number to match.
    GDBusMessage* reply = g_dbus_message_new_method_error(
        call->second, "org.freedesktop.DBus.Error.AccessDenied", "Access denied by the test");
    g_dbus_connection_send_message(call->first, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr,
                                   nullptr);
    g_object_unref(reply);
    // Removing the source makes GLib run the cleanup function given with it, which releases the
    // pair, so nothing is freed here.
    return G_SOURCE_REMOVE;
  }

  GDBusConnection* _connection = nullptr;
  guint _filter = 0;
};

template <class T>
void expectRefused(Task<T> task, const std::string& secret) {
  // Success and a timeout both count as failures; only another runtime error is accepted as a
  // refusal. The error text is searched for the secret but not printed.
  try {
    test::runOnLoop(std::move(task));
    ADD_FAILURE() << "the call succeeded";
  } catch (const TimeoutError&) {
    ADD_FAILURE() << "the refusal was taken for silence";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string_view(error.what()).find(secret), std::string_view::npos)
        << "the message shows the secret";
  }
}

// All three calls use the same store, so the last check shows that none of the refusals made it
// switch to memory.
void expectRefusals(SecretServiceStore& store, const std::string& secret) {
  expectRefused(store.write("login", secret), secret);
  expectRefused(store.read("login"), secret);
  expectRefused(store.remove("login"), secret);
  EXPECT_FALSE(store.keepsSecretsInMemory());
}

void expectMemoryFallback(SecretServiceStore& store, const FallbackCase& which,
                          const std::string& secret) {
  // The first two calls are in flight together: both meet the missing service, one line is
  // printed. A silent service gets the read half a limit after the write: the write's time
  // limit switches the store to memory, and that must end the read at once too.
  bool wrote = false, read = false;
  std::chrono::steady_clock::time_point readStarted, readEnded;
  std::optional<std::string> early;
  std::exception_ptr error;
  // A coroutine lambda keeps its captures in the closure object and not in the coroutine's frame.
  // Both lambdas are therefore named locals that outlive the calls started from them.
  auto writeLogin = [&]() -> Task<void> {
    try {
      co_await store.write("login", secret);
    } catch (...) {
      // The exception is kept for later, so that the flag below is set either way and the loop
      // does not run to its 10 s limit after a failure.
      error = std::current_exception();
    }
    wrote = true;
  };
  auto readToken = [&]() -> Task<void> {
    try {
      early = co_await store.read("token");
    } catch (...) {
      error = std::current_exception();
    }
    readEnded = std::chrono::steady_clock::now();
    read = true;
  };
  const auto started = std::chrono::steady_clock::now();
  SpawnHandle writing = spawn(writeLogin());
  // The condition stays false, so this turns the loop for half the limit: with 300 ms the read
  // starts about 150 ms after the write.
  if (which.bus == Bus::kSilentService)
    test::iterateUntil([] { return false; }, which.answerLimit / 2);
  readStarted = std::chrono::steady_clock::now();
  SpawnHandle reading = spawn(readToken());
  const bool ended = test::iterateUntil([&] { return wrote && read; }, 10s);
  const auto elapsed = std::chrono::steady_clock::now() - started;
  // Cancelled before the first assertion that can return, because an unfinished coroutine would
  // still refer to the locals of this function.
  writing.cancel();
  reading.cancel();
  ASSERT_TRUE(ended) << "the first calls did not end";
  if (error) {
    // Throwing the stored exception again is the way to reach its message; FAIL then ends the
    // function.
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& failure) {
      FAIL() << "a call failed: " << failure.what();
    }
  }
  EXPECT_TRUE(store.keepsSecretsInMemory());
  EXPECT_FALSE(early.has_value()) << "a read before any write gives none";
  if (which.bus == Bus::kSilentService) {
    EXPECT_GE(elapsed, which.answerLimit);
    EXPECT_LT(elapsed, which.answerLimit + 2s) << "gave up on the silent service too late";
    // With a limit of 300 ms the write gives up at about 300 and the read, started at about 150,
    // should end with it after some 150 ms. Waiting out a limit of its own would take it to about
    // 450, or 300 ms after its start, and fail here.
    EXPECT_LT(readEnded - readStarted, which.answerLimit)
        << "the read kept waiting for the service after the store had switched to memory";
  } else {
    EXPECT_LT(elapsed, 2s) << "the missing service was waited for instead of recognised";
  }

  // The write that met the missing service must not be lost: its value has to be in memory
  // although the switch happened during that call.
  EXPECT_TRUE(holds(test::runOnLoop(store.read("login")), secret));
  test::runOnLoop(store.write("token", "second secret"));
  EXPECT_TRUE(holds(test::runOnLoop(store.read("token")), "second secret"));
  test::runOnLoop(store.remove("login"));
  EXPECT_FALSE(test::runOnLoop(store.read("login")).has_value());
  EXPECT_TRUE(holds(test::runOnLoop(store.read("token")), "second secret"));
}

void runInChild(const FallbackCase& which) {
  // Copied into strings at once, because a pointer from g_getenv may become invalid when the
  // environment is changed below.
  const std::string address = g_getenv(kChildBus);
  const std::string secret = g_getenv(kChildSecret);
  // GIO reads both once, on first use.
  g_setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), TRUE);
  g_setenv("TMPDIR", g_getenv(kChildTemp), TRUE);

  // Created after the environment is set, since connecting starts GDBus's worker thread and
  // changing the environment beside other threads is unreliable. Declared before the store, so it
  // is still there when the store is destroyed.
  std::optional<FakeSecretService> fake;
  if (which.bus == Bus::kSilentService || which.bus == Bus::kRefusingService)
    fake.emplace(address, which.bus == Bus::kRefusingService);
  GLibScheduler loop;
  SchedulerScope scope{loop};
  SecretServiceStore store(which.answerLimit);
  if (which.fallsBack)
    expectMemoryFallback(store, which, secret);
  else
    expectRefusals(store, secret);
}

/// A folder of this test under the temp dir, removed at the end.
class PrivateFolder {
 public:
  PrivateFolder() {
    const std::string pattern = (fs::path(g_get_tmp_dir()) / "hv-secret-test-XXXXXX").string();
    std::vector<char> text(pattern.begin(), pattern.end());
    // The string's iterators stop before its terminator, and mkdtemp needs one at the end of the
    // writable buffer.
    text.push_back('\0');
    if (!mkdtemp(text.data())) throw std::runtime_error("mkdtemp failed");
    _path = text.data();
  }
  ~PrivateFolder() {
    // With an error code, a failed removal is ignored; an exception leaving a destructor would end
    // the program.
    std::error_code ignored;
    fs::remove_all(_path, ignored);
  }
  const fs::path& path() const { return _path; }

 private:
  fs::path _path;
};

/// Regular files under `root` whose contents include `needle` (looks at 20,000 files at most).
std::vector<fs::path> filesContaining(const fs::path& root, const std::string& needle) {
  std::vector<fs::path> found;
  std::error_code error;
  fs::recursive_directory_iterator entry(root, fs::directory_options::skip_permission_denied,
                                         error);
  // A folder that does not exist sets error at once and gives an empty result. Later, the first
  // error while moving on ends the search with what was found so far.
  for (int seen = 0; !error && entry != fs::recursive_directory_iterator() && seen < 20000;
       entry.increment(error), ++seen) {
    std::error_code ignored;
    if (!entry->is_regular_file(ignored)) continue;
    std::ifstream in(entry->path(), std::ios::binary);
    // The whole file is read before the search, so a match cannot be missed by falling across two
    // blocks.
    const std::string contents((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    if (contents.find(needle) != std::string::npos) found.push_back(entry->path());
  }
  return found;
}

/// Writes the configuration of a bare session bus listening in `folder`: no service files,
/// so nothing is started on demand.
fs::path writeBareBusConfig(const fs::path& folder) {
  // With unix:dir the daemon picks the socket's name itself, so the address is known only once it
  // is printed. The rule that lets anyone own any name is what allows the fake service to claim
  // its own.
  const fs::path file = folder / "bus.conf";
  std::ofstream(file) << "<!DOCTYPE busconfig PUBLIC "
                         "\"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\" "
                         "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                         "<busconfig><type>session</type><listen>unix:dir="
                      << folder.string()
                      << "</listen><auth>EXTERNAL</auth>"
                         "<policy context=\"default\"><allow send_destination=\"*\" "
                         "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/>"
                         "</policy></busconfig>\n";
  return file;
}

class SecretStoreFallbackTest : public ::testing::TestWithParam<FallbackCase> {};

TEST_P(SecretStoreFallbackTest, KeepsSecretsInMemoryOnlyWhenNoServiceAnswers) {
  // Parent and child run this same body, and the variable tells them apart. The filter selects the
  // same instance, so GetParam gives the child the same case.
  if (g_getenv(kChildBus)) return runInChild(GetParam());

  PrivateFolder folder;
  const fs::path childTemp = folder.path() / "tmp";
  fs::create_directory(childTemp);
  // Declared after the folder and so destroyed before it, ahead of the removal of the files the
  // bus uses.
  std::optional<test::ChildProcess> bus;
  // Nothing creates this socket, so without a bus the child's attempt to connect fails.
  std::string address = "unix:path=" + (folder.path() / "no-bus").string();
  if (GetParam().bus != Bus::kNone) {
    const GCharPtr daemon(g_find_program_in_path("dbus-daemon"));
    ASSERT_TRUE(daemon) << "dbus-daemon is not installed";
    bus.emplace(daemon.get(), std::vector<std::string>{
                                  "--config-file=" + writeBareBusConfig(folder.path()).string(),
                                  "--print-address", "--nofork"});
    const auto line = bus->waitForLine("unix:", 5s);
    ASSERT_TRUE(line) << "the private bus did not start";
    address = *line;
  }

  const std::string secret = "hv-secret-" + randomToken();
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // For the first case this gives
  // Cases/SecretStoreFallbackTest.KeepsSecretsInMemoryOnlyWhenNoServiceAnswers/NoSessionBus, an
  // exact name without wildcards, so the child runs one test.
  const std::string filter = std::string(info->test_suite_name()) + "." + info->name();
  test::ChildProcess child(
      fs::read_symlink("/proc/self/exe").string(), {"--gtest_filter=" + filter},
      {std::string(kChildBus) + "=" + address, std::string(kChildTemp) + "=" + childTemp.string(),
       std::string(kChildSecret) + "=" + secret});
  const auto status = child.waitForExit(30s);
  std::string output;
  // The collected output is shown when a check fails, so the secret is taken out of each line
  // first. The leak check below reads the untouched lines.
  for (const auto& line : child.lines()) output += redacted(line, secret) + "\n";
  ASSERT_TRUE(status) << "the child did not end";
  EXPECT_EQ(*status, 0) << output;

  int unavailableLines = 0;
  for (const auto& line : child.lines()) {
    if (line.starts_with(kUnavailablePrefix)) ++unavailableLines;
    EXPECT_EQ(line.find(secret), std::string::npos) << "the output shows the secret";
  }
  // One line is expected even though two calls meet the missing service together, and none when
  // the service answers with a refusal.
  EXPECT_EQ(unavailableLines, GetParam().fallsBack ? 1 : 0) << output;

  // Covers the user's configuration and data folders and the private folder, which includes the
  // child's temporary files.
  for (const fs::path& place :
       {fs::path(g_get_user_config_dir()), fs::path(g_get_user_data_dir()), folder.path()}) {
    for (const auto& file : filesContaining(place, secret))
      ADD_FAILURE() << "the secret is in " << redacted(file.string(), secret);
  }
}

// The labels become the last part of the test names, so they must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, SecretStoreFallbackTest, ::testing::ValuesIn(kFallbackCases),
                         [](const auto& each) { return std::string(each.param.label); });

}  // namespace
}  // namespace hv::platform
