/*
 * Runs the network watcher against a fake connectivity monitor on virtual time, so that hours pass
 * without real waiting. The watcher first asks for the present kinds; the answer, a failure or a
 * five-second limit ends that start check, and only then does it subscribe to reports and errors.
 * The tests therefore run the scheduler until the monitor is listening before they send anything
 * by hand. The fixture collects the two outputs, change texts and log lines, in separate lists.
 */
#include "app/core/network_watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/async/completer.h"
#include "app/async/timers.h"
#include "app/async/virtual_scheduler.h"

namespace hv {
namespace {

using namespace std::chrono_literals;
using platform::ConnectionKinds;
using Lines = std::vector<std::string>;

// The kind "none" is dropped wherever it stands, and a set with nothing left reads as "no
// network". The other kinds keep the order they were given in, with no sorting.
TEST(DescribeTest, NamesTheKindsOtherThanNoneInTheSetsOrder) {
  const struct {
    ConnectionKinds kinds;
    std::string text;
  } cases[] = {
      {{}, "no network"},
      {{"none"}, "no network"},
      {{"wifi"}, "wifi"},
      {{"wifi", "vpn"}, "wifi + vpn"},
      {{"vpn", "wifi"}, "vpn + wifi"},
      {{"none", "ethernet"}, "ethernet"},
      {{"mobile", "none", "vpn", "bluetooth"}, "mobile + vpn + bluetooth"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(describe(c.kinds), c.text) << ::testing::PrintToString(c.kinds);
}

// A connectivity monitor on virtual time: the start check answers after a delay (or fails),
// and the test sends change reports and stream errors by hand.
class FakeConnectivityMonitor final : public platform::ConnectivityMonitor {
 public:
  ConnectionKinds present{"wifi"};
  Duration answerAfter{};
  bool failStartCheck = false;

  Task<ConnectionKinds> current() override {
    // The wait comes first, so failStartCheck and present count as they stand when the answer is
    // due, not when the question was asked.
    co_await sleep(answerAfter);
    if (failStartCheck) throw std::runtime_error("the system did not answer");
    co_return present;
  }
  Subscription onChanged(std::function<void(const ConnectionKinds&)> listener) override {
    return _changed.subscribe(std::move(listener));
  }
  Subscription onError(std::function<void(const std::string&)> listener) override {
    return _errors.subscribe(std::move(listener));
  }

  void report(const ConnectionKinds& kinds) { _changed.notify(kinds); }
  void fail(const std::string& error) { _errors.notify(error); }
  // Both subscriptions are needed: a watcher that heard reports but no stream errors would not
  // count as listening.
  bool listening() const { return !_changed.empty() && !_errors.empty(); }

 private:
  ListenerList<const ConnectionKinds&> _changed;
  ListenerList<const std::string&> _errors;
};

class NetworkWatchTest : public ::testing::Test {
 protected:
  void startWatching() {
    watcher = std::make_unique<NetworkWatcher>(
        monitor, [this](const std::string& text) { changes.push_back(text); },
        [this](const std::string& line) { playLog.push_back(line); });
    watcher->start();
  }

  // Members are destroyed from the bottom up: the watcher goes first, while the lists its
  // callbacks write to, the monitor it listens to and the scheduler still exist. Keep it declared
  // last.
  VirtualScheduler scheduler;
  SchedulerScope scope{scheduler};
  FakeConnectivityMonitor monitor;
  Lines changes;
  Lines playLog;
  std::unique_ptr<NetworkWatcher> watcher;
};

// One step of a script: a change report, or an error of the report stream when `error` is set.
struct Step {
  ConnectionKinds kinds;
  std::string error;
};

Step report(ConnectionKinds kinds) {
  return {std::move(kinds), {}};
}

// The error must not be empty, because the replay tells the two kinds of step apart by this text
// alone and would send an empty report instead.
Step streamError(std::string error) {
  return {{}, std::move(error)};
}

// Replays each script against a new watcher. Sets are compared without regard to order or repeated
// kinds, yet a silent repeat still replaces the remembered set: after "wifi + vpn" the report vpn,
// wifi adds no line, but the wifi that follows is told as "vpn + wifi → wifi".
TEST_F(NetworkWatchTest, TellsTheEngineOnlyChangesOfTheKinds) {
  enum class Start { Answers, AnswersLate, Fails };
  const struct {
    const char* name;
    Start start;
    ConnectionKinds present;
    std::vector<Step> steps;
    Lines changes;
    Lines playLog;
  } cases[] = {
      {"start line", Start::Answers, {"wifi", "vpn"}, {}, {}, {"Network at start: wifi + vpn"}},
      {"an answer within the limit counts",
       Start::AnswersLate,
       {"ethernet"},
       {report({"ethernet"})},
       {},
       {"Network at start: ethernet"}},
      {"repeats, also in another order or with a kind twice",
       Start::Answers,
       {"wifi", "vpn"},
       {report({"wifi", "vpn"}), report({"vpn", "wifi"}), report({"vpn", "wifi", "vpn"})},
       {},
       {"Network at start: wifi + vpn"}},
      {"none after wifi",
       Start::Answers,
       {"wifi"},
       {report({"none"})},
       {"wifi → no network"},
       {"Network at start: wifi"}},
      {"wifi and vpn after wifi; a repeat in another order is still kept as the latest set",
       Start::Answers,
       {"wifi"},
       {report({"wifi", "vpn"}), report({"vpn", "wifi"}), report({"wifi"})},
       {"wifi → wifi + vpn", "vpn + wifi → wifi"},
       {"Network at start: wifi"}},
      {"failed start check: the first report has no arrow",
       Start::Fails,
       {"wifi"},
       {report({"ethernet"}), report({"ethernet"}), report({"none"})},
       {"ethernet", "ethernet → no network"},
       {}},
      {"a stream error is logged and the watching goes on",
       Start::Answers,
       {"wifi"},
       {streamError("the monitor broke"), report({"wifi"}), report({"mobile"})},
       {"wifi → mobile"},
       {"Network at start: wifi", "Network watcher error: the monitor broke"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    changes.clear();
    playLog.clear();
    monitor.present = c.present;
    monitor.failStartCheck = c.start == Start::Fails;
    // 4900 ms lies just inside the limit of five seconds, so this late answer must still count as
    // the start set.
    monitor.answerAfter = c.start == Start::AnswersLate ? 4900ms : 0ms;
    startWatching();
    // Long enough for the slowest start to finish; reports sent earlier would find no listener.
    scheduler.runFor(5s);
    ASSERT_TRUE(monitor.listening());
    for (const Step& step : c.steps) {
      if (step.error.empty())
        monitor.report(step.kinds);
      else
        monitor.fail(step.error);
      // Lets the watcher finish with one step before the next arrives, so the expected lines
      // follow the order of the script.
      scheduler.runUntilIdle();
    }
    EXPECT_EQ(changes, c.changes);
    EXPECT_EQ(playLog, c.playLog);
    watcher.reset();
  }
}

TEST_F(NetworkWatchTest, AStartCheckThatNeverAnswersIsGivenUpAfterFiveSeconds) {
  monitor.answerAfter = 1h;
  startWatching();
  scheduler.runFor(4900ms);
  EXPECT_FALSE(monitor.listening()) << "still waiting for the start check";
  // This brings the total to 5100 ms, just past the limit, while the check itself would need an
  // hour.
  scheduler.runFor(200ms);
  ASSERT_TRUE(monitor.listening());
  EXPECT_EQ(scheduler.pendingTimers(), 0u) << "the abandoned check leaves no timer behind";

  monitor.report({"wifi"});
  // Runs past the hour at which the abandoned check would have answered, so a late start line
  // would show up in the log.
  scheduler.runFor(2h);
  // No start set is known, so the first report stands alone, without an arrow.
  EXPECT_EQ(changes, Lines{"wifi"});
  EXPECT_EQ(playLog, Lines{});
}

TEST_F(NetworkWatchTest, DestroyingTheWatcherStopsItQuietly) {
  monitor.answerAfter = 1s;
  startWatching();
  watcher.reset();  // while the start check waits
  // Goes well past the second at which the check would have answered; a destroyed watcher must log
  // neither a start line nor an error.
  scheduler.runFor(10s);
  EXPECT_EQ(playLog, Lines{});

  monitor.answerAfter = 0s;
  startWatching();
  scheduler.runUntilIdle();
  watcher.reset();  // while listening
  EXPECT_FALSE(monitor.listening());
  monitor.report({"none"});
  EXPECT_EQ(changes, Lines{});
}

}  // namespace
}  // namespace hv
