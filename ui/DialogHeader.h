// TDialogHeaderFrame: the dark banner across the top of larger dialogs (the
// rename dialog), with the program's icon at the left and a bold white
// title over a white description to its right. The dialog fills the two
// texts; the banner keeps their fonts and places them again when the font
// or the size changes, and is never higher than 90 pixels at 96 dpi.
//
// GUI thread only.
#pragma once

#include <QFrame>
#include <string>
#include <string_view>

class QLabel;

namespace norvane {

class TProductIcon;

class TDialogHeaderFrame : public QFrame {
  Q_OBJECT

public:
  explicit TDialogHeaderFrame(QWidget* pParent = nullptr);

  void SetTitle(std::string_view pTitle);
  std::string Title() const;
  /// Empty: the title stands in the middle of the banner's height.
  void SetDescription(std::string_view pDescription);
  std::string Description() const;

  QLabel* HeaderTitleLabel() const { return fTitle; }
  QLabel* HeaderDescriptionLabel() const { return fDescription; }
  TProductIcon* HeaderImage() const { return fImage; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

protected:
  void resizeEvent(QResizeEvent* pEvent) override;
  void changeEvent(QEvent* pEvent) override;
  void paintEvent(QPaintEvent* pEvent) override;

private:
  void ApplyFonts();
  void HeaderPanelResize();
  QLabel* fTitle = nullptr;
  QLabel* fDescription = nullptr;
  TProductIcon* fImage = nullptr;
  bool fApplyingFonts = false;
};

} // namespace norvane
