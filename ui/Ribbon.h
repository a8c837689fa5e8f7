// The ribbon: the main window's command bar of tabs, groups and controls, a
// control of our own on QWidget. What it shows is given as markup (tabs,
// contextual tabs, groups and controls, each naming a numeric command id),
// registered by resource name together with a command table that maps the
// ids to the names of the window's actions. Each command drives the QAction
// of that name: caption, hint, enabled, checked, image and shortcut mirror
// the action, and a click triggers it. Application modes (a 32-bit set)
// switch groups and application-menu items on and off; contextual tabs are
// shown on request; the ribbon minimises (double-click on a tab, Ctrl+F1)
// and is reached from the keyboard (Alt with a tab's access key, arrows,
// and key tips: Alt alone puts a letter on each tab and control).
//
// GUI thread only. The ribbon's events (OnCommandCreate, OnCommandDestroy,
// OnMinimizedChanged) are std::function members; Qt signals stay inside.
#pragma once

#include <QAction>
#include <QIcon>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QMenu;
class QPainter;
class QPalette;
class QToolButton;

namespace norvane {

// ---------------------------------------------------------------------------
// Command table

/// One command of a ribbon's command table: the action's name, its id, and
/// string-resource ids of its texts (-1: none; the action's texts are used).
struct TRibbonMarkupElement {
  std::string Name;
  int CommandId = 0;
  int LabelTitleResourceId = -1;
  int LabelDescriptionResourceId = -1;
  int TooltipTitleResourceId = -1;
  int TooltipDescriptionResourceId = -1;
};

/// The command table of one ribbon resource. Registered in the global list
/// of tables when created with Register; a ribbon finds its table by its
/// resource name, compared without regard to case.
class TRibbonMarkupElementList {
public:
  explicit TRibbonMarkupElementList(std::string pResourceName);

  const std::string& ResourceName() const { return fResourceName; }
  void Add(TRibbonMarkupElement pElement);
  const std::vector<TRibbonMarkupElement>& Elements() const { return fElements; }
  /// The element of that id or name (names compared exactly); nullptr.
  const TRibbonMarkupElement* FindById(int pCommandId) const;
  const TRibbonMarkupElement* FindByName(std::string_view pName) const;
  /// The highest command id (0 for an empty table).
  int HighestCommandId() const;

  /// Adds a table to the global list (kept until the program ends). A
  /// table of the same name replaces the earlier one.
  static void Register(std::shared_ptr<const TRibbonMarkupElementList> pList);
  /// The registered table of that resource name (any case); nullptr.
  static std::shared_ptr<const TRibbonMarkupElementList> Find(std::string_view pResourceName);

private:
  std::string fResourceName;
  std::vector<TRibbonMarkupElement> fElements;
};

// ---------------------------------------------------------------------------
// Layout markup

/// The kinds of ribbon controls.
enum class TRibbonControlKind : uint8_t {
  rckButton,          ///< triggers its command
  rckToggleButton,    ///< checkable; shows the action's check mark
  rckCheckBox,        ///< a check box with the caption beside it
  rckDropDownButton,  ///< opens a menu of its Items
  rckSplitButton,     ///< the upper part triggers, the arrow opens Items
  rckGallery,         ///< in-ribbon gallery of a collection command
  rckDropDownGallery, ///< a button whose menu shows a collection's items
  rckSpinner,         ///< number field of a decimal command
  rckComboBox,        ///< drop-down list of a collection command
  rckMenuHeader,      ///< a caption inside a menu (Items follow it)
};

/// How a button sits in its group: large (32 px image, caption below) or
/// small (16 px, caption beside; three in a column).
enum class TRibbonControlSize : uint8_t { rcsLarge, rcsSmall };

/// One control of the markup. Modes: the application modes (bit set) in
/// which it is shown in the application menu; 0 means always.
struct TRibbonControl {
  TRibbonControlKind Kind = TRibbonControlKind::rckButton;
  int CommandId = 0;
  TRibbonControlSize Size = TRibbonControlSize::rcsLarge;
  /// The image shown when the action has none (a glyph name, see
  /// RibbonGlyph).
  std::string Image;
  /// The caption shown when no action is bound (headers, composite
  /// controls); English, translated when shown.
  std::string Label;
  std::vector<TRibbonControl> Items; ///< of drop-down and split buttons
  uint32_t Modes = 0;
  /// A small control that starts a new column of its group.
  bool NewColumn = false;
};

/// A group with its caption (the group command's label). Modes: the
/// application modes in which the group is shown (bit i is mode i); the
/// default is mode 0, as the ribbon markup has it.
struct TRibbonGroup {
  int CommandId = 0;
  std::string Label;
  std::vector<TRibbonControl> Controls;
  uint32_t Modes = 0x1;
};

struct TRibbonTab {
  int CommandId = 0;
  std::string Label; ///< with an "&" before its access key
  std::vector<TRibbonGroup> Groups;
};

/// A contextual tab set: its tabs show only while the set is made available
/// (SetContextualTabAvailability).
struct TRibbonContextualTabSet {
  int CommandId = 0;
  std::string Label;
  std::vector<TRibbonTab> Tabs;
};

/// The whole layout of one ribbon resource.
struct TRibbonLayout {
  std::string ResourceName;
  int ApplicationMenuCommandId = 0;
  std::vector<TRibbonControl> ApplicationMenu;
  std::vector<int> QuickAccessCommands;
  std::vector<TRibbonTab> Tabs;
  std::vector<TRibbonContextualTabSet> ContextualTabs;

