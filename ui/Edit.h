// TVELLEdit, the program's text field: it takes only an allowed set of
// characters and replaces characters as they are typed, pasted, dropped or
// assigned (file-name fields, patterns, numbers), hides its watermark while
// it has the focus, selects its whole text on the first click after the
// focus came, and can select a file name without its extension (rename
// fields). TInPlaceEditor is the field a list lays over a cell to edit a
// name in place.
//
// GUI thread only; the event OnChange is a std::function member.
#pragma once

#include "ui/detail/CharacterFilter.h"

#include <QLineEdit>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace norvane {

class TVELLEdit : public QLineEdit {
  Q_OBJECT

public:
  explicit TVELLEdit(QWidget* pParent = nullptr);

  /// After every change of the text (typed or set).
  std::function<void(TVELLEdit& pSender)> OnChange;

  /// The allowed characters; empty allows all. Control characters always
  /// pass.
  std::string ValidChars() const { return fFilter.ValidChars; }
  void SetValidChars(std::string_view pValidChars) { fFilter.ValidChars = pValidChars; }
  /// A character named here is replaced by its text.
  std::map<char32_t, std::string>& CharacterReplacementMap() { return fFilter.Replacements; }

  bool IsValidChar(char32_t pChar) const { return fFilter.IsValidChar(pChar); }
  /// The text with the characters that are not allowed left out and the
  /// replaced ones replaced.
  std::string TransformString(std::string_view pStringToTransform) const;
  /// Stores TransformString of the text.
  void SetText(std::string_view pText);
  std::string Text() const;

  /// The watermark (placeholder) is hidden while the edit has the focus (on
  /// for a new edit).
  bool HideWatermarkOnFocus = true;
  /// The first click after the focus came selects the whole text (on for a
  /// new edit).
  bool AutoSelect = true;

  /// Selects the text before its last dot when that dot is not the first
  /// character; the whole text otherwise (no dot, or only a leading one).
  static void SelectNameWithoutExtension(QLineEdit& pEdit);
  /// The same for the edit that has the focus, if it is one.
  static void SelectAllWithoutExtension();

  /// Pastes the clipboard's text under the rules.
  void Paste();

protected:
  void keyPressEvent(QKeyEvent* pEvent) override;
  void focusInEvent(QFocusEvent* pEvent) override;
  void focusOutEvent(QFocusEvent* pEvent) override;
  void mouseReleaseEvent(QMouseEvent* pEvent) override;
  void contextMenuEvent(QContextMenuEvent* pEvent) override;
  void dropEvent(QDropEvent* pEvent) override;
  void changeEvent(QEvent* pEvent) override;

private:
  /// The field colour of a disabled edit: the button face.
  void ApplyDisabledColour();
  detail::TCharacterFilter fFilter;
  bool fEnterSelectAll = false;
  QString fHiddenWatermark;
  bool fApplyingPalette = false;
};

/// The field of an in-place edit of a list's cell: Enter ends the edit,
/// Escape cancels it, and the focus moving to another control ends it (as
/// the desktop's file managers do; a menu or another window taking the
/// focus does not). Each of them is reported, until the owner detaches it
/// (an owner that refuses a name keeps the field open for another try).
class TInPlaceEditor : public QLineEdit {
public:
  /// pFinished(true) for an end, (false) for a cancel.
  TInPlaceEditor(QWidget* pParent, std::function<void(bool pCommit)> pFinished);
  /// The owner ends the edit itself: no report any more.
  void Detach() { fFinished = nullptr; }

protected:
  void keyPressEvent(QKeyEvent* pEvent) override;
  void focusOutEvent(QFocusEvent* pEvent) override;

private:
  void Report(bool pCommit);
  std::function<void(bool pCommit)> fFinished;
};

} // namespace norvane
