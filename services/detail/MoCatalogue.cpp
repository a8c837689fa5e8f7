#include "services/detail/MoCatalogue.h"

#include <fmt/format.h>

namespace norvane::detail {
namespace {

constexpr uint32_t kMagic = 0x950412deU;
constexpr uint32_t kMagicSwapped = 0xde120495U;
// msgctxt and msgid are joined by EOT in a key.
constexpr char kContextSeparator = '\x04';

class TReader {
public:
  explicit TReader(std::span<const uint8_t> pData) : fData(pData) {}

  void ReadMagic() {
    uint32_t magic = RawWord(0, "magic number");
    if (magic == kMagic)
      fSwap = false;
    else if (magic == kMagicSwapped)
      fSwap = true;
    else
      Fail(fmt::format("not a .mo file (magic number {:#010x})", magic));
  }

  uint32_t Word(uint64_t pOffset, std::string_view pWhat) const {
    uint32_t value = RawWord(pOffset, pWhat);
    return fSwap ? __builtin_bswap32(value) : value;
  }

  /// The string of table entry pIndex of the table at pTable (length, offset).
  std::string_view String(uint32_t pTable, uint32_t pIndex, std::string_view pWhat) const {
    uint64_t entry = uint64_t(pTable) + uint64_t(pIndex) * 8;
    uint64_t length = Word(entry, pWhat);
    uint64_t offset = Word(entry + 4, pWhat);
    // The terminating zero belongs to the string and must be inside too.
    if (offset + length + 1 > fData.size())
      Fail(fmt::format("{} {} lies outside the file ({} bytes at offset {})", pWhat, pIndex, length,
                       offset));
    if (fData[offset + length] != 0)
      Fail(fmt::format("{} {} is not terminated", pWhat, pIndex));
    return {reinterpret_cast<const char*>(fData.data() + offset), size_t(length)};
  }

  [[noreturn]] static void Fail(std::string_view pReason) {
    throw ECatalogueFormatError(fmt::format("Damaged translation catalogue: {}", pReason));
  }

private:
  uint32_t RawWord(uint64_t pOffset, std::string_view pWhat) const {
    if (pOffset + 4 > fData.size())
      Fail(fmt::format("{} lies outside the file ({} bytes)", pWhat, fData.size()));
    uint32_t value;
    __builtin_memcpy(&value, fData.data() + pOffset, 4);
    return value;
  }

  std::span<const uint8_t> fData;
  bool fSwap = false;
};

} // namespace

TMoCatalogue TMoCatalogue::Parse(std::span<const uint8_t> pData) {
  TReader reader(pData);
  reader.ReadMagic();
  uint32_t revision = reader.Word(4, "revision");
  // Major revisions 0 and 1 share the layout of the tables read here.
  if ((revision >> 16) > 1)
    TReader::Fail(fmt::format("unknown revision {:#x}", revision));
  uint32_t count = reader.Word(8, "message count");
  uint32_t originals = reader.Word(12, "table of messages");
  uint32_t translations = reader.Word(16, "table of translations");
  // Both tables must fit before anything is read from them, so a huge count
  // is refused at once instead of entry by entry.
  for (uint32_t table : {originals, translations})
    if (uint64_t(table) + uint64_t(count) * 8 > pData.size())
      TReader::Fail(fmt::format("table of {} messages at offset {} exceeds the file ({} bytes)",
                                count, table, pData.size()));

  TMoCatalogue catalogue;
  catalogue.fMessages.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    std::string_view original = reader.String(originals, i, "message");
    std::string_view translation = reader.String(translations, i, "translation");
    // A plural entry holds "singular\0plural" and its forms zero-separated;
    // the key is the singular, the value its first form.
    original = original.substr(0, original.find('\0'));
    translation = translation.substr(0, translation.find('\0'));
    if (original.empty())
      catalogue.fHeader = std::string(translation);
    else
      catalogue.fMessages.emplace(std::string(original), std::string(translation));
  }
  for (const auto& [original, translation] : catalogue.fMessages) {
    if (translation.empty() || original.find(kContextSeparator) != std::string::npos)
      continue;
    auto [entry, added] = catalogue.fOriginals.emplace(translation, original);
    if (!added && original < entry->second)
      entry->second = original;
  }
  return catalogue;
}

std::optional<std::string_view> TMoCatalogue::Lookup(std::string_view pMessage,
                                                     std::string_view pContext) const {
  if (pMessage.empty())
    return std::nullopt;
  std::string key;
  if (!pContext.empty()) {
    key.reserve(pContext.size() + 1 + pMessage.size());
    key.append(pContext).push_back(kContextSeparator);
  }
  key.append(pMessage);
  auto found = fMessages.find(key);
  if (found == fMessages.end() || found->second.empty())
    return std::nullopt;
  return std::string_view(found->second);
}

std::optional<std::string_view> TMoCatalogue::Original(std::string_view pTranslation) const {
  auto found = fOriginals.find(std::string(pTranslation));
  if (found == fOriginals.end())
    return std::nullopt;
  return std::string_view(found->second);
}

bool TMoCatalogue::HasMessage(std::string_view pMessage) const {
  return !pMessage.empty() && fMessages.contains(std::string(pMessage));
}

} // namespace norvane::detail
