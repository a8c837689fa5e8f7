// What the search-box tests share: the program's settings over a temporary
// folder, a window with the search field and the content field, a search
// that records what it was started with, and filter parts under the test's
// control.
#pragma once

#include "app/SearchBoxPresenter.h"
#include "foundation/LocalUNCPaths.h"
#include "ntfs/NtfsServices.h"
#include "platform/Registry.h"
#include "search/Expressions.h"
#include "search/SearchOptions.h"
#include "search/SearchServices.h"
#include "searchui/CustomStyleDropdown.h"
#include "services/GlobalContainer.h"
#include "settings/DiskSpaceDictionaries.h"
#include "settings/FileTypeGroups.h"
#include "settings/GlobalOptionsCommon.h"
#include "settings/ModelCollections.h"
#include "settings/Options.h"
#include "settings/OptionsFilters.h"
#include "settings/PatternLists.h"
#include "settings/SerializableObjects.h"
#include "tests/ntfs/RootTestSupport.h"
#include "tests/search/SearchTestDouble.h"
#include "tests/support/PrivateConfigHome.h"

#include <QApplication>
#include <QTest>
#include <QWidget>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace norvane::test {

/// The services a search needs (models, sources, the NTFS index, the
/// search engine with its pattern matching), once per process.
inline void RegisterSearchOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    root_test::RegisterServices();
    TVellGlobalContainer& container = TVellGlobalContainer::Global();
    RegisterNtfsServices(container);
    RegisterSearchServices(container);
    container.Build();
  });
}

/// The program's settings for one test, read from and written to a
/// temporary configuration folder.
class TProgramSettingsScope {
public:
  TProgramSettingsScope() : fConfig("norvane-searchbox") {
    fOptions = TVellGlobalOptions::New<TGlobalOptions>();
  }
  ~TProgramSettingsScope() { fOptions.reset(); }
  TProgramSettingsScope(const TProgramSettingsScope&) = delete;
  TProgramSettingsScope& operator=(const TProgramSettingsScope&) = delete;

  const std::shared_ptr<TGlobalOptions>& Options() const { return fOptions; }

private:
  TPrivateConfigHome fConfig;
  std::shared_ptr<TGlobalOptions> fOptions;
};

/// A search that runs nothing: it keeps the options of every start, counts
/// discards, and stops like the real one (ssFinished).
class TRecordingSearch : public search_test::TTestSearch {
public:
  void Start(std::shared_ptr<IMftSearchOptions> pOptions) override {
    Starts.push_back(std::move(pOptions));
  }
  void Discard() override {
    ++Discards;
    TTestSearch::Discard();
  }

  std::vector<std::shared_ptr<IMftSearchOptions>> Starts;
  int Discards = 0;
};

/// Filter parts as the test sets them; counts the refreshes.
class TTestFilterParts : public ISearchFilterParts {
public:
  void Refresh() override { ++Refreshes; }
  std::vector<std::shared_ptr<IExpression>> GetFilterExpressions() override { return Parts; }
  bool HasActiveFilter() override { return Active; }

  std::vector<std::shared_ptr<IExpression>> Parts;
  bool Active = false;
  int Refreshes = 0;
};

/// The search box of a main window: the two fields in a shown window.
struct TSearchBoxWindow {
  QWidget Window;
  TVellCustomStyleDropdown* SearchField = nullptr;
  TVellCustomStyleDropdown* ContentField = nullptr;

  TSearchBoxWindow() {
    Window.resize(520, 80);
    SearchField = new TVellCustomStyleDropdown(&Window);
    SearchField->setGeometry(10, 10, 300, 25);
    SearchField->EditField()->SetQuickSearch(false);
    ContentField = new TVellCustomStyleDropdown(&Window);
    ContentField->setGeometry(320, 10, 190, 25);
    ContentField->EditField()->SetQuickSearch(false);
    Window.show();
    QApplication::setActiveWindow(&Window);
    EXPECT_TRUE(QTest::qWaitForWindowActive(&Window));
    SearchField->SetEditFocus();
  }
  QWidget* SearchEdit() { return SearchField->EditField(); }
  QWidget* ContentEdit() { return ContentField->EditField(); }
};

} // namespace norvane::test
