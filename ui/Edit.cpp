/*
 * Key presses, pastes, middle-button selections, drops and SetText run through one character
 * filter before the line edit takes the text; with an inactive filter the event handlers leave the
 * work to QLineEdit. Gaining the focus arms the select-all of the next left click and puts the
 * watermark away until the focus leaves. The in-place field turns Enter, Escape and a loss of
 * focus into one callback that its owner can switch off.
 */
#include "ui/Edit.h"

#include "services/MessageManager.h"
#include "ui/Clipboard.h"
#include "ui/Style.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <utility>

namespace norvane {

// Returns true when the key was dealt with here; the caller must then not hand it to QLineEdit,
// which would insert the raw text as well.
bool detail::FilterTypedKey(QLineEdit& pEdit, const TCharacterFilter& pFilter, QKeyEvent& pEvent) {
  if (!pFilter.Active())
    return false;
  // Tested before the modifier check below: Ctrl+V would return false there and QLineEdit would
  // insert the clipboard unfiltered.
  if (pEvent.matches(QKeySequence::Paste)) {
    PasteFiltered(pEdit, pFilter, "VELLEdit.Paste");
    return true;
  }
  const QString typed = pEvent.text();
  if (typed.isEmpty() || (pEvent.modifiers() & (Qt::ControlModifier | Qt::MetaModifier)))
    return false;
  QString inserted;
  bool changed = false;
  for (char32_t c : typed.toUcs4()) {
    // The allowed set is asked first, so a character outside it is dropped with a beep even when
    // it has a replacement. With a space allowed and mapped to "_", typing a space inserts "_".
    if (!pFilter.IsValidChar(c)) {
      QApplication::beep();
      changed = true;
    } else if (auto replacement = pFilter.Replacements.find(c);
               replacement != pFilter.Replacements.end()) {
      inserted += QString::fromStdString(replacement->second);
      changed = true;
    } else {
      inserted += QString::fromUcs4(&c, 1);
    }
  }
  // Text that passes unchanged goes back to QLineEdit, which keeps its own handling of Backspace
  // and the like.
  if (!changed)
    return false;
  if (!inserted.isEmpty() && !pEdit.isReadOnly())
    pEdit.insert(inserted);
  return true;
}

void detail::PasteFiltered(QLineEdit& pEdit, const TCharacterFilter& pFilter,
                           std::string_view pContext) {
  if (pEdit.isReadOnly())
    return;
  // The text is filtered on its way in; the clipboard is left alone, so the
  // program that owns it keeps it with all its formats.
  try {
    // The clipboard is read before insert runs, so a failed read leaves the text and the selection
    // as they were.
    const std::shared_ptr<IVellClipboard> clipboard = GetClipboard();
    pEdit.insert(pFilter.Transform(QString::fromStdString(GetClipboardTextWithRetry(*clipboard))));
  } catch (const EClipboardException& e) {
    TMessageManager::Write(pContext, e);
  }
}

TVELLEdit::TVELLEdit(QWidget* pParent) : QLineEdit(pParent) {
  connect(this, &QLineEdit::textChanged, this, [this] {
    if (OnChange)
      OnChange(*this);
  });
  ApplyDisabledColour();
}

std::string TVELLEdit::TransformString(std::string_view pStringToTransform) const {
  return fFilter
      .Transform(QString::fromUtf8(pStringToTransform.data(),
                                   static_cast<qsizetype>(pStringToTransform.size())))
      .toStdString();
}

void TVELLEdit::SetText(std::string_view pText) {
  setText(QString::fromStdString(TransformString(pText)));
}

std::string TVELLEdit::Text() const {
  return text().toStdString();
}

void TVELLEdit::SelectNameWithoutExtension(QLineEdit& pEdit) {
  const QString text = pEdit.text();
  const qsizetype dot = text.lastIndexOf(QLatin1Char('.'));
  // "report.tar.gz" has its last dot at index 10, so "report.tar" is selected; ".profile" has it
  // at 0 and is selected whole.
  if (dot >= 1)
    pEdit.setSelection(0, static_cast<int>(dot));
  else
    pEdit.selectAll();
}

void TVELLEdit::SelectAllWithoutExtension() {
  if (auto* edit = qobject_cast<QLineEdit*>(QApplication::focusWidget()))
    SelectNameWithoutExtension(*edit);
}

void TVELLEdit::Paste() {
  detail::PasteFiltered(*this, fFilter, "VELLEdit.Paste");
}

void TVELLEdit::keyPressEvent(QKeyEvent* pEvent) {
  if (detail::FilterTypedKey(*this, fFilter, *pEvent)) {
    pEvent->accept();
    return;
  }
  QLineEdit::keyPressEvent(pEvent);
}

void TVELLEdit::focusInEvent(QFocusEvent* pEvent) {
  QLineEdit::focusInEvent(pEvent);
  // Armed again whenever the focus comes; the next left-button release in mouseReleaseEvent uses
  // it up.
  fEnterSelectAll = AutoSelect;
  if (HideWatermarkOnFocus && !placeholderText().isEmpty()) {
    fHiddenWatermark = placeholderText();
    setPlaceholderText(QString());
  }
}

void TVELLEdit::focusOutEvent(QFocusEvent* pEvent) {
  QLineEdit::focusOutEvent(pEvent);
  // The saved text decides, not HideWatermarkOnFocus, so the watermark returns even if that flag
  // was switched off while the edit had the focus.
  if (!fHiddenWatermark.isEmpty()) {
    setPlaceholderText(fHiddenWatermark);
    fHiddenWatermark.clear();
  }
}

void TVELLEdit::mouseReleaseEvent(QMouseEvent* pEvent) {
  const bool filtered = fFilter.Active() && pEvent->button() == Qt::MiddleButton &&
                        QGuiApplication::clipboard()->supportsSelection() && !isReadOnly();
  if (filtered) {
    // The X11 selection, pasted by the middle button, passes the rules too.
    setCursorPosition(cursorPositionAt(pEvent->position().toPoint()));
    insert(fFilter.Transform(QGuiApplication::clipboard()->text(QClipboard::Selection)));
    pEvent->accept();
    return;
  }
  QLineEdit::mouseReleaseEvent(pEvent);
  if (fEnterSelectAll && pEvent->button() == Qt::LeftButton) {
    fEnterSelectAll = false;
    // A drag that selected a part stays the user's choice.
    if (!hasSelectedText())
      selectAll();
  }
}

void TVELLEdit::contextMenuEvent(QContextMenuEvent* pEvent) {
  QMenu* menu = createStandardContextMenu();
  // popup returns at once, so the menu has to delete itself when it closes.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  if (fFilter.Active())
    for (QAction* action : menu->actions())
      if (action->objectName() == QLatin1String("edit-paste")) {
        // Cuts the menu's own link to QLineEdit's paste, which would otherwise insert the raw text
        // beside the filtered one.
        action->disconnect();
        connect(action, &QAction::triggered, this, [this] { Paste(); });
      }
  menu->popup(pEvent->globalPos());
}

void TVELLEdit::dropEvent(QDropEvent* pEvent) {
  if (!fFilter.Active() || !pEvent->mimeData()->hasText() || isReadOnly()) {
    QLineEdit::dropEvent(pEvent);
    return;
  }
  setCursorPosition(cursorPositionAt(pEvent->position().toPoint()));
  insert(fFilter.Transform(pEvent->mimeData()->text()));
  // Reported as a copy, so a source that offered to move its text does not delete it.
  pEvent->setDropAction(Qt::CopyAction);
  pEvent->accept();
}

void TVELLEdit::changeEvent(QEvent* pEvent) {
  QLineEdit::changeEvent(pEvent);
  if (pEvent->type() == QEvent::ApplicationPaletteChange || pEvent->type() == QEvent::StyleChange)
    ApplyDisabledColour();
}

void TVELLEdit::ApplyDisabledColour() {
  // Stops a nested run, should setPalette lead back here through changeEvent.
  if (fApplyingPalette)
    return;
  fApplyingPalette = true;
  QPalette colours = palette();
  colours.setColor(QPalette::Active, QPalette::Base, ToQColor(clWindow));
  colours.setColor(QPalette::Inactive, QPalette::Base, ToQColor(clWindow));
  colours.setColor(QPalette::Disabled, QPalette::Base, ToQColor(clBtnFace));
  setPalette(colours);
  fApplyingPalette = false;
}

// --- TInPlaceEditor ----------------------------------------------------------------------------

TInPlaceEditor::TInPlaceEditor(QWidget* pParent, std::function<void(bool pCommit)> pFinished)
    : QLineEdit(pParent), fFinished(std::move(pFinished)) {}

void TInPlaceEditor::keyPressEvent(QKeyEvent* pEvent) {
  switch (pEvent->key()) {
  case Qt::Key_Return:
  case Qt::Key_Enter:
    // Accepted so that Enter does not travel on to the parent, for instance to a dialog's default
    // button. This comes before Report because the owner may delete the field there.
    pEvent->accept();
    Report(true);
    return;
  case Qt::Key_Escape:
    pEvent->accept();
    Report(false);
    return;
  default:
    QLineEdit::keyPressEvent(pEvent);
  }
}

// A report does not clear fFinished: an owner that closes the field after Enter or Escape without
// Detach can be told true once more when the focus leaves.
void TInPlaceEditor::focusOutEvent(QFocusEvent* pEvent) {
  QLineEdit::focusOutEvent(pEvent);
  // A message box about a refused name takes the focus too: only a real
  // move elsewhere ends the edit.
  if (pEvent->reason() != Qt::PopupFocusReason && pEvent->reason() != Qt::ActiveWindowFocusReason)
    Report(true);
}

void TInPlaceEditor::Report(bool pCommit) {
  // A copy: the owner may detach or delete the field while it is told.
  if (auto finished = fFinished)
    finished(pCommit);
}

} // namespace norvane
