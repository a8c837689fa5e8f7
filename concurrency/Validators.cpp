#include "concurrency/Validators.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <fmt/format.h>
#include <memory>
#include <pcre2.h>
#include <vector>

namespace norvane {
namespace {

/// Removes leading and trailing characters with codes up to the space. Bytes
/// of a UTF-8 sequence are all above that, so multi-byte letters stay whole.
std::string_view TrimControls(std::string_view pText) {
  auto isBlank = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  size_t first = 0;
  while (first < pText.size() && isBlank(pText[first]))
    ++first;
  size_t last = pText.size();
  while (last > first && isBlank(pText[last - 1]))
    --last;
  return pText.substr(first, last - first);
}

/// Every piece between separators; empty pieces stay. An empty separator
/// leaves the text whole (splitting at "nothing" would never end).
std::vector<std::string_view> SplitAll(std::string_view pText, std::string_view pSeparator) {
  std::vector<std::string_view> parts;
  if (pSeparator.empty()) {
    parts.push_back(pText);
    return parts;
  }
  size_t start = 0;
  for (size_t pos = pText.find(pSeparator); pos != std::string_view::npos;
       pos = pText.find(pSeparator, start)) {
    parts.push_back(pText.substr(start, pos - start));
    start = pos + pSeparator.size();
  }
  parts.push_back(pText.substr(start));
  return parts;
}

/// Characters (code points) in the first pBytes bytes of pText: bytes that
/// are not UTF-8 continuation bytes.
size_t CharacterOffset(std::string_view pText, size_t pBytes) {
  size_t count = 0;
  for (size_t i = 0; i < pBytes && i < pText.size(); ++i)
    if ((static_cast<unsigned char>(pText[i]) & 0xC0) != 0x80)
      ++count;
  return count;
}

std::string EngineMessage(int pErrorCode) {
  PCRE2_UCHAR buffer[256];
  int length = pcre2_get_error_message(pErrorCode, buffer, sizeof buffer);
  if (length < 0)
    return fmt::format("PCRE2 error {}", pErrorCode);
  return std::string(reinterpret_cast<const char*>(buffer), static_cast<size_t>(length));
}

} // namespace

void TStringValueValidatorBase::Validate() {
  fErrorMessage.clear();
  if (fOptions.SanitizeBeforeValidation)
    if (auto* sanitize = dynamic_cast<ISanitize*>(this))
      sanitize->Sanitize();

  const std::string& notEmptyMessage = fOptions.NotEmptyErrorMessage.empty()
                                           ? fOptions.DefaultErrorMessage
                                           : fOptions.NotEmptyErrorMessage;
  std::string_view value = fValue;
  std::string_view separator = fOptions.MultipleValuesSeparator;
  std::vector<std::string_view> elements;
  if (fOptions.MultipleValues) {
    if (fOptions.NotEmpty && !separator.empty() &&
        (value.starts_with(separator) || value.ends_with(separator))) {
      fIsValid = false;
      fErrorMessage = notEmptyMessage;
      return;
    }
    elements = SplitAll(value, separator);
  }
  if (elements.empty())
    elements.push_back(value);

  fIsValid = true;
  for (std::string_view element : elements) {
    std::string trimmed(TrimControls(element));
    bool valid = (!fOptions.NotEmpty && trimmed.empty()) || ValidateSingleElement(trimmed);
    fIsValid = valid;
    if (!valid) {
      fErrorMessage =
          (fOptions.NotEmpty && trimmed.empty()) ? notEmptyMessage : fOptions.DefaultErrorMessage;
      return;
    }
  }
}

TRegExSyntaxValidator::TRegExSyntaxValidator(std::string pRegEx)
    : TStringValueValidatorBase(TValidatorOptions{}) {
  SetValue(std::move(pRegEx));
}

void TRegExSyntaxValidator::Validate() {
  fErrorMessage.clear();
  // ValidateSingleElement may set the message, so take its result first.
  bool valid = ValidateSingleElement(fValue);
  fIsValid = valid;
}

bool TRegExSyntaxValidator::ValidateSingleElement(const std::string& pElement) {
  fErrorMessage.clear();
  int errorCode = 0;
  PCRE2_SIZE errorOffset = 0;
  std::unique_ptr<pcre2_code, decltype(&pcre2_code_free)> code(
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pElement.data()), pElement.size(),
                    PCRE2_UTF | PCRE2_UCP, &errorCode, &errorOffset, nullptr),
      &pcre2_code_free);
  if (!code) {
    fErrorMessage = fmt::format("Error in regular expression at offset {}: {}",
                                CharacterOffset(pElement, errorOffset), EngineMessage(errorCode));
    return false;
  }
  // One match runs the compiled pattern once, as the edit's later searches
  // will; a failure of the engine other than "no match" also makes it invalid.
  std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> match(
      pcre2_match_data_create_from_pattern(code.get(), nullptr), &pcre2_match_data_free);
  if (!match)
    throw std::bad_alloc();
  static constexpr std::string_view kSample = "test";
  int rc = pcre2_match(code.get(), reinterpret_cast<PCRE2_SPTR>(kSample.data()), kSample.size(), 0,
                       0, match.get(), nullptr);
  if (rc < 0 && rc != PCRE2_ERROR_NOMATCH) {
    fErrorMessage = fmt::format("Error in regular expression: {}", EngineMessage(rc));
    return false;
  }
  return true;
}

} // namespace norvane
