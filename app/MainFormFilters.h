// The main window's filters: the search box's filter bar (app/SearchBoxFilters.h)
// in the window's filter row, with its pop-ups owned by the window, and the
// ribbon's filter commands bound to it: the date filters' check boxes, the
// size check boxes and size editors. The date filters' interval buttons and
// the input help (the button beside the search field runs its command) are
// the search box's dialogs (app/SearchBoxDialogs.h), whose pop-ups are this
// bar's: the pickers open below their ribbon button, found through the
// window's accessibility tree. The bar follows the row's width.
//
// The window makes one before its search-box presenter (which takes the
// filters as its filter parts) and attaches the presenter afterwards.
// GUI thread only.
#pragma once

#include <QPointer>
#include <QRect>
#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QToolButton;
class QWidget;

namespace norvane {

class TGlobalOptions;
class TMainFormRibbon;
class TRibbon;
class TSearchBoxFilters;
class TSearchBoxPresenter;
class TVellCustomStyleDropdown;

/// The window's controls the filters work with; all belong to the window.
struct TMainFormFilterControls {
  /// The window (owner of the pop-ups; the root of the ribbon lookup).
  QWidget* Window = nullptr;
  /// The filter row; its first label is the caption "Filters: ".
  QWidget* FilterBar = nullptr;
  QWidget* LowerPanel = nullptr;
  TVellCustomStyleDropdown* SearchField = nullptr;
  TVellCustomStyleDropdown* ContentField = nullptr;
  /// The "Input help" button beside the search field; may be null.
  QToolButton* QueryComposerButton = nullptr;
  TRibbon* Ribbon = nullptr;
  /// The size editors; may be null.
  TMainFormRibbon* RibbonEdits = nullptr;
  /// The window's action of a command name (nullptr when there is none).
  std::function<QAction*(const std::string&)> ActionLookup;
};

class TMainFormFilters {
public:
  /// The accessible name of the window's ribbon, the second entry of the
  /// path under which ribbon commands are looked up.
  static constexpr std::string_view cRibbonAccessibleName = "Ribbon";

  /// Builds the filter bar and its pop-ups and binds the ribbon's filter
  /// commands. Raises EArgumentNilException without window, bar or options.
  TMainFormFilters(TMainFormFilterControls pControls, std::shared_ptr<TGlobalOptions> pOptions);
  ~TMainFormFilters();
  TMainFormFilters(const TMainFormFilters&) = delete;
  TMainFormFilters& operator=(const TMainFormFilters&) = delete;

  /// The search box's filter parts.
  std::shared_ptr<TSearchBoxFilters> Filters() const { return fFilters; }
  /// The presenter whose searches the filters start.
  void Attach(const std::shared_ptr<TSearchBoxPresenter>& pPresenter);
  /// The ribbon's size editors (null when the window has none).
  TMainFormRibbon* RibbonEdits() const { return fControls.RibbonEdits; }
  /// The ribbon's size editors show the size filters of the settings.
  void UpdateRibbonSizeEdits();

  /// The screen rectangle of the ribbon command with that caption, looked
  /// up in pWindow's accessibility tree below the window and its ribbon
  /// (pShortPath: below the window only); empty when it is not shown.
  static QRect FindRibbonCommand(QWidget* pWindow, const QString& pCaption, bool pShortPath);

private:
  void BindRibbonCommands();
  void SetExecute(const char* pName, std::function<void()> pExecute);

  TMainFormFilterControls fControls;
  std::shared_ptr<TGlobalOptions> fOptions;
  std::shared_ptr<TSearchBoxFilters> fFilters;
  std::unique_ptr<QObject> fBarWatcher;
  /// The actions whose execution this took over, to give back at the end.
  std::vector<QPointer<QAction>> fBound;
};

} // namespace norvane
