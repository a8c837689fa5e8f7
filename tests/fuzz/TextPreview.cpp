// Feeds arbitrary bytes to the text preview's reader, as a file's first
// bytes with a file size taken from the input: whatever the bytes, the
// reader says text or not, the text is valid UTF-8, a cut file's text is a
// whole number of characters, and the encoding guess agrees with the text
// decoded. A crash, a sanitizer report or a broken invariant is a finding.
#include "foundation/IOFiles.h"
#include "foundation/TextPreview.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

using namespace norvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t pSize) {
  // The first byte picks how much longer than the bytes the file is.
  int64_t extra = 0;
  if (pSize > 0) {
    extra = pData[0] % 4 == 0 ? 0 : (int64_t{1} << (pData[0] % 32));
    ++pData;
    --pSize;
  }
  const std::string_view bytes(reinterpret_cast<const char*>(pData), pSize);
  const int64_t fileSize = static_cast<int64_t>(pSize) + extra;
  const TTextPreview preview = TextPreviewOfBytes(bytes, fileSize);

  if (fileSize > TTextPreviewLimits::cMaxTextFileSize &&
      preview.Result != TTextPreview::TResult::trTooLarge)
    std::abort();
  if (preview.Result == TTextPreview::TResult::trText) {
    if (!LooksLikeText(bytes) || !IsStrictUtf8(preview.Text))
      std::abort();
    if (preview.Encoding != GuessPreviewEncoding(bytes))
      std::abort();
    if (preview.Truncated != (fileSize > static_cast<int64_t>(pSize)))
      std::abort();
  } else if (!preview.Text.empty()) {
    std::abort();
  }
  // Every encoding decodes every prefix into valid UTF-8, and the whole
  // code point prefix never grows the bytes.
  for (auto encoding : {TPreviewEncoding::peUtf8, TPreviewEncoding::peUtf16LE,
                        TPreviewEncoding::peUtf16BE, TPreviewEncoding::peEightBit}) {
    const size_t whole = WholeCodePointLength(bytes, encoding);
    if (whole > bytes.size())
      std::abort();
    size_t invalid = 0;
    const std::string text = DecodePreviewText(bytes.substr(0, whole), encoding, invalid);
    if (!IsStrictUtf8(text))
      std::abort();
    // A strict UTF-8 prefix decodes to itself without a replacement.
    if (encoding == TPreviewEncoding::peUtf8 && IsStrictUtf8(bytes.substr(0, whole)) &&
        (invalid != 0 || text != bytes.substr(0, whole)))
      std::abort();
  }
  return 0;
}
