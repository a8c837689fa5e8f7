// The widgets the ribbon is made of: its colours, the application button,
// the tab bar, the panel of groups, the buttons, the in-ribbon gallery and
// the menus of drop-down controls. Only ui/Ribbon.cpp uses them.
#pragma once

#include "ui/Ribbon.h"

#include <QColor>
#include <QMenu>
#include <QPalette>
#include <QSpacerItem>
#include <QToolButton>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace norvane::detail {

/// What the ribbon's widgets may do with the ribbon beyond its interface.
struct TRibbonAccess {
  /// A command ran from the ribbon: a minimised ribbon folds its panel up.
  static void Executed(TRibbon& pRibbon) { pRibbon.CommandExecuted(); }
  /// The picture the layout gives the command anywhere (empty: none).
  static std::string ImageOf(const TRibbon& pRibbon, int pCommandId) {
    const auto it = pRibbon.fImages.find(pCommandId);
    return it == pRibbon.fImages.end() ? std::string() : it->second;
  }
  static void Register(TRibbon& pRibbon, int pCommandId, std::function<void()> pRefresh) {
    pRibbon.fRefreshers.emplace(pCommandId, std::move(pRefresh));
  }
  /// A control changed its size of its own (a gallery's new items): the
  /// groups are fitted again.
  static void Resized(TRibbon& pRibbon);
};

struct TRibbonColours {
  QColor TabRow;
  QColor Panel;
  QColor Border;
  QColor Separator;
  QColor Caption;
  QColor Hover;
  QColor Pressed;
  QColor Checked;
  QColor CheckedBorder;
  QColor Accent;
  QColor AccentText;
  QColor Contextual;
};
TRibbonColours RibbonColours(const QPalette& pPalette);

/// The caption without access-key marks ("&&" stays one "&").
QString StripAccessKey(const QString& pText);

/// Fills a menu from controls (buttons become the actions themselves,
/// galleries their items); pApplyModes hides items whose modes miss the
/// ribbon's.
void FillMenu(TRibbon& pRibbon, QMenu& pMenu, const std::vector<TRibbonControl>& pControls,
              bool pApplyModes);

/// The coloured "File" button that opens the application menu.
class TRibbonAppButton : public QToolButton {
public:
  explicit TRibbonAppButton(QWidget* pParent);
  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent* pEvent) override;
};

/// Minimises and restores the ribbon.
class TRibbonChevron : public QToolButton {
public:
  explicit TRibbonChevron(TRibbon& pRibbon);

protected:
  void paintEvent(QPaintEvent* pEvent) override;

private:
  TRibbon& fRibbon;
};

class TRibbonTabBar : public QWidget {
public:
  explicit TRibbonTabBar(TRibbon& pRibbon);
  void Rebuild();
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  /// The tab at a point (0: none).
  int TabAt(const QPoint& pPoint) const;

  struct TTab {
    int CommandId;
    QString Caption;
    bool Contextual;
    QRect Rect;
  };
  /// The tabs shown, laid out at the bar's size now.
  const std::vector<TTab>& Tabs() {
    Layout();
    return fTabs;
  }
  /// The ribbon's active tab.
  int ActiveTab() const;
  /// Shows the tab as a click on it does.
  void Activate(int pCommandId);
  /// Tells accessibility clients of a new active tab (the ribbon calls it
  /// whenever the active tab may have changed).
  void TellActiveTab();

protected:
  void paintEvent(QPaintEvent* pEvent) override;
  void focusInEvent(QFocusEvent* pEvent) override;
  void focusOutEvent(QFocusEvent* pEvent) override;
  void mousePressEvent(QMouseEvent* pEvent) override;
  void mouseDoubleClickEvent(QMouseEvent* pEvent) override;
  void mouseMoveEvent(QMouseEvent* pEvent) override;
  void leaveEvent(QEvent* pEvent) override;
  void keyPressEvent(QKeyEvent* pEvent) override;

private:
  void Layout();
  TRibbon& fRibbon;
  std::vector<TTab> fTabs;
  std::vector<QObject*> fShortcuts;
  int fHover = 0;
  /// The active tab accessibility clients were told of.
  int fToldActive = 0;
};

