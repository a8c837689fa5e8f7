// A condition for tests of the search's threads: it holds the first
// evaluation until the test opens it, so that a run is known to be inside
// its walk.
#pragma once

#include "search/Expressions.h"
#include "search/ExpressionsColumns.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace norvane::search_test {

/// A condition that holds the first evaluation (or, made with pHoldsEvery,
/// every one) until the test opens the gate (at most 30 s). Made with name
/// tests, only evaluations of names that pHeld passes are held, and only
/// names that pMatching passes match; without, every item is held and
/// matches.
class TGateExpression : public TBaseExpression {
public:
  using TNameTest = std::function<bool(std::string_view)>;

  std::string_view ClassName() const override { return "TGateExpression"; }
  std::shared_ptr<IMatchResult> Matches(IMetaDataFormatter& pItem) const override {
    const std::string name =
        fHeld || fMatching ? pItem.GetFormattedString(TExpressionColumns::Name()) : std::string();
    if (!fHeld || fHeld(name)) {
      std::unique_lock lock(fLock);
      if (!fReached || fHoldsEvery) {
        fReached = true;
        fChanged.notify_all();
        fChanged.wait_for(lock, std::chrono::seconds(30), [this] { return fOpen; });
      }
    }
    return !fMatching || fMatching(name) ? fReason : TMatchResult::NoMatch();
  }
  std::shared_ptr<IExpression> Clone() const override { return fSelf.lock(); }
  std::string ToString() const override { return "gate"; }
  std::string ToInvariantString() const override { return "gate"; }
  std::string ToRemoteQuery() const override { return "gate"; }
  std::string ToJSON() const override { return "{}"; }

  static std::shared_ptr<TGateExpression> Create(bool pHoldsEvery = false,
                                                 TNameTest pHeld = nullptr,
                                                 TNameTest pMatching = nullptr) {
    auto gate = std::make_shared<TGateExpression>();
    gate->fHoldsEvery = pHoldsEvery;
    gate->fHeld = std::move(pHeld);
    gate->fMatching = std::move(pMatching);
    gate->fSelf = gate;
    return gate;
  }
  bool WaitReached() {
    std::unique_lock lock(fLock);
    return fChanged.wait_for(lock, std::chrono::seconds(30), [this] { return fReached; });
  }
  void Open() {
    std::lock_guard lock(fLock);
    fOpen = true;
    fChanged.notify_all();
  }

private:
  mutable std::mutex fLock;
  mutable std::condition_variable fChanged;
  mutable bool fReached = false; // Guarded by fLock.
  bool fOpen = false;            // Guarded by fLock.
  bool fHoldsEvery = false;      // Set before it is shared.
  TNameTest fHeld;               // Set before it is shared.
  TNameTest fMatching;           // Set before it is shared.
  std::weak_ptr<TGateExpression> fSelf;
  std::shared_ptr<IMatchResult> fReason = TMatchResult::Create("gate");
};

} // namespace norvane::search_test
