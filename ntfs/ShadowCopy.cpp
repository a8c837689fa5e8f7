// The shadow copy framework: the provider registry, the choice of a provider
// and the mapping of a path into the snapshots of its drive.
#include "ntfs/ShadowCopy.h"

#include "foundation/Exceptions.h"
#include "foundation/IOFileInfo.h"
#include "foundation/PathUtils.h"
#include "foundation/StringUtils.h"
#include "platform/Diagnostics.h"
#include "platform/Exceptions.h"

#include <algorithm>
#include <fmt/format.h>
#include <mutex>

namespace norvane {

namespace {

constexpr std::string_view cUnknownProviderError = "Unknown error while creating provider.";

// Held only while the list is copied or changed; no provider is created under it.
std::mutex gRegistryLock;
/// Ordered by priority, highest first. Guarded by gRegistryLock.
std::vector<TShadowCopyProviderFactory::TProviderClassPriorityPair> gRegistry;

// TryGetShadowCopyProvider walks this copy, so the registered functions run without the lock. One
// that registers or unregisters a class neither deadlocks nor disturbs the loop, which finishes
// with the list as it was.
std::vector<TShadowCopyProviderFactory::TProviderClassPriorityPair> RegistrySnapshot() {
  std::lock_guard lock(gRegistryLock);
  return gRegistry;
}

void Debug(std::string_view pText) {
  WriteMessage(pText, TMessageLevel::mlDebug);
}

/// The value of one of IShadowCopy's getters; its failure raised as EOSError.
template <class T, class TGetter> T ShadowCopyValue(IShadowCopy& pCopy, TGetter pGetter) {
  // Needs a default-constructible T; the value is returned only after the getter has reported 0.
  T value{};
  const uint32_t result = (pCopy.*pGetter)(value);
  if (result != 0)
    throw EOSErrorHelper::CreateFromCode(result);
  return value;
}

std::string DriveLetterOf(IShadowCopy& pCopy) {
  return ShadowCopyValue<std::string>(pCopy, &IShadowCopy::GetDriveLetter);
}
std::string PathOf(IShadowCopy& pCopy) {
  return ShadowCopyValue<std::string>(pCopy, &IShadowCopy::GetPath);
}

/// The path with a trailing delimiter of its own form.
std::string WithTrailingDelimiter(std::string_view pPath) {
  std::string result(pPath);
  if (result.empty() || result.back() == '\\' || result.back() == '/')
    return result;
  // "C:\snap" becomes "C:\snap\" and "/mnt/snap" becomes "/mnt/snap/". A text with both kinds of
  // delimiter, or with neither, gets '/'.
  const bool windowsForm =
      result.find('\\') != std::string::npos && result.find('/') == std::string::npos;
  result += windowsForm ? '\\' : '/';
  return result;
}

/// Guards each HRESULT getter: whatever fails inside becomes E_UNEXPECTED.
template <class TBody> uint32_t Guarded(TBody pBody) noexcept {
  // The getters are noexcept, yet copying a string can run out of memory; an exception leaving
  // them would end the program, so it is turned into a code here.
  try {
    pBody();
    return 0;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

/// The framework as the link resolution's answer.
class TShadowCopyFrameworkQuestion : public IShadowCopyQuestion {
public:
  bool ContainsShadowCopy(std::string_view pShadowCopyPath, std::string_view pPath) const override {
    try {
      // The class name is needed: unqualified, the call would find this method itself and recurse
      // without end.
      return TCustomShadowCopyProvider::ContainsShadowCopy(pShadowCopyPath, pPath);
    } catch (...) {
      // No provider, or one that failed: the link is then read as it stands.
      DebugLog(fmt::format("ContainsShadowCopy(\"{}\", \"{}\"): {}", pShadowCopyPath, pPath,
                           DescribeException(std::current_exception())));
      return false;
    }
  }
};

} // namespace

// --- TShadowCopy ------------------------------------------------------------------------

TShadowCopy::TShadowCopy(std::string pDriveLetter, TDateTime pDateTime, std::string pPath)
    : fDriveLetter(std::move(pDriveLetter)), fDate(pDateTime), fPath(std::move(pPath)) {}

uint32_t TShadowCopy::GetDriveLetter(std::string& pValue) noexcept {
  return Guarded([&] { pValue = fDriveLetter; });
}

uint32_t TShadowCopy::GetDateTime(TDateTime& pValue) noexcept {
  return Guarded([&] { pValue = fDate; });
}

uint32_t TShadowCopy::GetPath(std::string& pValue) noexcept {
  return Guarded([&] { pValue = fPath; });
}

// --- TCustomShadowCopyProvider ----------------------------------------------------------

TShadowCopyList TCustomShadowCopyProvider::GetShadowCopies(const std::string& pPathOrFullFileName) {
  // The path is split into its drive, which selects the snapshots, and the rest, which is appended
  // to each snapshot's path. With the rest "docs/a.txt", a snapshot at "/snap/1" yields an entry
  // for "/snap/1/docs/a.txt".
  const std::string drive = TPath::GetDrive(pPathOrFullFileName, true);
  const std::string rest = TPath::ExtractFullPathWithoutDrive(pPathOrFullFileName);
  TShadowCopyList result;
  for (const std::shared_ptr<IShadowCopy>& copy : GetAllShadowCopies()) {
    // Empty entries are passed over, but a getter that fails on a real one raises EOSError and
    // ends the whole call without a partial list.
    if (!copy)
      continue;
    const std::string copyDrive = DriveLetterOf(*copy);
    const std::string copyPath = PathOf(*copy);
    Debug(fmt::format("GetShadowCopies(pPath): Checking shadow copy: {0} (Drive: {1})", copyPath,
                      copyDrive));
    if (SameText(copyDrive, drive)) {
      // A new object carries the mapped path, so the provider's own entry keeps the path of the
      // snapshot itself.
      result.push_back(std::make_shared<TShadowCopy>(
          copyDrive, ShadowCopyValue<TDateTime>(*copy, &IShadowCopy::GetDateTime),
          TPath::Combine(copyPath, rest)));
    }
  }
  Debug(fmt::format("GetShadowCopies(\"{}\") finished, {} items are contained in the result set.",
                    pPathOrFullFileName, result.size()));
  return result;
}

bool TCustomShadowCopyProvider::SupportsInterface(const TGuid& pInterface) noexcept {
  return pInterface == IShadowCopyProvider::IID;
}

bool TCustomShadowCopyProvider::ContainsShadowCopy(std::string_view pShadowCopyPath,
                                                   std::string_view pPath) {
  const std::string path(pPath);
  const std::string drive = TPath::GetDrive(path, true);
  // Never null: when no registered class delivers a provider, this raises EOSError instead.
  const std::shared_ptr<IShadowCopyProvider> provider =
      TShadowCopyProviderFactory::CreateShadowCopyProvider(path);
  // Both sides get the delimiter, so "/snap/1/docs" and "/snap/1/docs/" count as the same folder.
  // The paths compared are those GetShadowCopies returns for pPath, hence already mapped into the
  // snapshot.
  const std::string wanted = WithTrailingDelimiter(pShadowCopyPath);
  for (const std::shared_ptr<IShadowCopy>& copy : provider->GetShadowCopies(path)) {
    if (copy && DriveLetterOf(*copy) == drive &&
        SameText(WithTrailingDelimiter(PathOf(*copy)), wanted))
      return true;
  }
  return false;
}

// --- TShadowCopyProviderFactory ---------------------------------------------------------

void TShadowCopyProviderFactory::RegisterClass(const TShadowCopyProviderClass& pShadowCopyProvider,
                                               int32_t pPriority) {
  std::lock_guard lock(gRegistryLock);
  // Inserting before the first lower priority keeps the order and puts equals in order of
  // registration: into 10, 5, 1 a new 5 goes between the old 5 and the 1. Duplicates are not
  // refused.
  const auto before = std::find_if(gRegistry.begin(), gRegistry.end(),
                                   [&](const auto& pPair) { return pPair.Priority < pPriority; });
  gRegistry.insert(before, TProviderClassPriorityPair{pShadowCopyProvider, pPriority});
}

bool TShadowCopyProviderFactory::UnregisterClass(std::string_view pClassName) {
  std::lock_guard lock(gRegistryLock);
  // Removes every entry of that name, so a class registered twice is gone after one call; false
  // means none was found.
  return std::erase_if(gRegistry, [&](const auto& pPair) {
           return pPair.ShadowCopyProviderClass.ClassName == pClassName;
         }) > 0;
}

bool TShadowCopyProviderFactory::TryGetShadowCopyProvider(
    const std::string& pPath, const TGuid& pInterface,
    std::shared_ptr<IShadowCopyProvider>& pProvider, std::string& pFailureReason) {
  // Both results are cleared first, so a provider from an earlier call cannot outlive a failed
  // one.
  pProvider.reset();
  pFailureReason.clear();
  for (const TProviderClassPriorityPair& pair : RegistrySnapshot()) {
    const TShadowCopyProviderClass& providerClass = pair.ShadowCopyProviderClass;
    Debug("Trying shadow copy provider: " + providerClass.ClassName);
    // A class without this function is skipped like one that denies the interface; neither leaves
    // a failure reason.
    if (!providerClass.SupportsInterface || !providerClass.SupportsInterface(pInterface)) {
      Debug("Passed interface does not match for: " + providerClass.ClassName);
      continue;
    }
    std::shared_ptr<IShadowCopyProvider> instance;
    // Success needs a true result and an instance; a class that reports true but hands over
    // nothing counts as failed, and the next lower priority is tried.
    if (providerClass.TryCreateInstance &&
        providerClass.TryCreateInstance(pPath, instance, pFailureReason) && instance) {
      Debug("Successfully created instance of shadow copy provider: " + providerClass.ClassName);
      Debug("Returning shadow copy provider: " + providerClass.ClassName);
      // pFailureReason may still hold the text of a class that failed earlier, so it has meaning
      // only when the result is false.
      pProvider = std::move(instance);
      return true;
    }
    Debug("Shadow copy provider creation failed: " + pFailureReason);
  }
  // Reached with no reason when the registry is empty, when no class supports the interface, or
  // when the failing ones gave no text.
  if (pFailureReason.empty())
    pFailureReason = cUnknownProviderError;
  Debug("No shadow copy provider could be found: " + pFailureReason);
  return false;
}

std::shared_ptr<IShadowCopyProvider>
TShadowCopyProviderFactory::CreateShadowCopyProvider(const std::string& pPath,
                                                     const TGuid& pInterface) {
  std::shared_ptr<IShadowCopyProvider> provider;
  std::string reason;
  if (!TryGetShadowCopyProvider(pPath, pInterface, provider, reason))
    throw EOSError(reason);
  return provider;
}

std::shared_ptr<IShadowCopyProvider>
TShadowCopyProviderFactory::CreateShadowCopyProvider(const std::string& pPath) {
  return CreateShadowCopyProvider(pPath, IShadowCopyProvider::IID);
}

void InstallShadowCopyFramework() {
  // No provider is created here. Each question goes through the registry anew, so classes
  // registered after this call take part too.
  SetShadowCopyProvider(std::make_shared<TShadowCopyFrameworkQuestion>());
}

} // namespace norvane
