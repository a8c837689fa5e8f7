// Feeds arbitrary text and patterns to the content search: the window search
// of a stream with tiny windows (every carry path), the piece matcher, the
// snippet rule and the decoding of file bytes. Any read outside a buffer is a
// finding, and so is a byte search whose answer differs from a plain scan.
#include "search/ContentSearch.h"

#include "search/TextExtractors.h"
#include "search/detail/ContentText.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

using namespace norvane;

namespace {

/// Hands out the data in chunks of a given size.
class TFuzzStream : public ISequentialStream {
public:
  TFuzzStream(std::string_view pData, uint32_t pChunk) : fData(pData), fChunk(pChunk) {}
  int32_t Read(void* pBuffer, uint32_t pSize, uint32_t& pRead) override {
    pRead = static_cast<uint32_t>(std::min<size_t>({pSize, fChunk, fData.size()}));
    std::memcpy(pBuffer, fData.data(), pRead);
    fData.remove_prefix(pRead);
    return pRead < pSize ? S_FALSE : S_OK;
  }
  int32_t Write(const void*, uint32_t, uint32_t& pWritten) override {
    pWritten = 0;
    return STG_E_WRITEFAULT;
  }

private:
  std::string_view fData;
  uint32_t fChunk;
};

/// The plain answer of a case-sensitive byte search.
bool ScanBytes(std::string_view pText, std::string_view pPattern, bool pWholeWord) {
  for (size_t pos = pText.find(pPattern); pos != std::string_view::npos;
       pos = pText.find(pPattern, pos + 1)) {
    if (!pWholeWord)
      return true;
    const bool before = pos == 0 || IsContentWordSeparator(static_cast<uint8_t>(pText[pos - 1]));
    const size_t end = pos + pPattern.size();
    const bool after =
        end == pText.size() || IsContentWordSeparator(static_cast<uint8_t>(pText[end]));
    if (before && after)
      return true;
  }
  return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t pSize) {
  if (pSize < 4)
    return 0;
  const bool ignoreCase = pData[0] & 1;
  const bool wholeWord = pData[0] & 2;
  const uint32_t window = 1 + pData[1];
  const uint32_t chunk = 1 + (pData[2] & 31);
  const size_t patternLength = std::min<size_t>(1 + (pData[3] & 15), pSize - 4);
  // Exact-size copies, so that AddressSanitizer sees every byte read past them.
  const std::string pattern(reinterpret_cast<const char*>(pData) + 4, patternLength);
  const std::string text(reinterpret_cast<const char*>(pData) + 4 + patternLength,
                         pSize - 4 - patternLength);

  TFuzzStream stream(text, chunk);
  TTextFileContentSearch search(pattern, stream, ignoreCase, wholeWord, nullptr, window);
  const int64_t found = search.Search();
  const bool plainBytes = !text.empty() && search.GetSearchEncoding() == TEncoding::ANSI() &&
                          !ignoreCase &&
                          TTextFileContentSearch::ContainsOnlyAsciiCharacters(pattern);
  if (plainBytes) {
    const size_t mark = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    if ((found != -1) != ScanBytes(std::string_view(text).substr(mark), pattern, wholeWord))
      std::abort();
  }

  TPieceMatcher matcher(pattern, ignoreCase, wholeWord);
  size_t start = 0;
  while (start < text.size()) {
    const size_t length =
        detail::CompleteUtf8Length(std::string_view(text).substr(start, chunk + 3));
    const size_t take = length == 0 ? std::min<size_t>(chunk, text.size() - start) : length;
    if (matcher.Add(std::string_view(text).substr(start, take)))
      break;
    start += take;
  }
  (void)matcher.Finish();

  (void)TFileContentSearch::GetTextSnippet(text, pattern, ignoreCase, wholeWord);
  (void)detail::DecodeFileBytes(text);
  return 0;
}
