/*
 * Searches a location through a remote service instead of walking it, and adds the hits to the
 * main result list of the search. A work item asks its CreateEnumerator for a stream of hits,
 * turns these into objects below fRoot, and tests for cancellation as it goes. The index server
 * item trusts the server's evaluation and queues a local search when the request could not be
 * made. The SharePoint item filters the hits again on this side, with the enumerator coming from a
 * process-wide factory or, when none is set, from the root itself. Failures reach the user as
 * entries in the error list of the search.
 */
#include "search/RemoteSearchWorkItems.h"

#include "concurrency/ThreadingPool.h"
#include "foundation/Exceptions.h"
#include "foundation/ItemModelTypes.h"
#include "foundation/StringUtils.h"
#include "model/HierarchicalObject.h"
#include "model/roots/Root.h"
#include "ntfs/NtfsInterfaces.h"
#include "platform/Diagnostics.h"
#include "platform/ErrorCodes.h"
#include "platform/Exceptions.h"
#include "search/Expressions.h"
#include "search/ExpressionsColumns.h"
#include "search/ExpressionsValues.h"
#include "services/NetUrl.h"
#include "sources/filesystem/HierarchicalEnumerator.h"

#include <algorithm>
#include <fmt/format.h>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

namespace norvane {
namespace {

// Same value as FILE_ATTRIBUTE_DIRECTORY of Windows.
constexpr uint32_t cDirectoryAttribute = 0x10;

TShellColumnId Own(TViewType pViewType) {
  return MetaDataColumn(pViewType);
}

// The search goes on behind the inserted text, so a pWith that contains pWhat is not replaced
// again. pWhat must not be empty: an empty text is found at every position and the loop would not
// end.
std::string ReplaceAllText(std::string pText, std::string_view pWhat, std::string_view pWith) {
  size_t position = 0;
  while ((position = pText.find(pWhat, position)) != std::string::npos) {
    pText.replace(position, pWhat.size(), pWith);
    position += pWith.size();
  }
  return pText;
}

/// Removes every occurrence of pWhat, ignoring case.
std::string RemoveAllText(std::string pText, std::string_view pWhat) {
  // Erasing an empty text would never shorten pText, so the loop below could not finish.
  if (pWhat.empty())
    return pText;
  size_t position = 0;
  // The position stays where the text was cut and does not go back. Removing "ab" from "aabb" cuts
  // at 1 and leaves "ab", which is not found from position 1 on and therefore stays.
  while ((position = FindText(pText, pWhat, position)) != std::string::npos)
    pText.erase(position, pWhat.size());
  return pText;
}

// A function-local static is constructed on first use and thread-safely, so the lock exists even
// for callers that run during static initialization.
std::mutex& FactoryLock() {
  static std::mutex lock;
  return lock;
}
TSharepointSearchWorkItem::TEnumeratorFactory& Factory() {
  static TSharepointSearchWorkItem::TEnumeratorFactory factory; // Guarded by FactoryLock().
  return factory;
}

/// The SharePoint filter: a deep copy of the query in which content
/// conditions are inactive (the service searched the content) and every
/// multi-expression is flattened without sorting, innermost first.
std::shared_ptr<IExpression> SharepointFilter(const std::shared_ptr<IExpression>& pExpression) {
  if (!pExpression)
    return nullptr;
  // The copy keeps the query of the search untouched: deactivating and flattening below would
  // otherwise change the expression that other users of the same options hold.
  std::shared_ptr<IExpression> filter = pExpression->Clone();
  std::vector<std::shared_ptr<IMultiExpression>> multis;
  // The walk only collects the multi-expressions. Flattening them inside the callback would
  // restructure the tree while it is being walked.
  TExpressionHelper::ForEachExpression(filter, [&](const std::shared_ptr<IExpression>& pNode) {
    if (std::dynamic_pointer_cast<TFileContentExpression>(pNode))
      pNode->SetActive(false);
    if (auto multi = std::dynamic_pointer_cast<IMultiExpression>(pNode))
      multis.push_back(std::move(multi));
  });
  // Parents come before their children in the walk: flatten from the back.
  for (auto it = multis.rbegin(); it != multis.rend(); ++it)
    (*it)->Flatten(false);
  return filter;
}

/// The SharePoint error text: the message without its path part, without
/// the system text of its code, and only the path when the rest is a URL.
std::string ShortenedErrorText(EOSError& pError) {
  std::string text = EOSErrorHelper::GetMessageWithoutPath(pError);
  const std::string system = GetSystemErrorMessage(pError.ErrorCode());
  // With no system text the pattern would be just ": ", and every such separator would vanish from
  // the message.
  if (!system.empty())
    text = RemoveAllText(std::move(text), system + ": ");
  TURL url;
  if (text.find("://") != std::string::npos && TURL::TryParse(Trim(text), url) && !url.Path.empty())
    return url.Path;
  return text;
}

} // namespace

// ---------------------------------------------------------------------------
// TJSONSearchWorkItem

void TJSONSearchWorkItem::DoWork() {
  // Null means there is nothing to read; the creating method has then already reported the
  // failure, or the search was cancelled.
  std::shared_ptr<IHierarchicalEnumerator> enumerator = CreateEnumerator();
  if (!enumerator)
    return;
  std::shared_ptr<TResultList> results = fSearch->GetMainResultList();
  size_t failures = 0;
  // The server has evaluated the query; the token is still tested per hit,
  // so that a cancelled search adds nothing more.
  while (!Stopped() && enumerator->Next()) {
    std::shared_ptr<THierarchicalObject> item;
    // Only the creation of the object is guarded, so one bad hit is skipped and the next one is
    // read. An exception from Next() leaves the method.
    try {
      item = THierarchicalObject::Create(*enumerator, fRoot);
    } catch (const Exception& error) {
      // Logs the first bad hit only, so that a long run of them does not flood the log.
      if (failures++ == 0)
        DebugLog(fmt::format("{}: a hit of {} could not be read: {}", ClassName(), fRoot->GetPath(),
                             error.Message()));
      continue;
    }
    // Creating the object may take a while; a cancellation in that time must still keep the hit
    // out of the results.
    if (Stopped())
      break;
    results->Add(item);
  }
}

// The message is attached to a dummy item with the path of the root, or with an empty path when
// there is no root.
void TJSONSearchWorkItem::AddScanError(const std::string& pMessage) {
  const std::string path = fRoot ? fRoot->GetPath() : std::string();
  fSearch->AsSearch()->GetErrorList()->Add(THierarchicalBaseDummy::Create(path, pMessage, fRoot));
}

// ---------------------------------------------------------------------------
// TIndexServerSearchWorkItem

TIndexServerSearchWorkItem::TIndexServerSearchWorkItem(
    std::shared_ptr<IMftSearch> pSearch, std::shared_ptr<IHierarchicalRoot> pRoot,
    TIndexServerSettings pSettings, std::shared_ptr<IHierarchicalEnumerator> pEnumerator)
    : TJSONSearchWorkItem(std::move(pSearch), std::move(pRoot)), fSettings(std::move(pSettings)),
      fEnumerator(std::move(pEnumerator)) {}

std::shared_ptr<IWorkItem>
TIndexServerSearchWorkItem::CreateWorkItem(const std::shared_ptr<IMftSearch>& pSearch,
                                           const std::shared_ptr<IHierarchicalRoot>& pRoot) {
  return CreateWorkItem(pSearch, pRoot, TIndexServerSettings::FromSettings());
}

std::shared_ptr<IWorkItem>
TIndexServerSearchWorkItem::CreateWorkItem(const std::shared_ptr<IMftSearch>& pSearch,
                                           const std::shared_ptr<IHierarchicalRoot>& pRoot,
                                           const TIndexServerSettings& pSettings) {
  // Null tells the caller that the index server is not used for this root, so another kind of work
  // item is needed.
  if (!pSettings.IsEnabled() || !pSearch || !pRoot)
    return nullptr;
  return std::make_shared<TIndexServerSearchWorkItem>(pSearch, pRoot, pSettings);
}

std::shared_ptr<IHierarchicalEnumerator> TIndexServerSearchWorkItem::CreateEnumerator() {
  // An enumerator handed to the constructor wins: neither the settings nor the query are looked at
  // then.
  if (fEnumerator)
    return fEnumerator;
  try {
    std::shared_ptr<IMftSearchOptions> options = fSearch->GetSearchOptions();
    std::shared_ptr<IExpression> expression = options ? options->GetSearchExpression() : nullptr;
    const std::string query = expression ? expression->ToJSON() : std::string();
    // Thrown into the handler below on purpose: a query without JSON form is treated like a failed
    // request, which reports it and leads to the local search.
    if (query.empty())
      throw EInvalidArgumentValue("The query has no form the index server understands (no JSON "
                                  "form)");
    return TIndexServerEnumerator::CreateEnumerator(fSettings, fRoot->GetPath(), query,
                                                    CancellationTokenOf());
  } catch (const Exception& error) {
    // A failure after the search was cancelled is the cancellation itself.
    if (Stopped())
      return nullptr;
    // Read by DoWork once the base method has returned. It stays unset after a cancellation, so no
    // local search follows one.
    fRequestFailed = true;
    AddScanError(fmt::format("The index server {}:{} could not search this location: {}",
                             fSettings.ServerName, fSettings.Port, error.Message()));
    return nullptr;
  }
}

void TIndexServerSearchWorkItem::DoWork() {
  // Must run first, because it calls CreateEnumerator, which sets fRequestFailed. Without an
  // enumerator the base method adds no hits, so the local search does not repeat results.
  TJSONSearchWorkItem::DoWork();
  if (fRequestFailed && !Stopped())
    QueueLocalSearch();
}

void TIndexServerSearchWorkItem::QueueLocalSearch() {
  try {
    std::shared_ptr<IWorkItem> local = TBaseSearchWorkItem::CreateLocalForSearch(fSearch, fRoot);
    if (!local)
      return;
    // Logged before the next statement, which moves the pointer away and leaves local empty.
    DebugLog(fmt::format("Index server failed: {} is searched by {}", fRoot->GetPath(),
                         local->GetWorkItemClass()));
    fSearch->GetThreadPool()->AddWorkItem(std::move(local), TPriority::Normal);
  } catch (const Exception& error) {
    AddScanError(error.Message());
  }
}

// ---------------------------------------------------------------------------
// TSharepointSearchWorkItem

TSharepointSearchWorkItem::TSharepointSearchWorkItem(std::shared_ptr<IMftSearch> pSearch,
                                                     std::shared_ptr<IHierarchicalRoot> pRoot)
    : TJSONSearchWorkItem(std::move(pSearch), std::move(pRoot)),
      fEnumeratorFlags(SettingsEnumeratorFlags()) {}

TSharepointSearchWorkItem::TEnumeratorFactory
TSharepointSearchWorkItem::ExchangeEnumeratorFactory(TEnumeratorFactory pFactory) {
  // The swap leaves the previous factory in pFactory, which is returned so that a caller can put
  // it back later. Passing an empty function makes CreateEnumerator use the root's own search.
  std::lock_guard lock(FactoryLock());
  std::swap(Factory(), pFactory);
  return pFactory;
}

std::string TSharepointSearchWorkItem::NoSearchAvailableText() {
  return "No SharePoint search is available for this location: the location was not searched.";
}

std::shared_ptr<IHierarchicalEnumerator> TSharepointSearchWorkItem::CreateEnumerator() {
  TEnumeratorFactory factory;
  {
    // Copied under the lock but called without it: a slow factory does not block other threads,
    // and one that calls ExchangeEnumeratorFactory does not deadlock.
    std::lock_guard lock(FactoryLock());
    factory = Factory();
  }
  // Only encoded spaces are replaced; other escapes stay, so "/My%20Docs%2FA" becomes "/My
  // Docs%2FA".
  const std::string path = ReplaceAllText(fRoot->GetPath(), "%20", " ");
  if (!factory)
    return RootSearchEnumerator(path);
  // The root's own enumerator (the one it was made with) is the root of the
  // search's enumerators; none is made here.
  std::shared_ptr<IHierarchicalEnumerator> rootEnumerator;
  if (auto base = std::dynamic_pointer_cast<TBaseRoot>(fRoot))
    rootEnumerator = base->GetRootEnumerator();
  const THierarchicalEnumeratorOptions options =
      THierarchicalEnumeratorOptions::Create(fEnumeratorFlags, std::move(rootEnumerator));
  std::shared_ptr<IMftSearchOptions> searchOptions = fSearch->GetSearchOptions();
  // Works on a clone, because the condition added below belongs to this request and not to the
  // query of the search. Without a query an empty AND takes its place, so there is always
  // something to extend.
  std::shared_ptr<IExpression> expression =
      searchOptions && searchOptions->GetSearchExpression()
          ? searchOptions->GetSearchExpression()->Clone()
          : std::shared_ptr<IExpression>(std::make_shared<TExpressionAnd>());
  const TSearchFlags searchFlags = searchOptions ? searchOptions->GetFlags() : TSearchFlags{};
  const bool files = searchFlags.Contains(TSearchFlag::Includefiles);
  const bool folders = searchFlags.Contains(TSearchFlag::IncludeFolders);
  // Nothing is added when both kinds are wanted. Otherwise the value of files doubles as the
  // negation: files only gives (0x10, true), folders only gives (0x10, false).
  if (!(files && folders)) {
    // Files only: not a directory; folders only (or neither): a directory.
    expression = expression->AndWith(std::make_shared<TAttributeExpression>(
        static_cast<TAttributes>(cDirectoryAttribute), files));
  }
  return factory(expression, path, options);
}

std::shared_ptr<IHierarchicalEnumerator> TSharepointSearchWorkItem::RootSearchEnumerator(const std::string& pPath) {
  auto searchable = std::dynamic_pointer_cast<IHasSearchEnumerator>(fRoot);
  // DoWork turns this null into the message that no search is available.
  if (!searchable)
    return nullptr;
  std::shared_ptr<IMftSearchOptions> searchOptions = fSearch->GetSearchOptions();
  std::shared_ptr<IExpression> expression = searchOptions ? searchOptions->GetSearchExpression() : nullptr;
  std::string query;
  try {
    // Only EInvalidOperation is taken as "no remote form"; other exceptions pass on to DoWork and
    // are reported there.
    query = expression ? expression->ToRemoteQuery() : std::string();
  } catch (const EInvalidOperation&) {
    // A query with no remote form asks for every name; the filter of DoWork
    // still keeps only the matching hits.
    query.clear();
  }
  return searchable->GetSearchEnumerator(pPath, query);
}

void TSharepointSearchWorkItem::DoWork() {
  try {
    std::shared_ptr<IHierarchicalEnumerator> enumerator = CreateEnumerator();
    if (!enumerator) {
      AddScanError(NoSearchAvailableText());
      return;
    }
    const int64_t announced = enumerator->GetPlainValue(Own(TViewType::vt_Files));
    // The count is optional, and the estimate is 32 bits wide: 3,000,000,000 announced items are
    // stored as 2,147,483,647 instead of wrapping to a negative number.
    if (announced != cNoValue && announced >= 0)
      fSearch->SetEstimatedItemsCount(
          static_cast<int32_t>(std::min<int64_t>(announced, std::numeric_limits<int32_t>::max())));
    std::shared_ptr<IMftSearchOptions> searchOptions = fSearch->GetSearchOptions();
    const std::shared_ptr<IExpression> filter =
        SharepointFilter(searchOptions ? searchOptions->GetSearchExpression() : nullptr);
    std::shared_ptr<TResultList> results = fSearch->GetMainResultList();
    size_t failures = 0;
    while (!Stopped() && enumerator->Next()) {
      // Counts hits as they arrive, including those dropped or filtered out below.
      fSearch->IncrementSearchedItemsCount();
      std::string folder =
          PercentDecode(enumerator->GetFormattedString(Own(TViewType::vt_DisplayPathWithoutName)));
      // The closing slash makes the prefix test stop at a folder boundary: "/Docs" becomes
      // "/Docs/", which "/Docs2/a.txt" does not start with. An empty folder stays empty.
      if (!folder.empty() && folder.back() != '/')
        folder.push_back('/');
      std::shared_ptr<THierarchicalObject> item = THierarchicalObject::Create(*enumerator, fRoot);
      // A hit outside the folder it was reported with is dropped.
      if (!StartsWithText(item->GetFormattedString(Own(TViewType::vt_FullPath)), folder))
        continue;
      bool matches = true;
      if (filter) {
        try {
          // Only a definite Match keeps the hit; any other result value counts as no match.
          matches = filter->Matches(*item)->Value() == TMatchResultValue::Match;
        } catch (const Exception& error) {
          // One unreadable value makes that hit not match.
          matches = false;
          if (failures++ == 0)
            DebugLog(
                fmt::format("TSharepointSearchWorkItem: a hit of {} could not be evaluated: {}",
                            fRoot->GetPath(), error.Message()));
        }
      }
      // Tested again because evaluating the filter may outlast a cancellation.
      if (matches && !Stopped())
        results->Add(item);
    }
  } catch (EOSError& error) {
    // This handler stands before the general one because it can shorten the text with the help of
    // the system error code.
    AddScanError(ShortenedErrorText(error));
  } catch (const Exception& error) {
    // Any other failure of the remote search (a refused sign-in, an answer
    // that cannot be read) is reported too, never an empty result.
    if (!Stopped())
      AddScanError(error.Message());
  }
}

} // namespace norvane