  /// Adds a layout to the global list under its resource name (any case
  /// finds it; the same name replaces).
  static void Register(std::shared_ptr<const TRibbonLayout> pLayout);
  static std::shared_ptr<const TRibbonLayout> Find(std::string_view pResourceName);
};

/// A simple picture of a command, drawn for each size and in the palette's
/// colours (crisp at 16, 24 and 32 px and at any dpi): "search", "stop",
/// "refresh", "folder", "copy", ... An unknown name gives a plain square.
QIcon RibbonGlyph(std::string_view pName);
/// Draws glyph pName centred in pRect with the colours of pPalette (what
/// RibbonGlyph paints with the application's palette).
void PaintRibbonGlyph(QPainter& pPainter, const QRect& pRect, std::string_view pName,
                      const QPalette& pPalette, QIcon::Mode pMode);
/// The names RibbonGlyph draws.
std::vector<std::string> RibbonGlyphNames();

// ---------------------------------------------------------------------------
// Commands

enum class TUICommandType : uint8_t {
  ctAction,
  ctBoolean,
  ctCollection,
  ctDecimal,
  ctGroup,
  ctTab
};

/// A command of the ribbon: made when the ribbon loads the markup (and made
/// again when it reloads), destroyed with it. The bound action belongs to
/// the window; the command never owns it.
class TUICommand {
public:
  TUICommand(int pCommandId, std::string pName, TUICommandType pType);
  virtual ~TUICommand();
  TUICommand(const TUICommand&) = delete;
  TUICommand& operator=(const TUICommand&) = delete;

  int CommandId() const { return fCommandId; }
  const std::string& Name() const { return fName; }
  TUICommandType CommandType() const { return fType; }

  /// The action the command mirrors and triggers; nullptr: the command shows
  /// its own caption and does nothing.
  QAction* Action() const { return fAction.data(); }
  void SetAction(QAction* pAction);

  /// The command's own caption (for groups, tabs and commands without
  /// action) and tooltip description; the action's win while bound.
  QString Caption() const;
  void SetCaption(const QString& pCaption);
  QString TooltipDescription() const;
  void SetTooltipDescription(const QString& pText);
  bool Enabled() const;

  /// Runs after a change the controls show (caption, action, value,
  /// items); set by the ribbon.
  std::function<void()> OnChanged;

protected:
  void Changed();

private:
  int fCommandId;
  std::string fName;
  TUICommandType fType;
  QPointer<QAction> fAction;
  QString fCaption;
  QString fTooltipDescription;
};

/// A collection command (gallery, combo box): its items and selection live
/// in the bound TRibbonCollectionAction when there is one, else here.
class TUICommandCollection : public TUICommand {
public:
  TUICommandCollection(int pCommandId, std::string pName);
  /// The ribbon's Boolean value property (true: the combo box shows the
  /// selected item's label).
  bool BooleanValue() const { return fBooleanValue; }
  void SetBooleanValue(bool pValue) { fBooleanValue = pValue; }

private:
  bool fBooleanValue = false;
};

/// A decimal command (spinner).
class TUICommandDecimal : public TUICommand {
public:
  TUICommandDecimal(int pCommandId, std::string pName);

  double Value() const { return fValue; }
  /// Clamped to [MinValue, MaxValue]; the spinner shows it.
  void SetValue(double pValue);
  int DecimalPlaces() const { return fDecimalPlaces; }
  void SetDecimalPlaces(int pValue);
  /// The text whose width the spinner reserves for its number.
  const QString& RepresentativeString() const { return fRepresentativeString; }
  void SetRepresentativeString(const QString& pValue);
  double MinValue() const { return fMin; }
  double MaxValue() const { return fMax; }
  void SetRange(double pMin, double pMax);
  /// The user changed the value (after Value holds it).
  std::function<void(TUICommandDecimal&)> OnValueChanged;

private:
  double fValue = 0;
  int fDecimalPlaces = 0;
  QString fRepresentativeString = QStringLiteral("0000");
  double fMin = 0;
  double fMax = 1e15;
};

/// One item of a collection: its label and image, or a command it carries
/// (a gallery of commands).
struct TRibbonCollectionItem {
  QString Label;
  QIcon Image;
  int CommandId = 0;
  QVariant Data;
  /// An item that is an action of its own (a gallery of actions): the
  /// gallery shows its caption, image, hint and check mark and triggers it;
  /// the collection's selection is left alone. Null: a plain item.
  QPointer<QAction> Action = nullptr;
  /// The heading the item is listed under in the gallery's menu; items of
  /// one category follow each other. Empty: no heading.
  QString Category = {};
};

/// The action of a collection command: the items and the selected one. A
/// selection by the user sets SelectedItem and then triggers the action.
class TRibbonCollectionAction : public QAction {
  Q_OBJECT

public:
  explicit TRibbonCollectionAction(QObject* pOwner = nullptr);
  ~TRibbonCollectionAction() override;

