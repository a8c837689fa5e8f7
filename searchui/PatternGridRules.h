#pragma once
// The rules of the pattern editors that do not need a window: what a typed
// text suggests (regular expression, target, escape hint), the range a
// Shift+click selects, which file form an export or a paste takes, and the
// check and normal form of file extensions.
#include "foundation/Exceptions.h"
#include "foundation/ShellColumnId.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

/// A typed text that is plainly a regular expression: it holds "|", or two
/// backslashes that do not start the text (a UNC path "\\server" alone does
/// not count), or a "(" before the first ")".
bool LooksLikeRegEx(std::string_view pText);

/// A backslash that is not doubled (a trailing one included): in a regular
/// expression the user most likely meant a path delimiter.
bool HasUnescapedBackslash(std::string_view pText);

/// The escape hint shown at the pattern edit of a regular-expression row.
inline constexpr std::string_view cEscapeHintTitle = TranslateNoop("Attention");
inline constexpr std::string_view cEscapeHintText =
    TranslateNoop("Remember to escape the path delimiter in regular expressions:\r\n\\  ==>  \\\\");

/// The target a wildcard row switches to while the user types: the guessed
/// target (path for a text with a delimiter, else the file or folder name)
/// when the list offers it and exactly one of "the current target is the
/// name or the path" and "the guess is a path" holds; nothing otherwise.
std::optional<TShellColumnId> GuessRowTarget(const TShellColumnId& pCurrent, std::string_view pText,
                                             const std::vector<TShellColumnId>& pAvailable);

/// The selection after a Shift+left click on row pClicked: the clicked row
/// and a range towards the other selected rows (rows 0..clicked when no
/// other row is selected; from the nearer end when the click lies inside
/// their span, from the clicked row upwards on a tie).
std::vector<bool> ShiftRangeSelection(const std::vector<bool>& pSelected, int pClicked);

/// The form an exported pattern file takes, by its extension (case
/// ignored).
enum class TPatternFileForm : uint8_t { pffText, pffCsv, pffXml };
TPatternFileForm PatternFileFormFor(std::string_view pFileName);

/// The user's list separator: ";" where the decimal separator is the
/// comma, else "," (as the desktop's spreadsheets read lists).
std::string SystemListSeparator();

/// Pasted text that is the XML form of a list (it starts with "<?xml",
/// "<TPatternList" or "<GlobalOptions", case ignored, after trimming).
bool IsPatternXmlText(std::string_view pText);

/// The check of an extension typed for a file group or for content search.
enum class TExtensionCheck : uint8_t { ecAccepted, ecRejectedSilently, ecInvalidCharacters };
struct TExtensionResult {
  TExtensionCheck Check = TExtensionCheck::ecRejectedSilently;
  /// "*." followed by the extension ("txt", ".txt", "*.txt" -> "*.txt";
  /// "tar.gz" -> "*.tar.gz"; "*.*proj" stays).
  std::string Normalised;
};
TExtensionResult NormaliseExtension(std::string_view pText);
inline constexpr std::string_view cInvalidExtensionMessage = TranslateNoop(
    "The extension contains invalid characters.\rExtension must not contain: / \\ : \" < > "
    "|\rExtension not added.");

/// The default extensions of content search, five ";"-separated groups.
const std::vector<std::string>& DefaultFileContentIncludes();
/// The groups split at ";" (double quotes group a part, empty parts are
/// skipped) and each part normalised; refused parts are left out.
std::vector<std::string> SplitAndNormaliseExtensions(const std::vector<std::string>& pGroups);

} // namespace norvane
