// The widgets the ribbon is made of: its colours, the application button,
// the tab bar, the panel of groups, the buttons, the in-ribbon gallery and
// the menus of drop-down controls. Only ui/Ribbon.cpp uses them.
#pragma once

#include "ui/Ribbon.h"

#include <QColor>
#include <QMenu>
#include <QPalette>
#include <QToolButton>
#include <QWidget>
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

protected:
  void paintEvent(QPaintEvent* pEvent) override;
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
};

/// A ribbon button: large (image above, caption below in up to two lines)
/// or small (image and caption side by side), or image only on the
/// quick-access bar. Mirrors its command's action; painted flat with hover,
/// pressed and checked states.
class TRibbonButton : public QToolButton {
public:
  TRibbonButton(TRibbon& pRibbon, const TRibbonControl& pControl, QWidget* pParent,
                bool pImageOnly = false);
  /// The command's action again (it may have changed).
  void Bind();
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }
  /// The caption shown (lines joined by a blank).
  QString Caption() const;

protected:
  void paintEvent(QPaintEvent* pEvent) override;
  bool event(QEvent* pEvent) override;
  void actionEvent(QActionEvent* pEvent) override;

private:
  QStringList Lines() const;
  QIcon Image() const;
  TRibbon& fRibbon;
  TRibbonControl fControl;
  bool fImageOnly;
  QMenu* fMenu = nullptr;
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

/// The groups of the shown tab.
class TRibbonPanel : public QWidget {
public:
  explicit TRibbonPanel(TRibbon& pRibbon);
  void Build(const TRibbonTab* pTab);
  void Clear();
  /// The controls of the shown tab (nullptr before the first Build).
  QWidget* Content() const { return fContent; }
  QWidget* ControlOf(int pCommandId) const;
  bool ShowsCaption(const QString& pCaption) const;
  /// Controls of the command show its state again.
  void Refresh(int pCommandId);
  QSize sizeHint() const override;

private:
  QWidget* MakeControl(const TRibbonControl& pControl, QWidget* pParent);
  void Register(int pCommandId, QWidget* pWidget, std::function<void()> pRefresh);
  TRibbon& fRibbon;
  QWidget* fContent = nullptr;
  std::multimap<int, QWidget*> fControls;
  std::multimap<int, std::function<void()>> fRefreshers;
};

/// A group: its controls, the caption below them and a separator at the
/// right edge.
class TRibbonGroupBox : public QWidget {
public:
  TRibbonGroupBox(const QString& pCaption, QWidget* pParent);
  QWidget* Content() const { return fContent; }
  const QString& Caption() const { return fCaption; }

protected:
  void paintEvent(QPaintEvent* pEvent) override;

private:
  QString fCaption;
  QWidget* fContent;
};

} // namespace norvane::detail
