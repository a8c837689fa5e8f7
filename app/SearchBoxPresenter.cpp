/*
 * Turns the text of the search and content fields into search requests and maintains the search
 * history. Field events either restart a timer or go straight to DoStartSearch, which checks the
 * query, composes one expression from text, filters, content and exclusions, and hands a clone of
 * it to the search. The key-down handlers remember the text before a key, so the key-up handlers
 * can tell whether it changed. fForceSearch lets a start through when searching while typing is
 * off. The fields can outlive the presenter, so Dispose or the destructor has to remove the
 * handlers that point to it.
 */
#include "app/SearchBoxPresenter.h"

#include "app/ResultListPresenter.h"
#include "concurrency/ThreadUtils.h"
#include "foundation/PathRules.h"
#include "foundation/PathUtils.h"
#include "foundation/StringUtils.h"
#include "platform/Diagnostics.h"
#include "platform/Exceptions.h"
#include "search/Expressions.h"
#include "search/MftSearch.h"
#include "search/QueryParser.h"
#include "search/SearchOptions.h"
#include "searchui/CustomStyleDropdown.h"
#include "searchui/SyntaxColorizing.h"
#include "services/NetUrl.h"
#include "settings/Options.h"
#include "settings/OptionsFilters.h"
#include "settings/PatternLists.h"
#include "ui/Clock.h"
#include "ui/Translate.h"

#include <QListWidget>
#include <QWidget>
#include <algorithm>
#include <fmt/format.h>

