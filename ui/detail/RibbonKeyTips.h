// The ribbon's key tips: Alt pressed and released on its own (or F10) puts a
// small badge with a letter on every tab, on the application menu button and
// on the quick-access buttons; typing a tab's letter shows that tab and puts
// letters on its controls, and a control's letters run it as a click would
// (a drop-down opens its menu, a field takes the focus, a group collapsed for
// want of room opens its pop-up with the keyboard on its first control).
// Escape goes back
// from the controls to the tabs and then ends the tips; Alt again, a click,
// or another window ends them too. While the tips show, the keys typed go to
// them and nowhere else. Only ui/Ribbon.cpp uses this.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <utility>
#include <vector>

namespace norvane {
class TRibbon;
}

namespace norvane::detail {

/// The key tips of one ribbon. Watches the application's events for the
/// ribbon's window while it lives. GUI thread only.
class TRibbonKeyTips : public QObject {
public:
  explicit TRibbonKeyTips(TRibbon& pRibbon);
  ~TRibbonKeyTips() override;

  bool Shown() const { return fLevel != TLevel::lvNone; }
  /// The tips of the tabs, the application menu and the quick-access bar.
  void ShowTabTips();
  /// The tips of the shown tab's controls.
  void ShowControlTips();
  /// Removes the tips; pRestoreFocus gives the focus back to the control
  /// that had it when they came.
  void Hide(bool pRestoreFocus);
  /// The tips shown now: their letters and the widget each stands for.
  std::vector<std::pair<QString, QWidget*>> Tips() const;

  /// Letters for captions: one character each where the captions allow
  /// (the access key first, then the initials of the words, then any other
  /// letter, then any free letter or digit), two where there are more
  /// captions than characters; no tip is the start of another. Pure.
  static std::vector<QString> AssignKeys(const std::vector<QString>& pCaptions);

protected:
  bool eventFilter(QObject* pWatched, QEvent* pEvent) override;

private:
  enum class TLevel : uint8_t { lvNone, lvTabs, lvControls };
  struct TTip {
    QString Keys;
    QPointer<QWidget> Target;
    std::function<void()> Run; ///< runs the tip's command; nullptr: disabled
    QPointer<QWidget> Badge;
    /// The tip starts at its place instead of being centred on it.
    bool Beside = false;
  };
  bool InWindow(QObject* pObject) const;
  void Show(TLevel pLevel, std::vector<TTip> pTips, const std::vector<QPoint>& pAnchors);
  void ClearBadges();
  void TypeKey(const QString& pKey);
  void Back();

  TRibbon& fRibbon;
  TLevel fLevel = TLevel::lvNone;
  std::vector<TTip> fTips;
  QString fTyped;
  QPointer<QWidget> fFocusBefore;
  bool fAltAlone = false; ///< Alt is down and nothing else happened since
};

} // namespace norvane::detail
