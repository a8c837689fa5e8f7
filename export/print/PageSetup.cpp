/*
 * Lets the user edit four print margins and a page orientation, and stores them only if they leave
 * enough room on the paper. The frame keeps the values in its widgets; Margins and Orientation
 * turn them into plain values, which PageSetupFitsPaper combines with a paper size and hands to
 * AcceptPageSetup. The dialog fills the frame from the settings, runs that check when OK is
 * pressed and writes back only after it was accepted.
 */
#include "export/print/PageSetup.h"

#include "export/CanvasExport.h"
#include "export/print/PdfExport.h"
#include "export/print/PrinterExport.h"
#include "foundation/Exceptions.h"
#include "foundation/SysUtils.h"
#include "services/Localization.h"
#include "settings/DiskSpaceOptions.h"
#include "ui/Dialogs.h"
#include "ui/SpinEdit.h"
#include "ui/Translate.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPageLayout>
#include <QPrinter>
#include <QRadioButton>
#include <QVBoxLayout>
#include <climits>
#include <cmath>
#include <fmt/format.h>

namespace norvane {

TPageSetupFrame::TPageSetupFrame(QWidget* pParent) : QWidget(pParent) {
  setObjectName("PageSetupFrame");
  const bool metric = TVellMeasureEdit::IsMetric();
  PageSetupGroupBox = new QGroupBox(this);
  PageSetupGroupBox->setObjectName("PageSetupGroupBox");
  // ReTranslate writes to PageSetupGroupBox, so the box has to exist before this call.
  ReTranslate();
  auto* grid = new QGridLayout(PageSetupGroupBox);
  // Puts a label at pColumn and its edit at pColumn + 1, so pairs starting at columns 0 and 2 fill
  // a grid of four columns. The buddy link lets the & shortcut in the caption move the focus to
  // the edit.
  auto edit = [&](const char* pName, const char* pCaption, int pRow, int pColumn) {
    auto* label = new QLabel(Tr(pCaption), PageSetupGroupBox);
    auto* box = new TVellMeasureEdit(PageSetupGroupBox);
    box->setObjectName(pName);
    box->SetMaxValue(2147483647);
    // Inches move a tenth at a step.
    if (!metric)
      box->SetSmallStep(0.1L);
    label->setBuddy(box);
    grid->addWidget(label, pRow, pColumn);
    grid->addWidget(box, pRow, pColumn + 1);
    return box;
  };
  MarginLeftSpinEdit = edit("MarginLeftSpinEdit", TrNoop("Margin &Left:"), 0, 0);
  MarginTopSpinEdit = edit("MarginTopSpinEdit", TrNoop("Margin &Top:"), 1, 0);
  MarginRightSpinEdit = edit("MarginRightSpinEdit", TrNoop("Margin &Right:"), 0, 2);
  MarginBottomSpinEdit = edit("MarginBottomSpinEdit", TrNoop("Margin &Bottom:"), 1, 2);
  grid->addWidget(new QLabel(Tr("Page orientation:"), PageSetupGroupBox), 2, 0);
  OrientationPortraitCheckbox = new QRadioButton(Tr("&Portrait"), PageSetupGroupBox);
  OrientationPortraitCheckbox->setObjectName("OrientationPortraitCheckbox");
  OrientationLandscapeCheckbox = new QRadioButton(Tr("L&andscape"), PageSetupGroupBox);
  OrientationLandscapeCheckbox->setObjectName("OrientationLandscapeCheckbox");
  grid->addWidget(OrientationPortraitCheckbox, 2, 1);
  grid->addWidget(OrientationLandscapeCheckbox, 2, 2);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(PageSetupGroupBox);
  // Without a start value neither button would be checked, and Orientation would report landscape.
  SetOrientation(TPrinterOrientation::poPortrait);
}

void TPageSetupFrame::ReTranslate() {
  const bool metric = TVellMeasureEdit::IsMetric();
  // The translated text is known only at run time, hence fmt::runtime. A translation must keep a
  // valid placeholder, as fmt throws on a malformed format string.
  PageSetupGroupBox->setTitle(QString::fromStdString(
      fmt::format(fmt::runtime(Translate("Page Setup ({})")),
                  metric ? Translate("Millimeters") : Translate("inches"))));
}

// Fractions pass through unrounded here: a quarter of an inch is 63.5. Rounding is left to
// Margins.
long double TPageSetupFrame::MarginLeft() const {
  return MarginLeftSpinEdit->InternalValue();
}
long double TPageSetupFrame::MarginTop() const {
  return MarginTopSpinEdit->InternalValue();
}
long double TPageSetupFrame::MarginRight() const {
  return MarginRightSpinEdit->InternalValue();
}
long double TPageSetupFrame::MarginBottom() const {
  return MarginBottomSpinEdit->InternalValue();
}
void TPageSetupFrame::SetMarginLeft(long double pValue) {
  MarginLeftSpinEdit->SetInternalValue(pValue);
}
void TPageSetupFrame::SetMarginTop(long double pValue) {
  MarginTopSpinEdit->SetInternalValue(pValue);
}
void TPageSetupFrame::SetMarginRight(long double pValue) {
  MarginRightSpinEdit->SetInternalValue(pValue);
}
void TPageSetupFrame::SetMarginBottom(long double pValue) {
  MarginBottomSpinEdit->SetInternalValue(pValue);
}

// Halves round away from zero, so 63.5 becomes 64. The clamp precedes the cast because converting
// a floating-point value outside the int32_t range is undefined.
TRect TPageSetupFrame::Margins() const {
  auto rounded = [](long double pValue) {
    return static_cast<int32_t>(std::clamp<long double>(std::roundl(pValue), INT_MIN, INT_MAX));
  };
  return TRect{rounded(MarginLeft()), rounded(MarginTop()), rounded(MarginRight()),
               rounded(MarginBottom())};
}

void TPageSetupFrame::SetMargins(const TRect& pMargins) {
  SetMarginLeft(pMargins.Left);
  SetMarginTop(pMargins.Top);
  SetMarginRight(pMargins.Right);
  SetMarginBottom(pMargins.Bottom);
}

TPrinterOrientation TPageSetupFrame::Orientation() const {
  return OrientationPortraitCheckbox->isChecked() ? TPrinterOrientation::poPortrait
                                                  : TPrinterOrientation::poLandscape;
}

// Both buttons share a parent and exclude each other. Qt does not uncheck the checked button of
// such a group directly, so on a change to landscape it is the second call that moves the mark.
void TPageSetupFrame::SetOrientation(TPrinterOrientation pValue) {
  OrientationPortraitCheckbox->setChecked(pValue == TPrinterOrientation::poPortrait);
  OrientationLandscapeCheckbox->setChecked(pValue == TPrinterOrientation::poLandscape);
}

bool AcceptPageSetup(const TRect& pMargins, int32_t pPaperWidth, int32_t pPaperHeight,
                     int32_t pFontSize, std::string& pWhy) {
  return MarginsFitPage(pPaperWidth, pPaperHeight, pMargins, pFontSize, &pWhy);
}

bool PageSetupFitsPaper(const TRect& pMargins, TPrinterOrientation pOrientation, int32_t pFontSize,
                        std::string& pWhy) {
  int32_t width = 0;
  int32_t height = 0;
  if (TPrinterHelper::IsPrinterAvailable(false)) {
    const QSizeF paper =
        TPrintSupport::Printer().pageLayout().fullRect(QPageLayout::Millimeter).size();
    width = static_cast<int32_t>(std::lround(paper.width() * 10));
    height = static_cast<int32_t>(std::lround(paper.height() * 10));
    // The printer's layout may already be turned either way, so the sides are compared before a
    // swap: 2970 x 2100 becomes 2100 x 2970 for portrait and stays as it is for landscape.
    if (pOrientation == TPrinterOrientation::poLandscape) {
      if (width < height)
        std::swap(width, height);
    } else if (width > height) {
      std::swap(width, height);
    }
  } else {
    // PaperSize gives the portrait sides, so landscape takes one plain swap: A4 goes from 2100 x
    // 2970 to 2970 x 2100.
    TPDFExport::PaperSize(TSystem::CurrentLocaleIsMetric(), width, height);
    if (pOrientation == TPrinterOrientation::poLandscape)
      std::swap(width, height);
  }
  return AcceptPageSetup(pMargins, width, height, pFontSize, pWhy);
}

bool ShowPageSetupDialog(TMediaSettings& pSettings, QWidget* pParent) {
  if (TProcessState::NoGui())
    return false;
  // Asked once, so that the orientation is written back to the printer only if it was also read
  // from it.
  const bool printer = TPrinterHelper::IsPrinterAvailable(false);
  QDialog dialog(pParent);
  dialog.setObjectName("PageSetupDialog");
  dialog.setWindowTitle(Tr("Page Setup"));
  auto* frame = new TPageSetupFrame(&dialog);
  frame->SetMargins(pSettings.GetPrintMargins());
  if (printer)
    frame->SetOrientation(TPrinterHelper::GetPrinterOrientation());
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  auto* layout = new QVBoxLayout(&dialog);
  layout->addWidget(frame);
  layout->addWidget(buttons);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  // OK is not wired straight to accept: the dialog closes only when the margins fit. Capturing by
  // reference works because exec runs while these locals are still alive.
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, [&] {
    std::string why;
    // A font size below 4 is checked as 4, so a setting of 0 still reserves room for text.
    const int32_t font = std::max(TVELLDiskSpaceGlobalOptions::Instance().GetExportFontSize(), 4);
    if (!PageSetupFitsPaper(frame->Margins(), frame->Orientation(), font, why)) {
      TDialog::Show(Translate("The margins are too large for the paper."), why,
                    TVellDialogType::dtWarning, TVellDialogButtons{TVellDialogButton::dbOk},
                    TVellDialogResult::drOk);
      return;
    }
    dialog.accept();
  });
  if (dialog.exec() != QDialog::Accepted)
    return false;
  // Reached only after the check passed. Without a printer the chosen orientation served that
  // check alone and is not kept.
  pSettings.SetPrintMargins(frame->Margins());
  if (printer)
    TPrinterHelper::SetPrinterOrientation(frame->Orientation());
  return true;
}

} // namespace norvane
