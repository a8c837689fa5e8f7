/*
 * Answers the questions shell controls have to settle before they show, rename, drop, list or run
 * something. Settings are read from the registry on every call through GetRegistryValue, so a
 * changed value takes effect at once. The only state that outlives a call is the installed
 * TExplorerSettings pointer, which is guarded by gSettingsLock. ShouldEnumerateAsync hands a timed
 * listing to a worker and shares a TProbe with it. The DoBeforeShellCommand overloads all end in
 * the one that takes a TShellCommand and a collection, where the handler is called.
 */
#include "shell/VistrelControlHelper.h"

#include "concurrency/ThreadingPool.h"
#include "concurrency/ThreadingWorkItems.h"
#include "foundation/StringUtils.h"
#include "platform/ErrorCodes.h"
#include "platform/Exceptions.h"
#include "shell/ColumnCatalogue.h"
#include "shell/ItemIdListCollection.h"
#include "shell/PathList.h"
#include "shell/ShellErrors.h"
#include "shell/Vistrel.h"

#include <array>
#include <chrono>
#include <cmath>
#include <fmt/format.h>
#include <mutex>

namespace norvane {
namespace {

// Guards the pointer only. The rule object is const and is called after the lock is released.
std::mutex gSettingsLock;
std::shared_ptr<const TExplorerSettings> gSettings; // Guarded by gSettingsLock.

// Creates the default rule on first use, and again after nullptr was installed. Returning a copy
// of the shared_ptr keeps the rule alive for the caller even if SetExplorerSettings replaces it
// meanwhile.
std::shared_ptr<const TExplorerSettings> Settings() {
  std::lock_guard lock(gSettingsLock);
  if (gSettings == nullptr)
    gSettings = std::make_shared<TExplorerSettings>();
  return gSettings;
}

/// The advanced setting pName as a number; pDefault when it is missing or
/// not a number.
int64_t AdvancedSetting(std::string_view pName, int64_t pDefault) {
  const TVariant value = TShellControlHelper::GetRegistryValue(
      fmt::format("{}\\{}", TShellControlHelper::cAdvancedKey, pName));
  // The kind is checked, not converted: a setting stored as the text "1" yields pDefault.
  return value.Kind() == TVariant::TKind::vkInteger ? value.AsInt() : pDefault;
}

std::string ExtensionOf(std::string_view pName) {
  const size_t dot = pName.rfind('.');
  // A leading dot marks a hidden file, not an extension, so ".profile" has none. A slash after the
  // last dot means that the dot belongs to a directory: "conf.d/hosts" has none either.
  if (dot == std::string_view::npos || dot == 0 || pName.find('/', dot) != std::string_view::npos)
    return {};
  // The dot is part of the result, and only the last part counts: "a.tar.gz" gives ".gz".
  return std::string(pName.substr(dot));
}

// Looks the name up by the enumerator's numeric value, so pNames must list the names in
// declaration order without gaps. Inserting or reordering an enumerator means changing its table
// too.
template <typename E, size_t N>
std::string_view Identifier(const std::array<std::string_view, N>& pNames, E pValue,
                            std::string_view pType) {
  const auto index = static_cast<size_t>(pValue);
  // The index is unsigned, so this one comparison covers every value outside the table.
  if (index >= N)
    throw EUnknownEnumException(fmt::format("Unknown {} value {}", pType, index));
  return pNames[index];
}

} // namespace

std::string_view EnumTypeName(TVellFileNameFormat) {
  return "TVellFileNameFormat";
}
std::string_view EnumIdentifier(TVellFileNameFormat pValue) {
  static constexpr std::array<std::string_view, 3> names{"Auto", "IncludeExtensions",
                                                         "ExcludeExtensions"};
  return Identifier(names, pValue, "TVellFileNameFormat");
}
std::string_view EnumTypeName(TVellDropEffect) {
  return "TVellDropEffect";
}
std::string_view EnumIdentifier(TVellDropEffect pValue) {
  static constexpr std::array<std::string_view, 5> names{"deDefault", "deCopy", "deMove", "deLink",
                                                         "deNone"};
  return Identifier(names, pValue, "TVellDropEffect");
}
std::string_view EnumTypeName(TVellShellAutoCompleteOption) {
  return "TVellShellAutoCompleteOption";
}
std::string_view EnumIdentifier(TVellShellAutoCompleteOption pValue) {
  static constexpr std::array<std::string_view, 4> names{"acoFileSystem", "acoFolderOnly", "acoURL",
                                                         "acoVirtualNameSpace"};
  return Identifier(names, pValue, "TVellShellAutoCompleteOption");
}

// Matches whole values and does not test bits: a combination such as 3 (copy and move) becomes
// deDefault. The mapping is not reversible, since deDefault turns back into 1, which reads as
// deCopy.
TVellDropEffect DropEffectFromIndex(uint32_t pEffect) {
  switch (pEffect) {
  case 0:
    return TVellDropEffect::deNone;
  case 1:
    return TVellDropEffect::deCopy;
  case 2:
    return TVellDropEffect::deMove;
  case 4:
    return TVellDropEffect::deLink;
  default:
    return TVellDropEffect::deDefault;
  }
}

uint32_t DropEffectToDropEffectMask(TVellDropEffect pEffect) {
  switch (pEffect) {
  case TVellDropEffect::deDefault:
  case TVellDropEffect::deCopy:
    return 1;
  case TVellDropEffect::deMove:
    return 2;
  case TVellDropEffect::deLink:
    return 4;
  case TVellDropEffect::deNone:
    return 0;
  }
  // Reached only by a value cast from outside the enumeration. The switch has no default, so
  // compilers can warn when a new enumerator is not handled.
  throw EUnknownEnumException(fmt::format("Unknown TVellDropEffect value {}", int(pEffect)));
}

// The order of the list matters. deDefault comes first and so wins over deNone; deNone comes last
// and discards the bits gathered so far. {deCopy, deMove} gives 1 | 2 = 3, {deCopy, deNone} gives
// 0, and an empty set gives 0.
uint32_t DropEffectsToMask(TVellDropEffects pEffects) {
  uint32_t mask = 0;
  for (const TVellDropEffect effect :
       {TVellDropEffect::deDefault, TVellDropEffect::deCopy, TVellDropEffect::deMove,
        TVellDropEffect::deLink, TVellDropEffect::deNone}) {
    if (!pEffects.Contains(effect))
      continue;
    if (effect == TVellDropEffect::deDefault)
      return 7;
    if (effect == TVellDropEffect::deNone)
      return 0;
    mask |= DropEffectToDropEffectMask(effect);
  }
  return mask;
}

// Keeps the rule that deNone and deDefault never share a set with another member. With {deCopy}
// current, writing {deCopy, deNone} gives {deNone}; with {deNone} current, writing {deNone,
// deCopy} gives {deCopy}. deNone is examined first, so it wins when pNew brings in both.
void NormalizeDropEffects(TVellDropEffects& pCurrent, TVellDropEffects pNew) {
  for (const TVellDropEffect alone : {TVellDropEffect::deNone, TVellDropEffect::deDefault}) {
    if (!pNew.Contains(alone))
      continue;
    if (!pCurrent.Contains(alone)) {
      pCurrent = TVellDropEffects{alone};
      return;
    }
    // Both sets hold the lone member, so the other members are the news and it has to give way.
    // pNew is a copy; the caller's set is untouched.
    pNew.Exclude(alone);
    // The same lone member written again stays: an empty set would refuse
    // every drop.
    if (pNew.Empty()) {
      pCurrent = TVellDropEffects{alone};
      return;
    }
  }
  // Here pNew holds neither deNone nor deDefault, so its members can stand together.
  pCurrent = pNew;
}

bool TExplorerSettings::ShellShowAllFolders() const {
  const TVariant value = TShellControlHelper::GetRegistryValue(
      fmt::format("{}\\NavPaneShowAllFolders", TShellControlHelper::cAdvancedKey));
  // Only the number 1 switches it on; a missing value, a text or any other number means off.
  return value.Kind() == TVariant::TKind::vkInteger && value.AsInt() == 1;
}

void TShellControlHelper::SetExplorerSettings(std::shared_ptr<const TExplorerSettings> pSettings) {
  std::lock_guard lock(gSettingsLock);
  gSettings = std::move(pSettings);
}

TVariant TShellControlHelper::GetRegistryValue(std::string_view pRegistryPath, HKEY pRootKey) {
  // The last backslash separates key and value name: "A\B\Name" reads value "Name" of key "A\B". A
  // value name that itself contains a backslash therefore cannot be addressed. Without a backslash
  // the whole text is the value name and the key is empty.
  const size_t separator = pRegistryPath.rfind('\\');
  const std::string_view key =
      separator == std::string_view::npos ? std::string_view() : pRegistryPath.substr(0, separator);
  const std::string_view name =
      separator == std::string_view::npos ? pRegistryPath : pRegistryPath.substr(separator + 1);
  TRegKey opened;
  if (TRegistry::OpenKey(pRootKey, key, KEY_READ | KEY_WOW64_64KEY, opened) != ERROR_SUCCESS)
    return TVariant::Null();
  TRegistryValue value;
  if (TRegistry::QueryValue(opened, name, value) != ERROR_SUCCESS)
    return TVariant::Null();
  switch (value.Type) {
  case TRegDataType::rdString:
  case TRegDataType::rdExpandString:
    return TVariant::FromString(value.Text);
  case TRegDataType::rdInteger:
    return TVariant::FromInt(static_cast<int64_t>(value.Number));
  default:
    // Empty rather than Null, so a caller can tell a value of an unsupported type from a missing
    // one.
    return TVariant();
  }
}

// Tests for content as well as presence: a stored false or 0 gives false, while the text "0" gives
// true because it is not empty. Kinds not listed count as content without being looked at.
bool TShellControlHelper::VarNotNull(const TVariant& pValue) {
  switch (pValue.Kind()) {
  case TVariant::TKind::vkEmpty:
  case TVariant::TKind::vkNull:
    return false;
  case TVariant::TKind::vkBoolean:
    return pValue.AsBool();
  case TVariant::TKind::vkInteger:
    return pValue.AsInt() != 0;
  case TVariant::TKind::vkUInt64:
    return pValue.AsUInt() != 0;
  case TVariant::TKind::vkDouble:
    return pValue.AsDouble() != 0;
  case TVariant::TKind::vkString:
    return !pValue.AsString().empty();
  default:
    return true;
  }
}

bool TShellControlHelper::ShellShowInfoTip() {
  // Any number except 0 leaves the tips on, whereas the settings below compare with exactly 1.
  return AdvancedSetting("ShowInfoTip", 1) != 0;
}
bool TShellControlHelper::ShellSingleClickActivate() {
  return AdvancedSetting("SingleClick", 0) == 1;
}
bool TShellControlHelper::ShellShowExtensions() {
  // The setting says "hide", so the test is inverted: a missing value or a number other than 1
  // shows extensions.
  return AdvancedSetting("HideFileExt", 0) != 1;
}
bool TShellControlHelper::ShellShowAllFolders() {
  // The temporary shared_ptr holds the rule until the call returns, and the lock is already free,
  // so an installed rule may use these helpers itself.
  return Settings()->ShellShowAllFolders();
}
bool TShellControlHelper::ShellExpandToCurrentFolder() {
  return AdvancedSetting("NavPaneExpandToCurrentFolder", 0) == 1;
}
bool TShellControlHelper::ShellShowFavorites() {
  return true;
}
bool TShellControlHelper::ShellShowLibraries() {
  return true;
}
bool TShellControlHelper::ShellShowNamespace(const TGuid&) {
  return false;
}
bool TShellControlHelper::ShellShowOneDrive() {
  // Goes through ShellShowNamespace, so the answer changes with it.
  return ShellShowNamespace(TGuid{"{018D5C66-4533-4307-9B53-224DE2ED1FE6}"});
}

bool TShellControlHelper::ControlShowsExtensions(TVellFileNameFormat pFormat) {
  switch (pFormat) {
  case TVellFileNameFormat::IncludeExtensions:
    return true;
  case TVellFileNameFormat::ExcludeExtensions:
    return false;
  case TVellFileNameFormat::Auto:
    return ShellShowExtensions();
  }
  throw EUnknownEnumException(fmt::format("Unknown TVellFileNameFormat value {}", int(pFormat)));
}

std::string TShellControlHelper::PrepareForRename(std::string_view pOldName,
                                                  std::string_view pNewName,
                                                  bool pControlShowsExtensions) {
  std::string result(pNewName);
  const std::string oldExtension = ExtensionOf(pOldName);
  // With extensions hidden, "a.txt" renamed to "b" becomes "b.txt", but "b.v2" stays, as ".v2"
  // counts as an extension. This step runs before the link check below, which then finds the
  // extension in place and does not add it twice. The link check applies even when extensions are
  // shown: "a.lnk" renamed to "b.txt" becomes "b.txt.lnk".
  if (!pControlShowsExtensions && !oldExtension.empty() && ExtensionOf(result).empty())
    result += oldExtension;
  // A link keeps being a link whatever the user typed.
  if ((SameAsciiText(oldExtension, ".lnk") || SameAsciiText(oldExtension, ".desktop")) &&
      !SameAsciiText(ExtensionOf(result), oldExtension))
    result += oldExtension;
  return result;
}

std::string TShellControlHelper::AttributesToString(uint32_t pAttributes) {
  // All bits set would otherwise match every entry and give all nine letters.
  if (pAttributes == 0xFFFFFFFFu)
    return {};
  // The table order is the order of the letters in the text, which is why 0x800 stands before
  // 0x400. Example: 0x21 gives "RA". Bits without an entry are ignored.
  static constexpr std::array<std::pair<uint32_t, char>, 9> letters{{{0x1, 'R'},
                                                                     {0x2, 'H'},
                                                                     {0x4, 'S'},
                                                                     {0x10, 'D'},
                                                                     {0x20, 'A'},
                                                                     {0x800, 'C'},
                                                                     {0x400, 'L'},
                                                                     {0x1000, 'O'},
                                                                     {0x2000, 'I'}}};
  std::string text;
  for (const auto& [bit, letter] : letters)
    if ((pAttributes & bit) != 0)
      text.push_back(letter);
  return text;
}

std::string TShellControlHelper::VariantToString(const TVariant& pValue,
                                                 const TShellColumnId& pColumnId) {
  if (pValue.IsEmptyOrNull())
    return {};
  try {
    // These date columns bypass the column formatting and use the general text conversion.
    if (pColumnId == TShellColumns::WriteTime() || pColumnId == TShellColumns::CreateTime() ||
        pColumnId == TShellColumns::AccessTime() || pColumnId == TShellColumns::ItemDate())
      return VariantToText(pValue);
    return FormatVariantForColumn(pValue, pColumnId);
  } catch (const EConvertError&) {
    // Only a failed conversion becomes an empty text; other exceptions reach the caller.
    return {};
  }
}

int TShellControlHelper::ScaledPixels(int pPixels, int pDpi) {
  // The product is formed in double, so it cannot overflow int, and halves round away from zero.
  // 15 pixels at 120 dpi are 18.75, so 19; 16 at 72 dpi would be 12, and the maximum below keeps
  // 16.
  const auto scaled = static_cast<int>(std::lround(static_cast<double>(pPixels) * pDpi / 96.0));
  return std::max(scaled, pPixels);
}

uint32_t TShellControlHelper::AutoCompleteFlags(TVellShellAutoCompleteOptions pOptions) {
  // Needs its own exit, because the code below would return 0x8 for an empty set.
  if (pOptions.Empty())
    return 0xA0000047u;
  // Each option adds its bits to this base: acoFileSystem with acoURL gives 0x8 | 0x1 | 0x6 = 0xF.
  uint32_t flags = 0x8;
  if (pOptions.Contains(TVellShellAutoCompleteOption::acoFileSystem))
    flags |= 0x1;
  if (pOptions.Contains(TVellShellAutoCompleteOption::acoFolderOnly))
    flags |= 0x20;
  if (pOptions.Contains(TVellShellAutoCompleteOption::acoURL))
    flags |= 0x6;
  if (pOptions.Contains(TVellShellAutoCompleteOption::acoVirtualNameSpace))
    flags |= 0x40;
  return flags;
}

int32_t TShellControlHelper::Authenticate(std::string_view pPath, bool pInteractive) {
  try {
    TVistrel engine;
    engine.ShowErrorMessages = pInteractive;
    engine.SetFolder(pPath);
    // The result is ignored on purpose of the answer: an empty folder that can be listed is a
    // success too. Only an EVistrelError means failure, and its own details are reduced to one
    // code.
    engine.Next();
    return static_cast<int32_t>(ERROR_SUCCESS);
  } catch (const EVistrelError&) {
    return static_cast<int32_t>(ERROR_PATH_NOT_FOUND);
  }
}

namespace {

/// The answer of a probe, shared by the caller that may stop waiting and
/// the worker that may still run.
struct TProbe {
  std::mutex Lock;
  bool Finished = false; // Guarded by Lock.
  // Has a meaning only once Finished is true; the worker sets both under one lock, so a reader
  // never sees one without the other.
  bool Slow = true;      // Guarded by Lock.
};

// Limits the probe. A full run judged fast takes at most 101 * 9 = 909 ms, which fits into the
// default wait of 1000 ms.
constexpr int cProbeItems = 101;
constexpr double cSlowItemMs = 9.0;

} // namespace

// Runs the cheap checks first and starts a worker only when they leave the question open. The
// search check precedes IsSlow, so a search folder is listed in the background even if it is not
// marked slow.
bool TShellControlHelper::ShouldEnumerateAsync(
    const std::shared_ptr<IItemIdList>& pFolderIdList,
    const std::shared_ptr<ICancellationIndicator>& pCancellationToken, uint64_t pProbeWaitMs) {
  if (pFolderIdList == nullptr || pFolderIdList->IsInvalid())
    return false;
  const std::string displayPath = pFolderIdList->DisplayPath();
  if (IsSearchMsPath(displayPath))
    return true;
  if (!pFolderIdList->IsSlow())
    return false;
  // A slow network location is taken as slow without a probe.
  if (TVellPathList::IsUNCPath(displayPath) || TVellPathList::IsUncServer(displayPath))
    return true;
  // Shared ownership is required: after a timeout this function returns while the worker may still
  // write its answer. For the same reason the lambda captures the probe, the folder and the token
  // by value.
  auto probe = std::make_shared<TProbe>();
  const std::shared_ptr<IItemIdList> folder = pFolderIdList;
  const std::shared_ptr<IWorkItem> item = TAsyncProcedure::CreateAndQueue(
      [probe, folder, pCancellationToken] {
        int count = 0;
        // Started inside the worker, so time spent in the queue does not count against the folder,
        // though it does use up pProbeWaitMs. Opening the folder is included in the measurement.
        const auto start = std::chrono::steady_clock::now();
        try {
          TVistrel engine;
          engine.ShowErrorMessages = false;
          engine.SetFolderIdList(folder);
          // The count is tested first, so no item beyond the limit is fetched.
          while (count < cProbeItems && engine.Next()) {
            ++count;
            // Stopping here still leads to the evaluation below: the items read so far are
            // averaged and Finished is set.
            if (pCancellationToken && pCancellationToken->IsCancellationRequested())
              break;
          }
        } catch (const EVistrelError&) {
          // The folder ends here: what was read counts.
        }
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        std::lock_guard lock(probe->Lock);
        // The count check avoids a division by zero and makes an empty or unreadable folder not
        // slow. 101 items in 1010 ms average 10 ms and are slow; in 505 ms they average 5 ms and
        // are not.
        probe->Slow = count > 0 && ms / count > cSlowItemMs;
        probe->Finished = true;
      },
      pCancellationToken);
  // Also ends when the probe is cancelled before it ran.
  item->WaitFor(pProbeWaitMs);
  // The worker may be writing at this moment if the wait timed out, so the result is read under
  // the lock.
  std::lock_guard lock(probe->Lock);
  return probe->Finished ? probe->Slow : true;
}

std::string_view EnumTypeName(TCommandSource) {
  return "TCommandSource";
}

// Uses a switch instead of the name table, so it does not depend on the order of the enumerators.
std::string_view EnumIdentifier(TCommandSource pValue) {
  switch (pValue) {
  case TCommandSource::Call:
    return "Call";
  case TCommandSource::Keyboard:
    return "Keyboard";
  case TCommandSource::ContextMenu:
    return "ContextMenu";
  }
  throw EUnknownEnumException(fmt::format("Unknown TCommandSource value {}", int(pValue)));
}

std::string TShellControlHelper::GetDisplayName(const std::shared_ptr<IItemIdList>& pItemIdList,
                                                TVellFileNameFormat pFileNameFormat,
                                                bool pShellNames) {
  using D = TItemIdListDisplayNameFormat;
  // This branch ignores pFileNameFormat and accepts a null item, whereas the shell-name branch
  // throws for one.
  if (!pShellNames) {
    if (!pItemIdList)
      return {};
    std::string name = pItemIdList->Name();
    return name.empty() ? pItemIdList->DisplayName(D::dnfInFolder) : name;
  }
  if (!pItemIdList || pItemIdList->IsInvalid())
    throw EInvalidArgumentValue("pItemIdList", "nil", "pItemIdList is nil or invalid");
  if (pFileNameFormat == TVellFileNameFormat::Auto)
    return pItemIdList->DisplayName(D::dnfInFolder);
  // An item can be folder and stream at once, as a zip archive is in the Windows shell; it is
  // treated as a file. Real folders leave here, so a dot in a folder name is never cut as an
  // extension.
  const bool folderOnly = pItemIdList->IsFolder() && !pItemIdList->HasAttributes(SFGAO_STREAM);
  if (folderOnly)
    return pItemIdList->DisplayName(D::dnfInFolder);
  std::string name = pItemIdList->DisplayName(D::dnfRelativeForAddressBar);
  if (pFileNameFormat == TVellFileNameFormat::ExcludeExtensions) {
    const size_t dot = name.rfind('.');
    // A name that starts with its only dot, such as ".profile", stays whole; "a.tar.gz" becomes
    // "a.tar".
    if (dot != std::string::npos && dot > 0)
      name.erase(dot);
  }
  return name;
}

bool TShellControlHelper::DoBeforeShellCommand(const TBeforeCommandFunc& pBeforeCommand,
                                               const TShellCommand& pCommand,
                                               const std::shared_ptr<IItemIdListCollection>& pItems,
                                               TCommandSource pSource) {
  std::shared_ptr<IItemIdListCollection> items = pItems;
  // The handler decides on whole locations, not on ids relative to a
  // folder it cannot see.
  if (auto* collection = dynamic_cast<TItemIdListCollection*>(pItems.get());
      collection != nullptr && collection->Count() > 0 && collection->BaseFolder() != nullptr &&
      !collection->GetItem(0)->IsAbsolute()) {
    // Builds a new collection, so the caller's pItems keeps its relative ids. Items that are
    // already absolute are taken over as they are.
    auto absolute = std::make_shared<TItemIdListCollection>();
    for (const TItemIdListPtr& item : collection->Items())
      absolute->Add(item->IsAbsolute() ? item : collection->BaseFolder()->Concat(item));
    items = absolute;
  }
  if (!pBeforeCommand)
    return true;
  TBeforeCommandEventArgs args = TBeforeCommandEventArgs::Create(pCommand, items, pSource);
  // The handler's return value is not used; only fCancel decides.
  pBeforeCommand(args);
  return !args.fCancel;
}

bool TShellControlHelper::DoBeforeShellCommand(const TBeforeCommandFunc& pBeforeCommand,
                                               std::string_view pVerb,
                                               const std::shared_ptr<IItemIdListCollection>& pItems,
                                               TCommandSource pSource) {
  return DoBeforeShellCommand(pBeforeCommand, TShellCommand::FromString(pVerb), pItems, pSource);
}

bool TShellControlHelper::DoBeforeShellCommand(const TBeforeCommandFunc& pBeforeCommand,
                                               const TShellCommand& pCommand,
                                               const std::shared_ptr<IItemIdList>& pItem,
                                               TCommandSource pSource) {
  // Wraps the single item so that the collection overload does the work; the explicit pointer type
  // below selects that overload.
  auto items = std::make_shared<TItemIdListCollection>();
  items->Add(pItem);
  return DoBeforeShellCommand(pBeforeCommand, pCommand,
                              std::shared_ptr<IItemIdListCollection>(items), pSource);
}

bool TShellControlHelper::DoBeforeShellCommand(const TBeforeCommandFunc& pBeforeCommand,
                                               std::string_view pVerb,
                                               const std::shared_ptr<IItemIdList>& pItem,
                                               TCommandSource pSource) {
  // Parses the verb, then takes the single-item path above.
  return DoBeforeShellCommand(pBeforeCommand, TShellCommand::FromString(pVerb), pItem, pSource);
}

} // namespace norvane
