// The program's about box: a borderless dark form with the program's icon,
// its name, version, bitness and an "OUTDATED" mark, links to the maker's
// web site, the product page and the support pages, and a green close
// button; TVellAboutBox shows it modally, TAboutAction ("&About...") owns
// such a box. The splash screen (ui/SplashScreen.h) is the same form,
// shortened and without its close buttons.
//
// The form's colours are its own dark design, the same on the light and the
// dark style. GUI thread only.
#pragma once

#include "ui/Actions.h"

#include <QDialog>
#include <QPointer>
#include <string>
#include <string_view>

class QLabel;
class QMenu;

namespace norvane {

class TProductIcon;

namespace detail {
class TAboutLink;
class TAboutCloseButton;
} // namespace detail

class TVellAboutForm : public QDialog {
  Q_OBJECT

public:
  /// Client 600 pixels wide at 96 dpi and as high as its content, centred
  /// on pParent's window.
  explicit TVellAboutForm(QWidget* pParent = nullptr);
  ~TVellAboutForm() override;

  const std::string& ProductHomeLinkUrl() const { return fProductHomeLinkUrl; }
  /// The "Product Page" link is shown only for an address.
  void SetProductHomeLinkUrl(std::string_view pUrl);
  bool ShowBitness() const { return fShowBitness; }
  /// Shows the bitness text ("64 Bit Edition") under the version.
  void SetShowBitness(bool pValue);

  /// Places the controls (every distance at 96 dpi, scaled).
  virtual void ArrangeControls();

  /// The address whose link's context menu was opened last, and what
  /// "Open URL" opens.
  const std::string& LastLinkTarget() const { return fLastLinkTarget; }

  QLabel* AboutLabel() const { return fAboutLabel; }
  QLabel* ProductNameLabel() const { return fProductNameLabel; }
  QLabel* VersionLabel() const { return fVersionLabel; }
  QLabel* OutDatedLabel() const { return fOutDatedLabel; }
  QLabel* BitnessLabel() const { return fBitnessLabel; }
  QLabel* RightsLabel() const { return fRightsLabel; }
  QLabel* WWW() const;
  QLabel* ProductHomeLink() const;
  QLabel* Support() const;
  QWidget* ClosePanel() const;
  QLabel* CloseImage() const { return fCloseImage; }
  TProductIcon* ProgramIcon() const { return fProgramIcon; }
  QLabel* Logo() const { return fLogo; }
  QMenu* LinkPopupMenu() const { return fLinkPopupMenu; }

protected:
  void paintEvent(QPaintEvent* pEvent) override;
  void keyPressEvent(QKeyEvent* pEvent) override;
  void mousePressEvent(QMouseEvent* pEvent) override;
  void showEvent(QShowEvent* pEvent) override;
  bool eventFilter(QObject* pWatched, QEvent* pEvent) override;

  /// The y of a control anchored to the bottom: its place in the 448-pixel
  /// design, kept at the same distance from the bottom.
  int BottomAnchored(int pTopAt96) const;

  /// The form's height follows its content (the about box); off: its rows
  /// at the bottom stay anchored to a height set from outside (the splash).
  bool fFitHeightToContent = true;

private:
  void OpenLinkMenu(detail::TAboutLink& pLink, QPoint pGlobal);

  QLabel* fRightsLabel = nullptr;
  QLabel* fAboutLabel = nullptr;
  detail::TAboutLink* fSupport = nullptr;
  QLabel* fVersionLabel = nullptr;
  detail::TAboutLink* fWWW = nullptr;
  QLabel* fProductNameLabel = nullptr;
  detail::TAboutLink* fProductHomeLink = nullptr;
  QLabel* fOutDatedLabel = nullptr;
  QMenu* fLinkPopupMenu = nullptr;
  QLabel* fBitnessLabel = nullptr;
  detail::TAboutCloseButton* fClosePanel = nullptr;
  TProductIcon* fProgramIcon = nullptr;
  QLabel* fLogo = nullptr;
  QLabel* fCloseImage = nullptr;
  std::string fProductHomeLinkUrl;
  std::string fLastLinkTarget;
  std::string fLastLinkOpenCommand;
  bool fShowBitness = false;
};

/// Shows the about form modally.
class TVellAboutBox : public QObject {
  Q_OBJECT

public:
  explicit TVellAboutBox(QObject* pOwner = nullptr);
  /// The product page; empty: the product's own page.
  std::string ProductHomeUrl;
  bool ShowBitness = false;
  /// Makes the form (owned by the box's owner window), shows it modally and
  /// frees it. Blocking (a nested event loop).
  void Execute();
};

/// "&About...": shows its about box.
class TAboutAction : public TVellCustomAction {
  Q_OBJECT

public:
  explicit TAboutAction(QObject* pOwner = nullptr);
  ~TAboutAction() override;

  /// The box; made again when somebody freed it.
  TVellAboutBox* AboutBox() const { return fAboutBox; }
  bool ShowBitness() const { return fShowBitness; }
  void SetShowBitness(bool pValue);
  void ExecuteTarget(QObject* pTarget) override;

private:
  void CreateAboutBox();
  QPointer<TVellAboutBox> fAboutBox;
  bool fShowBitness = false;
  bool fDestroying = false;
};

} // namespace norvane
