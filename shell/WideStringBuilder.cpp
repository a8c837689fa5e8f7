// TWideStringBuilder: one buffer grown in fixed steps, strings copied in with
// their zero terminators.
#include "shell/WideStringBuilder.h"

#include "platform/Exceptions.h"

#include <cstring>
#include <limits>
#include <utility>

namespace norvane {

TWideStringBuilder::TWideStringBuilder(TWideStringBuilder&& pOther) noexcept
    : fString(std::move(pOther.fString)), fAllocated(std::exchange(pOther.fAllocated, 0)),
      fLength(std::exchange(pOther.fLength, 0)), fAllocBy(pOther.fAllocBy),
      fIncludeTrailingZeroCharacter(pOther.fIncludeTrailingZeroCharacter) {}

TWideStringBuilder& TWideStringBuilder::operator=(TWideStringBuilder&& pOther) noexcept {
  if (this != &pOther) {
    fString = std::move(pOther.fString);
    fAllocated = std::exchange(pOther.fAllocated, 0);
    fLength = std::exchange(pOther.fLength, 0);
    fAllocBy = pOther.fAllocBy;
    fIncludeTrailingZeroCharacter = pOther.fIncludeTrailingZeroCharacter;
  }
  return *this;
}

TWideStringBuilder::~TWideStringBuilder() = default;

void TWideStringBuilder::Append(std::string_view pString) {
  if (pString.find('\0') != std::string_view::npos)
    throw EArgumentException("TWideStringBuilder.Append: the string contains a zero character.");
  // The string, its terminator and one more zero must fit, so the used bytes
  // are always followed by a zero even when the terminators count as used.
  // Sizes are computed in 64 bits so a huge string cannot wrap them.
  constexpr int64_t cLimit = std::numeric_limits<int32_t>::max();
  const int64_t needed = int64_t{fLength} + static_cast<int64_t>(pString.size()) + 2;
  if (static_cast<int64_t>(pString.size()) > cLimit || needed > cLimit)
    throw EArgumentOutOfRangeException(
        "TWideStringBuilder.Append: the block would grow beyond 2 GB.");
  if (needed > fAllocated) {
    int64_t allocated = fAllocated;
    while (allocated < needed)
      allocated += fAllocBy;
    if (allocated > cLimit)
      allocated = cLimit;
    auto grown = std::make_unique<char[]>(static_cast<size_t>(allocated));
    if (fLength > 0)
      std::memcpy(grown.get(), fString.get(), static_cast<size_t>(fLength));
    fString = std::move(grown);
    fAllocated = static_cast<int32_t>(allocated);
  }
  if (!pString.empty())
    std::memcpy(fString.get() + fLength, pString.data(), pString.size());
  fString[static_cast<size_t>(fLength) + pString.size()] = '\0';
  fLength += static_cast<int32_t>(pString.size()) + (fIncludeTrailingZeroCharacter ? 1 : 0);
}

void TWideStringBuilder::Append(const std::vector<std::string>& pStrings) {
  // Checked before the first is copied, so a bad list adds nothing.
  int64_t total = 0;
  for (const std::string& s : pStrings) {
    if (s.find('\0') != std::string::npos)
      throw EArgumentException("TWideStringBuilder.Append: a string contains a zero character.");
    total += static_cast<int64_t>(s.size()) + 1;
  }
  if (int64_t{fLength} + total + 2 > std::numeric_limits<int32_t>::max())
    throw EArgumentOutOfRangeException(
        "TWideStringBuilder.Append: the block would grow beyond 2 GB.");
  for (const std::string& s : pStrings)
    Append(s);
  Append(std::string_view());
}

std::string_view TWideStringBuilder::View() const noexcept {
  if (!fString)
    return {};
  return {fString.get(), static_cast<size_t>(fLength)};
}

} // namespace norvane
