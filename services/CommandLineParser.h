// The command-line parser: the one place where the program's switches are
// declared, with their handlers and the moments of the run at which they are
// evaluated, and the static lookups that any code uses to ask a command line
// for one switch and its value.
//
// Token rule on Linux: a token that begins with "-" is a switch; a token that
// begins with "/" is a switch only when the name after the "/" (up to "=" or
// ":") is one the program knows (registered, ignorable, internal "VELL_" or
// declared with DeclareKnownSwitches); any other such token ("/home/u/x") is
// a path.
#pragma once

#include "platform/Enums.h"
#include "platform/Exceptions.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

/// Moments of a run; they only move forward.
enum class TTimeMoment : uint8_t { tmInitialize, tmCreate, tmShow, tmHide, tmDestroy, tmFinalize };
inline std::string_view EnumTypeName(TTimeMoment) {
  return "TTimeMoment";
}
std::string_view EnumIdentifier(TTimeMoment pValue);

/// A set of moments, one bit per moment.
struct TTimeMoments {
  uint8_t Bits = 0;
  constexpr TTimeMoments() = default;
  constexpr TTimeMoments(std::initializer_list<TTimeMoment> pMoments) {
    for (TTimeMoment moment : pMoments)
      Bits |= static_cast<uint8_t>(1u << static_cast<unsigned>(moment));
  }
  constexpr bool Contains(TTimeMoment pMoment) const {
    return (Bits >> static_cast<unsigned>(pMoment)) & 1u;
  }
  constexpr bool Empty() const { return Bits == 0; }
  /// The earliest moment of the set; nullopt for an empty set.
  std::optional<TTimeMoment> Lowest() const;
  bool operator==(const TTimeMoments&) const = default;
};

/// Whether a switch takes a value.
enum class TValueExpected : uint8_t { veYes, veNo, veOptional };
inline std::string_view EnumTypeName(TValueExpected) {
  return "TValueExpected";
}
std::string_view EnumIdentifier(TValueExpected pValue);

class ICommandLineItem;
using TParameterCommand = std::function<void(const std::shared_ptr<ICommandLineItem>& pItem)>;
/// False: the arguments of the switch are invalid.
using TValidateEvent = std::function<bool(const std::shared_ptr<ICommandLineItem>& pItem)>;
using TCommandLineEvent = std::function<void(const std::string& pArgument, int pPosition)>;
using TCommandLineParserCriticalExceptionEvent =
    std::function<void(const std::shared_ptr<ICommandLineItem>& pItem, const std::string& pMessage,
                       int pExitCode, bool& pHandled)>;

/// A failure of the command line (logged, the walk goes on).
NORVANE_DECLARE_EXCEPTION(ECommandLineParserException, Exception);

/// A failure that ends the run unless the critical-exception handler takes it.
class ECommandLineParserCriticalException : public ECommandLineParserException {
public:
  explicit ECommandLineParserCriticalException(std::string pMessage, int pExitCode = 0)
      : ECommandLineParserException(std::move(pMessage)), fExitCode(pExitCode) {}
  const char* ClassName() const noexcept override { return "ECommandLineParserCriticalException"; }
  int ExitCode() const noexcept { return fExitCode; }

private:
  int fExitCode;
};

/// Exit codes of the parser's critical failures.
inline constexpr int cExitCodeParentChildViolation = 87;
inline constexpr int cExitCodeInvalidArguments = 160;

/// One registered switch and, during a pass, its current occurrence.
class ICommandLineItem {
public:
  virtual ~ICommandLineItem() = default;
  virtual TTimeMoments TimeMoments() const = 0;
  virtual const std::string& Parameter() const = 0;
  virtual const std::string& Value() const = 0;
  virtual int Position() const = 0;
  virtual TValueExpected HasValue() const = 0;
  virtual bool IsParent() const = 0;
  virtual std::vector<std::shared_ptr<ICommandLineItem>>& Children() = 0;
  virtual const TParameterCommand& Command() const = 0;
  virtual bool WasOptionalValueUsed() const = 0;
  virtual const TValidateEvent& Validate() const = 0;
  virtual bool IsLowPriority() const = 0;

