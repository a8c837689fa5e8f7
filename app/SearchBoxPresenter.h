// The presenter of the main window's search box: it decides when a search
// starts and what it searches for. It watches the search field and the
// content field, waits a delay that depends on what was typed, composes one
// AND expression from the pattern, the active filters and the content, sets
// the search flags and starts the program's one index search (TMftSearch)
// with the search paths the location list keeps in the search's options. It
// also stops and discards searches and keeps the search field's history.
//
// The filter bar and its pop-ups, saved searches and the ribbon galleries
// belong to the same presenter but are reached through ISearchFilterParts,
// so that they plug in without changing how a search is composed; its
// dialogs are reached through Dialogs (ISearchBoxDialogs).
//
// GUI thread only.
#pragma once

#include "foundation/Exceptions.h"
#include "model/HierarchicalInterfaces.h"
#include "platform/Guid.h"
#include "presenters/Presenter.h"
#include "search/SearchInterfaces.h"
#include "services/Localization.h"

#include <QPointer>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QObject;
class QWidget;

namespace norvane {

class IExpression;
class IExpressionParser;
class IMftSearch;
class IOneShotTimer;
class ISearchBoxDialogs;
class TGlobalOptions;
class TVellCustomStyleDropdown;

/// The id the main window registers the search-box presenter under.
inline constexpr TPresenterID SearchBoxPresenterID{"{6616B1D9-6FD4-4107-8CC5-947BE0736B07}"};

/// The search box as the main window and the other presenters reach it
/// (through the presenter manager by id). GUI thread only.
class ISearchBoxPresenter {
public:
  static constexpr TGuid IID{"{A8CDDCC7-4159-4344-87CB-29424B16AB52}"};
  virtual ~ISearchBoxPresenter() = default;

  /// Puts the patterns into the search field joined by " OR " (a pattern
  /// that the query language would split is quoted), then asks for a start in
  /// 500 ms; with an empty list the field keeps its text and the start is
  /// still asked for.
  virtual void SearchForPatterns(const std::vector<std::string>& pPatterns) = 0;
  /// Asks for a start after pDelayMs, replacing a pending one; -1 is the
  /// start command: after 1 ms, and even when typing does not start
  /// searches. Nothing while the application terminates.
  virtual void StartSearchDelayed(int pDelayMs) = 0;
  /// After the history option changed: keeps or clears the history, shows
  /// the field's combo button and its suggestions as the settings say.
  virtual void ApplyHistoryOption() = 0;
  /// Rebuilds the search field's hint from the settings' search paths.
  virtual void UpdateSearchHint() = 0;
  /// Empties the search field and discards the search (ssDiscarded).
  virtual void ResetSearch() = 0;
  /// Stops the running search (ssFinished) and keeps the pattern in the
  /// history.
  virtual void StopSearch() = 0;
  /// What the parser said of the search field's pattern at the last start,
  /// one line per diagnostic with its character position: why the pattern
  /// could not be searched (then no search runs), or what in it was not
  /// understood (a word that looks like a mistyped property, a size or date
  /// that cannot be read). Empty when it said nothing.
  virtual std::string GetQueryDiagnostic() const { return {}; }
  /// True when the last start found the pattern impossible to search.
  virtual bool IsQueryRefused() const { return false; }
};

/// The filter parts of a search besides the pattern and the content: the
/// filter bar (file groups, sizes, dates) and the bookmark state. Until the
/// filter bar exists the presenter runs without one: no filter parts.
class ISearchFilterParts {
public:
  virtual ~ISearchFilterParts() = default;
  /// Called at the start of every composition, also when no search starts
  /// (the filter bar and the bookmark button follow the settings).
  virtual void Refresh() = 0;
  /// The expressions of the active filters in the order they join the AND:
  /// file groups, minimum size, maximum size, date accessed, created,
  /// modified. Null entries are skipped.
  virtual std::vector<std::shared_ptr<IExpression>> GetFilterExpressions() = 0;
  /// True when a size, date or file-group filter is active.
  virtual bool HasActiveFilter() = 0;
};

/// The controls the presenter drives; they belong to the main window and
/// may go before the presenter (it then leaves them alone).
struct TSearchBoxControls {
  /// The search field (required).
  TVellCustomStyleDropdown* SearchCombobox = nullptr;
  /// The content field; null when the window has none.
  TVellCustomStyleDropdown* ContentField = nullptr;
  /// The panels of the filter bar and of the two fields, and the result
  /// view (used by the filter bar and the galleries; may be null).
  QWidget* UpperPanel = nullptr;
  QWidget* LowerPanel = nullptr;
  QWidget* View = nullptr;
};

/// The services the presenter works with.
struct TSearchBoxServices {
  /// The settings (required): filter options, flags, history, hint paths.
  std::shared_ptr<TGlobalOptions> Options;
  /// The search to start; null: the process's (TMftSearch::Instance).
  std::shared_ptr<IMftSearch> Search;
  /// The filter parts; null: none.
  std::shared_ptr<ISearchFilterParts> Filters;
};

/// The search-box presenter. Create with std::make_shared; the main window
/// registers it under SearchBoxPresenterID and calls Dispose before its
/// controls go. GUI thread only.
class TSearchBoxPresenter : public TPresenter<IHierarchicalObject>, public ISearchBoxPresenter {
public:
  /// The text that, chosen or typed into the search field, clears the
  /// history.
  static constexpr std::string_view cClearHistory = "**CLEAR HISTORY**";
  /// The hint while no search location is selected.
  static constexpr std::string_view cNoPathHint = TranslateNoop("Please select a path to search.");

