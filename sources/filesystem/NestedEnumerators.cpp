// Pass-through, filter and file-mask enumerators.
#include "sources/filesystem/NestedEnumerators.h"

#include "foundation/StringUtils.h"
#include "platform/Exceptions.h"
#include "settings/PatternLists.h"
#include "shell/ShellWin32.h"

namespace norvane {

// ---------------------------------------------------------------------------
// TBaseNestedHierarchicalEnumerator

TBaseNestedHierarchicalEnumerator::TBaseNestedHierarchicalEnumerator(
    std::shared_ptr<IHierarchicalEnumerator> pNestedEnumerator)
    : fNestedEnumerator(std::move(pNestedEnumerator)) {
  // The other methods use the pointer without testing it, so a null one has to be stopped here.
  // For a file filter this runs before its own pattern check, so with both arguments null the
  // enumerator is the one reported.
  if (!fNestedEnumerator)
    throw EArgumentNilException("pNestedEnumerator");
}

TVariant TBaseNestedHierarchicalEnumerator::GetMetaData(const TShellColumnId& pColumn) {
  // Variant metadata is an optional interface of the wrapped object. Without it the base provider
  // answers instead of the call failing.
  if (auto provider = std::dynamic_pointer_cast<IVariantMetaDataProvider>(fNestedEnumerator))
    return provider->GetMetaData(pColumn);
  return TBaseVariantMetaDataProvider::GetMetaData(pColumn);
}

std::string TBaseNestedHierarchicalEnumerator::GetFormattedString(const TShellColumnId& pColumn) {
  return fNestedEnumerator->GetFormattedString(pColumn);
}

int64_t TBaseNestedHierarchicalEnumerator::GetPlainValue(const TShellColumnId& pColumn) {
  return fNestedEnumerator->GetPlainValue(pColumn);
}

bool TBaseNestedHierarchicalEnumerator::Next() {
  return fNestedEnumerator->Next();
}

void TBaseNestedHierarchicalEnumerator::Reset(THierarchicalEnumeratorFlags pFlags) {
  fNestedEnumerator->Reset(pFlags);
}

std::shared_ptr<IHierarchicalEnumerator>
TBaseNestedHierarchicalEnumerator::GetChildHierarchicalEnumerator() {
  std::shared_ptr<IHierarchicalEnumerator> child =
      fNestedEnumerator->GetChildHierarchicalEnumerator();
  // A null child is handed on as null; wrapping it would raise EArgumentNilException from the
  // constructor.
  return child ? WrapChild(std::move(child)) : nullptr;
}

std::shared_ptr<IHierarchicalEnumerator>
TBaseNestedHierarchicalEnumerator::WrapChild(std::shared_ptr<IHierarchicalEnumerator> pChild) {
  // A derived class that inherits GetChildHierarchicalEnumerator must override this to keep its
  // own behaviour in sub-folders, as this version creates a plain pass-through wrapper.
  return std::make_shared<TBaseNestedHierarchicalEnumerator>(std::move(pChild));
}

int64_t TBaseNestedHierarchicalEnumerator::GetSize() {
  return fNestedEnumerator->GetSize();
}
int64_t TBaseNestedHierarchicalEnumerator::GetAllocated() {
  return fNestedEnumerator->GetAllocated();
}
TVellFileTime TBaseNestedHierarchicalEnumerator::GetLastAccessDate() {
  return fNestedEnumerator->GetLastAccessDate();
}
TVellFileTime TBaseNestedHierarchicalEnumerator::GetLastChangeDate() {
  return fNestedEnumerator->GetLastChangeDate();
}
TMetaDataArray TBaseNestedHierarchicalEnumerator::GetAdditionalMetaData() {
  return fNestedEnumerator->GetAdditionalMetaData();
}
std::string TBaseNestedHierarchicalEnumerator::GetObjectName() {
  return fNestedEnumerator->GetObjectName();
}
std::string TBaseNestedHierarchicalEnumerator::GetFullPath() {
  return fNestedEnumerator->GetFullPath();
}
TAttributes TBaseNestedHierarchicalEnumerator::GetAttributes() {
  return fNestedEnumerator->GetAttributes();
}
bool TBaseNestedHierarchicalEnumerator::IsFolder() {
  return fNestedEnumerator->IsFolder();
}

bool TBaseNestedHierarchicalEnumerator::GetImage(TImageKind pImageKind, int pLongestEdge,
                                                 int& pImageIndex) {
  if (auto provider = std::dynamic_pointer_cast<IImageProvider>(fNestedEnumerator))
    return provider->GetImage(pImageKind, pLongestEdge, pImageIndex);
  // Sets the output even on failure, so the caller does not go on with an old index.
  pImageIndex = -1;
  return false;
}

std::shared_ptr<IEnumerator<std::string>> TBaseNestedHierarchicalEnumerator::GetEnumerator() {
  // Hands over this wrapper rather than the wrapped enumerator, so that stepping goes through the
  // overridden Next of a filter.
  return std::make_shared<TStringsHierarchicalObjectEnumerator>(
      SharedSelf<IHierarchicalEnumerator>());
}

// ---------------------------------------------------------------------------
// TBaseFilterEnumerator

bool TBaseFilterEnumerator::Next() {
  // On true the wrapped enumerator stands on the accepted item, so the inherited getters describe
  // it without further work. With "*.txt" over a.txt, b.md, c.txt, the first call stops at a.txt,
  // the second passes b.md and stops at c.txt, and the third returns false.
  while (fNestedEnumerator->Next())
    if (Accept())
      return true;
  return false;
}

std::shared_ptr<IHierarchicalEnumerator> TBaseFilterEnumerator::GetChildHierarchicalEnumerator() {
  // Bypasses WrapChild, so overriding that method in a filter has no effect on children.
  return fNestedEnumerator->GetChildHierarchicalEnumerator();
}

// ---------------------------------------------------------------------------
// TFileFilterEnumerator

namespace {

bool HasPathDelimiter(std::string_view pText) {
  return pText.find_first_of("/\\") != std::string_view::npos;
}

} // namespace

TFileFilterEnumerator::TFileFilterEnumerator(
    std::shared_ptr<IHierarchicalEnumerator> pHierarchicalEnumerator,
    std::shared_ptr<IPatterns> pPatterns)
    : TBaseFilterEnumerator(std::move(pHierarchicalEnumerator)), fPatterns(std::move(pPatterns)) {
  if (!fPatterns)
    throw EArgumentNilException("pPatterns");
  // Wildcard and exact patterns on the name are matched here; a list with
  // any other kind (regular expressions, column targets) goes to the list.
  fMatchHere = true;
  for (const std::shared_ptr<IPattern>& pattern : fPatterns->ToArray()) {
    // Skipped before the kind is looked at, so an inactive regular expression does not force the
    // slower route through the list.
    if (!pattern->GetActive())
      continue;
    const TPatternClass kind = pattern->PatternClass();
    if (kind != TPatternClass::pcWildcard && kind != TPatternClass::pcExact) {
      // One active pattern of another kind sends the whole list to IPatterns::Matches, so include
      // and exclude patterns are still weighed together.
      fMatchHere = false;
      break;
    }
    TMask mask;
    mask.Text = pattern->GetPattern();
    mask.Include = pattern->GetPatternType() == TPatternType::ptyInclude;
    mask.Exact = kind == TPatternClass::pcExact;
    mask.OnPath = HasPathDelimiter(mask.Text);
    // Exact patterns are compared as text and leave Compiled at its default.
    if (!mask.Exact)
      mask.Compiled = TFileMask(mask.Text);
    fMasks.push_back(std::move(mask));
  }
  // Masks gathered before the break are an incomplete set and would not be read, since Accept
  // tests fMatchHere first.
  if (!fMatchHere)
    fMasks.clear();
}

std::shared_ptr<IPatterns> TFileFilterEnumerator::CreatePatternsForMask(const std::string& pMask) {
  auto patterns = std::make_shared<TPatternList>(false, TPatternType::ptyInclude, false);
  // All masks are added as includes, so matching any one of them is enough.
  patterns->AddStrings(pMask, TPatternType::ptyInclude);
  return patterns;
}

bool TFileFilterEnumerator::Accept() {
  // The list is given the wrapped enumerator, which already stands on the item to be judged.
  if (!fMatchHere)
    return fPatterns->Matches(std::static_pointer_cast<IHierarchicalBase>(fNestedEnumerator),
                              false);
  const std::string name = fNestedEnumerator->GetObjectName();
  std::string path;
  // Starts as false, so a list with no active include pattern accepts nothing, even when it holds
  // excludes. Folders get no exception: "*.txt" also drops a folder named docs.
  bool included = false;
  for (const TMask& mask : fMasks) {
    // Once an include has matched, further includes cannot change the result, but later excludes
    // still can.
    if (mask.Include && included)
      continue;
    // The full path is fetched only when a pattern needs it, then reused for the remaining masks
    // of this item.
    if (mask.OnPath && path.empty())
      path = fNestedEnumerator->GetFullPath();
    const std::string& subject = mask.OnPath ? path : name;
    const bool matches = mask.Exact ? SameText(subject, mask.Text) : mask.Compiled.Matches(subject);
    if (!matches)
      continue;
    // An exclude match is final wherever it stands in the list. With include "*.txt" and exclude
    // "draft*", draft1.txt first sets included and is then rejected here, while a.txt reaches the
    // end and is accepted.
    if (!mask.Include)
      return false;
    included = true;
  }
  return included;
}

} // namespace norvane