  virtual void SetTimeMoments(TTimeMoments pValue) = 0;
  virtual void SetParameter(std::string pValue) = 0;
  virtual void SetValue(std::string pValue) = 0;
  virtual void SetPosition(int pValue) = 0;
  virtual void SetHasValue(TValueExpected pValue) = 0;
  virtual void SetIsParent(bool pValue) = 0;
  virtual void SetChildren(std::vector<std::shared_ptr<ICommandLineItem>> pValue) = 0;
  virtual void SetCommand(TParameterCommand pValue) = 0;
  virtual void SetWasOptionalValueUsed(bool pValue) = 0;
  virtual void SetValidate(TValidateEvent pValue) = 0;
  virtual void SetIsLowPriority(bool pValue) = 0;
};

/// The registered switch. Not thread-safe (main thread).
class TCommandLineItem final : public ICommandLineItem {
public:
  /// Raises EInvalidArgumentValue for an empty moment set.
  TCommandLineItem(TTimeMoments pTimeMoments, std::string pParameter, TValueExpected pHasValue,
                   bool pIsParent, TParameterCommand pCommand, TValidateEvent pValidate,
                   bool pIsLowPriority);

  TTimeMoments TimeMoments() const override { return fTimeMoments; }
  const std::string& Parameter() const override { return fParameter; }
  const std::string& Value() const override { return fValue; }
  int Position() const override { return fPosition; }
  TValueExpected HasValue() const override { return fHasValue; }
  bool IsParent() const override { return fIsParent; }
  std::vector<std::shared_ptr<ICommandLineItem>>& Children() override { return fChildren; }
  const TParameterCommand& Command() const override { return fCommand; }
  bool WasOptionalValueUsed() const override { return fWasOptionalValueUsed; }
  const TValidateEvent& Validate() const override { return fValidate; }
  bool IsLowPriority() const override { return fIsLowPriority; }

  void SetTimeMoments(TTimeMoments pValue) override { fTimeMoments = pValue; }
  void SetParameter(std::string pValue) override { fParameter = std::move(pValue); }
  /// Wipes the old value first (it may be a password).
  void SetValue(std::string pValue) override;
  void SetPosition(int pValue) override { fPosition = pValue; }
  void SetHasValue(TValueExpected pValue) override { fHasValue = pValue; }
  void SetIsParent(bool pValue) override { fIsParent = pValue; }
  void SetChildren(std::vector<std::shared_ptr<ICommandLineItem>> pValue) override {
    fChildren = std::move(pValue);
  }
  void SetCommand(TParameterCommand pValue) override { fCommand = std::move(pValue); }
  void SetWasOptionalValueUsed(bool pValue) override { fWasOptionalValueUsed = pValue; }
  void SetValidate(TValidateEvent pValue) override { fValidate = std::move(pValue); }
  void SetIsLowPriority(bool pValue) override { fIsLowPriority = pValue; }

private:
  TTimeMoments fTimeMoments;
  std::string fParameter;
  std::string fValue;
  int fPosition = -1;
  TValueExpected fHasValue;
  bool fIsParent;
  std::vector<std::shared_ptr<ICommandLineItem>> fChildren;
  TParameterCommand fCommand;
  bool fWasOptionalValueUsed = true;
  TValidateEvent fValidate;
  bool fIsLowPriority;
};

