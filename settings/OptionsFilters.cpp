// Filter options, saved searches and the program's file-type groups.
#include "settings/OptionsFilters.h"

#include "foundation/Exceptions.h"
#include "settings/GlobalOptions.h"

#include <algorithm>
#include <utility>

namespace norvane {

// ---------------------------------------------------------------------------
// Text comparison

namespace {

// Upper-cases ASCII and the Latin-1 letters in UTF-8 text. The Latin-1 small
// letters U+00E0..U+00FE are C3 A0..C3 BE and their capitals U+00C0..U+00DE
// are C3 80..C3 9E, so the fold is one byte step; U+00F7 (C3 B7) is the
// division sign and stays. C3 is always a lead byte, so no continuation
// byte of another character is touched; bytes that are no valid UTF-8 pass
// unchanged. Byte order of the result is code-point order for valid UTF-8.
std::string FoldLatin1(std::string_view pText) {
  std::string result(pText);
  for (size_t i = 0; i < result.size(); ++i) {
    // Plain char may be signed, and then 0xC3 would read as a negative number and miss both tests
    // below, so the byte is widened as unsigned first.
    const auto byte = static_cast<unsigned char>(result[i]);
    if (byte >= 'a' && byte <= 'z') {
      result[i] = static_cast<char>(byte - 0x20);
    } else if (byte == 0xC3 && i + 1 < result.size()) {
      // Worked example: é is C3 A9, and A9 - 20 = 89 gives C3 89, which is É. ß (C3 9F) lies below
      // the range and ÿ (C3 BF) above it, so both stay; ÿ has its capital outside Latin-1.
      const auto next = static_cast<unsigned char>(result[i + 1]);
      if (next >= 0xA0 && next <= 0xBE && next != 0xB7)
        result[i + 1] = static_cast<char>(next - 0x20);
      ++i;
    }
  }
  return result;
}

} // namespace

// Both sides are folded into copies, then compared byte by byte. "é" and "É" give 0; "z" against
// "é" compares 5A with C3 and gives -1, so accented letters sort after all of ASCII rather than
// beside their base letter.
int CompareTextLatin1(std::string_view pLeft, std::string_view pRight) {
  // std::string compares its chars as unsigned bytes.
  const int result = FoldLatin1(pLeft).compare(FoldLatin1(pRight));
  // std::string::compare promises just a sign, so the result is brought to exactly -1, 0 or 1.
  return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

// The fold swaps bytes one for one and keeps the length, so texts of different size cannot match
// and the two folded copies are saved. A fold that changed lengths would make this shortcut wrong.
bool SameTextLatin1(std::string_view pLeft, std::string_view pRight) {
  return pLeft.size() == pRight.size() && CompareTextLatin1(pLeft, pRight) == 0;
}

// ---------------------------------------------------------------------------
// TTimespan's field table

namespace {

// The values of a span that its two constructors take.
struct TSpanFields {
  // Decides which of the other values SpanOf uses: the two dates when false, the unit, offset,
  // length and exact flag when true.
  bool Relative = false;
  TDateTime DateFrom = 0;
  TDateTime DateTo = 0;
  TDateValue IntervalUnit = TDateValue::dvDays;
  int32_t OffsetFromToday = 0;
  int32_t IntervalLength = 0;
  bool UseExactInterval = true;
};

// Reads all seven values whatever the kind of span, so that one of them can be replaced before
// SpanOf builds the span again.
TSpanFields FieldsOf(const TTimespan& pSpan) {
  TSpanFields fields;
  fields.Relative = pSpan.IsRelative();
  fields.DateFrom = pSpan.DateFrom();
  fields.DateTo = pSpan.DateTo();
  fields.IntervalUnit = pSpan.IntervalUnit();
  fields.OffsetFromToday = pSpan.OffsetFromToday();
  fields.IntervalLength = pSpan.IntervalLength();
  fields.UseExactInterval = pSpan.UseExactInterval();
  return fields;
}

// Values of the other kind are dropped here. Setting DateFrom on a relative span therefore has no
// effect: the span is rebuilt from offset, length, unit and flag, and the new date is not passed
// on.
TTimespan SpanOf(const TSpanFields& pFields) {
  if (pFields.Relative)
    return TTimespan::Create(pFields.OffsetFromToday, pFields.IntervalLength, pFields.IntervalUnit,
                             pFields.UseExactInterval);
  return TTimespan::Create(pFields.DateFrom, pFields.DateTo);
}

// The span's state is private, so each field is read through its accessor
// and written by rebuilding the span with that one value changed.
template <RttiValueType V>
void AddSpanField(TRecordInfo& pInfo, std::string pName, V TSpanFields::*pMember) {
  // The reference is good until Fields grows again, so it must not be kept beyond this call.
  TFieldInfo& field = pInfo.Fields.emplace_back();
  field.Name = std::move(pName);
  field.Type = &TRttiType<V>::Info();
  // The member pointer is captured by value, as the function outlives this call. pRecord must
  // point to a TTimespan; unlike Copy in RttiRecordInfo, neither accessor handles null.
  field.Get = [pMember](const void* pRecord) {
    return TRttiType<V>::ToValue(FieldsOf(*static_cast<const TTimespan*>(pRecord)).*pMember);
  };
  // Read all, change one, rebuild: the span object stays in place and is assigned a new value, so
  // pointers to it remain good.
  field.Set = [pMember](void* pRecord, const TValue& pValue) {
    auto& span = *static_cast<TTimespan*>(pRecord);
    TSpanFields fields = FieldsOf(span);
    TRttiType<V>::FromValue(pValue, fields.*pMember);
    span = SpanOf(fields);
  };
}

} // namespace

// The pointer parameter is unnamed and unread; its type alone selects this overload. The table is
// built on the first call, which C++ makes safe across threads, and the same object is returned
// afterwards.
const TRecordInfo& RttiRecordInfo(const TTimespan*) {
  static const TRecordInfo info = [] {
    TRecordInfo result;
    result.Name = "TTimespan";
    // A null record yields a default span. The shared_ptr<void> still destroys its object as a
    // TTimespan, because the deleter is fixed when make_shared creates it.
    result.Copy = [](const void* pRecord) -> std::shared_ptr<void> {
      return pRecord ? std::make_shared<TTimespan>(*static_cast<const TTimespan*>(pRecord))
                     : std::make_shared<TTimespan>();
    };
    // Order matters when fields are set in turn. On an absolute span, Relative = true has to come
    // before IntervalLength = 7; the other way round, SpanOf would rebuild an absolute span and
    // the 7 would be lost.
    AddSpanField(result, "Relative", &TSpanFields::Relative);
    AddSpanField(result, "DateFrom", &TSpanFields::DateFrom);
    AddSpanField(result, "DateTo", &TSpanFields::DateTo);
    AddSpanField(result, "IntervalUnit", &TSpanFields::IntervalUnit);
    AddSpanField(result, "OffsetFromToday", &TSpanFields::OffsetFromToday);
    AddSpanField(result, "IntervalLength", &TSpanFields::IntervalLength);
    AddSpanField(result, "UseExactInterval", &TSpanFields::UseExactInterval);
    return result;
  }();
  return info;
}

// ---------------------------------------------------------------------------
// TNVExcludePatternList

TNVExcludePatternList::TNVExcludePatternList(bool pAddDefaultFilters) {
  if (pAddDefaultFilters)
    TExcludePatternList::AddStrings(DefaultFiltersText(), TPatternType::ptyExclude);
}

// The doubled backslashes and escaped quotes are C++ notation. The text itself has single
// backslashes, and the quotes around the second pattern are part of it.
std::string TNVExcludePatternList::DefaultFiltersText() {
  return "*\\$Recycle.Bin*;\"*\\System Volume Information*\"";
}

bool TNVExcludePatternList::TryGetValue(const std::shared_ptr<IPattern>& pValue,
                                        std::shared_ptr<IPattern>& pPattern) const {
  // Cleared first so that each failing path leaves null. pValue is a reference, so the caller must
  // pass two different variables; with the same one for both, this line would clear the value
  // being looked for.
  pPattern = nullptr;
  if (!pValue)
    return false;
  for (const auto& pattern : TExcludePatternList::ToArray()) {
    // Passing false leaves the active state out of the comparison. TNRVFilterOptions::Assign
    // depends on this: it switches its own patterns off and then has to find them again by an
    // active copy.
    if (pattern && pattern->Equals(pValue.get(), false)) {
      pPattern = pattern;
      return true;
    }
  }
  return false;
}

// Which patterns are in the result is settled at the time of the call. One that is switched off
// later stays in the returned list, although its changed state shows there.
std::shared_ptr<IExcludePatterns> TNVExcludePatternList::GetActive() const {
  auto result = std::make_shared<TNVExcludePatternList>(false);
  for (const auto& pattern : TExcludePatternList::ToArray())
    if (pattern && pattern->GetActive())
      result->TExcludePatternList::Add(pattern);
  return result;
}

// ---------------------------------------------------------------------------
// TNRVFilterOptions

TNRVFilterOptions::TNRVFilterOptions()
    : fExcludePatterns(std::make_shared<TNVExcludePatternList>(false)) {}

// The texts are the names under which values are stored, so renaming one cuts it off from settings
// already written. ExcludePatterns goes through its setter so that a null value becomes an empty
// list.
const TClassInfo& TNRVFilterOptions::StaticClassInfo() {
  using T = TNRVFilterOptions;
  static const TClassInfo info =
      TClassBuilder<T>("TNRVFilterOptions", nullptr)
          .Factory()
          .Field("IncludeFiles", &T::fIncludeFiles)
          .Default(true)
          .Field("IncludeFolders", &T::fIncludeFolders)
          .Default(false)
          .Field("ExcludeFilterEnabled", &T::fExcludeFilterEnabled)
          .Default(false)
          .Property("ExcludePatterns", &T::GetExcludePatterns, &T::SetExcludePatterns)
          .Field("DateCreatedFilter", &T::fDateCreatedFilter)
          .Field("DateAccessedFilter", &T::fDateAccessedFilter)
          .Field("DateModifiedFilter", &T::fDateModifiedFilter)
          .Field("MaxSizeFilter", &T::fMaxSizeFilter)
          .Default(int64_t{0})
          .Field("MinSizeFilter", &T::fMinSizeFilter)
          .Default(int64_t{0})
          // Whether a limit or interval was switched on is not kept: every
          // start begins with the filter bar's filters off.
          .Field("MaxSizeFilterActive", &T::fMaxSizeFilterActive)
          .Public()
          .Field("MinSizeFilterActive", &T::fMinSizeFilterActive)
          .Public()
          .Field("DateAccessedFilterActive", &T::fDateAccessedFilterActive)
          .Public()
          .Field("DateCreatedFilterActive", &T::fDateCreatedFilterActive)
          .Public()
          .Field("DateModifiedFilterActive", &T::fDateModifiedFilterActive)
          .Public()
          .Build();
  return info;
}

void TNRVFilterOptions::SetExcludePatterns(std::shared_ptr<IExcludePatterns> pValue) {
  // Keeps the pointer non-null, which Assign, EqualsOption and ToHint rely on when they use it
  // unchecked. The given list is taken over, not copied, so a caller who keeps a reference still
  // shares it with this filter.
  fExcludePatterns = pValue ? std::move(pValue) : std::make_shared<TNVExcludePatternList>(false);
}

void TNRVFilterOptions::Assign(const IRttiObject& pSource) {
  // The cast also accepts derived classes, so a saved search can be assigned to a plain filter;
  // its title, patterns and group names are then left behind.
  const auto* source = dynamic_cast<const TNRVFilterOptions*>(&pSource);
  if (!source || source == this)
    return;
  fIncludeFiles = source->fIncludeFiles;
  fIncludeFolders = source->fIncludeFolders;
  fExcludeFilterEnabled = source->fExcludeFilterEnabled;
  fDateCreatedFilter = source->fDateCreatedFilter;
  fDateAccessedFilter = source->fDateAccessedFilter;
  fDateModifiedFilter = source->fDateModifiedFilter;
  fMaxSizeFilterActive = source->fMaxSizeFilterActive;
  fMinSizeFilterActive = source->fMinSizeFilterActive;
  fDateAccessedFilterActive = source->fDateAccessedFilterActive;
  fDateCreatedFilterActive = source->fDateCreatedFilterActive;
  fDateModifiedFilterActive = source->fDateModifiedFilterActive;
  fMinSizeFilter = source->fMinSizeFilter;
  fMaxSizeFilter = source->fMaxSizeFilter;

  // The disabled flag has already been copied above; what is skipped is just the merge of the
  // patterns.
  if (!source->fExcludeFilterEnabled)
    return;
  // Copies of the source's active patterns are taken before the own ones
  // are switched off: the two lists may hold the same pattern objects (a
  // list set by hand), and what is appended must not be shared with the
  // source, or editing one saved search would change another.
  std::vector<std::shared_ptr<IPattern>> active;
  for (const auto& pattern : source->fExcludePatterns->GetActive()->ToArray())
    active.push_back(pattern->Clone());
  // Example: own patterns A (active) and B (inactive), source with B and C active. A and B are
  // switched off, B is found and switched on again, and a copy of C is appended. A stays in the
  // list, inactive.
  for (const auto& pattern : fExcludePatterns->ToArray())
    pattern->SetActive(false);
  for (auto& pattern : active) {
    std::shared_ptr<IPattern> own;
    // The look-up also sees patterns appended in earlier rounds, so a pattern that the source
    // holds twice is matched the second time instead of being added again.
    if (fExcludePatterns->TryGetValue(pattern, own))
      own->SetActive(true);
    else
      fExcludePatterns->Add(pattern);
  }
}

bool TNRVFilterOptions::EqualsOption(const TNRVFilterOptions& pOptions) const {
  // The plain values come first and the exclude lists last, so a cheap difference ends the
  // comparison before the lists are walked. The lists count even when the exclude filter is
  // disabled on both sides.
  return fIncludeFiles == pOptions.fIncludeFiles && fIncludeFolders == pOptions.fIncludeFolders &&
         fExcludeFilterEnabled == pOptions.fExcludeFilterEnabled &&
         fMaxSizeFilterActive == pOptions.fMaxSizeFilterActive &&
         fMinSizeFilterActive == pOptions.fMinSizeFilterActive &&
         fDateAccessedFilterActive == pOptions.fDateAccessedFilterActive &&
         fDateCreatedFilterActive == pOptions.fDateCreatedFilterActive &&
         fDateModifiedFilterActive == pOptions.fDateModifiedFilterActive &&
         fMinSizeFilter == pOptions.fMinSizeFilter && fMaxSizeFilter == pOptions.fMaxSizeFilter &&
         fDateCreatedFilter.Equals(pOptions.fDateCreatedFilter) &&
         fDateAccessedFilter.Equals(pOptions.fDateAccessedFilter) &&
         fDateModifiedFilter.Equals(pOptions.fDateModifiedFilter) &&
         fExcludePatterns->Equal(pOptions.fExcludePatterns, false);
}

// ---------------------------------------------------------------------------
// TNRVFileMatchOptions

TNRVFileMatchOptions::TNRVFileMatchOptions() : fFileGroups(std::make_shared<TFileGroupNames>()) {}

// The base class declares the five active flags as public only; declaring them again here under
// the same names, without that mark, is what gets them stored for a saved search. FileGroups has
// no setter because the list object is made in the constructor and afterwards just refilled.
const TClassInfo& TNRVFileMatchOptions::StaticClassInfo() {
  using T = TNRVFileMatchOptions;
  static const TClassInfo info =
      TClassBuilder<T>("TNRVFileMatchOptions", &TNRVFilterOptions::StaticClassInfo())
          .Factory()
          .Field("Title", &T::fTitle)
          .Field("SearchPattern", &T::fSearchPattern)
          .Field("ContentPattern", &T::fContentPattern)
          .ReadOnly("FileGroups", &T::GetFileGroups)
          // A saved search keeps whether its limits and intervals apply.
          .Field("MaxSizeFilterActive", &T::fMaxSizeFilterActive)
          .Default(false)
          .Field("MinSizeFilterActive", &T::fMinSizeFilterActive)
          .Default(false)
          .Field("DateAccessedFilterActive", &T::fDateAccessedFilterActive)
          .Default(false)
          .Field("DateCreatedFilterActive", &T::fDateCreatedFilterActive)
          .Default(false)
          .Field("DateModifiedFilterActive", &T::fDateModifiedFilterActive)
          .Default(false)
          .Build();
  return info;
}

void TNRVFileMatchOptions::SetFileGroups(const std::vector<std::string>& pValue) {
  // Refills the existing list instead of replacing it, so whoever holds the pointer from
  // GetFileGroups sees the new names.
  fFileGroups->assign(pValue.begin(), pValue.end());
}

void TNRVFileMatchOptions::Assign(const IRttiObject& pSource) {
  // Runs before the type check below, so a source that is a plain filter still hands over its
  // filter part, while title, patterns and group names stay.
  TNRVFilterOptions::Assign(pSource);
  const auto* source = dynamic_cast<const TNRVFileMatchOptions*>(&pSource);
  // The self test matters for the list too: vector::assign must not be given iterators into the
  // vector it overwrites.
  if (!source || source == this)
    return;
  fTitle = source->fTitle;
  fSearchPattern = source->fSearchPattern;
  fContentPattern = source->fContentPattern;
  // The names are copied into the own list: sharing one list would let an
  // edit of one saved search change the other.
  fFileGroups->assign(source->fFileGroups->begin(), source->fFileGroups->end());
}

bool TNRVFileMatchOptions::EqualsOption(const TNRVFileMatchOptions& pOptions) const {
  // The base call has to be qualified. Unqualified, overload resolution would pick this very
  // method for a TNRVFileMatchOptions argument and recurse without end. The casts pick
  // std::vector's comparison, so the group names a, b differ from b, a.
  return fSearchPattern == pOptions.fSearchPattern && fContentPattern == pOptions.fContentPattern &&
         TNRVFilterOptions::EqualsOption(pOptions) &&
         static_cast<const std::vector<std::string>&>(*fFileGroups) ==
             static_cast<const std::vector<std::string>&>(*pOptions.fFileGroups);
}

// Builds the text from top to bottom through three helpers: line and captioned append to hint,
// while joined returns its text and leaves hint alone. Parts that are empty or inactive add no
// line, but the line for files and folders is always there.
std::string TNRVFileMatchOptions::ToHint(bool pWithTitle) const {
  static constexpr std::string_view kLineEnd = "\r\n";
  std::string hint;
  auto line = [&](std::string_view pText) {
    hint += pText;
    hint += kLineEnd;
  };
  auto captioned = [&](std::string_view pCaption, std::string_view pText) {
    hint += Translate(pCaption);
    hint += ' ';
    hint += pText;
    hint += kLineEnd;
  };
  auto joined = [](const std::vector<std::string>& pTexts) {
    std::string result;
    for (const auto& text : pTexts) {
      // The separator goes in front of a text once something has been written, so a, b, c becomes
      // "a, b, c" with no trailing comma.
      if (!result.empty())
        result += ", ";
      result += text;
    }
    return result;
  };

  if (pWithTitle) {
    line(fTitle);
    std::string rule;
    // Each dash takes three bytes in UTF-8, so the rule is 12 characters but 36 bytes long.
    for (int i = 0; i < 12; ++i)
      rule += "\xE2\x80\x94"; // U+2014 EM DASH
    line(rule);
  }
  if (!fSearchPattern.empty())
    captioned("Search pattern:", fSearchPattern);
  if (!fContentPattern.empty())
    captioned("File content:", fContentPattern);
  if (fIncludeFiles && fIncludeFolders)
    line(Translate("Files and folders"));
  else if (fIncludeFiles)
    line(Translate("Files only"));
  else
    line(Translate("Folders only"));
  if (!fFileGroups->empty())
    captioned("File groups:", joined(*fFileGroups));
  // ToString computes the span's bounds, so it works on a copy.
  auto spanText = [](const TTimespan& pSpan) {
    TTimespan span = pSpan;
    return span.ToString();
  };
  // The flag decides, not the value: an interval or limit that is set but switched off is left out
  // of the hint.
  if (fDateAccessedFilterActive)
    captioned("Accessed:", spanText(fDateAccessedFilter));
  if (fDateCreatedFilterActive)
    captioned("Created:", spanText(fDateCreatedFilter));
  if (fDateModifiedFilterActive)
    captioned("Modified:", spanText(fDateModifiedFilter));
  if (fMinSizeFilterActive)
    captioned("Minimum size:", std::to_string(fMinSizeFilter));
  if (fMaxSizeFilterActive)
    captioned("Maximum size:", std::to_string(fMaxSizeFilter));
  // The test for an active pattern and the listing below use this one snapshot, so they agree even
  // if the list changes in between.
  const auto patterns = fExcludePatterns->ToArray();
  const bool anyActive = std::any_of(patterns.begin(), patterns.end(),
                                     [](const auto& pPattern) { return pPattern->GetActive(); });
  if (anyActive) {
    line(Translate("Exclude filter:"));
    std::vector<std::string> texts;
    for (const auto& pattern : patterns)
      texts.push_back(pattern->GetPattern());
    line(joined(texts));
  }
  return hint;
}

// ---------------------------------------------------------------------------
// TNRVFileMatchOptionsList

void TNRVFileMatchOptionsList::AddSearch(std::shared_ptr<TNRVFileMatchOptions> pOptions) {
  if (!pOptions)
    return;
  {
    // The braces end the lock before SaveSettings. Writing the list goes through ToArray, which
    // takes fLock itself, so saving inside the block would ask for the lock while this thread
    // holds it.
    TWriteLock lock(fLock);
    fItems.push_back(std::move(pOptions));
  }
  SaveSettings();
}

void TNRVFileMatchOptionsList::RemoveSearch(std::string_view pTitle) {
  std::shared_ptr<TNRVFileMatchOptions> removed; // released after the lock
  {
    TWriteLock lock(fLock);
    auto found = std::find_if(fItems.begin(), fItems.end(), [&](const auto& pItem) {
      return SameTextLatin1(pItem->GetTitle(), pTitle);
    });
    if (found == fItems.end())
      return;
    // Leaves a null entry for a moment; it is erased under the same write lock, so no reader meets
    // it.
    removed = std::move(*found);
    fItems.erase(found);
  }
  SaveSettings();
}

void TNRVFileMatchOptionsList::SetSearches(
    std::vector<std::shared_ptr<TNRVFileMatchOptions>> pSearches) {
  // pSearches is the caller's copy of the references, so items that are
  // also the list's own survive the clearing below.
  std::erase(pSearches, nullptr);
  std::vector<std::shared_ptr<TNRVFileMatchOptions>> old; // released after the lock
  {
    TWriteLock lock(fLock);
    // Swaps the whole list in one step, so readers see the old items or the new ones and no
    // mixture. Together with the null test in AddSearch, the erase above keeps fItems free of
    // null, which the look-ups rely on when they use items unchecked.
    old = std::exchange(fItems, std::move(pSearches));
  }
  SaveSettings();
}

bool TNRVFileMatchOptionsList::TryGetSearch(std::string_view pTitle,
                                            std::shared_ptr<TNRVFileMatchOptions>& pOptions) const {
  // The lock guards the list, not the items. The caller receives the shared item itself, so
  // changing it changes the saved search, and the GUI-thread rule of the item still holds.
  TReadLock lock(fLock);
  for (const auto& item : fItems) {
    if (SameTextLatin1(item->GetTitle(), pTitle)) {
      pOptions = item;
      return true;
    }
  }
  pOptions = nullptr;
  return false;
}

bool TNRVFileMatchOptionsList::TryGetTitleOfEqual(const TNRVFileMatchOptions& pOptions,
                                                  std::string& pTitle) const {
  TReadLock lock(fLock);
  for (const auto& item : fItems) {
    // Both sides are TNRVFileMatchOptions, so the overload that also compares search pattern,
    // content pattern and group names is chosen, not the filter's.
    if (item->EqualsOption(pOptions)) {
      pTitle = item->GetTitle();
      return true;
    }
  }
  pTitle.clear();
  return false;
}

std::shared_ptr<IEnumerator<std::shared_ptr<TNRVFileMatchOptions>>>
TNRVFileMatchOptionsList::GetEnumerator() {
  // The enumerator gets its own copy of the references, so items can be added or removed while
  // someone walks the list.
  return TDeletionSafeEnumerator<std::shared_ptr<TNRVFileMatchOptions>>::Create(ToArray());
}

int32_t TNRVFileMatchOptionsList::Count() const {
  TReadLock lock(fLock);
  return static_cast<int32_t>(fItems.size());
}

std::vector<std::shared_ptr<TNRVFileMatchOptions>> TNRVFileMatchOptionsList::ToArray() const {
  TReadLock lock(fLock);
  return fItems;
}

void TNRVFileMatchOptionsList::WriteProperties(IOptionsReaderWriter& pWriter,
                                               std::string_view pPrefix) {
  // Works on the snapshot from ToArray, so fLock is free while the writer runs.
  WriteItemSections(pWriter, pPrefix, ClassName(), ToArray(),
                    [&](const std::shared_ptr<TNRVFileMatchOptions>& pItem) {
                      WritePublishedProperties(*pItem, pWriter, {});
                    });
}

bool TNRVFileMatchOptionsList::ReadProperties(IOptionsReaderWriter& pReader,
                                              std::string_view pPrefix) {
  // Items are collected here first, outside the lock, and put in place at the end; until then
  // other threads go on seeing the old list.
  std::vector<std::shared_ptr<TNRVFileMatchOptions>> read;
  bool any = false;
  const bool found = ReadItemSections(
      pReader, pPrefix, [] {},
      [&] {
        auto item = std::make_shared<TNRVFileMatchOptions>();
        if (ReadPublishedProperties(*item, pReader, {}))
          any = true;
        // An item is kept even when none of its properties could be read. Three child sections of
        // which one is readable give three searches and the result true.
        read.push_back(std::move(item));
      });
  if (!found)
    return false;
  std::vector<std::shared_ptr<TNRVFileMatchOptions>> old; // released after the lock
  {
    TWriteLock lock(fLock);
    old = std::exchange(fItems, std::move(read));
  }
  // False has two meanings for the caller: the section was missing and the list is untouched, or
  // it was there but gave no properties and the list has been replaced all the same. The settings
  // are not saved here, unlike in the changing operations.
  return any;
}

void TNRVFileMatchOptionsList::SaveSettings() {
  if (TVellGlobalOptions* options = TVellGlobalOptions::Instance())
    options->WriteOptionsIfIntended();
}

// ---------------------------------------------------------------------------
// File-type groups

int TFileTypeGroupComparer::Compare(const std::shared_ptr<IFileTypeGroup>& pLeft,
                                    const std::shared_ptr<IFileTypeGroup>& pRight) {
  // With a null involved, presence counts as 1 and absence as 0: null against a group gives 0 - 1
  // = -1, a group against null 1, two nulls 0. This keeps the order consistent for sorting.
  if (!pLeft || !pRight)
    return (pLeft ? 1 : 0) - (pRight ? 1 : 0);
  return CompareTextLatin1(pLeft->GetCaption(), pRight->GetCaption());
}

// The base constructor has set up the groups before this body runs. Removal goes by position:
// whatever Last returns is taken out without a look at its caption or mask, so this relies on the
// catch-all standing at the end.
TNVFileTypes::TNVFileTypes(IFileTypeGroupComparer pComparer)
    : TStandardFileTypes(std::move(pComparer)) {
  // The program offers no catch-all group.
  if (auto last = Last())
    Remove(last);
}

// Must run before stored objects are created by their "Type". For the three serializable classes,
// the name given here has to stay the same as the one their ClassName returns.
void RegisterFilterOptionClasses() {
  TRttiClassRegistry::Register<TNRVFilterOptions>();
  TRttiClassRegistry::Register<TNRVFileMatchOptions>();
  TSerializableClassRegistry::Register<TNRVFileMatchOptionsList>("TNRVFileMatchOptionsList");
  TSerializableClassRegistry::Register<TNVExcludePatternList>("TNVExcludePatternList");
  TSerializableClassRegistry::Register<TNVFileTypes>("TNVFileTypes");
}

} // namespace norvane