  /// Wires the fields, makes both parsers and the start timer (on the
  /// user-interface clock) and fills the history list. Raises
  /// EArgumentNilException without a search field or settings.
  TSearchBoxPresenter(TSearchBoxControls pControls, TSearchBoxServices pServices,
                      std::shared_ptr<IPresenterManager<IHierarchicalObject>> pPresenterManager);
  ~TSearchBoxPresenter() override;

  /// True when the trimmed text is empty or holds only the characters
  /// double quote, slash and semicolon.
  static bool IsInvalidPattern(std::string_view pString);
  /// The search-field text of the patterns: joined by " OR " in list order.
  /// A pattern that the query language would split (a blank; a bracket in
  /// a path) is put in double quotes so that it stays one term with the
  /// meaning it has without blanks (a name without wildcards is matched as
  /// contained, a path on the path column). A pattern holding a double quote
  /// itself goes unchanged.
  static std::string JoinPatterns(const std::vector<std::string>& pPatterns);
  /// The delay of a start request after a key in the search field that
  /// changed the text: 1 ms when both fields are empty, 500 ms for more than
  /// 3 characters, else 1300 ms.
  static int SearchFieldDelay(std::string_view pText, std::string_view pContentText);

  // --- ISearchBoxPresenter -------------------------------------------------

  void SearchForPatterns(const std::vector<std::string>& pPatterns) override;
  void StartSearchDelayed(int pDelayMs) override;
  void ApplyHistoryOption() override;
  void UpdateSearchHint() override;
  void ResetSearch() override;
  void StopSearch() override;
  std::string GetQueryDiagnostic() const override { return fQueryDiagnostic; }
  bool IsQueryRefused() const override { return fQueryRefused; }

  // --- IPresenter ------------------------------------------------------------

  /// The presenter shows no current object: nothing to do.
  void Update(const std::shared_ptr<IHierarchicalObject>& pObject,
              TUpdateLevel pUpdateLevel) override;
  /// Unhooks the fields, stops the timer; a second call does nothing.
  void Dispose() override;

  // --- Composition (the timer's event; also for tests) ------------------------