/// The parser's operations used through the interface.
class IVellCommandLineParser {
public:
  virtual ~IVellCommandLineParser() = default;
  virtual void RegisterCmdLineSwitch(const std::string& pParameter, TParameterCommand pCommand,
                                     TTimeMoments pTimeMoments, TValueExpected pHasValue,
                                     bool pIsParent = true, TValidateEvent pValidate = {},
                                     bool pIsLowPriority = false) = 0;
  virtual void RegisterCmdLineSwitch(const std::vector<std::string>& pParameters,
                                     TParameterCommand pCommand, TTimeMoments pTimeMoments,
                                     TValueExpected pHasValue, bool pIsParent = true,
                                     TValidateEvent pValidate = {},
                                     bool pIsLowPriority = false) = 0;
  virtual void RegisterParametersToIgnore(const std::vector<std::string>& pParameters,
                                          bool pAlsoIgnoreValues) = 0;
  virtual void SetParams(std::vector<std::string> pParams) = 0;
  virtual int FireMoment(TTimeMoment pTimeMoment) = 0;
  virtual void SetOnParameterNotKnown(TCommandLineEvent pEvent) = 0;
  virtual void SetOnFileFound(TCommandLineEvent pEvent) = 0;
  virtual void SetOnFolderFound(TCommandLineEvent pEvent) = 0;
  virtual const std::string& SwitchIndicators() const = 0;
  virtual void SetSwitchIndicators(std::string pIndicators) = 0;
  virtual void SetOnCriticalException(TCommandLineParserCriticalExceptionEvent pEvent) = 0;
};

/// The parser. The singleton (GetInstance) reads the process's arguments and
/// carries the standard switches; Construct makes private instances.
/// Instances: main thread only. The static lookups: thread-safe, no state
/// beyond the process-wide set of known switch names.
class TVellCommandLineParser final : public IVellCommandLineParser {
  struct TPrivate {};

public:
  /// Refuses to run: "Singleton object. Use GetInstance instead."
  /// (EInvalidOperation).
  TVellCommandLineParser();
  explicit TVellCommandLineParser(TPrivate);

  /// The process-wide parser; created on first call (main thread), then the
  /// standard switches are registered through the installed registrar.
  static std::shared_ptr<TVellCommandLineParser> GetInstance();
  /// Drops the singleton (tests).
  static void ReleaseInstance();
  /// Program end: fires tmFinalize on the singleton when a switch uses it,
  /// then drops it. A critical failure is logged and its exit code requested.
  static void Finalize();
  /// A new parser on the process's arguments, without the standard switches.
  static std::shared_ptr<TVellCommandLineParser> Construct();
  /// Installs what GetInstance registers on a new singleton (the standard
  /// switches install themselves here: RegisterStandardSwitchesRegistrar).
  static void SetStandardOptionsRegistrar(std::function<void(TVellCommandLineParser&)> pRegistrar);

  // IVellCommandLineParser
  void RegisterCmdLineSwitch(const std::string& pParameter, TParameterCommand pCommand,
                             TTimeMoments pTimeMoments, TValueExpected pHasValue,
                             bool pIsParent = true, TValidateEvent pValidate = {},
                             bool pIsLowPriority = false) override;
  void RegisterCmdLineSwitch(const std::vector<std::string>& pParameters,
                             TParameterCommand pCommand, TTimeMoments pTimeMoments,
                             TValueExpected pHasValue, bool pIsParent = true,
                             TValidateEvent pValidate = {}, bool pIsLowPriority = false) override;
  void RegisterParametersToIgnore(const std::vector<std::string>& pParameters,
                                  bool pAlsoIgnoreValues) override;
  /// Replaces the argument list (index 0: program path) and forgets the last
  /// fired moment.
  void SetParams(std::vector<std::string> pParams) override;
  /// Evaluates a moment (skipped earlier moments first). 0, or the exit code
  /// of a critical failure after which the application was asked to end.
  /// Critical failures without a handler that takes them propagate.
  int FireMoment(TTimeMoment pTimeMoment) override;
  void SetOnParameterNotKnown(TCommandLineEvent pEvent) override {
    fOnInvalidParameter = std::move(pEvent);
  }
  void SetOnFileFound(TCommandLineEvent pEvent) override { fOnFileFound = std::move(pEvent); }
  void SetOnFolderFound(TCommandLineEvent pEvent) override { fOnFolderFound = std::move(pEvent); }
  const std::string& SwitchIndicators() const override { return fSwitchIndicators; }
  void SetSwitchIndicators(std::string pIndicators) override {
    fSwitchIndicators = std::move(pIndicators);
  }
  void SetOnCriticalException(TCommandLineParserCriticalExceptionEvent pEvent) override {
    fOnCriticalException = std::move(pEvent);
  }

