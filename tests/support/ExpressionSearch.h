// A search that carries nothing but the expressions of its run, by
// presenter: what a result list asks for when it marks its matches; and a
// result item that answers its folder path. For the tests and benchmarks of
// the highlighting, which need no engine behind them.
#pragma once

#include "concurrency/GenericsDictionary.h"
#include "model/HierarchicalObject.h"
#include "model/search/Search.h"
#include "search/ExpressionsColumns.h"

#include <atomic>
#include <memory>
#include <string>

namespace norvane::test {

class TExpressionSearch : public TDisposableObject, public ISearch {
public:
  explicit TExpressionSearch(TPresenterID pPresenter) : fPresenter(pPresenter) {}
  void Dispose() override {}
  void AssignErrorList(std::shared_ptr<TResultList>) override {}
  std::shared_ptr<TResultList> GetErrorList() override { return nullptr; }
  std::shared_ptr<TWorkerThreadPool> GetThreadPool() override { return nullptr; }
  TSearchStateChangedEvent& GetOnStateChanged() override { return fEvent; }
  void SetSearchRoots(std::shared_ptr<IScanRoots>) override {}
  std::shared_ptr<IScanRoots> GetSearchRoots() override { return nullptr; }
  void ChangeSearchState(TSearchState pState) override { fState = pState; }
  TSearchState GetSearchState() const override { return fState.load(); }
  void Reset() override {}
  void Restart(const TPresenterIDs&) override {}
  void Stop() override {}
  std::shared_ptr<TSearchCollection> QuerySearchContainer() override { return nullptr; }
  std::vector<std::string> GetSearchPaths() override { return {}; }
  std::shared_ptr<TSearchExpressions> GetSearchExpressions() override { return fExpressions; }

  /// The expression the presenter's list is marked by (nullptr: none).
  void SetExpression(std::shared_ptr<IExpression> pExpression) {
    fExpressions->AddOrSetValue(fPresenter, std::move(pExpression));
  }

private:
  TPresenterID fPresenter;
  TSearchStateChangedEvent fEvent;
  std::atomic<TSearchState> fState{TSearchState::ssFinished};
  std::shared_ptr<TConcurrentDictionary<TPresenterID, std::shared_ptr<IExpression>>> fExpressions =
      std::make_shared<TConcurrentDictionary<TPresenterID, std::shared_ptr<IExpression>>>();
};

/// A result whose folder path is the folder part of its full path, as the
/// index's items answer it (a bare object has nothing to ask for it).
class TResultItem : public THierarchicalObject {
public:
  TResultItem() : THierarchicalObject(nullptr) {}
  std::string GetFormattedString(const TShellColumnId& pColumn) override {
    if (pColumn == TExpressionColumns::FolderPath()) {
      const std::string path = GetFullPath();
      return path.substr(0, path.rfind('/'));
    }
    return THierarchicalObject::GetFormattedString(pColumn);
  }
};

} // namespace norvane::test
