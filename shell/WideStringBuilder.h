// TWideStringBuilder collects many strings in one growing buffer, either run
// together or each followed by a zero byte, so that a list of paths can be
// handed on as one block (the zero-separated form of a path list, the file
// list of a clipboard or drag-and-drop block).
//
// Strings are UTF-8 here: the buffer holds bytes, and Size counts bytes. A
// block that leaves the process in UTF-16 is converted where it leaves.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

/// A growing buffer of strings, each written with a zero terminator; with
/// IncludeTrailingZeroCharacter the terminators count as part of the used
/// length, so appending a list yields the double-zero-terminated list form.
/// Raises EArgumentException for a string with a zero byte inside (it would
/// split one entry of the zero-separated form into two) and
/// EArgumentOutOfRangeException when the block would exceed 2 GB; the
/// builder is then unchanged. Not thread-safe: one owner at a time.
class TWideStringBuilder {
public:
  /// The growth step of the buffer, in bytes.
  static constexpr int32_t cAllocBy = 1048576;

  /// An empty builder; no buffer is allocated until the first Append.
  TWideStringBuilder() = default;
  TWideStringBuilder(const TWideStringBuilder&) = delete;
  TWideStringBuilder& operator=(const TWideStringBuilder&) = delete;
  TWideStringBuilder(TWideStringBuilder&&) noexcept;
  TWideStringBuilder& operator=(TWideStringBuilder&&) noexcept;
  ~TWideStringBuilder();

  /// Appends the string and a zero terminator; the used length grows by the
  /// string's length, plus one with IncludeTrailingZeroCharacter. An empty
  /// string appends only the terminator. The buffer grows in steps of
  /// cAllocBy until the string and its terminator fit.
  void Append(std::string_view pString);
  /// Appends every string in order, then one empty string. All strings are
  /// checked first: a list that raises adds nothing.
  void Append(const std::vector<std::string>& pStrings);

  /// The start of the buffer: the used bytes followed by a zero byte;
  /// nullptr before the first Append. Valid until the next Append.
  const char* StringPointer() const noexcept { return fString.get(); }
  /// The used bytes (with the counted terminators) as one view.
  std::string_view View() const noexcept;
  /// The used length in bytes.
  int32_t Size() const noexcept { return fLength; }

  bool IncludeTrailingZeroCharacter() const noexcept { return fIncludeTrailingZeroCharacter; }
  /// Applies to strings appended from now on.
  void SetIncludeTrailingZeroCharacter(bool pValue) noexcept {
    fIncludeTrailingZeroCharacter = pValue;
  }

private:
  std::unique_ptr<char[]> fString;
  /// Size of fString in bytes.
  int32_t fAllocated = 0;
  /// Bytes used (the terminators counted with IncludeTrailingZeroCharacter).
  int32_t fLength = 0;
  int32_t fAllocBy = cAllocBy;
  bool fIncludeTrailingZeroCharacter = false;
};

} // namespace norvane