/// How a button shows in its group: large (image above, caption below),
/// small (image and caption side by side) or its image only (the caption
/// in its tip). A group short of room shows its large buttons small, then
/// its small ones as images.
enum class TRibbonButtonLook : uint8_t { rblLarge, rblSmall, rblImage };

/// A ribbon button: large (image above, caption below in up to two lines)
/// or small (image and caption side by side), or image only on the
/// quick-access bar or in a group short of room. Mirrors its command's
/// action; painted flat with hover, pressed and checked states. The button
/// of a collapsed group opens that group's pop-up instead.
class TRibbonButton : public QToolButton {
public:
  TRibbonButton(TRibbon& pRibbon, const TRibbonControl& pControl, QWidget* pParent,
                bool pImageOnly = false);
  /// The command's action again (it may have changed).
  void Bind();
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }
  /// The size the button asks for in a look (the one shown or another).
  QSize SizeHintFor(TRibbonButtonLook pLook) const;
  TRibbonButtonLook Look() const { return fLook; }
  void SetLook(TRibbonButtonLook pLook);
  /// The look the markup gives the button (large or small).
  TRibbonButtonLook MarkupLook() const;
  /// The widest a caption line may be before it ends in "…" (0: no limit);
  /// only where nothing else makes room.
  void SetCaptionLimit(int pWidth);
  /// Makes the button the one of a collapsed group: enabled, with an arrow,
  /// and a click opens pPopup below it.
  void SetGroupPopup(QWidget* pPopup);
  QWidget* GroupPopup() const { return fGroupPopup; }
  /// Opens the group pop-up below the button; pKeyboard: the first of its
  /// controls takes the focus.
  void OpenGroupPopup(bool pKeyboard);
  /// The caption shown (lines joined by a blank).
  QString Caption() const;
  /// The picture shown: the action's icon, else the drawing the markup
  /// names.
  QIcon Image() const;

protected:
  void paintEvent(QPaintEvent* pEvent) override;
  bool event(QEvent* pEvent) override;
  void actionEvent(QActionEvent* pEvent) override;

private:
  QStringList Lines(TRibbonButtonLook pLook) const;
  /// Gives the button its menu, unless it is a drop-down of no items of its
  /// own whose command drops down a pop-up of its own: a click runs that
  /// command (an empty menu would open and hold the pointer instead).
  void ApplyMenu();
  TRibbon& fRibbon;
  TRibbonControl fControl;
  bool fImageOnly;
  TRibbonButtonLook fLook;
  int fCaptionLimit = 0;
  QMenu* fMenu = nullptr;
  QWidget* fGroupPopup = nullptr;  // a collapsed group's pop-up (its own widget)
  QAction* fPlaceholder = nullptr; // shows the caption while no action is bound
};

/// An in-ribbon gallery: the items of a collection action as checkable
/// cells (image and label), the selected one checked, and a button that
/// opens all of them as a menu.
class TRibbonGallery : public QWidget {
public:
  TRibbonGallery(TRibbon& pRibbon, const TRibbonControl& pControl, QWidget* pParent);
  void Bind();
  bool ShowsCaption(const QString& pCaption) const;

private:
  TRibbon& fRibbon;
  TRibbonControl fControl;
  QMetaObject::Connection fConnection;
};

class TRibbonGroupBox;

