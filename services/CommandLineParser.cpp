// The command-line parser: registration, moments, the walk over the
// arguments, and the static lookups.
#include "services/CommandLineParser.h"

#include "concurrency/ThreadUtils.h"
#include "foundation/IODirectory.h"
#include "foundation/IOFiles.h"
#include "foundation/StringUtils.h"
#include "services/MessageManager.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <fstream>
#include <iterator>
#include <set>
#include <sodium.h>

namespace norvane {

namespace {

// Runs handlers for the program's switches and answers single questions about a command line. A
// parser instance holds registered items and an argument list. FireMoment walks that list for one
// moment, finds items through Match, fills them through TakeValue and runs their commands, while
// arguments without an item go to HandleUnknown. A switch registered after its earliest moment has
// fired is evaluated at once by ProcessLate. The static lookups use no instance; they share with
// the parsers only the locked set of known names, which decides whether "/name" is a switch or a
// path. Callbacks belong before the first FireMoment, since moments only move forward until
// SetParams resets them.
constexpr std::string_view cMask = "*****";

// Folds only a-z, so the result does not depend on the locale; bytes outside ASCII must be
// identical. "Log" equals "LOG", but an accented letter does not equal its other case.
bool AsciiSameText(std::string_view pA, std::string_view pB) {
  if (pA.size() != pB.size())
    return false;
  for (size_t i = 0; i < pA.size(); ++i) {
    char a = pA[i], b = pB[i];
    if (a >= 'a' && a <= 'z')
      a = static_cast<char>(a - 32);
    if (b >= 'a' && b <= 'z')
      b = static_cast<char>(b - 32);
    if (a != b)
      return false;
  }
  return true;
}

// Must fold the same letters as AsciiSameText, because the known and ignorable names are stored
// through this function and compared as plain bytes.
std::string AsciiLower(std::string_view pText) {
  std::string result(pText);
  for (char& c : result)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c + 32);
  return result;
}

// True only when the whole text is a number that fits an int: "+7" and "-5" pass, while "12x", "+"
// and an overflowing number fail.
bool IsInteger(std::string_view pText) {
  if (pText.empty())
    return false;
  int value = 0;
  const char* begin = pText.data();
  // std::from_chars accepts a leading minus but not a plus, so the plus is stepped over by hand.
  if (*begin == '+')
    ++begin;
  auto [end, ec] = std::from_chars(begin, pText.data() + pText.size(), value);
  // Comparing the end pointer rejects trailing text; without it "12x" would pass as 12.
  return ec == std::errc() && end == pText.data() + pText.size();
}

/// The name of a switch-like token: after the indicator ("--" counts as one,
/// the usual form on Linux), up to "=" or ":".
std::string_view NameOf(std::string_view pToken) {
  // The token must not be empty, or substr would throw. "--log=3" loses two characters and gives
  // "log", "/log" loses one. The returned view points into the caller's text and lives no longer
  // than that.
  std::string_view rest = pToken.substr(pToken.starts_with("--") ? 2 : 1);
  size_t separator = rest.find_first_of("=:");
  return separator == std::string_view::npos ? rest : rest.substr(0, separator);
}

/// The inline value of a token ("/X=v" -> "v"); nullopt without separator.
std::optional<std::string> InlineValueOf(std::string_view pToken) {
  // The search starts after the indicator. "/X=" gives an empty string rather than nullopt, so
  // callers can tell an empty inline value from no inline value. Only the first separator splits:
  // "/X=a:b" gives "a:b".
  size_t separator = pToken.find_first_of("=:", 1);
  if (separator == std::string_view::npos)
    return std::nullopt;
  return std::string(pToken.substr(separator + 1));
}

// Tests for a whole UTF-8 sequence at one end of the text; these marks take three bytes each, so
// comparing a single char would not do.
bool IsTypographicQuote(std::string_view pText, bool pAtEnd) {
  static constexpr std::string_view cQuotes[] = {"\u201E", "\u201C", "\u201D"};
  for (std::string_view quote : cQuotes)
    if (pText.size() >= quote.size() && (pAtEnd ? pText.substr(pText.size() - quote.size())
                                                : pText.substr(0, quote.size())) == quote)
      return true;
  return false;
}

// Names known process-wide, lower-cased. Guarded by gKnownLock.
TSlimReaderWriterLock gKnownLock;
// Names are added but not removed, so a switch stays known after its parser is gone. Hold
// gKnownLock for as long as the returned reference is in use.
std::set<std::string>& KnownNames() {
  static std::set<std::string> names;
  return names;
}

// Leading indicators are stripped and the name is lower-cased before the lock is taken, which
// keeps the locked section short. IsKnownSwitchName relies on this stored form.
void AddKnown(std::string_view pName) {
  std::string name = AsciiLower(pName);
  while (!name.empty() && (name.front() == '/' || name.front() == '-'))
    name.erase(0, 1);
  TWriteLock lock(gKnownLock);
  KnownNames().insert(std::move(name));
}

// The kernel separates the arguments with NUL bytes, so blanks inside an argument and empty
// arguments survive: "a", NUL, NUL, "b", NUL gives "a", "" and "b".
std::vector<std::string> ReadProcessArguments() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  std::string raw((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::string> arguments;
  size_t start = 0;
  while (start < raw.size()) {
    size_t end = raw.find('\0', start);
    // The last argument may lack its closing NUL; it then runs to the end of the data.
    if (end == std::string::npos)
      end = raw.size();
    arguments.emplace_back(raw, start, end - start);
    start = end + 1;
  }
  // Guarantees an element at index 0 even when nothing could be read. Callers erase the first
  // element, and the walks start at index 1, without checking.
  if (arguments.empty())
    arguments.emplace_back();
  return arguments;
}

/// The process's arguments without the program path, empty items dropped.
std::vector<std::string> ProcessItems() {
  std::vector<std::string> items = ReadProcessArguments();
  items.erase(items.begin());
  std::erase_if(items, [](const std::string& pItem) { return pItem.empty(); });
  return items;
}

// Holds the process-wide parser, null until GetInstance fills it and again after a release.
std::shared_ptr<TVellCommandLineParser>& Singleton() {
  static std::shared_ptr<TVellCommandLineParser> instance;
  return instance;
}

std::function<void(TVellCommandLineParser&)>& Registrar() {
  static std::function<void(TVellCommandLineParser&)> registrar;
  return registrar;
}

/// Whether an item of a lookup is the wanted switch (indicator required).
bool ItemIsSwitch(std::string_view pItem, std::string_view pSwitch) {
  if (!TVellCommandLineParser::StartsWithSwitchIndicator(pItem) || pItem.size() < 2)
    return false;
  if (TVellCommandLineParser::StartsWithSwitchIndicator(pSwitch)) {
    std::string_view item = pItem;
    size_t separator = item.find_first_of("=:", 1);
    if (separator != std::string_view::npos)
      item = item.substr(0, separator);
    return AsciiSameText(item, pSwitch);
  }
  return AsciiSameText(NameOf(pItem), pSwitch);
}

} // namespace

std::string_view EnumIdentifier(TTimeMoment pValue) {
  // There is no default branch: a value outside the enumeration, for example from a cast, falls
  // through to the exception below.
  switch (pValue) {
  case TTimeMoment::tmInitialize:
    return "tmInitialize";
  case TTimeMoment::tmCreate:
    return "tmCreate";
  case TTimeMoment::tmShow:
    return "tmShow";
  case TTimeMoment::tmHide:
    return "tmHide";
  case TTimeMoment::tmDestroy:
    return "tmDestroy";
  case TTimeMoment::tmFinalize:
    return "tmFinalize";
  }
  throw EUnknownEnumException(UnknownEnum(pValue));
}

std::string_view EnumIdentifier(TValueExpected pValue) {
  switch (pValue) {
  case TValueExpected::veYes:
    return "veYes";
  case TValueExpected::veNo:
    return "veNo";
  case TValueExpected::veOptional:
    return "veOptional";
  }
  throw EUnknownEnumException(UnknownEnum(pValue));
}

// Enumerator order is the order of the run, so the first set bit is the earliest moment. Bits 1
// and 3 set give tmCreate. A moment added after tmFinalize would need a new loop bound.
std::optional<TTimeMoment> TTimeMoments::Lowest() const {
  for (unsigned i = 0; i <= static_cast<unsigned>(TTimeMoment::tmFinalize); ++i)
    if ((Bits >> i) & 1u)
      return static_cast<TTimeMoment>(i);
  return std::nullopt;
}

// --- TCommandLineItem ----------------------------------------------------------

TCommandLineItem::TCommandLineItem(TTimeMoments pTimeMoments, std::string pParameter,
                                   TValueExpected pHasValue, bool pIsParent,
                                   TParameterCommand pCommand, TValidateEvent pValidate,
                                   bool pIsLowPriority)
    : fTimeMoments(pTimeMoments), fParameter(std::move(pParameter)), fHasValue(pHasValue),
      fIsParent(pIsParent), fCommand(std::move(pCommand)), fValidate(std::move(pValidate)),
      fIsLowPriority(pIsLowPriority) {
  // Keeps every constructed item with at least one moment, which RegisterCmdLineSwitch relies on
  // when it dereferences Lowest().
  if (pTimeMoments.Empty())
    throw EInvalidArgumentValue("pTimeMoments", "[]",
                                "A registered parameter needs a moment it should be evaluated. To "
                                "ignore a parameter, use RegisterParametersToIgnore");
}

void TCommandLineItem::SetValue(std::string pValue) {
  // A value may be a password: wipe it rather than leave it in freed memory.
  if (!fValue.empty())
    sodium_memzero(fValue.data(), fValue.size());
  fValue = std::move(pValue);
}

// --- instance management -----------------------------------------------------

TVellCommandLineParser::TVellCommandLineParser() {
  throw EInvalidOperation("Singleton object. Use GetInstance instead.");
}

// Public so that std::make_shared can call it, while the private tag type keeps its use to this
// class. The arguments include the program path at index 0.
TVellCommandLineParser::TVellCommandLineParser(TPrivate) : fParams(ReadProcessArguments()) {}

std::shared_ptr<TVellCommandLineParser> TVellCommandLineParser::GetInstance() {
  std::shared_ptr<TVellCommandLineParser>& instance = Singleton();
  if (!instance) {
    // The instance is stored before the registrar runs, so a GetInstance call from within the
    // registrar returns this same parser instead of starting over.
    instance = std::make_shared<TVellCommandLineParser>(TPrivate{});
    if (Registrar())
      Registrar()(*instance);
  }
  return instance;
}

void TVellCommandLineParser::ReleaseInstance() {
  Singleton().reset();
}

void TVellCommandLineParser::Finalize() {
  // The local pointer keeps the parser alive while its last handlers run, although the singleton
  // slot is already empty.
  std::shared_ptr<TVellCommandLineParser> instance = std::move(Singleton());
  Singleton().reset();
  if (!instance || !instance->IsTimeMomentUsed(TTimeMoment::tmFinalize))
    return;
  try {
    // Also fires earlier moments that were skipped, because FireMoment catches up first.
    instance->FireMoment(TTimeMoment::tmFinalize);
  } catch (const ECommandLineParserCriticalException& e) {
    TCommonMessageManager::WriteError(e);
    SetRequestedExitCode(e.ExitCode());
  }
}

std::shared_ptr<TVellCommandLineParser> TVellCommandLineParser::Construct() {
  return std::make_shared<TVellCommandLineParser>(TPrivate{});
}

void TVellCommandLineParser::SetStandardOptionsRegistrar(
    std::function<void(TVellCommandLineParser&)> pRegistrar) {
  // Takes effect on the next creation only; a singleton that already exists does not get these
  // switches.
  Registrar() = std::move(pRegistrar);
}

// --- registration ----------------------------------------------------------------

std::shared_ptr<ICommandLineItem> TVellCommandLineParser::FindItem(std::string_view pName) const {
  for (const auto& item : fList)
    if (AsciiSameText(item->Parameter(), pName))
      return item;
  return nullptr;
}

bool TVellCommandLineParser::IsIgnorable(std::string_view pName) const {
  std::string name = AsciiLower(pName);
  while (!name.empty() && (name.front() == '/' || name.front() == '-'))
    name.erase(0, 1);
  return std::find(fParametersToIgnore.begin(), fParametersToIgnore.end(), name) !=
         fParametersToIgnore.end();
}

void TVellCommandLineParser::RegisterCmdLineSwitch(const std::string& pParameter,
                                                   TParameterCommand pCommand,
                                                   TTimeMoments pTimeMoments,
                                                   TValueExpected pHasValue, bool pIsParent,
                                                   TValidateEvent pValidate, bool pIsLowPriority) {
  // A name is either ignorable or a normal switch, and the first kind registered wins.
  if (IsIgnorable(pParameter)) {
    TCommonMessageManager::WriteDebug("Parameter " + pParameter +
                                      " was already registered as an ignorable switch. "
                                      "It cannot be registered as a normal switch again.");
    return;
  }
  if (auto existing = FindItem(pParameter)) {
    // Low priority serves as a default: it does not displace a normal registration, whichever
    // comes first. A normal one replaces a low one silently, and equal priorities replace with a
    // debug message.
    if (pIsLowPriority && !existing->IsLowPriority())
      return;
    // The local shared pointer keeps the old item valid for the priority check after its removal
    // from the list.
    std::erase(fList, existing);
    if (pIsLowPriority == existing->IsLowPriority())
      TCommonMessageManager::WriteDebug("Parameter " + pParameter +
                                        " was already registered with same priority. "
                                        "Will now register new handler!");
  }
  auto item =
      std::make_shared<TCommandLineItem>(pTimeMoments, pParameter, pHasValue, pIsParent,
                                         std::move(pCommand), std::move(pValidate), pIsLowPriority);
  fList.push_back(item);
  AddKnown(pParameter);
  // The item's earliest moment has already been fired, so waiting would miss it. With tmCreate
  // fired last, a switch for tmInitialize and tmShow is evaluated now, while one for tmShow alone
  // waits. A critical failure shows up in RequestedExitCode, not here.
  if (fLastTimeMoment && *pTimeMoments.Lowest() <= *fLastTimeMoment)
    ProcessLate(item);
}

void TVellCommandLineParser::RegisterCmdLineSwitch(const std::vector<std::string>& pParameters,
                                                   TParameterCommand pCommand,
                                                   TTimeMoments pTimeMoments,
                                                   TValueExpected pHasValue, bool pIsParent,
                                                   TValidateEvent pValidate, bool pIsLowPriority) {
  // Makes one independent item per name. The command and validator are copied, not moved, because
  // the next name needs them too.
  for (const std::string& parameter : pParameters)
    RegisterCmdLineSwitch(parameter, pCommand, pTimeMoments, pHasValue, pIsParent, pValidate,
                          pIsLowPriority);
}

void TVellCommandLineParser::RegisterParametersToIgnore(const std::vector<std::string>& pParameters,
                                                        bool pAlsoIgnoreValues) {
  for (const std::string& parameter : pParameters) {
    std::string name = parameter;
    while (!name.empty() && name.front() == '/')
      name.erase(0, 1);
    if (FindItem(name)) {
      TCommonMessageManager::WriteDebug("Parameter " + parameter +
                                        " was already registered as a normal switch. "
                                        "It cannot be registered as an ignorable switch again.");
      return;
    }
    // Stored in lower case because IsIgnorable and IsIgnorableArgument lower-case their input and
    // then compare exactly.
    fParametersToIgnore.push_back(AsciiLower(name));
    // A second entry marks that the argument after the switch is ignored as well: "Foo" is stored
    // as "foo" and "foo %ignorablevalue%". HandleUnknown asks for the second form when it looks at
    // the preceding argument.
    if (pAlsoIgnoreValues)
      fParametersToIgnore.push_back(AsciiLower(name + " %IGNORABLEVALUE%"));
    AddKnown(name);
  }
}

void TVellCommandLineParser::SetParams(std::vector<std::string> pParams) {
  fParams = std::move(pParams);
  // Keeps the rule that index 0 exists and stands for the program path.
  if (fParams.empty())
    fParams.emplace_back();
  // With no last moment, the next FireMoment starts again from tmInitialize on the new arguments.
  fLastTimeMoment.reset();
}

bool TVellCommandLineParser::IsTimeMomentUsed(TTimeMoment pTimeMoment) const {
  return std::any_of(fList.begin(), fList.end(),
                     [&](const auto& pItem) { return pItem->TimeMoments().Contains(pTimeMoment); });
}

// --- matching ----------------------------------------------------------------------

std::shared_ptr<ICommandLineItem>
TVellCommandLineParser::Match(const std::string& pArgument,
                              std::optional<std::string>* pInline) const {
  // A lone "-" or "/" names nothing. The indicators come from the instance setting here, whereas
  // the static lookups use "-" and "/" as fixed.
  if (pArgument.size() < 2 || fSwitchIndicators.find(pArgument[0]) == std::string::npos)
    return nullptr;
  std::string_view rest = std::string_view(pArgument).substr(1);
  // The whole text is tried first, so a registered name that itself contains "=" or ":" wins over
  // splitting. Otherwise "/LOG=a=b" gives the item LOG and the value "a=b".
  if (auto item = FindItem(rest)) {
    if (pInline)
      pInline->reset();
    return item;
  }
  // "/NAME=value": the value in the same argument.
  size_t separator = rest.find_first_of("=:");
  if (separator == std::string_view::npos)
    return nullptr;
  auto item = FindItem(rest.substr(0, separator));
  if (item && pInline)
    *pInline = std::string(rest.substr(separator + 1));
  return item;
}

bool TVellCommandLineParser::IsIgnorableArgument(const std::string& pArgument,
                                                 bool pWithValues) const {
  if (pArgument.size() < 2 || fSwitchIndicators.find(pArgument[0]) == std::string::npos)
    return false;
  std::string name = AsciiLower(std::string_view(pArgument).substr(1));
  // Must equal the lower-cased marker that RegisterParametersToIgnore appends, or values of
  // ignorable switches would be reported as unknown.
  if (pWithValues)
    name += " %ignorablevalue%";
  return std::find(fParametersToIgnore.begin(), fParametersToIgnore.end(), name) !=
         fParametersToIgnore.end();
}

bool TVellCommandLineParser::IsInternalArgument(const std::string& pArgument) const {
  // The prefix is compared in its exact case, as in IsKnownSwitchName.
  return pArgument.size() > 1 && fSwitchIndicators.find(pArgument[0]) != std::string::npos &&
         std::string_view(pArgument).substr(1).starts_with("VELL_");
}

bool TVellCommandLineParser::TakeValue(ICommandLineItem& pItem, size_t pIndex,
                                       const std::optional<std::string>& pInline) {
  // A separate argument after such a switch is left in place for the walk to judge.
  if (pItem.HasValue() == TValueExpected::veNo)
    return false;
  std::string raw;
  bool consumed = false;
  bool found = false;
  // An inline value takes precedence and consumes no further argument, so the result stays false
  // although a value was set.
  if (pInline) {
    raw = *pInline;
    found = true;
  } else if (pIndex < fParams.size() && !Match(fParams[pIndex]) &&
             !IsIgnorableArgument(fParams[pIndex], false)) {
    // An empty argument ("") is a value too: the command decides about it.
    raw = fParams[pIndex];
    consumed = found = true;
  }
  if (!found) {
    if (pItem.HasValue() == TValueExpected::veYes)
      throw ECommandLineParserCriticalException("Mandatory value missing",
                                                cExitCodeInvalidArguments);
    return false;
  }
  // One mark takes three bytes, and a text made of a single mark would match at both ends;
  // requiring more than three bytes leaves that case out.
  if (IsTypographicQuote(raw, false) && IsTypographicQuote(raw, true) && raw.size() > 3)
    throw ECommandLineParserCriticalException("Unsupported quotation marks: " + raw,
                                              cExitCodeInvalidArguments);
  pItem.SetValue(Unquote(raw));
  return consumed;
}

// Returns a registered item to its idle state between occurrences. SetValue wipes the old text,
// position -1 tells FireMoment the item is free, and the flag defaults to used so that a handler
// must clear it to hand its value back.
void TVellCommandLineParser::ResetItem(ICommandLineItem& pItem) {
  pItem.SetValue({});
  pItem.SetPosition(-1);
  pItem.SetWasOptionalValueUsed(true);
}

void TVellCommandLineParser::HandleUnknown(const std::string& pArgument, int pPosition) {
  if (IsIgnorableArgument(pArgument, false) || IsInternalArgument(pArgument))
    return;
  // Looks one argument back, because this one may be the value of a switch that is skipped without
  // having an item.
  if (pPosition >= 1) {
    const std::string& before = fParams[static_cast<size_t>(pPosition - 1)];
    if (IsIgnorableArgument(before, true))
      return;
    // An internal switch keeps its following argument only if that is a value; a switch token
    // after it is still examined below.
    if (IsInternalArgument(before) && IsValue(pArgument))
      return;
  }
  // The first matching callback gets the argument. A callback that is not set is passed over, so a
  // folder without a folder callback goes on to the later tests.
  if (fOnFolderFound && DirectoryExistsNT(pArgument))
    fOnFolderFound(pArgument, pPosition);
  else if (fOnFileFound && FileExistsLongPath(pArgument))
    fOnFileFound(pArgument, pPosition);
  else if (fOnInvalidParameter)
    fOnInvalidParameter(pArgument, pPosition);
}

// Lets a handler refuse an optional value by clearing WasOptionalValueUsed. In "/OPEN a.txt" the
// refused "a.txt" is then treated as a free argument at the position after the switch.
void TVellCommandLineParser::HandOnUnusedOptional(ICommandLineItem& pItem) {
  if (pItem.HasValue() == TValueExpected::veOptional && !pItem.Value().empty() &&
      !pItem.WasOptionalValueUsed())
    HandleUnknown(pItem.Value(), pItem.Position() + 1);
}

// --- firing ------------------------------------------------------------------------

int TVellCommandLineParser::FireMoment(TTimeMoment pTimeMoment) {
  // Catches up on skipped moments by recursion. With tmCreate (1) fired last and tmDestroy (4)
  // requested, the gap of 3 fires tmHide first, which in turn fires tmShow. With nothing fired
  // yet, the recursion goes down to tmInitialize.
  if (pTimeMoment > TTimeMoment::tmInitialize &&
      (!fLastTimeMoment ||
       static_cast<int>(pTimeMoment) - static_cast<int>(*fLastTimeMoment) > 1)) {
    int result = FireMoment(static_cast<TTimeMoment>(static_cast<int>(pTimeMoment) - 1));
    // A non-zero code means the application is ending, so the later moments are not run.
    if (result != 0)
      return result;
  }
  // A moment runs once; repeating it or asking for an earlier one does nothing.
  if (fLastTimeMoment && pTimeMoment <= *fLastTimeMoment)
    return 0;
  // Set before the walk, so a handler that fires the same moment again returns at once instead of
  // recursing.
  fLastTimeMoment = pTimeMoment;

  size_t i = 1;
  while (i < fParams.size()) {
    std::optional<std::string> inlineValue;
    std::shared_ptr<ICommandLineItem> item = Match(fParams[i], &inlineValue);
    if (!item) {
      HandleUnknown(fParams[i], static_cast<int>(i));
      ++i;
      continue;
    }
    // Index of the first argument not yet consumed; values and children push it forward.
    size_t next = i + 1;
    try {
      // A position of zero or more marks the item as in use, which the test for repeated children
      // depends on.
      item->SetPosition(static_cast<int>(i));
      if (item->TimeMoments().Contains(pTimeMoment)) {
        if (TakeValue(*item, next, inlineValue))
          ++next;
        // Parents collect their children below, so a child met here follows no parent evaluated at
        // this moment. A child therefore must not be registered for a moment its parent lacks.
        if (!item->IsParent())
          throw ECommandLineParserCriticalException("Child-switch without parent detected",
                                                    cExitCodeParentChildViolation);
        // Takes the switches directly behind the parent until another parent or an argument
        // without an item. The child's own command is not run here; the parent's command reads it
        // from Children().
        while (next < fParams.size()) {
          std::optional<std::string> childInline;
          auto child = Match(fParams[next], &childInline);
          if (!child || child->IsParent())
            break;
          // The registered item already holds an earlier occurrence, so a repeat gets its own
          // copy. In "/P /C a /C b" the first C sits at position 2 with "a", and the copy at
          // position 4 holds "b".
          if (child->Position() >= 0)
            child = std::make_shared<TCommandLineItem>(child->TimeMoments(), child->Parameter(),
                                                       child->HasValue(), false, child->Command(),
                                                       TValidateEvent{}, false);
          child->SetPosition(static_cast<int>(next));
          ++next;
          if (TakeValue(*child, next, childInline))
            ++next;
          item->Children().push_back(child);
        }
        // Runs after the children are collected, so it can judge the whole group, and before the
        // command, which then sees only accepted arguments.
        if (item->Validate() && !item->Validate()(item))
          throw ECommandLineParserCriticalException(
              "Commandline arguments invalid for parameter:\"" + item->Parameter() + "\"",
              cExitCodeInvalidArguments);
        if (item->Command())
          item->Command()(item);
        // Must follow the command, because only the command decides whether an optional value was
        // used.
        HandOnUnusedOptional(*item);
        for (auto& child : item->Children())
          HandOnUnusedOptional(*child);
      } else if (TakeValue(*item, next, inlineValue)) {
        ++next;
      }
    } catch (const ECommandLineParserCriticalException& e) {
      TCommonMessageManager::WriteError(e);
      bool handled = false;
      if (!fOnCriticalException) {
        // Clears the value, possibly a password, before the exception leaves the walk.
        ResetItem(*item);
        item->Children().clear();
        throw;
      }
      // The callback gets the item before it is reset, so it can still read the value and the
      // children.
      fOnCriticalException(item, e.Message(), e.ExitCode(), handled);
      ResetItem(*item);
      item->Children().clear();
      // A requested termination counts before the handled flag: the walk ends with the exit code
      // instead of an exception. Otherwise a handled failure continues with the next argument and
      // an unhandled one propagates.
      if (fTerminationRequested && fTerminationRequested())
        return e.ExitCode();
      if (!handled)
        throw;
    } catch (const ECommandLineParserException& e) {
      TCommonMessageManager::WriteError(e);
    }
    // Children are mostly the registered items themselves, so they must be idle again before the
    // next parent collects them.
    for (auto& child : item->Children())
      ResetItem(*child);
    item->Children().clear();
    ResetItem(*item);
    i = std::max(next, i + 1);
  }
  // Later moments walk the same arguments again; dropping the callback after a completed pass
  // keeps them from reporting the same unknown ones.
  fOnInvalidParameter = nullptr;
  return 0;
}

// Evaluates just this item at all its occurrences, without collecting children. Failures are
// logged and turned into a requested exit code rather than thrown, so the code that registers the
// switch is not interrupted by them.
int TVellCommandLineParser::ProcessLate(const std::shared_ptr<ICommandLineItem>& pItem) {
  for (size_t i = 1; i < fParams.size(); ++i) {
    std::optional<std::string> inlineValue;
    // Compares the item itself, not its name, so arguments of other switches are passed over.
    if (Match(fParams[i], &inlineValue) != pItem)
      continue;
    try {
      pItem->SetPosition(static_cast<int>(i));
      bool consumed = TakeValue(*pItem, i + 1, inlineValue);
      if (!pItem->IsParent())
        throw ECommandLineParserCriticalException(
            "Child-switches are not allowed in TimeMoment tmInitialize",
            cExitCodeParentChildViolation);
      if (pItem->Validate() && !pItem->Validate()(pItem))
        throw ECommandLineParserCriticalException("Commandline arguments invalid for parameter:\"" +
                                                      pItem->Parameter() + "\"",
                                                  cExitCodeInvalidArguments);
      if (pItem->Command())
        pItem->Command()(pItem);
      HandOnUnusedOptional(*pItem);
      // Steps over the consumed value so that it is not examined as a switch.
      if (consumed)
        ++i;
      ResetItem(*pItem);
    } catch (const ECommandLineParserCriticalException& e) {
      ResetItem(*pItem);
      TCommonMessageManager::WriteError(e);
      SetRequestedExitCode(e.ExitCode());
      return e.ExitCode();
    } catch (const ECommandLineParserException& e) {
      ResetItem(*pItem);
      TCommonMessageManager::WriteError(e);
    }
  }
  return 0;
}

namespace {
// Atomic because any thread may read or set it; the last value stored wins.
std::atomic<int> gRequestedExitCode{0};
}

int TVellCommandLineParser::RequestedExitCode() noexcept {
  return gRequestedExitCode.load();
}
void TVellCommandLineParser::SetRequestedExitCode(int pExitCode) noexcept {
  gRequestedExitCode.store(pExitCode);
}

// --- static lookups ------------------------------------------------------------------

void TVellCommandLineParser::DeclareKnownSwitches(const std::vector<std::string>& pNames) {
  for (const std::string& name : pNames)
    AddKnown(name);
}

bool TVellCommandLineParser::IsKnownSwitchName(std::string_view pName) {
  if (pName.empty())
    return false;
  // Internal switches are recognised by prefix alone and need no entry in the set.
  if (pName.starts_with("VELL_"))
    return true;
  std::string name = AsciiLower(pName);
  TReadLock lock(gKnownLock);
  return KnownNames().contains(name);
}

bool TVellCommandLineParser::IsSwitchToken(std::string_view pToken, std::string_view pWanted) {
  // A lone "-" or "/" is not a switch.
  if (pToken.size() < 2)
    return false;
  // Negative numbers must pass as values: "-5" is not a switch, "-x" is.
  if (pToken[0] == '-')
    return !IsInteger(pToken);
  if (pToken[0] != '/')
    return false;
  // For "/home/u/x" the name is "home/u/x", which is a path unless that exact name is known;
  // "/LOG=a" is tested as "LOG".
  std::string_view name = NameOf(pToken);
  if (!pWanted.empty() && AsciiSameText(name, RemoveSwitchIndicator(pWanted)))
    return true;
  return IsKnownSwitchName(name);
}

bool TVellCommandLineParser::StartsWithSwitchIndicator(std::string_view pSwitch) {
  return !pSwitch.empty() && (pSwitch[0] == '-' || pSwitch[0] == '/');
}

std::string TVellCommandLineParser::RemoveSwitchIndicator(std::string_view pSwitch) {
  // The order matters: "-/x" gives "x", but "/-x" keeps its minus and gives "-x".
  if (pSwitch.starts_with('-'))
    pSwitch.remove_prefix(1);
  if (pSwitch.starts_with('/'))
    pSwitch.remove_prefix(1);
  return std::string(pSwitch);
}

std::vector<std::string> TVellCommandLineParser::SplitCommandLineText(std::string_view pCmdLine) {
  return SplitQuoted(pCmdLine, U' ', U'"', cSplitKeepQuotes | cSplitTrim | cSplitSkipEmpty);
}

std::string TVellCommandLineParser::Unquote(std::string_view pItem) {
  // The minimum of three characters leaves a bare pair of quotes as it is.
  if (pItem.size() >= 3 && pItem.front() == '"' && pItem.back() == '"')
    return std::string(pItem.substr(1, pItem.size() - 2));
  return std::string(pItem);
}

bool TVellCommandLineParser::FindSwitch(std::string_view pSwitch) {
  return FindSwitch(pSwitch, ProcessItems());
}

bool TVellCommandLineParser::FindSwitch(std::string_view pSwitch, std::string_view pCmdLine) {
  if (pCmdLine.empty())
    return false;
  return FindSwitch(pSwitch, SplitCommandLineText(pCmdLine));
}

bool TVellCommandLineParser::FindSwitch(std::string_view pSwitch,
                                        const std::vector<std::string>& pCmdLine) {
  return std::any_of(pCmdLine.begin(), pCmdLine.end(),
                     [&](const std::string& pItem) { return ItemIsSwitch(pItem, pSwitch); });
}

bool TVellCommandLineParser::FindSwitches(const std::vector<std::string>& pSwitches) {
  // The arguments are read once, and all names are tested against that one list.
  return FindSwitches(pSwitches, ProcessItems());
}

bool TVellCommandLineParser::FindSwitches(const std::vector<std::string>& pSwitches,
                                          const std::vector<std::string>& pCmdLine) {
  return std::any_of(pSwitches.begin(), pSwitches.end(),
                     [&](const std::string& pSwitch) { return FindSwitch(pSwitch, pCmdLine); });
}

std::string TVellCommandLineParser::FindParameterAfterSwitch(
    std::string_view pSwitch, const std::vector<std::string>& pCmdLine, size_t pStartPosition) {
  for (size_t i = pStartPosition; i < pCmdLine.size(); ++i) {
    if (!ItemIsSwitch(pCmdLine[i], pSwitch))
      continue;
    // An inline value settles the matter even when empty: "/X= b" gives an empty result, not "b".
    if (auto value = InlineValueOf(pCmdLine[i]))
      return Unquote(*value);
    size_t next = i + 1;
    while (next < pCmdLine.size() && pCmdLine[next].empty())
      ++next;
    // The first occurrence decides; if it has no value, later occurrences are not searched.
    if (next >= pCmdLine.size() || IsSwitchToken(pCmdLine[next]))
      return {};
    return Unquote(pCmdLine[next]);
  }
  return {};
}

std::string TVellCommandLineParser::FindPathAfterSwitch(std::string_view pSwitch) {
  return FindParameterAfterSwitch(pSwitch, ProcessItems());
}

std::string TVellCommandLineParser::FindPathAfterSwitch(std::string_view pSwitch,
                                                        std::string_view pCmdLine,
                                                        size_t pStartPosition) {
  // The start position counts the items after splitting, not characters of the text.
  return FindParameterAfterSwitch(pSwitch, SplitCommandLineText(pCmdLine), pStartPosition);
}

std::string TVellCommandLineParser::FindPathAfterSwitch(std::string_view pSwitch,
                                                        const std::vector<std::string>& pCmdLine,
                                                        size_t pStartPosition) {
  return FindParameterAfterSwitch(pSwitch, pCmdLine, pStartPosition);
}

std::vector<std::string> TVellCommandLineParser::FindPathsAfterSwitch(
    std::string_view pSwitch, const std::vector<std::string>& pCmdLine, size_t pStartPosition) {
  std::vector<std::string> paths;
  for (size_t i = pStartPosition; i < pCmdLine.size(); ++i) {
    if (!ItemIsSwitch(pCmdLine[i], pSwitch))
      continue;
    // Inline and following values are combined: with Y known, "/X=a b c /Y" gives a, b and c.
    if (auto value = InlineValueOf(pCmdLine[i]); value && !value->empty())
      paths.push_back(Unquote(*value));
    for (size_t next = i + 1; next < pCmdLine.size() && !IsSwitchToken(pCmdLine[next]); ++next)
      if (!pCmdLine[next].empty())
        paths.push_back(Unquote(pCmdLine[next]));
    // Only the first occurrence is evaluated.
    break;
  }
  return paths;
}

std::vector<std::string> TVellCommandLineParser::FindPathsAfterSwitch(std::string_view pSwitch,
                                                                      std::string_view pCmdLine,
                                                                      size_t pStartPosition) {
  return FindPathsAfterSwitch(pSwitch, SplitCommandLineText(pCmdLine), pStartPosition);
}

bool TVellCommandLineParser::FindBooleanValueAfterSwitch(std::string_view pSwitch, bool& pValue,
                                                         const std::vector<std::string>& pCmdLine) {
  // An absent switch gives an empty text, which matches neither group, so the caller's default in
  // pValue stays.
  std::string value = FindParameterAfterSwitch(pSwitch, pCmdLine);
  if (AsciiSameText(value, "true") || value == "1") {
    pValue = true;
    return true;
  }
  if (AsciiSameText(value, "false") || value == "0") {
    pValue = false;
    return true;
  }
  return false;
}

bool TVellCommandLineParser::FindIntegerValueAfterSwitch(std::string_view pSwitch, int& pValue,
                                                         const std::vector<std::string>& pCmdLine) {
  std::string value = FindParameterAfterSwitch(pSwitch, pCmdLine);
  // Also rejects an empty text, so value[0] below exists and the conversion cannot fail or
  // overflow.
  if (!IsInteger(value))
    return false;
  std::from_chars(value.data() + (value[0] == '+' ? 1 : 0), value.data() + value.size(), pValue);
  return true;
}

bool TVellCommandLineParser::IsValue(std::string_view pParamValue) {
  return !pParamValue.empty() && !IsSwitchToken(pParamValue);
}

std::string TVellCommandLineParser::GetFilteredCommandLineWithoutPaths(
    std::string_view pParamsToFilter, const std::vector<std::string>* pParamStrings) {
  std::vector<std::string> arguments;
  if (pParamStrings) {
    arguments = *pParamStrings;
  } else {
    arguments = ReadProcessArguments();
    // Index 0 is the program path and is present in any case, so the erase is valid.
    arguments.erase(arguments.begin());
  }
  std::string filter = AsciiLower(pParamsToFilter);
  std::string result;
  bool afterAppendedSwitch = false;
  for (const std::string& argument : arguments) {
    if (argument.starts_with('/') && IsSwitchToken(argument)) {
      // The argument is compared as a whole with its slash. With LOG and X known and the filter
      // "/log;", the arguments "/LOG a /X b" become "/X b ".
      afterAppendedSwitch = filter.find(AsciiLower(argument) + ";") == std::string::npos;
      if (afterAppendedSwitch)
        result += argument + " ";
      continue;
    }
    if (afterAppendedSwitch && !argument.starts_with('/'))
      result += argument + " ";
    // Allows one value per switch; further free arguments are left out as paths.
    afterAppendedSwitch = false;
  }
  return result;
}

std::vector<std::string>
TVellCommandLineParser::MaskCredentials(const std::vector<std::string>& pArguments) {
  // Works on a copy of equal length, so positions still correspond to the input and the references
  // into the vector stay valid.
  std::vector<std::string> masked = pArguments;
  for (size_t i = 0; i < masked.size(); ++i) {
    std::string& argument = masked[i];
    if (!StartsWithSwitchIndicator(argument))
      continue;
    std::string_view name = NameOf(argument);
    bool hasInline = argument.find_first_of("=:", 1) != std::string::npos;
    if (AsciiSameText(name, "PASSWORD") || AsciiSameText(name, "ENCRYPTEDPASSWORD")) {
      // Cuts after the first separator, so "/PASSWORD=a=b" becomes "/PASSWORD=*****" with nothing
      // of the value left.
      if (hasInline)
        argument = argument.substr(0, argument.find_first_of("=:", 1) + 1) + std::string(cMask);
      else if (i + 1 < masked.size())
        // Whatever follows is masked: a password may begin with "/" or "-".
        masked[++i] = std::string(cMask);
    } else if (AsciiSameText(name, "USERNAME")) {
      std::string* value = &argument;
      // Starting behind the separator keeps the colon of "/USERNAME:bob" from being taken for the
      // one before a password. "/USERNAME=bob:pw" becomes "/USERNAME=bob:*****".
      size_t start = hasInline ? argument.find_first_of("=:", 1) + 1 : 0;
      if (!hasInline) {
        if (i + 1 >= masked.size())
          continue;
        // Moving the index on keeps the user name from being examined as a switch in the next
        // round.
        value = &masked[++i];
        start = 0;
      }
      size_t colon = value->find(':', start);
      if (colon != std::string::npos)
        *value = value->substr(0, colon + 1) + std::string(cMask);
    }
  }
  return masked;
}

} // namespace norvane