namespace norvane {

namespace {

/// The desktop's search-box hint; "{0}" takes the quoted location names.
constexpr std::string_view cSearchHintFormat = TranslateNoop("Search in {0}");

/// Unicode code points of a UTF-8 text (continuation bytes not counted).
size_t CodePointCount(std::string_view pText) {
  // A continuation byte has the top bits 10, which the mask turns into 0x80. "é" is C3 A9: C3
  // counts, A9 does not, so the result is 1.
  return static_cast<size_t>(std::count_if(pText.begin(), pText.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

bool IsClearHistory(std::string_view pText) {
  return SameAsciiText(pText, TSearchBoxPresenter::cClearHistory);
}

/// Whether the query language would split the pattern into several terms:
/// a blank separates conditions, and in a path (one with a "/") a bracket
/// would group. Other patterns go as they are: they may be written in the
/// query language on purpose ("size:>1MB", "~regex").
bool NeedsQuotes(std::string_view pPattern) {
  if (pPattern.find_first_of(" \t") != std::string_view::npos)
    return true;
  // Brackets count only together with a "/". "(a)" alone stays unquoted and can group terms, while
  // "/x/(a)" gets quotes.
  return pPattern.find('/') != std::string_view::npos &&
         pPattern.find_first_of("()") != std::string_view::npos;
}

/// The pattern as one quoted term that means what the same pattern without
/// blanks means: a quoted name without wildcards would be read as the
/// whole name, so it keeps the "contains" of a bare word; a path is matched
/// on the path column as it stands.
std::string Quoted(std::string_view pPattern) {
  // "my file" becomes "*my file*" inside the quotes, whereas "my *.txt" and "/a b/c" are only
  // wrapped, since they have a wildcard or a path separator already.
  const bool path = pPattern.find('/') != std::string_view::npos;
  const bool wildcards = pPattern.find_first_of("*?") != std::string_view::npos;
  if (!path && !wildcards)
    return "\"*" + std::string(pPattern) + "*\"";
  return "\"" + std::string(pPattern) + "\"";
}

bool IsEnterKey(int pKey) {
  return pKey == Qt::Key_Return || pKey == Qt::Key_Enter;
}

// The modifier state is the one at the event, so on key-up Ctrl must still be held when V is
// released. If Ctrl goes up first, the paste is handled as an ordinary text change with its delay.
bool IsPasteKey(int pKey, Qt::KeyboardModifiers pShift) {
  return pKey == Qt::Key_V && pShift.testFlag(Qt::ControlModifier);
}

// Masks the modifiers that make Enter a different command. Qt also reports a keypad modifier for
// the numeric keypad's Enter, and that one must not count.
constexpr Qt::KeyboardModifiers cShiftKeys =
    Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier;

} // namespace

// The search field and the options are required, the content field is optional. Both parsers are
// built before the colour mappings, which take the parsers' grammars, and the quick search of the
// edits is turned off before the handlers are wired.
TSearchBoxPresenter::TSearchBoxPresenter(
    TSearchBoxControls pControls, TSearchBoxServices pServices,
    std::shared_ptr<IPresenterManager<IHierarchicalObject>> pPresenterManager)
    : TPresenter<IHierarchicalObject>(std::move(pPresenterManager), SearchBoxPresenterID),
      fControls(pControls), fServices(std::move(pServices)) {
  if (!fControls.SearchCombobox)
    throw EArgumentNilException("pControls.SearchCombobox");
  if (!fServices.Options)
    throw EArgumentNilException("pServices.Options");
  fSearchCombobox = fControls.SearchCombobox;
  fContentField = fControls.ContentField;

  // The timer only delays DoStartSearch; StartSearchDelayed sets the interval for each request.
  fStartSearchDelayed = UiClock().CreateTimer([this] {
    // The timer's event reaches no caller that could report an error.
    try {
      DoStartSearch();
    } catch (...) {
      HandleApplicationException(std::current_exception(), "TSearchBoxPresenter.DoStartSearch");
    }
  });

  // The main query language, with bare words also read as extension, size,
  // date or one of the settings' file groups.
  TGrammarSettings settings = TGrammarSettings::Default();
  settings.UseAdditionalSyntax = true;
  settings.LanguageProcessing = true;
  settings.SupportBrackets = true;
  settings.AvailableFileGroups = fServices.Options->GetFileTypes();
  fParser = std::make_unique<TDSMExpressionParser>(settings);
  fContentFieldParser =
      std::make_unique<TExpressionParser>(std::make_shared<TContentLexerGrammar>());

  // The presenter decides when a search starts: the edits' own quick
  // search stays off.
  fSearchCombobox->EditField()->SetQuickSearch(false);
  if (fContentField)
    fContentField->EditField()->SetQuickSearch(false);
  WireFields();
  // The hint contains translated text, so a language change has to compose it again. The flag
  // keeps a disposed presenter from writing to a field that may serve another one.
  fLanguageChange = std::make_unique<TLanguageChangeSubscription>([this] {
    if (!fDisposed)
      UpdateSearchHint();
  });
  fSearchCombobox->SetCustomStyleMapping(TDSMSyntaxColorizing::GetColorMapping(
      fParser->GetLexerGrammar(), fSearchCombobox->EditField()));
  if (fContentField)
    fContentField->SetCustomStyleMapping(TDSMSyntaxColorizing::GetColorMapping(
        fContentFieldParser->GetLexerGrammar(), fContentField->EditField()));

  fSearchCombobox->SetShowComboButton(fServices.Options->GetHistoryEnabled());
  fSearchCombobox->AutoSuggest = fServices.Options->GetAutoCompleteEnabled();
  FillHistoryList();
  SetHistoryListRows();
  fSearchCombobox->setVisible(true);
  fSearchCombobox->setEnabled(true);
  fSearchCombobox->BookmarkButton()->setToolTip(Tr("Save the current search settings."));
}

TSearchBoxPresenter::~TSearchBoxPresenter() {
  // After Dispose the fields may already serve a presenter made since.
  if (!fDisposed)
    UnwireFields();
}

// --- Helpers ---------------------------------------------------------------------------

bool TSearchBoxPresenter::IsInvalidPattern(std::string_view pString) {
  const std::string_view trimmed = Trim(pString);
  return trimmed.find_first_not_of("\"/;") == std::string_view::npos;
}

// Gives one query that matches any of the patterns: the patterns my file and *.txt become "*my
// file*" OR *.txt. An empty vector gives an empty text.
std::string TSearchBoxPresenter::JoinPatterns(const std::vector<std::string>& pPatterns) {
  std::string text;
  for (const std::string& pattern : pPatterns) {
    if (!text.empty())
      text += " OR ";
    // A pattern with a double quote of its own cannot be quoted; it goes as
    // it came.
    if (NeedsQuotes(pattern) && pattern.find('"') == std::string::npos)
      text += Quoted(pattern);
    else
      text += pattern;
  }
  return text;
}

// Milliseconds to wait after a key. Two empty fields are handled almost at once; "abc" waits 1300
// because a short text is likely to grow, and "abcd" waits 500. Characters are counted, not bytes,
// so non-Latin text gets the same treatment.
int TSearchBoxPresenter::SearchFieldDelay(std::string_view pText, std::string_view pContentText) {
  if (pText.empty() && pContentText.empty())
    return 1;
  return CodePointCount(pText) > 3 ? 500 : 1300;
}

std::shared_ptr<IMftSearch> TSearchBoxPresenter::Search() const {
  // An injected search wins over the shared instance. Callers test the result for null.
  return fServices.Search ? fServices.Search : TMftSearch::Instance();
}

std::string TSearchBoxPresenter::SearchText() const {
  return fSearchCombobox ? fSearchCombobox->Text() : std::string();
}

std::string TSearchBoxPresenter::ContentText() const {
  return fContentField ? fContentField->Text() : std::string();
}

bool TSearchBoxPresenter::IsStartPending() const {
  return fStartSearchDelayed && fStartSearchDelayed->IsActive();
}

bool TSearchBoxPresenter::IsSearchAsYouType() const {
  // With a Start button shown, typing alone starts nothing: DoStartSearch returns early unless the
  // start is forced.
  return !fServices.Options->GetShowStartButton();
}

bool TSearchBoxPresenter::IsContentSearchInUse() const {
  // isHidden is true only for a field that was hidden itself, so a field whose window is not shown
  // yet still counts as in use.
  return fContentField && !fContentField->isHidden() && !fContentField->Text().empty();
}

bool TSearchBoxPresenter::HasActiveFilter() const {
  return fServices.Filters && fServices.Filters->HasActiveFilter();
}

// --- Start requests --------------------------------------------------------------------

void TSearchBoxPresenter::StartSearchDelayed(int pDelayMs) {
  if (IsApplicationTerminated() || fDisposed)
    return;
  int interval = pDelayMs;
  if (pDelayMs == -1) {
    interval = 1;
    fForceSearch = true;
  }
  // A new request replaces the pending one and counts from now.
  fStartSearchDelayed->Stop();
  fStartSearchDelayed->Start(std::max(interval, 0));
}

// An empty list leaves the text alone but still requests a start. The start is not forced, so it
// follows the search-as-you-type rule.
void TSearchBoxPresenter::SearchForPatterns(const std::vector<std::string>& pPatterns) {
  if (!pPatterns.empty() && fSearchCombobox)
    fSearchCombobox->SetText(JoinPatterns(pPatterns));
  StartSearchDelayed(500);
}

// --- Composition -----------------------------------------------------------------------

std::shared_ptr<IExpression> TSearchBoxPresenter::GetSearchPatternExpression() const {
  const std::string text = SearchText();
  // With a content text or an active filter, an empty pattern is read as "*", so that the other
  // conditions have something to narrow. Without them the text is parsed as it is.
  if (IsInvalidPattern(text) && (IsContentSearchInUse() || HasActiveFilter()))
    return fParser->Parse("*");
  return fParser->Parse(text);
}

std::shared_ptr<IExpression> TSearchBoxPresenter::GetContentExpression() const {
  // A null result means no condition, and ComposeSearchExpression leaves it out.
  if (!IsContentSearchInUse())
    return nullptr;
  return fContentFieldParser->Parse(ContentText());
}

// Joins the expressions of the active exclude patterns with AND. Patterns that give no expression
// are skipped, and if none remains the result is null, so that no empty node gets into the tree.
std::shared_ptr<IExpression> TSearchBoxPresenter::GetExcludeFilterExpression() const {
  const std::shared_ptr<TNRVFilterOptions> filter = fServices.Options->GetFilterOptions();
  if (!filter || !filter->GetExcludeFilterEnabled() || !filter->GetExcludePatterns())
    return nullptr;
  auto exclude = std::make_shared<TExpressionAnd>();
  for (const std::shared_ptr<IPattern>& pattern :
       filter->GetExcludePatterns()->GetActive()->ToArray())
    if (pattern)
      if (std::shared_ptr<IExpression> expression = pattern->ToExpression())
        exclude->Add(expression);
  if (exclude->GetSubExpressionCount() == 0)
    return nullptr;
  return exclude;
}

// The order matters: the exclusions come last, because whether they are added depends on what the
// pattern, the filters and the content have contributed before.
std::shared_ptr<IExpression> TSearchBoxPresenter::ComposeSearchExpression() {
  auto expression = std::make_shared<TExpressionAnd>();
  auto add = [&](const std::shared_ptr<IExpression>& pPart) {
    if (pPart)
      expression->Add(pPart);
  };
  add(GetSearchPatternExpression());
  if (fServices.Filters)
    for (const std::shared_ptr<IExpression>& part : fServices.Filters->GetFilterExpressions())
      add(part);
  add(GetContentExpression());
  // An empty search stays empty: excluding from nothing would make it a
  // search for everything else.
  if (!expression->ToString().empty())
    add(GetExcludeFilterExpression());
  expression->Flatten(false);
  return expression;
}

TSearchFlags TSearchBoxPresenter::GetSearchFlags() const {
  const TGlobalOptions& options = *fServices.Options;
  TSearchFlags flags;
  if (const std::shared_ptr<TNRVFilterOptions> filter = options.GetFilterOptions()) {
    if (filter->GetIncludeFiles())
      flags.Include(TSearchFlag::Includefiles);
    if (filter->GetIncludeFolders())
      flags.Include(TSearchFlag::IncludeFolders);
  }
  // This flag has the opposite sense of its option: it is set when subfolders are not to be
  // searched.
  if (!options.GetIncludeSubFolders())
    flags.Include(TSearchFlag::ExcludeSubfolders);
  if (options.GetWaitForMft())
    flags.Include(TSearchFlag::WaitForMft);
  if (options.GetMatchNormalizedText())
    flags.Include(TSearchFlag::MatchNormalizedText);
  return flags;
}

void TSearchBoxPresenter::DoStartSearch() {
  if (fDisposed)
    return;
  // Filters are refreshed before anything is composed, since HasActiveFilter and
  // GetFilterExpressions are asked further down. The refresh and OnRefreshed also happen when no
  // search follows.
  if (fServices.Filters)
    fServices.Filters->Refresh();
  if (OnRefreshed)
    OnRefreshed();
  // Paste and the magnifier call this method directly while a delayed start may be waiting;
  // without the stop the same text would be searched a second time.
  fStartSearchDelayed->Stop();
  if (!fForceSearch && !IsSearchAsYouType())
    return;
  // The force counts for one start only.
  fForceSearch = false;

  if (!CheckSearchPattern()) {
    // What the list showed was found for another pattern; now it says why
    // nothing is searched.
    if (std::shared_ptr<IMftSearch> search = Search())
      search->Discard();
    ShowQueryDiagnostic();
    // A condition that cannot be built raises the parser's error here, as
    // ever; brackets that do not balance just leave nothing to search.
    (void)GetSearchPatternExpression();
    return;
  }
  // Also called for an accepted query, after CheckSearchPattern has emptied the previous
  // diagnostic or filled in a new one.
  ShowQueryDiagnostic();
  const std::shared_ptr<IExpression> expression = ComposeSearchExpression();
  const TSearchFlags flags = GetSearchFlags();
  // The running search never shares a tree with the presenter.
  std::shared_ptr<IExpression> copy = expression->Clone();

  std::shared_ptr<IMftSearch> search = Search();
  if (!search) {
    WriteMessage("No search is registered; the search box starts nothing.",
                 TMessageLevel::mlWarning);
    return;
  }
  // The location list keeps the selected paths in the search's options.
  std::shared_ptr<IPatterns> paths;
  // Paths chosen earlier are carried over into the new request; a search without options yet gets
  // the paths of a default options object.
  if (std::shared_ptr<IMftSearchOptions> current = search->GetSearchOptions())
    paths = current->GetSearchPaths();
  if (!paths)
    paths = TMftSearchOptions().GetSearchPaths();
  search->Start(std::make_shared<TMftSearchOptions>(std::move(copy), std::move(paths), flags));
}

// Parses the text on trial and keeps the outcome in fQueryDiagnostic and fQueryRefused.
// Diagnostics can be present although the parse succeeded, so the return value depends on Failed
// alone.
bool TSearchBoxPresenter::CheckSearchPattern() {
  fQueryDiagnostic.clear();
  fQueryRefused = false;
  const std::string text = SearchText();
  // Such a pattern is not the user's query (it is searched as "*" or not
  // at all).
  if (IsInvalidPattern(text))
    return true;
  const TQueryParseResult result = fParser->TryParse(text);
  for (const TQueryDiagnostic& diagnostic : result.Diagnostics) {
    if (!fQueryDiagnostic.empty())
      fQueryDiagnostic += "\n";
    // Each diagnostic takes one line. Message "Bad", position 5 and detail "x" give "Bad
    // (character 5): x" in the untranslated form; without a positive position the bracket is left
    // out.
    fQueryDiagnostic +=
        diagnostic.Position > 0
            ? FormatPlaceholders2(Translate("{0} (character {1})"), diagnostic.Message,
                                  std::to_string(diagnostic.Position))
            : diagnostic.Message;
    if (!diagnostic.Detail.empty())
      fQueryDiagnostic += ": " + diagnostic.Detail;
  }
  fQueryRefused = result.Failed;
  return !result.Failed;
}

void TSearchBoxPresenter::ShowQueryDiagnostic() {
  std::shared_ptr<IPresenter<IHierarchicalObject>> presenter;
  // Does nothing when no results presenter is registered or when it is of another type.
  if (fPresenterManager && fPresenterManager->TryGetPresenter(TKnownPresenters::Results, presenter))
    if (auto list = std::dynamic_pointer_cast<TResultListPresenter>(presenter))
      list->ShowSearchStateMessage();
}

// --- Stop and reset --------------------------------------------------------------------

void TSearchBoxPresenter::StopSearch() {
  if (std::shared_ptr<IMftSearch> search = Search())
    if (std::shared_ptr<ISearch> plain = search->AsSearch())
      plain->Stop();
  AddToSearchHistory();
  if (fSearchCombobox)
    fSearchCombobox->SetEditFocus();
}

void TSearchBoxPresenter::ResetSearch() {
  // The diagnostic belongs to the text that is removed here, so it goes with it.
  fQueryDiagnostic.clear();
  fQueryRefused = false;
  if (fSearchCombobox)
    fSearchCombobox->SetText({});
  if (std::shared_ptr<IMftSearch> search = Search())
    search->Discard();
  if (fSearchCombobox)
    fSearchCombobox->SetEditFocus();
}

// --- History ---------------------------------------------------------------------------

void TSearchBoxPresenter::FillHistoryList() {
  std::vector<std::string>& items = fSearchCombobox->Items;
  items.clear();
  if (!fServices.Options->GetHistoryEnabled())
    return;
  std::shared_ptr<IRecentlyUsedStrings> history = fServices.Options->GetSearchHistory();
  if (!history)
    return;
  auto entries = history->GetEnumerator();
  while (entries && entries->MoveNext()) {
    std::string entry = entries->GetCurrent();
    if (std::none_of(items.begin(), items.end(),
                     [&](const std::string& item) { return SameText(item, entry); }))
      items.push_back(std::move(entry));
  }
}

void TSearchBoxPresenter::SetHistoryListRows() {
  // One row more than the history holds, for the clear command that SearchFieldComboButtonClick
  // appends.
  fSearchCombobox->DropDownCount = fServices.Options->GetSearchHistoryPatternsCount() + 1;
}

// Puts the trimmed text at the top of the drop-down list and into the stored history. Text already
// listed keeps its place in the list but is still passed to the stored history.
void TSearchBoxPresenter::AddToSearchHistory() {
  if (IsApplicationTerminated() || !fSearchCombobox || !fServices.Options->GetHistoryEnabled())
    return;
  const std::string text = SearchText();
  if (IsInvalidPattern(text))
    return;
  const std::string pattern(Trim(text));
  std::shared_ptr<IRecentlyUsedStrings> history = fServices.Options->GetSearchHistory();
  std::vector<std::string>& items = fSearchCombobox->Items;
  auto same = [&](const std::string& item) { return SameText(item, pattern); };
  if (std::none_of(items.begin(), items.end(), same)) {
    // The stored history is full: its oldest entry leaves the list as well.
    if (history && history->Count() == fServices.Options->GetSearchHistoryPatternsCount()) {
      const std::string oldest = history->GetOldest();
      auto at = std::find(items.begin(), items.end(), oldest);
      if (at != items.end())
        items.erase(at);
    }
    items.insert(items.begin(), pattern);
  }
  // The clear command can stand in the field after a pick from the list; it must not be stored as
  // a pattern.
  if (history && !IsClearHistory(pattern))
    history->Add(pattern);
}

void TSearchBoxPresenter::ClearSearchHistory() {
  if (fSearchCombobox) {
    fSearchCombobox->Items.clear();
    // Picking the command has put its text in the field, so the pattern that stood there before is
    // restored.
    if (fServices.Options->GetHistoryEnabled() && IsClearHistory(SearchText()))
      fSearchCombobox->SetText(fOldPattern);
    fSearchCombobox->List()->clear();
  }
  if (std::shared_ptr<IRecentlyUsedStrings> history = fServices.Options->GetSearchHistory())
    history->Clear();
}

// Applies changed history settings to the field. Turning the history off also wipes the stored
// entries, not just the list.
void TSearchBoxPresenter::ApplyHistoryOption() {
  if (fServices.Options->GetHistoryEnabled())
    AddToSearchHistory();
  else
    ClearSearchHistory();
  if (fSearchCombobox) {
    fSearchCombobox->SetShowComboButton(fServices.Options->GetHistoryEnabled());
    fSearchCombobox->AutoSuggest = fServices.Options->GetAutoCompleteEnabled();
    SetHistoryListRows();
  }
}

// --- Hint ------------------------------------------------------------------------------

void TSearchBoxPresenter::UpdateSearchHint() {
  if (!fSearchCombobox)
    return;
  std::string names;
  for (const std::string& path : fServices.Options->GetSearchPaths()) {
    if (path.empty())
      continue;
    std::string shown;
    // A drive root has no file name to extract, so it is shown whole.
    if (IsDriveRootPath(path)) {
      shown = path;
    } else {
      std::string local = path;
      TURL url;
      // A URL is named after its path, or after its host when the path is empty or just "/".
      if (TPathUtils::IsURL(path) && TURL::TryParse(path, url))
        local = url.Path.empty() || url.Path == "/" ? url.Host : url.Path;
      shown = TPath::ExtractFileName(local);
      // A path ending in a separator has no last part, and the whole path is shown instead.
      if (shown.empty())
        shown = local;
    }
    names += " \"" + shown + "\",";
  }
  // Each name was added with a blank before and a comma after it. The last comma goes here, and
  // the first blank is dropped by the substr below.
  if (!names.empty())
    names.pop_back();
  if (names.empty()) {
    fSearchCombobox->SetTextHint(Translate(cNoPathHint));
    return;
  }
  fSearchCombobox->SetTextHint(
      " " + FormatPlaceholders1(Translate(cSearchHintFormat), std::string_view(names).substr(1)));
}

// --- Events of the fields --------------------------------------------------------------

void TSearchBoxPresenter::SearchFieldKeyUp(int pKey, Qt::KeyboardModifiers pShift) {
  if (pKey == Qt::Key_F3)
    return;
  // Plain Enter only records the pattern here and leaves a pending start untouched.
  if (IsEnterKey(pKey) && (pShift & cShiftKeys) == Qt::NoModifier) {
    AddToSearchHistory();
    return;
  }
  if (IsPasteKey(pKey, pShift)) {
    DoStartSearch();
    return;
  }
  const std::string text = SearchText();
  const std::string trimmed(Trim(text));
  // The comparison uses trimmed text, so a blank typed at the end starts nothing. Backspace
  // restarts the delay even when the text is the same.
  if (trimmed != fOldPattern || pKey == Qt::Key_Backspace) {
    fOldPattern = trimmed;
    StartSearchDelayed(SearchFieldDelay(text, ContentText()));
  }
}

// Notes the text as it was before the key takes effect, for the comparison in SearchFieldKeyUp. It
// also takes the clear command out of the entries; opening the list adds it again.
void TSearchBoxPresenter::SearchFieldKeyDown() {
  fOldPattern = std::string(Trim(SearchText()));
  if (!fSearchCombobox)
    return;
  std::vector<std::string>& items = fSearchCombobox->Items;
  items.erase(std::remove_if(items.begin(), items.end(),
                             [](const std::string& item) { return item == cClearHistory; }),
              items.end());
}

void TSearchBoxPresenter::SearchFieldListClick() {
  // The clear command has to be caught before the pattern is noted, as ClearSearchHistory restores
  // the text from fOldPattern.
  if (IsClearHistory(SearchText())) {
    ClearSearchHistory();
    return;
  }
  fOldPattern = std::string(Trim(SearchText()));
  DoStartSearch();
}

void TSearchBoxPresenter::SearchFieldExit() {
  AddToSearchHistory();
}

void TSearchBoxPresenter::SearchFieldComboButtonClick() {
  if (!fSearchCombobox || !fServices.Options->GetHistoryEnabled())
    return;
  std::vector<std::string>& items = fSearchCombobox->Items;
  // The command is appended once, however often the button is clicked.
  if (std::find(items.begin(), items.end(), cClearHistory) == items.end())
    items.emplace_back(cClearHistory);
}

void TSearchBoxPresenter::SearchFieldMagnifierClick() {
  fOldPattern.clear();
  DoStartSearch();
}

// Works like SearchFieldKeyUp with two differences: Enter starts a search, and the text is
// compared untrimmed, so blanks count as a change.
void TSearchBoxPresenter::ContentFieldKeyUp(int pKey, Qt::KeyboardModifiers pShift) {
  if (IsEnterKey(pKey) || IsPasteKey(pKey, pShift)) {
    DoStartSearch();
    return;
  }
  const std::string text = ContentText();
  if (text != fOldContentPattern || pKey == Qt::Key_Backspace) {
    fOldContentPattern = text;
    // An emptied field drops its condition almost at once; other text waits two seconds for the
    // typing to end.
    StartSearchDelayed(text.empty() ? 1 : 2000);
  }
}

void TSearchBoxPresenter::ContentFieldKeyDown() {
  fOldContentPattern = ContentText();
}

void TSearchBoxPresenter::ContentFieldMagnifierClick() {
  fOldContentPattern.clear();
  DoStartSearch();
}

// --- Wiring ----------------------------------------------------------------------------

void TSearchBoxPresenter::WireFields() {
  // The handlers run inside Qt's event delivery, where an exception must not
  // pass: a text that does not parse is reported and the field stays usable.
  auto guarded = [this](void (TSearchBoxPresenter::*pHandler)()) {
    return [this, pHandler](QObject*) {
      try {
        (this->*pHandler)();
      } catch (...) {
        HandleApplicationException(std::current_exception(), "TSearchBoxPresenter");
      }
    };
  };
  TVellCustomStyleDropdown& search = *fSearchCombobox;
  search.OnClick = guarded(&TSearchBoxPresenter::SearchFieldListClick);
  search.OnExit = guarded(&TSearchBoxPresenter::SearchFieldExit);
  search.OnComboButtonClick = guarded(&TSearchBoxPresenter::SearchFieldComboButtonClick);
  search.OnMagnifierButtonClick = guarded(&TSearchBoxPresenter::SearchFieldMagnifierClick);
  search.OnKeyDown = [this](QObject*, int&, Qt::KeyboardModifiers) { SearchFieldKeyDown(); };
  // The history's last entry is a command, not a pattern: it reads as one,
  // in the user's language, apart from the patterns.
  search.OnShowEntry = [](const std::string& pEntry, QListWidgetItem& pShown) {
    // Only the displayed row is changed. The entry in Items keeps its own text, which
    // IsClearHistory compares against, so translation does not affect recognition.
    if (!IsClearHistory(pEntry))
      return;
    pShown.setText(Tr("Clear history"));
    QFont font = pShown.font();
    font.setItalic(true);
    pShown.setFont(font);
    // An item that is not in a list widget yet has no palette to ask, hence the fixed gray.
    pShown.setForeground(pShown.listWidget() ? pShown.listWidget()->palette().color(QPalette::PlaceholderText)
                                             : QColor(Qt::gray));
  };
  search.OnKeyUp = [this](QObject*, int pKey, Qt::KeyboardModifiers pShift) {
    try {
      SearchFieldKeyUp(pKey, pShift);
    } catch (...) {
      HandleApplicationException(std::current_exception(), "TSearchBoxPresenter");
    }
  };
  if (!fContentField)
    return;
  TVellCustomStyleDropdown& content = *fContentField;
  // A click in the content field only notes the current text; it starts no search.
  content.OnClick = [this](QObject*) { ContentFieldKeyDown(); };
  content.OnKeyDown = [this](QObject*, int&, Qt::KeyboardModifiers) { ContentFieldKeyDown(); };
  content.OnMagnifierButtonClick = guarded(&TSearchBoxPresenter::ContentFieldMagnifierClick);
  content.OnKeyUp = [this](QObject*, int pKey, Qt::KeyboardModifiers pShift) {
    try {
      ContentFieldKeyUp(pKey, pShift);
    } catch (...) {
      HandleApplicationException(std::current_exception(), "TSearchBoxPresenter");
    }
  };
}

void TSearchBoxPresenter::UnwireFields() {
  // Either field may be null here, and a null one is passed over. OnShowEntry is cleared too,
  // though it holds no reference to the presenter.
  for (TVellCustomStyleDropdown* field : {fSearchCombobox.data(), fContentField.data()}) {
    if (!field)
      continue;
    field->OnClick = nullptr;
    field->OnExit = nullptr;
    field->OnComboButtonClick = nullptr;
    field->OnMagnifierButtonClick = nullptr;
    field->OnKeyDown = nullptr;
    field->OnKeyUp = nullptr;
    field->OnShowEntry = nullptr;
  }
}

// --- IPresenter ------------------------------------------------------------------------

void TSearchBoxPresenter::Update(const std::shared_ptr<IHierarchicalObject>& pObject,
                                 TUpdateLevel pUpdateLevel) {
  (void)pObject;
  (void)pUpdateLevel;
}

void TSearchBoxPresenter::Dispose() {
  // A second call does nothing, so the handlers of a later presenter on the same fields are not
  // removed.
  if (fDisposed)
    return;
  // Set before the rest, so that a start request or language callback arriving during the teardown
  // returns at once.
  fDisposed = true;
  fLanguageChange.reset();
  UnwireFields();
  if (fStartSearchDelayed)
    fStartSearchDelayed->Stop();
  TPresenter<IHierarchicalObject>::Dispose();
}

} // namespace norvane