  const std::vector<TRibbonCollectionItem>& Items() const { return fItems; }
  void AddItem(TRibbonCollectionItem pItem);
  void AddItem(const QString& pLabel) { AddItem(TRibbonCollectionItem{pLabel, {}, 0, {}}); }
  void ClearItems();
  /// Replaces the items; while IsCurrentlyDisplayed, the change waits until
  /// the gallery closes (its pop-up would change under the pointer).
  void SetItems(std::vector<TRibbonCollectionItem> pItems);
  /// -1 for none.
  int SelectedItem() const { return fSelected; }
  void SetSelectedItem(int pIndex);
  /// The command this action is bound to (nullptr when none).
  TUICommandCollection* UICommand() const { return fCommand; }
  void SetUICommand(TUICommandCollection* pCommand);

  /// True while the gallery of this action is open on the screen.
  virtual bool IsCurrentlyDisplayed() const;

  /// Runs when the user picks an item (after SelectedItem holds it); the
  /// action is triggered as well.
  std::function<void(TRibbonCollectionAction&)> OnItemSelected;

  /// Items or selection changed (for the controls showing them).
  std::function<void()> OnItemsChanged;

  /// Runs just before a gallery's menu lists the items: the items' check
  /// marks and enabled states can follow what they stand for (the update of
  /// the items, as actions have it).
  std::function<void(TRibbonCollectionAction&)> OnBeforeDisplay;

  /// The user picked pIndex.
  void SelectByUser(int pIndex);
  /// Items that waited for the gallery to close take their place, once it
  /// is no longer displayed (the ribbon calls it after its menus close).
  void ApplyPendingItems();

Q_SIGNALS:
  /// For the ribbon's controls that show the items.
  void itemsChanged();

private:
  void NotifyItemsChanged();
  std::vector<TRibbonCollectionItem> fItems;
  std::vector<TRibbonCollectionItem> fPendingItems;
  bool fHasPendingItems = false;
  int fSelected = -1;
  TUICommandCollection* fCommand = nullptr;
};

// ---------------------------------------------------------------------------
// The ribbon

namespace detail {
class TRibbonPanel;
class TRibbonTabBar;
class TRibbonKeyTips;
struct TRibbonAccess;
} // namespace detail

/// Visibility of a contextual tab set.
enum class TContextAvailability : uint8_t { caNotAvailable, caAvailable, caActive };

class TRibbon : public QWidget {
  Q_OBJECT

public:
  explicit TRibbon(QWidget* pParent = nullptr);
  ~TRibbon() override;

  /// Where the actions come from: the named action for a command name
  /// (nullptr: the command shows its own caption and is disabled). The
  /// default looks for a QAction child of the ribbon's window with that
  /// object name.
  std::function<QAction*(const std::string& pName)> ActionLookup;

  /// Loads the layout and command table registered under pResourceName (any
  /// case) and makes the commands (OnCommandCreate for each, in id order).
  /// A reload destroys the old commands first (OnCommandDestroy). False,
  /// with nothing changed, when either is not registered.
  bool Load(std::string_view pResourceName);
  /// Destroys every command (OnCommandDestroy for each) and empties the
  /// ribbon.
  void Unload();
  bool IsLoaded() const { return fLayout != nullptr; }
  const TRibbonMarkupElementList* CommandTable() const { return fTable.get(); }

  /// The command of that id or name; nullptr while not loaded or unknown.
  TUICommand* Command(int pCommandId) const;
  TUICommand* CommandByName(std::string_view pName) const;

  std::function<void(TUICommand&)> OnCommandCreate;
  std::function<void(TUICommand&)> OnCommandDestroy;

  /// The application modes (bit i: mode i). Groups and menu items whose
  /// modes do not meet the set are hidden.
  uint32_t ApplicationModes() const { return fModes; }
  void SetApplicationModes(uint32_t pModes);

  void SetContextualTabAvailability(int pCommandId, TContextAvailability pValue);
  TContextAvailability ContextualTabAvailability(int pCommandId) const;

