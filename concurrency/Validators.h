// Value validators: an object that holds one value and says, on the first
// question after the value was set, whether it is valid and why not. The edit
// for regular expressions checks its text with TRegExSyntaxValidator; objects
// that can check themselves (settings, patterns, mail messages) share the
// IValidate and IHasErrorMessage interfaces.
#pragma once

#include "concurrency/Core.h"
#include "platform/Exceptions.h"
#include "platform/Guid.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace norvane {

/// An object that can say why it failed.
class IHasErrorMessage {
public:
  static constexpr TGuid IID{"{77BD58A2-0AF7-4877-8652-22572BC55DB8}"};
  virtual ~IHasErrorMessage() = default;
  virtual std::string ErrorMessage() = 0;
};

/// An object that can check itself.
class IValidate : public virtual IHasErrorMessage {
public:
  static constexpr TGuid IID{"{ECAA9D95-94E7-4438-86ED-6B7217C11922}"};
  virtual bool IsValid() = 0;
};

/// A validator of one value of type T.
template <typename T> class IValueValidator : public virtual IValidate {
public:
  static constexpr TGuid IID{"{A627F7EF-7036-493F-925F-AC069354DD4A}"};
  virtual void SetValue(T pValue) = 0;
  virtual T GetValue() const = 0;
};

/// An object that can clean up its own content.
class ISanitize {
public:
  static constexpr TGuid IID{"{ED7007B0-DC72-4904-91F3-00306F0529B5}"};
  virtual ~ISanitize() = default;
  virtual void Sanitize() = 0;
};

/// How a validator treats its value.
struct TValidatorOptions {
  /// Empty elements are validated instead of skipped; with MultipleValues a
  /// value that begins or ends with the separator is invalid.
  bool NotEmpty = false;
  /// The value is a list of elements separated by MultipleValuesSeparator.
  bool MultipleValues = false;
  /// Message of a failed validation.
  std::string DefaultErrorMessage;
  /// Message of a failure caused by an empty element or an edge separator;
  /// DefaultErrorMessage when empty.
  std::string NotEmptyErrorMessage;
  /// The separator between elements. An empty separator splits nothing.
  std::string MultipleValuesSeparator = ",";
  /// Before validating, a validator that implements ISanitize sanitizes.
  bool SanitizeBeforeValidation = false;
};

/// Holds a value and validates it lazily: on the first IsValid or
/// ErrorMessage after SetValue. The result stays until the value is set
/// again. Not thread-safe: a validator is used on one thread (the GUI thread).
template <typename T>
class TValueValidatorBase : public TInterfacedObject, public IValueValidator<T> {
public:
  explicit TValueValidatorBase(TValidatorOptions pOptions) : fOptions(std::move(pOptions)) {}

  /// Forgets the previous result (also for the same value) and stores pValue.
  void SetValue(T pValue) override {
    fIsValid.reset();
    fValue = std::move(pValue);
  }
  T GetValue() const override { return fValue; }

  /// Validates when no result is stored yet. Raises EInvalidOperation
  /// "Nullable must have a value." when validation left no result; an
  /// exception of the validation itself reaches the caller.
  bool IsValid() override {
    EnsureValidated();
    if (!fIsValid)
      throw EInvalidOperation("Nullable must have a value.");
    return *fIsValid;
  }

  /// The message of the last failed validation, empty when valid; validates
  /// first when no result is stored yet.
  std::string ErrorMessage() override {
    EnsureValidated();
    return fErrorMessage;
  }

protected:
  /// Sets fIsValid (and fErrorMessage on failure).
  virtual void Validate() = 0;

  T fValue{};
  const TValidatorOptions fOptions;
  std::optional<bool> fIsValid;
  std::string fErrorMessage;

private:
  void EnsureValidated() {
    if (!fIsValid)
      Validate();
  }
};

/// A validator of texts that may hold several separated elements; each
/// element is trimmed (characters up to the space) and checked by
/// ValidateSingleElement, stopping at the first invalid one.
class TStringValueValidatorBase : public TValueValidatorBase<std::string> {
public:
  using TValueValidatorBase<std::string>::TValueValidatorBase;

protected:
  void Validate() override;
  virtual bool ValidateSingleElement(const std::string& pElement) = 0;
};

/// Accepts a text when it compiles as a regular expression (PCRE2, UTF mode
/// with Unicode properties). The empty text is valid. On failure the message
/// is the engine's: "Error in regular expression at offset <n>: <reason>",
/// the offset counted in characters.
class TRegExSyntaxValidator : public TStringValueValidatorBase {
public:
  explicit TRegExSyntaxValidator(std::string pRegEx);

protected:
  /// The whole, untrimmed value is one element.
  void Validate() override;
  bool ValidateSingleElement(const std::string& pElement) override;
};

} // namespace norvane
