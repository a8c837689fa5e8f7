// The page set-up of printouts: the frame with the four margins (in
// millimetres or inches by the user's locale, kept in 0.1 mm) and the page
// orientation, and the dialog that stores them into a medium's settings,
// refusing margins that leave too little of the paper to print on.
//
// GUI thread only.
#pragma once

#include "settings/ExportTypes.h"

#include <QWidget>
#include <string>

class QGroupBox;
class QRadioButton;

namespace norvane {

class TVellMeasureEdit;

class TPageSetupFrame : public QWidget {
  Q_OBJECT

public:
  explicit TPageSetupFrame(QWidget* pParent = nullptr);

  /// The margins in 0.1 mm.
  long double MarginLeft() const;
  long double MarginTop() const;
  long double MarginRight() const;
  long double MarginBottom() const;
  void SetMarginLeft(long double pValue);
  void SetMarginTop(long double pValue);
  void SetMarginRight(long double pValue);
  void SetMarginBottom(long double pValue);
  /// The margins rounded to whole 0.1 mm (left, top, right, bottom).
  TRect Margins() const;
  void SetMargins(const TRect& pMargins);
  TPrinterOrientation Orientation() const;
  void SetOrientation(TPrinterOrientation pValue);
  /// The texts that are made of more than one translated text (the group's
  /// title with its unit) in the current language; the form translates the
  /// others.
  void ReTranslate();

  TVellMeasureEdit* MarginLeftSpinEdit = nullptr;
  TVellMeasureEdit* MarginTopSpinEdit = nullptr;
  TVellMeasureEdit* MarginRightSpinEdit = nullptr;
  TVellMeasureEdit* MarginBottomSpinEdit = nullptr;
  QRadioButton* OrientationPortraitCheckbox = nullptr;
  QRadioButton* OrientationLandscapeCheckbox = nullptr;
  QGroupBox* PageSetupGroupBox = nullptr;
};

/// What the page set-up dialog would store: pMargins on paper of the
/// total size (0.1 mm, in the chosen orientation) with the export font
/// size. False, with the reason in pWhy, for margins that leave less than
/// the column headers, a row and the footer's distance.
bool AcceptPageSetup(const TRect& pMargins, int32_t pPaperWidth, int32_t pPaperHeight,
                     int32_t pFontSize, std::string& pWhy);

/// AcceptPageSetup on the paper that printouts take in pOrientation: the
/// printer's when one is available, else A4 or Letter by the locale.
bool PageSetupFitsPaper(const TRect& pMargins, TPrinterOrientation pOrientation, int32_t pFontSize,
                        std::string& pWhy);

/// The page set-up dialog for pSettings' margins (and the printer's
/// orientation when a printer is available). On OK the margins are checked
/// against the printer's paper (A4 or Letter by the locale without one):
/// margins that leave no room are refused with a message and the dialog
/// stays open. False when cancelled; nothing changes then.
bool ShowPageSetupDialog(TMediaSettings& pSettings, QWidget* pParent = nullptr);

} // namespace norvane