  /// The tab shown (the id of its command); 0 when none.
  int ActiveTab() const;
  /// Shows that tab (a visible one); false otherwise.
  bool SetActiveTab(int pCommandId);
  /// The ids of the tabs on the tab bar, left to right (contextual tabs
  /// included while available).
  std::vector<int> VisibleTabs() const;
  /// True when the control of pCommandId is on the shown tab and visible.
  bool IsCommandVisible(int pCommandId) const;
  /// The group ids of the shown tab that the modes let through.
  std::vector<int> VisibleGroups() const;

  bool Minimized() const { return fMinimized; }
  void SetMinimized(bool pValue);
  std::function<void(bool pMinimized)> OnMinimizedChanged;

  /// The file the ribbon keeps its own state in (whether it is minimised):
  /// read when the path is set and the file exists (a damaged file keeps
  /// the state as it is), written on each change; empty: none.
  const std::string& SettingsFilePath() const { return fSettingsFile; }
  void SetSettingsFilePath(std::string pPath);

  /// True while the pop-up (drop-down gallery, menu) of the command is open
  /// or the in-ribbon gallery showing it is visible, for a caption: an
  /// element of the ribbon with that text (access keys removed) that is
  /// visible with a non-empty rectangle.
  bool IsCaptionDisplayed(const QString& pCaption) const;

  /// The widget that shows pCommandId on the current tab, the application
  /// menu's button (ApplicationMenuCommandId) or a quick-access button;
  /// nullptr when not shown. For tests and pop-up placement.
  QWidget* ControlOf(int pCommandId) const;
  QToolButton* ApplicationMenuButton() const { return fAppButton; }

  /// Key tips: Alt pressed and released on its own (or F10) shows a letter
  /// on each tab, the application menu button and the quick-access
  /// buttons; a tab's letter shows its tab with letters on its controls; a
  /// control's letters run it (a drop-down opens its menu, a field takes
  /// the focus). Escape goes back a level, then ends them; Alt again, a
  /// click or another window end them too. The focus returns to where it
  /// was unless a field took it.
  bool KeyTipsShown() const;
  void ShowKeyTips();
  void HideKeyTips();
  /// The tips shown now: their letters and the widget each stands for (the
  /// tab bar for a tab).
  std::vector<std::pair<QString, QWidget*>> KeyTips() const;
  QMenu* ApplicationMenu() const { return fAppMenu; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

  /// Gives the keyboard back to the control that had the focus before it
  /// came into the ribbon (the window when none). Escape in the ribbon.
  void LeaveKeyboard();

protected:
  void keyPressEvent(QKeyEvent* pEvent) override;
  /// Tab and Shift+Tab go round the ribbon's own controls while it has the
  /// focus.
  bool focusNextPrevChild(bool pNext) override;
  bool event(QEvent* pEvent) override;
  void paintEvent(QPaintEvent* pEvent) override;

private:
  friend class detail::TRibbonTabBar;
  friend class detail::TRibbonPanel;
  friend struct detail::TRibbonAccess;
  friend class detail::TRibbonKeyTips;
  void DestroyCommands();
  void MakeCommand(const TRibbonMarkupElement& pElement);
  void Rebuild();
  void RebuildPanel();
  void RebuildApplicationMenu();
  void RebuildQuickAccess();
  void ReadState();
  void WriteState() const;
  void TabClicked(int pCommandId);
  void TabDoubleClicked(int pCommandId);
  void CommandExecuted();
  void CommandChanged(int pCommandId);
  void UpdateQuickAccessVisibility();
  std::multimap<int, std::function<void()>> fRefreshers; // controls of a command
  std::map<int, std::string> fImages;                    // the layout's picture of each command
  size_t fLanguageCookie = 0;
  bool IsGroupShown(const TRibbonGroup& pGroup) const;
  bool IsTabVisible(int pCommandId) const;
  const TRibbonTab* FindTab(int pCommandId) const;

  std::shared_ptr<const TRibbonLayout> fLayout;
  std::shared_ptr<const TRibbonMarkupElementList> fTable;
  std::map<int, std::unique_ptr<TUICommand>> fCommands;
  std::map<int, TContextAvailability> fContexts;
  uint32_t fModes = 0x1;
  int fActiveTab = 0;
  bool fMinimized = false;
  bool fPoppedUp = false; // minimised, and the panel shown for one command
  std::string fSettingsFile;
  QToolButton* fAppButton = nullptr;
  QMenu* fAppMenu = nullptr;
  detail::TRibbonTabBar* fTabBar = nullptr;
  QWidget* fQuickAccess = nullptr;
  detail::TRibbonPanel* fPanel = nullptr;
  detail::TRibbonKeyTips* fKeyTips = nullptr; // child of the ribbon
  QPointer<QWidget> fFocusBeforeRibbon;
};

} // namespace norvane
