/*
 * Checks the edit's text as a regular expression and shows the outcome on the edit itself.
 * ValidateRegEx hands the text to a TRegExSyntaxValidator and passes the verdict to SetValid,
 * which swaps the tooltip and asks for a repaint. paintEvent then adds the red frame for as long
 * as fIsValid is false.
 */
#include "ui/Validators.h"

#include "concurrency/Validators.h"
#include "ui/Style.h"

#include <QPainter>
#include <memory>

namespace norvane {

namespace {
constexpr TColor kErrorFrameColor = 0x000000FF; // red
} // namespace

TRegExEdit::TRegExEdit(QWidget* pParent) : TVELLEdit(pParent) {
  connect(this, &QLineEdit::textChanged, this, [this] {
    if (fAutoValidateRegEx)
      ValidateRegEx();
  });
}

void TRegExEdit::SetAutoValidateRegEx(bool pValue) {
  fAutoValidateRegEx = pValue;
  if (pValue)
    ValidateRegEx();
  else
    SetValid(true, {});
}

void TRegExEdit::ValidateRegEx() {
  const std::string text = Text();
  if (text.empty()) {
    SetValid(true, {});
    return;
  }
  const auto validator = std::make_shared<TRegExSyntaxValidator>(text);
  if (validator->IsValid())
    SetValid(true, {});
  else
    SetValid(false, validator->ErrorMessage());
}

void TRegExEdit::SetValid(bool pValid, const std::string& pMessage) {
  if (pValid == fIsValid) {
    if (!pValid) // a new error of a still invalid text: its message
      setToolTip(QString::fromStdString(pMessage));
    return;
  }
  fIsValid = pValid;
  if (!pValid) {
    fFrameVisible = hasFrame();
    // Saves the edit's own hint once, before the error message takes its place.
    if (!fHintStored) {
      fHint = toolTip();
      fHintStored = true;
    }
    setToolTip(QString::fromStdString(pMessage));
  } else {
    setFrame(fFrameVisible || hasFrame());
    if (fHintStored) {
      setToolTip(fHint);
      fHint.clear();
      fHintStored = false;
    }
  }
  update();
}

void TRegExEdit::paintEvent(QPaintEvent* pEvent) {
  TVELLEdit::paintEvent(pEvent);
  if (fIsValid)
    return;
  QPainter painter(this);
  const int width = std::max(1, ScaleToControlDpi(this, 1));
  painter.setPen(QPen(ToQColor(kErrorFrameColor), width));
  painter.setBrush(Qt::NoBrush);
  // A pen is centred on its path, so a 2-pixel pen needs the rectangle moved in by 1 to stay
  // inside the widget.
  painter.drawRect(QRectF(rect()).adjusted(width / 2.0, width / 2.0, -width / 2.0, -width / 2.0));
}

} // namespace norvane
