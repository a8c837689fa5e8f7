// The rules of the bulk rename: small objects that each turn one file or
// folder name into a new name (replace, insert, serialize, delete, upper and
// lower case), their flat configuration record, the rule-set XML they are
// saved in, and the texts around a bulk rename that leave the process: the
// path-list file it imports, the name lists and the report it copies or
// exports.
//
// A rule keeps scratch state per Apply (and the serialize rule its counter),
// so one rule object serves one caller at a time; the preview computes on
// its own copies (CopyRules). Rule-set files are outside input: they are
// read in their one fixed shape, without DTD or entities, and every number
// is clamped to what the rules can use. No Qt here; the dialog
// (fileops/BulkRenameDialog.h) and the run (fileops/BulkRename.h) use it.
#pragma once

#include "concurrency/Core.h"
#include "settings/FileOperationTypes.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

/// "Filename/Foldername only", "Full name", "Extension only" (also the
/// captions of the dialog's scope buttons).
std::string RenamingScopeToText(TRenamingScope pScope);

class IRenamingRule;

/// A new rule of the record's kind, with its Active state. Raises
/// EConvertError for a serialize start that is not a decimal integer,
/// EUnknownEnumException for a type outside TRenamingType.
std::shared_ptr<IRenamingRule> CreateRule(const TRenamingConfiguration& pConfiguration);

/// One renaming rule.
class IRenamingRule {
public:
  static constexpr TGuid IID{"{E046B085-01C9-484B-815B-41ADEB0F4E71}"};
  virtual ~IRenamingRule() = default;
  /// Copies the settings of a rule of the same kind.
  virtual void Assign(const IRenamingRule& pSource) = 0;
  /// The new name for pSource. Raises EUnknownEnumException for a scope
  /// outside TRenamingScope; the serialize rule EInvalidOpException outside
  /// a numbering run (BeginUpdate/EndUpdate).
  virtual std::string Apply(std::string_view pSource) = 0;
  /// The one-line description of the rule list.
  virtual std::string ToString() const = 0;
  virtual void SetActive(bool pValue) = 0;
  virtual bool IsActive() const = 0;
  virtual TRenamingConfiguration GetConfiguration() const = 0;
};
using TRenamingRules = std::vector<std::shared_ptr<IRenamingRule>>;

/// New rule objects with the configurations of pRules (the preview's own
/// copies, so that the editor may go on changing the originals).
TRenamingRules CopyRules(const TRenamingRules& pRules);

/// The new name of pName under the active rules in order (the caller
/// brackets a numbering run with BeginUpdate/EndUpdate, RuleRun below).
std::string ApplyRules(const TRenamingRules& pRules, std::string_view pName);

/// A numbering run over pRules: BeginUpdate on every rule that numbers now,
/// EndUpdate when it goes, also after an error.
class TRuleRun {
public:
  explicit TRuleRun(const TRenamingRules& pRules);
  ~TRuleRun();
  TRuleRun(const TRuleRun&) = delete;
  TRuleRun& operator=(const TRuleRun&) = delete;

private:
  std::vector<IUpdatable*> fUpdatables;
};

// --- Case ---------------------------------------------------------------------------

/// The locale whose casing the case rules follow: the first set of LC_ALL,
/// LC_CTYPE and LANG without its codeset and modifier ("tr_TR.UTF-8" gives
/// "tr_TR"); "" (the language-neutral casing) for "C", "POSIX" or none.
/// The locale need not be installed.
std::string CaseLocaleOfEnvironment();

/// pText in pMode's case by the linguistic casing of pLocale (a locale name
/// as CaseLocaleOfEnvironment gives it): "straße" upper-cases to "STRASSE",
/// "i" to "İ" in Turkish, a final sigma lower-cases to "ς".
/// FirstLetterToUpper joins the words (split at blanks) with one blank and
/// upper-cases the first character of each, the rest kept. Bytes that are
/// no UTF-8 are kept. Thread-safe.
std::string ConvertCase(std::string_view pText, TCaseMode pMode, const std::string& pLocale);

// --- New names ---------------------------------------------------------------------

/// Whether a rule's result can be a name in the item's folder: an empty
/// name, ".", "..", or one holding "/", "\" or a NUL character would move
/// the item elsewhere or fail in the wrong place. The renames check names
/// by this very rule (TBaseRootOperations::CheckNewName).
bool IsValidNewName(std::string_view pName) noexcept;

// --- Rule-set files ------------------------------------------------------------------

/// The rule-set text: the element "RenamingConfigurations" with one "Item"
/// per configuration, each field an element in record order, no XML
/// declaration.
std::string WriteRenamingConfigurationsXml(const TRenamingConfigurations& pConfigurations);

/// The configurations of a rule-set text. Only the fixed shape is read: the
/// root "RenamingConfigurations" and its "Item" children; unknown elements
/// and attributes are ignored, a document with a DOCTYPE is refused (no
/// entity is ever expanded), an Item whose RenamingType, Scope or Mode is
/// no value of its enumeration is dropped, positions and lengths are
/// clamped to 0 .. 2147483647 (a position to at least 1), and a serialize
/// start that is no decimal number in the 32-bit range is clamped likewise.
/// Empty for a text that is no such document. Never raises.
TRenamingConfigurations ReadRenamingConfigurationsXml(std::string_view pText);

// --- Path lists, name lists and reports ------------------------------------------------

/// The paths of a path-list file's text (UTF-8; a byte-order mark is
/// skipped): one a line (CR LF, LF or CR), each trimmed and freed of one
/// enclosing pair of double quotes; empty lines are dropped.
std::vector<std::string> ReadPathListText(std::string_view pText);
/// The text of a path-list file: UTF-8, one path a line, CR LF after each.
std::string WritePathListText(const std::vector<std::string>& pPaths);

/// The lines joined with CR LF, no line break after the last.
std::string JoinNameList(const std::vector<std::string>& pLines);

/// One line of the full report: old, marker ("->" when old and new differ,
/// "=" when equal), new.
struct TRenameReportLine {
  std::string OldPath;
  std::string NewPath;
};
/// The report with pSeparator between the three parts (two blanks for the
/// clipboard and text files), lines as JoinNameList. pCsv quotes (RFC 4180,
/// inner quotes doubled) every part that holds the separator, a quote or a
/// line break, or starts with "=", "+", "-" or "@", so that a path keeps its
/// column and is read as text.
std::string FormatRenameReport(const std::vector<TRenameReportLine>& pLines,
                               std::string_view pSeparator, bool pCsv);

} // namespace norvane
