// The character rules that the program's edit and combo box share: an
// allowed set (empty: everything) and replacements of single characters by
// texts, applied to typed, pasted, dropped and assigned text.
#pragma once

#include <QList>
#include <QString>
#include <map>
#include <string>
#include <string_view>

class QKeyEvent;
class QLineEdit;

namespace norvane::detail {

class TCharacterFilter {
public:
  /// The allowed characters as a text; empty allows every character.
  std::string ValidChars;
  /// A character named here becomes its text.
  std::map<char32_t, std::string> Replacements;

  bool Active() const { return !ValidChars.empty() || !Replacements.empty(); }

  /// Control characters (26 and below: Ctrl+C, Ctrl+V ...) always pass.
  bool IsValidChar(char32_t pChar) const {
    if (ValidChars.empty() || pChar <= 26)
      return true;
    for (char32_t allowed : QString::fromStdString(ValidChars).toUcs4())
      if (allowed == pChar)
        return true;
    return false;
  }

  /// Invalid characters left out, replaced ones replaced.
  QString Transform(const QString& pText) const {
    QString result;
    for (char32_t c : pText.toUcs4()) {
      if (!IsValidChar(c))
        continue;
      if (auto replacement = Replacements.find(c); replacement != Replacements.end())
        result += QString::fromStdString(replacement->second);
      else
        result += QString::fromUcs4(&c, 1);
    }
    return result;
  }
};

/// A key typed into pEdit under the rules: a character that is not allowed
/// is dropped with a beep, a replaced one inserts its text; Ctrl+V pastes
/// under the rules. True when the key was dealt with here (false: the
/// edit's own handling runs).
bool FilterTypedKey(QLineEdit& pEdit, const TCharacterFilter& pFilter, QKeyEvent& pEvent);
/// Inserts the clipboard's text under the rules; the clipboard stays as it
/// is. A clipboard failure is written to the log with pContext.
void PasteFiltered(QLineEdit& pEdit, const TCharacterFilter& pFilter, std::string_view pContext);

} // namespace norvane::detail