  /// Composes and starts the search: refreshes the filter parts, stops the
  /// timer, and unless typing starts searches or a forced start is pending
  /// stops there; else builds the AND of pattern, filters, content and
  /// (when the AND is not empty) the exclude filter, and starts the search
  /// with a copy of it, the flags and the search paths of the search's
  /// current options. A text that does not parse raises the parser's error
  /// and starts nothing; brackets that do not balance start nothing either.
  /// Either way the running search is discarded and the result list says
  /// why (GetQueryDiagnostic); so does it for the parser's hints.
  void DoStartSearch();
  /// The AND that DoStartSearch would start now (flattened, not cloned).
  std::shared_ptr<IExpression> ComposeSearchExpression();
  /// The flags from the settings.
  TSearchFlags GetSearchFlags() const;
  /// Whether typing starts searches (the start button is hidden).
  bool IsSearchAsYouType() const;
  /// Whether the timer waits to start a search.
  bool IsStartPending() const;

  // --- Events of the fields (the controls call them; public for tests) ----

  void SearchFieldKeyUp(int pKey, Qt::KeyboardModifiers pShift);
  void SearchFieldKeyDown();
  void SearchFieldListClick();
  void SearchFieldExit();
  void SearchFieldComboButtonClick();
  void SearchFieldMagnifierClick();
  void ContentFieldKeyUp(int pKey, Qt::KeyboardModifiers pShift);
  void ContentFieldKeyDown();
  void ContentFieldMagnifierClick();

  /// Keeps the field's pattern in the list and the stored history.
  void AddToSearchHistory();
  void ClearSearchHistory();

  const std::string& OldPattern() const { return fOldPattern; }

  /// The filter parts the presenter was made with (may be null).
  const std::shared_ptr<ISearchFilterParts>& FilterParts() const { return fServices.Filters; }
  /// The search box's dialogs and pop-ups (app/SearchBoxDialogs.h), which
  /// the window's commands open; not kept alive. Null until the window
  /// gives them and once they are gone.
  std::shared_ptr<ISearchBoxDialogs> Dialogs() const { return fDialogs.lock(); }
  void SetDialogs(std::weak_ptr<ISearchBoxDialogs> pDialogs) { fDialogs = std::move(pDialogs); }
  /// Runs at the start of every composition, after the filter parts'
  /// Refresh (the bookmark button follows the saved searches).
  std::function<void()> OnRefreshed;

private:
  void WireFields();
  void UnwireFields();
  void FillHistoryList();
  bool IsContentSearchInUse() const;
  bool HasActiveFilter() const;
  std::shared_ptr<IExpression> GetSearchPatternExpression() const;
  std::shared_ptr<IExpression> GetContentExpression() const;
  std::shared_ptr<IExpression> GetExcludeFilterExpression() const;
  std::shared_ptr<IMftSearch> Search() const;
  std::string SearchText() const;
  std::string ContentText() const;
  void SetHistoryListRows();
  /// Asks the parser about the field's pattern and keeps its diagnostics;
  /// false when the pattern cannot be searched.
  bool CheckSearchPattern();
  /// The result list shows the diagnostics with the search's state.
  void ShowQueryDiagnostic();

  TSearchBoxControls fControls;
  TSearchBoxServices fServices;
  QPointer<TVellCustomStyleDropdown> fSearchCombobox;
  QPointer<TVellCustomStyleDropdown> fContentField;
  std::unique_ptr<IExpressionParser> fParser;
  /// GetQueryDiagnostic and IsQueryRefused of the last start.
  std::string fQueryDiagnostic;
  bool fQueryRefused = false;
  std::unique_ptr<IExpressionParser> fContentFieldParser;
  std::unique_ptr<IOneShotTimer> fStartSearchDelayed;
  std::weak_ptr<ISearchBoxDialogs> fDialogs;
  /// The trimmed text of the search field as last taken over.
  std::string fOldPattern;
  /// The untrimmed text of the content field when last seen.
  std::string fOldContentPattern;
  /// Set by the start command: the next composition starts a search even
  /// when typing does not.
  bool fForceSearch = false;
  bool fDisposed = false;
  /// The field's hint again in a new interface language.
  std::unique_ptr<TLanguageChangeSubscription> fLanguageChange;
};

} // namespace norvane
