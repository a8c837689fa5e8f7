// The non-template parts of the settings-value containers: walking sections,
// reporting conversion errors, and the registry of re-creatable classes.
#include "concurrency/GenericsSerializable.h"

#include "platform/Diagnostics.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <shared_mutex>

namespace norvane {

// Splits the path at backslashes and counts entered levels locally, adding them to fLevels only
// when the whole path succeeded. A failed call therefore undoes just its own levels and keeps
// those of earlier calls. "A\\B\" enters A, skips the empty part, enters B and ends with fLevels
// raised by 2.
bool TSectionScope::Enter(std::string_view pPath, TCreationOption pOption) {
  int entered = 0;
  while (!pPath.empty()) {
    size_t separator = pPath.find('\\');
    std::string_view part = pPath.substr(0, separator);
    pPath = separator == std::string_view::npos ? std::string_view() : pPath.substr(separator + 1);
    if (part.empty())
      continue;
    if (!fStorage.MoveToChildSection(part, pOption)) {
      for (; entered > 0; --entered)
        fStorage.MoveToParentSection();
      return false;
    }
    ++entered;
  }
  fLevels += entered;
  return true;
}

// Runs from the destructor, so no exception may escape. The count drops after each successful
// move, which makes a second call do nothing.
void TSectionScope::Leave() noexcept {
  try {
    for (; fLevels > 0; --fLevels)
      fStorage.MoveToParentSection();
  } catch (...) {
    // Gives up the remaining levels, so that the destructor does not retry after an explicit Leave
    // failed.
    fLevels = 0;
    HandleApplicationException(std::current_exception(), "TSectionScope.Leave");
  }
}

void ReportConvertError(IOptionsReaderWriter& pReader, std::string_view pName,
                        std::string pMessage) {
  TConvertExceptionEvent handler = pReader.GetOnConvertException();
  // The exception is wrapped, not thrown, so reading can go on; without a handler the message is
  // dropped.
  if (handler)
    handler(std::make_exception_ptr(EConvertError(std::move(pMessage))), std::string(pName));
}

bool TOptionsValue<TGuid>::Read(IOptionsReaderWriter& pReader, std::string_view pName,
                                TGuid& pValue) {
  return ReadConvertedValue(pReader, pName, "GUID", pValue,
                            [](const std::string& pText) { return TGuid::TryParse(pText); });
}

namespace {

std::string FoldedName(std::string_view pName) {
  std::string folded(pName);
  // The unsigned char parameter matters: std::tolower is undefined for negative char values.
  std::transform(folded.begin(), folded.end(), folded.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return folded;
}

struct TClassTable {
  std::shared_mutex fMutex;
  std::unordered_map<std::string, TSerializableClassRegistry::TFactory>
      fFactories; // Guarded by fMutex.
};

TClassTable& ClassTable() {
  // Built on first use, so classes can register during static initialisation of other units.
  static TClassTable table;
  return table;
}

} // namespace

void TSerializableClassRegistry::Register(std::string_view pClassName, TFactory pFactory) {
  // An empty factory would otherwise fail only later, when Create calls it.
  if (!pFactory)
    throw EArgumentNilException("pFactory");
  TClassTable& table = ClassTable();
  std::unique_lock lock(table.fMutex);
  table.fFactories.insert_or_assign(FoldedName(pClassName), std::move(pFactory));
}

void TSerializableClassRegistry::Unregister(std::string_view pClassName) {
  TClassTable& table = ClassTable();
  std::unique_lock lock(table.fMutex);
  table.fFactories.erase(FoldedName(pClassName));
}

std::shared_ptr<IVELLSerializable> TSerializableClassRegistry::Create(std::string_view pClassName) {
  if (pClassName.empty())
    return nullptr;
  TFactory factory;
  {
    TClassTable& table = ClassTable();
    std::shared_lock lock(table.fMutex);
    auto found = table.fFactories.find(FoldedName(pClassName));
    if (found == table.fFactories.end())
      return nullptr;
    // Copied so that a concurrent Unregister or replacement cannot destroy the factory while it
    // runs.
    factory = found->second;
  }
  return factory(); // outside the lock: a constructor may register classes
}

} // namespace norvane
