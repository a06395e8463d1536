/*
 * Checks who is called when an observable value or a notifier changes, and that a subscription can
 * end before, during or after the life of what it listens to.
 */
#include "app/async/listeners.h"

#include <gtest/gtest.h>

#include <optional>

namespace hv {
namespace {

TEST(ObservableTest, ListenersHearChangesButNotEqualValues) {
  Observable<int> volume(5);
  std::vector<int> heard;
  Subscription subscription = volume.subscribe([&](const int& v) { heard.push_back(v); });
  // Setting 5 again or 7 twice is no change, so only 7 and 2 are heard; the 9 comes after the
  // reset and is merely stored.
  volume.set(5);
  volume.set(7);
  volume.set(7);
  volume.set(2);
  subscription.reset();
  volume.set(9);
  EXPECT_EQ(heard, (std::vector<int>{7, 2}));
  EXPECT_EQ(volume.value(), 9);
}

class Counter : public ChangeNotifier {
 public:
  void bump() { notifyListeners(); }
};

TEST(ChangeNotifierTest, AListenerRemovedDuringANotificationIsNotCalledAgain) {
  Counter counter;
  int first = 0, second = 0;
  std::optional<Subscription> secondSubscription;
  Subscription a = counter.addListener([&] {
    ++first;
    // This ends the second subscription while the first `bump` is still going through its
    // listeners, before the second one's turn, so `second` stays 0.
    secondSubscription.reset();
  });
  secondSubscription = counter.addListener([&] { ++second; });
  counter.bump();
  counter.bump();
  EXPECT_EQ(first, 2);
  EXPECT_EQ(second, 0);
}

TEST(ChangeNotifierTest, ASubscriptionMayOutliveItsNotifier) {
  Subscription subscription;
  {
    Counter counter;
    subscription = counter.addListener([] {});
  }
  subscription.reset();
}

}  // namespace
}  // namespace hv