  /// Tells FireMoment whether the application has been asked to end (after a
  /// critical failure went to the handler); empty: never.
  void SetTerminationQuery(std::function<bool()> pQuery) {
    fTerminationRequested = std::move(pQuery);
  }

  /// Whether some registered item is evaluated at the moment.
  bool IsTimeMomentUsed(TTimeMoment pTimeMoment) const;
  /// The registered item of that name (no indicator, any case); null if none.
  std::shared_ptr<ICommandLineItem> FindItem(std::string_view pName) const;
  /// Whether "/"+name (or "-"+name) is an ignorable switch here.
  bool IsIgnorable(std::string_view pName) const;
  /// The last fired moment; nullopt before the first.
  std::optional<TTimeMoment> LastTimeMoment() const { return fLastTimeMoment; }
  const std::vector<std::string>& Params() const { return fParams; }
  /// The exit code the process should end with, as set by a late
  /// registration's critical failure or a failed setting override (0: none).
  /// Thread-safe.
  static int RequestedExitCode() noexcept;
  static void SetRequestedExitCode(int pExitCode) noexcept;

  // --- static lookups ---------------------------------------------------------

  /// Names of "/" switches that are read only through the lookups (so that
  /// "/NAME" is taken as a switch, not as a path). Thread-safe.
  static void DeclareKnownSwitches(const std::vector<std::string>& pNames);
  /// Whether the name (no indicator) is known: declared, registered on any
  /// parser, ignorable, or an internal "VELL_" switch. Thread-safe.
  static bool IsKnownSwitchName(std::string_view pName);
  /// Whether a token is a switch by the token rule (header). pWanted counts
  /// as known, so that a lookup finds its own switch.
  static bool IsSwitchToken(std::string_view pToken, std::string_view pWanted = {});

  /// True when the text starts with "-" or "/".
  static bool StartsWithSwitchIndicator(std::string_view pSwitch);
  /// The text with one leading "-" removed and then one leading "/".
  static std::string RemoveSwitchIndicator(std::string_view pSwitch);

  /// Whether the switch occurs (pSwitch without indicator: "/X", "-X", also
  /// with "=value"; with an indicator: the whole item must equal it, any
  /// case). The one-argument form asks the process's arguments.
  static bool FindSwitch(std::string_view pSwitch);
  static bool FindSwitch(std::string_view pSwitch, std::string_view pCmdLine);
  static bool FindSwitch(std::string_view pSwitch, const std::vector<std::string>& pCmdLine);
  static bool FindSwitches(const std::vector<std::string>& pSwitches);
  static bool FindSwitches(const std::vector<std::string>& pSwitches,
                           const std::vector<std::string>& pCmdLine);

