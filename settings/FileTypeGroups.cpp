// File-type groups and their mask lists (see FileTypeGroups.h).
#include "settings/FileTypeGroups.h"

#include "concurrency/GenericsSerializable.h"
#include "foundation/Exceptions.h"
#include "foundation/FileTypeMasks.h"
#include "foundation/StringUtils.h"
#include "foundation/SysUtils.h"
#include "platform/Diagnostics.h"
#include "platform/Exceptions.h"
#include "services/Localization.h"

#include <algorithm>
#include <cstdlib>
#include <fmt/format.h>

namespace norvane {

// --- TPatterns ----------------------------------------------------------------

TPatterns::TPatterns(std::string pName, bool pEmptyPatternsMatchAll)
    : fName(std::move(pName)), fEmptyPatternsMatchAll(pEmptyPatternsMatchAll) {
  // With no masks yet this settles the flags from pEmptyPatternsMatchAll alone: true gives a list
  // that matches everything, false one that matches nothing.
  Changed();
}

// The combined mask is not copied: fCombined is an owned raw pointer, and sharing it would delete
// the same mask twice. The copy builds its own on first use.
TPatterns::TPatterns(const TPatterns& pOther)
    : fName(pOther.fName), fMasks(pOther.fMasks),
      fEmptyPatternsMatchAll(pOther.fEmptyPatternsMatchAll), fAutoWildcard(pOther.fAutoWildcard) {
  Changed();
}

TPatterns& TPatterns::operator=(const TPatterns& pOther) {
  if (&pOther != this) {
    fName = pOther.fName;
    fMasks = pOther.fMasks;
    fEmptyPatternsMatchAll = pOther.fEmptyPatternsMatchAll;
    fAutoWildcard = pOther.fAutoWildcard;
    // Needed after the fields are replaced, because the flags and the combined mask still describe
    // the old masks.
    Changed();
  }
  return *this;
}

TPatterns::~TPatterns() {
  ClearCombinedMask();
}

// The exchange takes the pointer out in one step, so two callers cannot delete the same mask. A
// reference obtained from CombinedMask() before this call is dead afterwards.
void TPatterns::ClearCombinedMask() {
  delete fCombined.exchange(nullptr, std::memory_order_acq_rel);
}

// An unchecked mask stays in the list but is switched off by the prefix, as in "<||*.txt".
bool TPatterns::PatternIsUnchecked(std::string_view pPattern) {
  return StartsWithText(pPattern, "<||");
}

// Derives both shortcut flags and drops the cached mask. It must run after each change to fMasks
// or fEmptyPatternsMatchAll, or Matches() answers from the old state.
void TPatterns::Changed() {
  // Only a lone "*" takes this shortcut; a list such as "*" and "*.txt" goes through the combined
  // mask instead.
  if (fMasks.size() == 1 && fMasks.front() == "*") {
    fMatchesAll = true;
  } else {
    // std::all_of is true for an empty range, so a list without masks and a list whose masks are
    // all unchecked are handled alike here.
    const bool allUnchecked = std::all_of(
        fMasks.begin(), fMasks.end(), [](const auto& pMask) { return PatternIsUnchecked(pMask); });
    fMatchesAll = allUnchecked && fEmptyPatternsMatchAll;
  }
  // This looks at the list being empty, not at its masks being unchecked. A list holding just
  // "<||*.txt" with fEmptyPatternsMatchAll false therefore sets neither flag and is decided by the
  // combined mask.
  fMatchesNothing = fMasks.empty() && !fEmptyPatternsMatchAll;
  ClearCombinedMask();
}

void TPatterns::SetEmptyPatternsMatchAll(bool pValue) {
  fEmptyPatternsMatchAll = pValue;
  Changed();
}

void TPatterns::SetAutoWildcard(bool pValue) {
  fAutoWildcard = pValue;
  // The setting changes only the text that CombinedMask() builds, not the two flags, so dropping
  // the cache is enough.
  ClearCombinedMask();
}

// Keeps fMasks sorted and free of duplicates under CompareText. The binary search relies on that
// order, and Equals() relies on there being no duplicates. Empty masks are ignored.
void TPatterns::Add(std::string_view pMask) {
  if (pMask.empty())
    return;
  auto place = std::lower_bound(fMasks.begin(), fMasks.end(), pMask,
                                [](const std::string& pPresent, std::string_view pNew) {
                                  return CompareText(pPresent, pNew) < 0;
                                });
  // The spelling that came first stays; a later mask that compares equal to it changes nothing, so
  // the cached mask can stay too.
  if (place != fMasks.end() && CompareText(*place, pMask) == 0)
    return;
  fMasks.insert(place, std::string(pMask));
  Changed();
}

void TPatterns::Clear() {
  fMasks.clear();
  Changed();
}

// Replaces all masks by those in the text. "*.jpg, *.png" becomes "*.jpg; *.png" and gives two
// masks after trimming; "*.jpg *.png" has no other separator and is cut at the blank; "my
// file*;*.png" keeps its blank because a semicolon occurs.
void TPatterns::AssignFromString(std::string_view pString) {
  Clear();
  // Commas, semicolons and the text "#9" separate masks; blanks only when
  // none of them occurs.
  std::string text(pString);
  // Runs before the check for semicolons below, so that a text separated only by "#9" also keeps
  // the blanks inside its masks.
  for (size_t at = text.find("#9"); at != std::string::npos; at = text.find("#9", at))
    text.replace(at, 2, ";");
  std::replace(text.begin(), text.end(), ',', ';');
  if (text.find(';') == std::string::npos)
    std::replace(text.begin(), text.end(), ' ', ';');
  // Empty pieces, such as the one between two adjoining separators, are dropped by Add(), which
  // also sorts the masks.
  for (const std::string& mask : SplitToList(text, ";", true))
    Add(Trim(mask));
}

void TPatterns::Assign(const TPatterns& pSource) {
  if (&pSource == this || Equals(pSource))
    return;
  fName = pSource.fName;
  fEmptyPatternsMatchAll = pSource.fEmptyPatternsMatchAll;
  fAutoWildcard = pSource.fAutoWildcard;
  fMasks = pSource.fMasks;
  Changed();
}

// Takes over only the masks that are switched on. Leaving elements out of a sorted list without
// duplicates keeps it so, which is why the masks can be appended directly instead of going through
// Add().
void TPatterns::AssignWithoutUnchecked(const TPatterns& pSource) {
  // The general path clears fMasks before it reads the source, which would empty the list when
  // source and target are the same object; here the masks are filtered in place.
  if (&pSource == this) {
    std::erase_if(fMasks, [](const std::string& pMask) { return PatternIsUnchecked(pMask); });
    Changed();
    return;
  }
  fName = pSource.fName;
  fEmptyPatternsMatchAll = pSource.fEmptyPatternsMatchAll;
  fMasks.clear();
  for (const std::string& mask : pSource.fMasks)
    if (!PatternIsUnchecked(mask))
      fMasks.push_back(mask);
  Changed();
}

// Checking one direction is enough: both lists are free of duplicates and equally long, so if each
// mask here occurs there, none is left over on the other side.
bool TPatterns::Equals(const TPatterns& pOther) const {
  if (Count() != pOther.Count() || fEmptyPatternsMatchAll != pOther.fEmptyPatternsMatchAll)
    return false;
  return std::all_of(fMasks.begin(), fMasks.end(),
                     [&](const std::string& pMask) { return pOther.ContainsMask(pMask); });
}

bool TPatterns::ContainsMask(std::string_view pMask) const {
  return std::any_of(fMasks.begin(), fMasks.end(),
                     [&](const std::string& pPresent) { return SameText(pPresent, pMask); });
}

// Builds the mask on first use and keeps it until the next change. Environment variables are
// expanded at that moment, so a later change of a variable shows only after the cache has been
// dropped.
const TFileMask& TPatterns::CombinedMask() const {
  // The acquire load pairs with the releasing exchange below, so a thread that sees the pointer
  // also sees the finished mask behind it.
  if (const TFileMask* built = fCombined.load(std::memory_order_acquire))
    return *built;
  // Each mask adjusted ("*.*" at the end asks for a dot) with its
  // variables expanded; a plain name also stands for a folder or file of
  // that name anywhere in a path. Unchecked masks keep their marker and so
  // match nothing real.
  std::string combined;
  for (const std::string& mask : fMasks) {
    const std::string adjusted = AdjustWildcardMask(TSystem::ExpandEnvironmentStrings(mask));
    if (!combined.empty())
      combined += ';';
    combined += adjusted;
    if (fAutoWildcard && adjusted.find_first_of("*?") == std::string::npos)
      for (const char* delimiter : {"/", "\\"}) {
        combined += fmt::format(";*{0}{1}{0}*;*{0}{1}", delimiter, adjusted);
      }
  }
  // Held by a unique_ptr until it is published, so the mask is freed if this thread loses the
  // race.
  auto made = std::make_unique<TFileMask>(combined);
  const TFileMask* expected = nullptr;
  // The first thread to swap out the null hands its mask over to fCombined. For a later one the
  // exchange fails and writes the winner's pointer into expected, so all callers share one mask.
  if (fCombined.compare_exchange_strong(expected, made.get(), std::memory_order_acq_rel))
    return *made.release();
  return *expected; // another thread published the same mask first
}

// The flags answer the trivial cases without building the combined mask; they are exact only as
// long as Changed() has followed the last change.
bool TPatterns::Matches(std::string_view pString) const {
  if (fMatchesAll)
    return true;
  if (fMatchesNothing)
    return false;
  return CombinedMask().Matches(pString);
}

// Returns the first match in sort order, not in the order of adding. The stored masks are tested
// one by one without variable expansion or the automatic wildcards, so the result can be empty
// although Matches() is true, as for an empty list that matches everything.
std::string TPatterns::GetMatchingPattern(std::string_view pString) const {
  for (const std::string& mask : fMasks)
    if (MatchesExtensionMask(pString, mask))
      return mask;
  return {};
}

std::string TPatterns::GetDelimitedText() const {
  return JoinStrings(fMasks, ";");
}

std::string TPatterns::GetDelimitedTextNoUnchecked() const {
  std::vector<std::string> checked;
  for (const std::string& mask : fMasks)
    if (!PatternIsUnchecked(mask))
      checked.push_back(mask);
  return JoinStrings(checked, ";");
}

// Joins the masks with blanks and quotes those that a reader would otherwise cut apart. The mask a
// "b".txt is written as "a ""b"".txt", with each inner quote doubled.
std::string TPatterns::GetSpaceText() const {
  std::string result;
  for (const std::string& mask : fMasks) {
    if (!result.empty())
      result += ' ';
    if (mask.find_first_of(" ,\"") == std::string::npos) {
      result += mask;
      continue;
    }
    result += '"';
    for (char c : mask)
      result += c == '"' ? std::string("\"\"") : std::string(1, c);
    result += '"';
  }
  return result;
}

// --- TFileTypeGroup -----------------------------------------------------------

TFileTypeGroup::TFileTypeGroup(std::string_view pCaption, std::string_view pPatterns,
                               std::string_view pDescription, std::string_view pExtensionForIcon)
    : fDescription(pDescription), fExtensionForIcon(pExtensionForIcon),
      fPatterns(std::string(pCaption), false) {
  // fPatterns carries the caption as its name and is created with fEmptyPatternsMatchAll false. A
  // group without masks therefore matches nothing and cannot catch every extension in
  // GetGroupIndexByExtension().
  fPatterns.AssignFromString(pPatterns);
}

// --- TFileTypeGroups ----------------------------------------------------------

namespace {
// Makes an independent group, so that later edits of the copy do not reach the source. The masks
// go over through Assign() as a list, not as text, because parsing a text could split a mask that
// holds a blank.
std::shared_ptr<IFileTypeGroup> CopyOfGroup(IFileTypeGroup& pSource) {
  auto copy = std::make_shared<TFileTypeGroup>(pSource.GetCaption(), "", pSource.GetDescription(),
                                               pSource.GetExtensionForIcon());
  copy->GetPatterns().Assign(pSource.GetPatterns());
  return copy;
}

bool CaptionOrder(const std::shared_ptr<IFileTypeGroup>& pLeft,
                  const std::shared_ptr<IFileTypeGroup>& pRight) {
  return CompareText(pLeft->GetCaption(), pRight->GetCaption()) < 0;
}
} // namespace

TFileTypeGroups::TFileTypeGroups(IFileTypeGroupComparer pComparer)
    : fComparer(std::move(pComparer)) {}

void TFileTypeGroups::AddGroup(std::string_view pCaption, std::string_view pPatterns,
                               std::string_view pDescription, std::string_view pExtensionForIcon) {
  Add(std::make_shared<TFileTypeGroup>(pCaption, pPatterns, pDescription, pExtensionForIcon));
}

std::shared_ptr<IEnumerator<std::shared_ptr<IFileTypeGroup>>> TFileTypeGroups::GetEnumerator() {
  // Walks over a snapshot, so groups may be added or removed during the loop without disturbing
  // it; the loop still sees the groups as they were at its start.
  return TDeletionSafeEnumerator<std::shared_ptr<IFileTypeGroup>>::Create(ToArray());
}

// The vector is a copy but the groups in it are shared: changing a group changes it in this list
// too.
std::vector<std::shared_ptr<IFileTypeGroup>> TFileTypeGroups::ToArray() const {
  TReadLock lock(fLock);
  return fGroups;
}

int32_t TFileTypeGroups::Count() const {
  TReadLock lock(fLock);
  return static_cast<int32_t>(fGroups.size());
}

std::shared_ptr<IFileTypeGroup> TFileTypeGroups::GetItem(int32_t pIndex) const {
  // A negative index counts by its absolute value, so -2 gives the same group as 2. It is widened
  // to 64 bits first because the absolute value of the smallest int32_t does not fit into 32 bits.
  const int64_t index = std::llabs(int64_t{pIndex});
  TReadLock lock(fLock);
  if (index >= static_cast<int64_t>(fGroups.size()))
    throw EArgumentOutOfRangeException("List index out of bounds (" + std::to_string(pIndex) + ")");
  return fGroups[static_cast<size_t>(index)];
}

void TFileTypeGroups::SetItem(int32_t pIndex, std::shared_ptr<IFileTypeGroup> pGroup) {
  if (!pGroup)
    throw EArgumentNilException("pGroup");
  std::shared_ptr<IFileTypeGroup> replaced; // released after the lock
  // Must stay below the declaration of replaced: locals are destroyed in reverse order, so the
  // lock is given up before the old group's destructor can run.
  TWriteLock lock(fLock);
  if (pIndex < 0 || static_cast<size_t>(pIndex) >= fGroups.size())
    throw EArgumentOutOfRangeException("List index out of bounds (" + std::to_string(pIndex) + ")");
  replaced = std::exchange(fGroups[static_cast<size_t>(pIndex)], std::move(pGroup));
}

void TFileTypeGroups::Add(std::shared_ptr<IFileTypeGroup> pGroup) {
  // Null is refused wherever a group enters from outside, because the searches and the caption
  // order dereference the entries without a check.
  if (!pGroup)
    throw EArgumentNilException("pGroup");
  TWriteLock lock(fLock);
  fGroups.push_back(std::move(pGroup));
}

bool TFileTypeGroups::Remove(const std::shared_ptr<IFileTypeGroup>& pGroup) {
  TWriteLock lock(fLock);
  // Compares pointers, not captions: a copy of a group is not found, and a group added twice loses
  // only its first entry.
  auto found = std::find(fGroups.begin(), fGroups.end(), pGroup);
  if (found == fGroups.end())
    return false;
  fGroups.erase(found);
  return true;
}

void TFileTypeGroups::Delete(int32_t pIndex) {
  TWriteLock lock(fLock);
  if (pIndex < 0 || static_cast<size_t>(pIndex) >= fGroups.size())
    throw EArgumentOutOfRangeException("List index out of bounds (" + std::to_string(pIndex) + ")");
  fGroups.erase(fGroups.begin() + pIndex);
}

std::shared_ptr<IFileTypeGroup> TFileTypeGroups::Last() const {
  TReadLock lock(fLock);
  return fGroups.empty() ? nullptr : fGroups.back();
}

void TFileTypeGroups::Clear() {
  std::vector<std::shared_ptr<IFileTypeGroup>> removed; // released after the lock
  TWriteLock lock(fLock);
  removed.swap(fGroups);
}

// The comparer passed in wins over the one from the constructor, and without either the captions
// decide. It runs while the lock is held, so it must not change this list, and it must be a strict
// ordering: false for equal groups.
void TFileTypeGroups::Sort(const IFileTypeGroupComparer& pComparer) {
  const IFileTypeGroupComparer& comparer = pComparer ? pComparer : fComparer;
  // The settings sort the list on every read of it (a list painter reads it
  // per cell): a list already in order, the usual case, is only checked.
  {
    TReadLock lock(fLock);
    if (comparer ? std::is_sorted(fGroups.begin(), fGroups.end(), comparer)
                 : std::is_sorted(fGroups.begin(), fGroups.end(), CaptionOrder))
      return;
  }
  // The read lock is gone by now and another thread may have changed or sorted the list in
  // between. That does no harm, since the whole list is sorted again as it stands; equal groups
  // keep their relative order.
  TWriteLock lock(fLock);
  if (comparer)
    std::stable_sort(fGroups.begin(), fGroups.end(), comparer);
  else
    std::stable_sort(fGroups.begin(), fGroups.end(), CaptionOrder);
}

void TFileTypeGroups::AddNewGroup(std::shared_ptr<IFileTypeGroup> pNewGroup) {
  if (!pNewGroup)
    throw EArgumentNilException("pNewGroup");
  TWriteLock lock(fLock);
  // Inserts before the last group, so that a catch-all group at the end stays there: Audio,
  // Miscellaneous plus a new group gives Audio, new, Miscellaneous. Behind a "*" group the new one
  // would not be reached by GetGroupIndexByExtension().
  fGroups.insert(fGroups.empty() ? fGroups.begin() : fGroups.end() - 1, std::move(pNewGroup));
}

std::shared_ptr<IFileTypeGroup>
TFileTypeGroups::GetGroupByCaption(std::string_view pGroupCaption) const {
  TReadLock lock(fLock);
  for (const auto& group : fGroups)
    if (SameText(group->GetCaption(), pGroupCaption))
      return group;
  return nullptr;
}

// The first matching group wins, so the order of the list decides when masks of several groups
// fit.
int32_t TFileTypeGroups::GetGroupIndexByExtension(std::string_view pExtension) const {
  TReadLock lock(fLock);
  for (size_t i = 0; i < fGroups.size(); ++i)
    if (fGroups[i]->GetPatterns().Matches(pExtension))
      return static_cast<int32_t>(i);
  // Index 0 stands for "no match" as well as for a match in the first group, and it is also
  // returned for an empty list.
  return 0;
}

void TFileTypeGroups::Assign(const IFileTypeGroups& pFileTypeGroups) {
  if (&pFileTypeGroups == this)
    return;
  // The copies are made before this list is locked. The source's lock and this one are thus not
  // held together, and two lists assigned to each other at the same time cannot block one another.
  std::vector<std::shared_ptr<IFileTypeGroup>> copies;
  for (const auto& group : pFileTypeGroups.ToArray())
    copies.push_back(CopyOfGroup(*group));
  std::vector<std::shared_ptr<IFileTypeGroup>> removed; // released after the lock
  TWriteLock lock(fLock);
  removed.swap(fGroups);
  fGroups = std::move(copies);
}

void TFileTypeGroups::WriteProperties(IOptionsReaderWriter& pWriter, std::string_view pPrefix) {
  // Works on a snapshot, so the lock is not held while the writer runs.
  const std::vector<std::shared_ptr<IFileTypeGroup>> groups = ToArray();
  WriteItemSections(pWriter, pPrefix, ClassName(), groups,
                    [&](const std::shared_ptr<IFileTypeGroup>& pGroup) {
                      pWriter.WriteString("Caption", pGroup->GetCaption());
                      pWriter.WriteString("Description", pGroup->GetDescription());
                      pWriter.WriteString("ExtensionForIcon", pGroup->GetExtensionForIcon());
                      pWriter.WriteStrings("Patterns", pGroup->GetPatterns().Masks());
                    });
}

// Collects the groups in a local list and swaps them in only at the end, so a refused read leaves
// the current groups untouched. True means that at least one accepted group came with stored
// masks; false can also follow a successful read, for instance of an empty list.
bool TFileTypeGroups::ReadProperties(IOptionsReaderWriter& pReader, std::string_view pPrefix) {
  std::vector<std::shared_ptr<IFileTypeGroup>> groups;
  bool anyMasks = false;
  int items = 0;
  std::vector<std::string> refused;
  const bool found = ReadItemSections(
      pReader, pPrefix, [] {},
      [&] {
        // Counts refused items too; this later tells a list with nothing usable from one that is
        // really empty.
        ++items;
        std::string caption, description, extensionForIcon;
        pReader.ReadString("Caption", caption);
        pReader.ReadString("Description", description);
        pReader.ReadString("ExtensionForIcon", extensionForIcon);
        // A group is found by its caption: one without, or with the caption
        // of a group before it, could never be chosen.
        const std::string name(Trim(caption));
        // The first group with a caption keeps it. Since names are trimmed before the comparison,
        // "Audio" followed by " Audio " leaves the second one out.
        const bool taken = std::any_of(groups.begin(), groups.end(), [&](const auto& pGroup) {
          return SameText(pGroup->GetCaption(), name);
        });
        if (name.empty() || taken) {
          refused.push_back(name.empty() ? std::string("(no caption)") : name);
          return;
        }
        auto group = std::make_shared<TFileTypeGroup>(name, "", description, extensionForIcon);
        // The stored masks are taken as they are: joining them into one text
        // and cutting it again would split or quote masks that hold blanks.
        std::vector<std::string> masks;
        // Reached only for accepted groups, so the masks of a refused item do not count towards
        // the result.
        if (pReader.ReadStrings("Patterns", masks) && !masks.empty())
          anyMasks = true;
        for (const std::string& mask : masks)
          group->GetPatterns().Add(Trim(mask));
        groups.push_back(std::move(group));
      });
  if (!found)
    return false;
  // Reported before the check for a damaged list below, so the user learns of the left-out groups
  // in both cases; the wording depends on whether any group remained.
  if (!refused.empty()) {
    std::string names;
    for (const std::string& name : refused)
      names += (names.empty() ? "" : ", ") + name;
    const std::string message =
        groups.empty() && items > 0
            ? "The stored file groups could not be read; the default file groups are used. "
              "Left out: " +
                  names
            : "Stored file groups without a caption of their own were left out: " + names;
    ReportConvertError(pReader, pPrefix.empty() ? std::string_view("Item") : pPrefix, message);
    WriteMessage(message, TMessageLevel::mlWarning, "Settings");
  }
  // Items, but not one group that can be used: the stored list is damaged;
  // the groups stay as they are (the defaults). No items at all is the
  // user's own empty list.
  if (groups.empty() && items > 0)
    return false;
  std::vector<std::shared_ptr<IFileTypeGroup>> removed; // released after the lock
  TWriteLock lock(fLock);
  // The lock is taken only for this exchange, after all reading and reporting is done.
  removed.swap(fGroups);
  fGroups = std::move(groups);
  return anyMasks;
}

// --- TStandardFileTypes -------------------------------------------------------

namespace {
struct TBuiltInGroup {
  std::string_view Caption;
  std::string_view Description;
  std::string_view ExtensionForIcon;
  std::string_view Masks;
};

// The captions and descriptions are the English originals; they are translated when the groups are
// built, and ShownFileGroupCaption() recognizes a built-in group by them. Masks are separated by
// semicolons, and a repeated one, such as "*.~*" under Temporary, is dropped by Add(). The order
// of the rows is the order of the new list and so decides which group wins.
constexpr TBuiltInGroup kBuiltInGroups[] = {
    {TranslateNoop("Audio"), TranslateNoop("Files containing music, sounds or playlists"), "*.wav",
     "*.aac;*.ac3;*.aif;*.aiff;*.au;*.aup;*.a52;*.dts;*.flac;*.itdb;*.itl;*.mka;*.mp1;*.mp2;*.mp3;"
     "*.mpa;*.m3u;*.m4a;*.m4b;*.m4r;*.mid;*.midi;*.nra;*.ogg;*.rm;*.sfap*;*.spx;*.wav;*.wma;*.wpk;"
     "*.wpl;*.wmdb"},
    {TranslateNoop("Videos"), TranslateNoop("Files containing videos or animations"), "*.avi",
     "*.3gp;*.ape;*.avi;*.asf;*.wmv;*.divx;*.dv;*.fla;*.flv;*.idx;*.ifo;*.m1v;*.m2ts;*.m2v;*.m4v;"
     "*.mkv;*.mov;*.mp4;*.mpeg;*.mpg;*.mpeg1;*.mpeg2;*.mpeg4;*.mpv;*.mts;*.ogm;*.ra;*.snd;*.srt;"
     "*.sub;*.swc;*.swf;*.ts;*.vob;*.webm"},
    {TranslateNoop("Images"), TranslateNoop("Files containing pictures, images or mouse cursors"),
     "*.bmp",
     "*.ai;*.ani;*.arw;*.b3d;*.bmp;*.dib;*.cam;*.cdr;*.clp;*.crw;*.cr2;*.cr3;*.cur;*.dcm;*.dcx;"
     "*.dds;*.djvu;*.dng;*.dwg;*.iw44;*.ecw;*.emd;*.emf;*.eps;*.fh6;*.fh7;*.fh8;*.fh9;*.fh10;"
     "*.fh11;*.fpx;*.fsh;*.g3;*.gif;*.heic;*.heif;*.icl;*.ico;*.iff;*.indd;*.jp2;*.jpc;*.j2k;"
     "*.jpg;*.jpeg;*.jpe;*.jpm;*.kdc;*.k25;*.lwf;*.mef;*.mng;*.mos;*.mrw;*.nef;*.nlm;*.nol;*.ngg;"
     "*.orf;*.pbm;*.pcd;*.pcx;*.pef;*.pdn;*.pgm;*.png;*.pnx;*.ppm;*.ps;*.psd;*.psp;*.pspimage;"
     "*.qtif;*.raf;*.ras;*.raw;*.sff;*.skm;*.sgi;*.srf;*.sr2;*.svg;*.tga;*.tif;*.tiff;*.ufo;"
     "*.webp;*.wbmp;*.wmf;*.xbm;*.xpm"},
    {TranslateNoop("Application"),
     TranslateNoop("Program Files, Libraries and other compiled resources"), "*.exe",
     "*.bpl;*.bat;*.class;*.com;*.cmd;*.dll*;*.exe;*.itxib;*.jar;*.lnk;*.mo;*.*manifest;*.mui;"
     "*.msc;*.pm;*.ocx;*.rll;*.scr;*.so;*.vbx;*.x86;*.xpt;*.8bf"},
    {TranslateNoop("Container"), TranslateNoop("Compressed Archives and disk images"), "*.zip",
     "*.7z;*.7zip;*.ace;*.arc;*.arj;*.b64;*.bkf;*.bz2;*.bza;*.c2d;*.cab;*.cdi;*.cpio;*.deb;*.dmg;"
     "*.enc;*.gca;*.gho;*.gz;*.gza;*.ha;*.img;*.imz;*.iso;*.ize;*.lha;*.lzh;*.nrg;*.pak;*.pdi;"
     "*.pk3;*.rar;*.rpm;*.sit;*.tar;*.tbz;*.tgz;*.tz;*.uue;*.v2i;*.wim;*.z;*.zip"},
    {TranslateNoop("Software Development"),
     TranslateNoop("Source and project files of software development projects"), "",
     "*.*proj;*.a;*.ahk;*.asm;*.bml;*.bdsgroup;*.bpg;*.bpi;*.bpk;*.bpr;*.c;*.cbl;*.cpp;*.cs;*.cvs*;"
     "*.*dbg;*.dcp*;*.dcr;*.dcu*;*.def;*.dess;*.dfm;*.dof;*.dpk;*.dpr;*.drc;*.dtd;*.elf;*.exp;"
     "*.fmx;*.frm;*.h;*.hpp;*.hmx;*.hmxp;*.??html;*.idl;*.inc;*.inl;*.ise;*.ism;*.iss;*.java;"
     "*.json;*.jsl;*.lib;*.lic;*.lpk;*.mak;*.mk;*.map;*.mds;*.ncp;*.nrmap;*.o;*.obj;*.pas;*.pch;"
     "*.pdb;*.pfx;*.pl;*.ps1*;*.py;*.rc;*.rc2;*.rdl;*.res;*.resx;*.resources;*.rgs;*.scs;*.shfb;"
     "*.sln;*.snippet;*.src;*.suo;*.svn*;*.swd;*.swt;*.targets;*.tcLLP;*.tcScript;*.tcl;*.trx;"
     "*.tlb;*.tt;*.vb;*.vbp;*.vbs;*.vbw;*.vcproj;*.vsp;*.vsprops;*.vssettings;*.vstemplate;*.wsdl;"
     "*.wxl;*.wxs;*.xaml;*.xdr;*.xfm;*.xsd;*.xsl"},
    {TranslateNoop("Virtualization"), TranslateNoop("Files of Virtual PC, VMware, etc."), "*.vhd",
     "*.vfd;*.*vhd*;*.vsv;*.vud;*.vmdk;*.vmem;*.vmss;*.vmx;*.vmsn"},
    {TranslateNoop("Office"), TranslateNoop("Documents and files of office programs and PDFs"),
     "*.doc",
     "*.123;*.book;*.dic;*.doc;*.doc?;*.dot;*.dot?;*.fm;*.frx;*.lex;*.lwp;*.mde;*.mdt;*.mpp;*.mwp;"
     "*.nk2;*.odp;*.odt;*.odm;*.one*;*.pdf;*.pip;*.pot;*.potx;*.pps;*.ppt;*.ppt?;*.pwi;*.pub;*.rtf;"
     "*.sam;*.thmx;*.vdx;*.vsd;*.vsdx;*.vss;*.vst;*.vsx;*.wk?;*.xla;*.xlam;*.xlk;*.xls;*.xls?;"
     "*.xlt;*.xlt?"},
    {TranslateNoop("System"), TranslateNoop("System Files"), "*.sys",
     "*.admx;*.afm;*.adm;*.ax;*.cat;*.cdf-ms;*.cer;*.cpl;*.drv;*.dxt;*.esd;*.evt;*.evtx;*.gpd;"
     "*.fon;*.icm;*.inf;*.inf_loc;*.isp;*.man;*.mmm;*.mof;*.msi;*.msm;*.msp;*.msu;*.mum;*.nlp;"
     "*.nls;*.otf;*.pfb;*.pfm;*.pnf;*.ptxml;*.rdp;*.rbf;*.spc;*.sys;*.theme;*.ttf;*.ttc;*.vxd;"
     "*.wer"},
    {TranslateNoop("Database"),
     TranslateNoop("Files containing the data of client and server databases"), "*.mdb",
     "*.acc??;*.db;*.dbf;*.fdb;*.ib;*.ldb;*.ldf;*.mdb;*.mdf;*.pdx;*.sdf;*.sql;*.sqlite"},
    {TranslateNoop("Temporary"),
     TranslateNoop(
         "Temporary files and backup copies containing previous version of current files"),
     "*.tmp", "*.bak;*.cache;*.chk;*.dmp;*.err;*.old;*.tmp;*.~*;*.$$$;*.---;*.~*;*.??~"},
    {TranslateNoop("Text"), TranslateNoop("Plain text files, log files"), "*.txt",
     "*.asc;*.latex;*.log;*.nfo;*.tex;*.txt;*.1st;*.csv;*.xml"},
    {TranslateNoop("Help"), TranslateNoop("Files of the Windows help system"), "*.chm",
     "*.aw;*.chm;*.cnt;*.hlp;*.hx?;*.gid;*.toc"},
    {TranslateNoop("Internet"), TranslateNoop("Files related to the WWW, like HTML files"),
     "*.html",
     "*ascx;*.asmx;*.asp;*.aspx;*.cfm;*.cgi;*.css;*.htacces;*.htpassword;*.htm;*.html;*.htt;*.js;"
     "*.mht;*.php;*.php?;*.shtml;*.url"},
    {TranslateNoop("Configuration"), TranslateNoop("Files containing configuration settings"), "",
     "*.cf;*.cfg;*.csf;*.conf;*.config;*.icc;*.ini;*.properties;*.reg;*.setting*;*.udl"},
    {TranslateNoop("Mail"), TranslateNoop("Email messages and files of email clients"), "*.msg",
     "*.0tx;*.edb;*.eml*;*mbox;*.msg;*.nsf;*.ntf;*.ndk;*.pst;*.oft;*.olk*;*.ost;*.rwz;*.vcf;*.wab"},
    {TranslateNoop("MacOS"), TranslateNoop("Files which are typically used on MacOS system"), "",
     "*._*;*.DS_Store;*.Spotlight-V100;*.apDisk;*.icns;*.fseventsd;*.Trash;*.Trashes;"
     "*.TemporaryItems"},
};
} // namespace

TStandardFileTypes::TStandardFileTypes(IFileTypeGroupComparer pComparer)
    : TFileTypeGroups(std::move(pComparer)) {
  // The catch-all group is added also when an earlier one fails.
  try {
    for (const TBuiltInGroup& group : kBuiltInGroups)
      AddGroup(Translate(group.Caption), group.Masks, Translate(group.Description),
               group.ExtensionForIcon);
  } catch (...) {
    AddGroup(Translate("Miscellaneous Files"), "*", Translate("Unknown file types"), "");
    throw;
  }
  // Comes after the table because its single "*" matches everything: placed earlier, it would hide
  // the groups behind it from the first-match search.
  AddGroup(Translate("Miscellaneous Files"), "*", Translate("Unknown file types"), "");
}

// Shows a built-in caption in the current language, even if it was made in the one before. A
// caption of the user's own comes back unchanged, unless its original text equals a built-in one.
std::string ShownFileGroupCaption(std::string_view pCaption) {
  // The English original of a caption made in this language or the one
  // just left.
  const std::string original = TLocalization::OriginalText(pCaption);
  // The catch-all group is not a row of the table, so its caption needs a test of its own.
  const bool builtIn =
      original == "Miscellaneous Files" ||
      std::any_of(std::begin(kBuiltInGroups), std::end(kBuiltInGroups),
                  [&](const TBuiltInGroup& pGroup) { return pGroup.Caption == original; });
  return builtIn ? Translate(original) : std::string(pCaption);
}

void RegisterFileTypeGroupClasses() {
  TSerializableClassRegistry::Register<TFileTypeGroups>("TFileTypeGroups");
  TSerializableClassRegistry::Register<TStandardFileTypes>("TStandardFileTypes");
}

} // namespace norvane