/// The groups of the shown tab. When the groups are wider than the panel
/// they give room, from the right-most group on: first large buttons
/// become small, then small buttons show their image only; then whole
/// groups, the smallest first, collapse into one button that opens the
/// group in a pop-up. A wider panel brings them back.
class TRibbonPanel : public QWidget {
public:
  explicit TRibbonPanel(TRibbon& pRibbon);
  void Build(const TRibbonTab* pTab);
  void Clear();
  /// Where the groups of the shown tab are: the panel itself (the groups of
  /// a tab shown before may still be there, hidden, until they are freed).
  QWidget* Content() const { return fContent; }
  QWidget* ControlOf(int pCommandId) const;
  bool ShowsCaption(const QString& pCaption) const;
  /// Controls of the command show its state again.
  void Refresh(int pCommandId);
  QSize sizeHint() const override;
  /// The groups of the shown tab, left to right.
  const std::vector<TRibbonGroupBox*>& Groups() const { return fGroups; }
  /// Gives each group the room it can have at the panel's width now.
  void Fit();
  /// Closes the pop-up of a collapsed group that is open.
  void ClosePopups();
  /// A Fit after the events at hand (captions may have changed).
  void QueueFit();

protected:
  void resizeEvent(QResizeEvent* pEvent) override;
  void changeEvent(QEvent* pEvent) override;
  /// A group's controls ask for a new layout: fitted again when a group's
  /// widths are no longer those the last fit chose from.
  bool eventFilter(QObject* pWatched, QEvent* pEvent) override;

private:
  /// Every group's width at every level, as WidthAt measures them now.
  std::vector<int> MeasureWidths() const;
  QWidget* MakeControl(const TRibbonControl& pControl, QWidget* pParent);
  void Register(int pCommandId, QWidget* pWidget, std::function<void()> pRefresh);
  TRibbon& fRibbon;
  QWidget* fContent = nullptr;
  std::vector<TRibbonGroupBox*> fGroups; // children of fContent
  std::multimap<int, QWidget*> fControls;
  std::multimap<int, std::function<void()>> fRefreshers;
  bool fFitQueued = false;
  /// MeasureWidths when the last fit had placed the groups.
  std::vector<int> fFittedWidths;
};

/// A group: its controls, the caption below them and a separator at the
/// right edge. At a smaller level it lays its controls out with less room
/// (levels: 0 as the markup says, 1 large buttons small, 2 small buttons
/// as images, 3 collapsed into one button whose pop-up holds the controls
/// as at level 0). Its width is never less than its caption's.
class TRibbonGroupBox : public QWidget {
public:
  static constexpr int cCollapsed = 3;

  TRibbonGroupBox(TRibbon& pRibbon, const TRibbonGroup& pGroup, const QString& pCaption,
                  QWidget* pParent);
  int CommandId() const { return fCommandId; }
  /// Where the group's controls are made (it moves into the pop-up when
  /// the group collapses).
  QWidget* Content() const { return fContent; }
  const QString& Caption() const { return fCaption; }
  /// A control made for the group, with the markup it was made from.
  void AddControl(QWidget* pWidget, const TRibbonControl& pControl);
  int Level() const { return fLevel; }
  void SetLevel(int pLevel);
  /// The width the group takes at a level (measured from its controls'
  /// size hints, nothing changed).
  int WidthAt(int pLevel) const;
  /// The button that stands for the collapsed group, and its pop-up.
  TRibbonButton* CollapsedButton() const { return fButton; }
  QWidget* Popup() const { return fPopup; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

protected:
  void paintEvent(QPaintEvent* pEvent) override;
  void changeEvent(QEvent* pEvent) override;

private:
  struct TItem {
    QWidget* Widget;
    TRibbonButton* Button; ///< nullptr: a control that keeps its size
    bool Large;            ///< a large button of the markup: a column of its own at level 0
    bool Gallery;          ///< a column of its own at every level
    bool NewColumn;
  };
  /// The items in columns at a level: indexes into fItems.
  std::vector<std::vector<size_t>> Columns(int pLevel) const;
  TRibbonButtonLook LookAt(const TItem& pItem, int pLevel) const;
  int ItemWidth(const TItem& pItem, int pLevel) const;
  /// Builds the content's layout for a level below cCollapsed.
  void Arrange(int pLevel);
  int CaptionWidth() const;

  int fCommandId;
  QString fCaption;
  QWidget* fContent;
  QWidget* fPopup;           // the collapsed group's pop-up window (a child)
  TRibbonButton* fButton;    // shown while collapsed
  QSpacerItem* fCaptionRoom; // below the controls, a line of the font high
  std::vector<TItem> fItems;
  int fLevel = -1;
};

} // namespace norvane::detail