  /// The value of the switch from pStartPosition on: the text after "=" or ":"
  /// in the same item, else the next non-empty item, unquoted, unless that is
  /// itself a switch (then empty). Only items with an indicator match. Empty
  /// when absent.
  static std::string FindParameterAfterSwitch(std::string_view pSwitch,
                                              const std::vector<std::string>& pCmdLine,
                                              size_t pStartPosition = 0);
  static std::string FindPathAfterSwitch(std::string_view pSwitch);
  static std::string FindPathAfterSwitch(std::string_view pSwitch, std::string_view pCmdLine,
                                         size_t pStartPosition = 0);
  static std::string FindPathAfterSwitch(std::string_view pSwitch,
                                         const std::vector<std::string>& pCmdLine,
                                         size_t pStartPosition = 0);
  /// Every item after the switch, unquoted, up to the next switch token;
  /// empty items skipped.
  static std::vector<std::string> FindPathsAfterSwitch(std::string_view pSwitch,
                                                       const std::vector<std::string>& pCmdLine,
                                                       size_t pStartPosition = 0);
  static std::vector<std::string> FindPathsAfterSwitch(std::string_view pSwitch,
                                                       std::string_view pCmdLine,
                                                       size_t pStartPosition = 0);
  /// True and pValue for "true"/"1"/"false"/"0" (any case); else false,
  /// pValue untouched.
  static bool FindBooleanValueAfterSwitch(std::string_view pSwitch, bool& pValue,
                                          const std::vector<std::string>& pCmdLine);
  static bool FindIntegerValueAfterSwitch(std::string_view pSwitch, int& pValue,
                                          const std::vector<std::string>& pCmdLine);
  /// False for empty text and for a switch token; true for any other text
  /// ("-5" is a value, "-x" and "/KNOWN" are not, "/home/u/x" is).
  static bool IsValue(std::string_view pParamValue);
  /// The "/" switches of the arguments (1..end of pParamStrings, or of the
  /// process), each followed by one blank, with the one value after each
  /// kept when it does not start with "/"; switches listed in pParamsToFilter
  /// (";"-terminated, any case) are dropped with their value.
  static std::string
  GetFilteredCommandLineWithoutPaths(std::string_view pParamsToFilter,
                                     const std::vector<std::string>* pParamStrings = nullptr);

  /// Splits a command-line text: blank-delimited, double quotes group and stay
  /// in the items, items trimmed, empty items dropped.
  static std::vector<std::string> SplitCommandLineText(std::string_view pCmdLine);
  /// One surrounding pair of double quotes removed (items of three
  /// characters or more).
  static std::string Unquote(std::string_view pItem);

  /// The arguments with every credential value replaced by "*****": values
  /// of PASSWORD, ENCRYPTEDPASSWORD (next item or after "="/":") and the
  /// password of a "user:password" USERNAME value. For anything that logs or
  /// saves a command line. Pure.
  static std::vector<std::string> MaskCredentials(const std::vector<std::string>& pArguments);

private:
  /// Whether the argument names an item; the item and the inline value.
  std::shared_ptr<ICommandLineItem> Match(const std::string& pArgument,
                                          std::optional<std::string>* pInline = nullptr) const;
  bool IsIgnorableArgument(const std::string& pArgument, bool pWithValues) const;
  bool IsInternalArgument(const std::string& pArgument) const;
  /// Takes the value for pItem at pIndex (or the inline one); returns
  /// whether an argument was consumed.
  bool TakeValue(ICommandLineItem& pItem, size_t pIndex, const std::optional<std::string>& pInline);
  void HandleUnknown(const std::string& pArgument, int pPosition);
  void HandOnUnusedOptional(ICommandLineItem& pItem);
  static void ResetItem(ICommandLineItem& pItem);
  int ProcessLate(const std::shared_ptr<ICommandLineItem>& pItem);

  TCommandLineEvent fOnInvalidParameter;
  TCommandLineParserCriticalExceptionEvent fOnCriticalException;
  TCommandLineEvent fOnFolderFound;
  TCommandLineEvent fOnFileFound;
  std::string fSwitchIndicators = "-/";
  std::vector<std::string> fParams;
  std::optional<TTimeMoment> fLastTimeMoment;
  std::vector<std::shared_ptr<ICommandLineItem>> fList;
  std::vector<std::string> fParametersToIgnore;
  std::function<bool()> fTerminationRequested;
};

} // namespace norvane
