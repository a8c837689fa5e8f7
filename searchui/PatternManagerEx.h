#pragma once
// The pattern grid editor: a header over a scrolled column of rows, one row
// per include/exclude pattern (active check box, include/exclude, text,
// target, class; optionally a delete and an add button), with the row rules
// that help while typing (regular expressions, the name/path guess, the
// escape hint, the file-group drop-down, custom targets, validation), the
// selection by mouse and keys, a context menu, and the list forms for
// import, export and the clipboard. Hosts: the exclude filter dialog, the
// pattern preview and ShowPatternDialog. GUI thread only.
// moc cannot read the settings headers; it needs none of them.
#ifndef Q_MOC_RUN
#include "foundation/ShellColumnId.h"
#include "settings/PatternLists.h"
#endif
#include "searchui/HeaderScrollBox.h"
#include "ui/ButtonEx.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QMenu;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace norvane {

class TVellComboBox;
class TPatternEdit;

enum class TOptionalColumn : uint8_t { hcActive, hcAction, hcPatternType, hcButtons };
using TOptionalColumns = TEnumSet<TOptionalColumn>;
/// Which rows AssignTo copies.
enum class TIncludeType : uint8_t { itAll, itActive, itSelected };

/// The grid's header sections, in the order of a row's controls.
enum class TGridColumn : int { gcActive, gcAction, gcPattern, gcTarget, gcType, gcDelete, gcAdd };

/// The caption of a target column ("Path", "File Name", or the caption of
/// a custom column).
std::string PatternTargetColumnCaption(const TShellColumnId& pColumn);

/// The column ids a grid offers as targets, in the order its target boxes
/// show them. One list is shared by a grid, all its rows and a preview
/// opened from a row, so a custom target added anywhere is offered by
/// every row that takes custom targets.
class TPatternTargetList {
public:
  const std::vector<TShellColumnId>& Items() const { return fItems; }
  bool Contains(const TShellColumnId& pColumn) const;
  /// Appends a column that is not there yet and tells the handlers.
  void Add(const TShellColumnId& pColumn);
  /// Replaces the columns; handlers are not told (rows fill their boxes
  /// from the list when they are built).
  void Assign(std::vector<TShellColumnId> pColumns);
  using THandler = std::function<void(const TShellColumnId& pAdded)>;
  int AddChangeHandler(THandler pHandler);
  void RemoveChangeHandler(int pCookie);

private:
  std::vector<TShellColumnId> fItems;
  std::vector<std::pair<int, THandler>> fHandlers;
  int fNextCookie = 1;
};

/// What ShowPatternDialog offers.
struct TPatternDialogConfig {
  /// The targets offered; empty: the grid's own.
  std::vector<TShellColumnId> AvailablePatternTargets;
  TPatternTypes AvailablePatternTypes;
  TOptionalColumns OptionalColumns;
  TPatternType DefaultPatternType = TPatternType::ptyInclude;
  /// The dialog's title; empty: "Please configure the patterns here:".
  std::string MessageText;
  int HelpContext = 0;

  /// No targets of its own, include and exclude, the columns Active,
  /// Action and Type, include.
  static TPatternDialogConfig Default();
  /// File or Folder Name and Path, include only, the Type column.
  static TPatternDialogConfig Simple();
};

/// The top and bottom margin of new rows of every grid (the last value set
/// on any grid; every new grid sets 0).
int PatternTopAndBottomMargin();
/// A row opens its preview on a double-click only while this holds; the
/// preview clears it while it is shown, so its own row opens none.
bool PatternPreviewEnabled();
void SetPatternPreviewEnabled(bool pValue);

/// One row of the grid. A row is built without controls and creates them
/// on its first paint or when it is focused; until then its stored pattern
/// is what it holds.
class TPatternGridPanel : public QWidget {
  Q_OBJECT
public:
  TPatternGridPanel(QWidget* pParent, QHeaderView* pHeader,
                    std::shared_ptr<TPatternTargetList> pTargets, TShellColumnId pDefaultTarget,
                    TPatternType pDefaultType, TOptionalColumns pColumns);
  ~TPatternGridPanel() override;

  /// A new pattern built from the controls (the stored one while the row
  /// has none); null when the text is empty, nothing is selected or the
  /// class refuses the text.
  std::shared_ptr<IPattern> Pattern() const;
  /// Stores the pattern; a built row shows it at once.
  void AssignPattern(const std::shared_ptr<IPattern>& pPattern);
  /// Same class, type and target, text equal ignoring case (a row without
  /// controls compares its stored pattern, the active state left out).
  bool EqualsPattern(const IPattern& pPattern) const;
  /// The check box; without controls the stored pattern's state (false
  /// and not settable without one).
  bool Active() const;
  void SetActive(bool pValue);
  bool Selected() const { return fSelected; }
  void SetSelected(bool pValue);
  bool ShowLines() const { return fShowLines; }
  void SetShowLines(bool pValue);
  bool HighlightSelectedPatterns() const { return fHighlightSelectedPatterns; }
  void SetHighlightSelectedPatterns(bool pValue);
  /// Offer "Other..." in the target box; for rows built later.
  bool AllowCustomTargets() const { return fAllowCustomTargets; }
  void SetAllowCustomTargets(bool pValue) { fAllowCustomTargets = pValue; }
  void SetTopAndBottomMargin(int pMargin);
  int HelpContext = 0;

  /// Builds the controls (once).
  void Initialize();
  bool IsInitialized() const { return fInitialized; }
  /// Builds the row when needed and focuses its pattern edit.
  void FocusPatternEdit();
  /// Empties the text and restores the defaults.
  void Reset();
  /// Fits the controls to the header's section widths.
  void ResizeSubControls();
  /// Offers the file groups as the pattern edit's drop-down list.
  void ActivateFileGroups();
  /// Opens the pattern preview for this row's pattern (after a warning for
  /// content targets); on OK the row takes the previewed pattern.
  void ShowPreview();

  /// The widest of "Include" and "Exclude", of the three classes, of the
  /// targets' captions in pControl's font.
  static int GetComboActionTextWidth(const QWidget* pControl);
  static int GetComboTypeTextWidth(const QWidget* pControl);
  static int GetComboPatternTargetTextWidth(const QWidget* pControl,
                                            const std::vector<TShellColumnId>& pTargets);

  /// The controls (built on first access).
  QCheckBox* CheckBox();
  QComboBox* TypeBox();
  QComboBox* PatternEdit();
  QComboBox* TargetBox();
  QComboBox* ClassBox();
  TShellColumnId SelectedTarget() const;
  TPatternClass SelectedClass() const;
  /// The escape hint is showing at the pattern edit.
  bool EscapeHintShown() const { return fEscapeHintShown; }
  /// The pattern edit is marked invalid; its tool tip says why.
  bool PatternInvalid() const;
  /// The pattern edit offers the file groups as a drop-down list.
  bool FileGroupsOffered() const;

  std::function<void(TPatternGridPanel* pRow)> OnChange;
  /// A press on the row outside its controls.
  std::function<void(TPatternGridPanel* pRow, QMouseEvent* pEvent)> OnMouseDown;
  /// One of the row's controls took the focus.
  std::function<void(TPatternGridPanel* pRow)> OnEnter;
  /// The focus left the row's last control by Tab.
  std::function<void(TPatternGridPanel* pRow)> OnTabOut;
  /// The row has just built its controls.
  std::function<void(TPatternGridPanel* pRow)> OnInitialized;

protected:
  void mousePressEvent(QMouseEvent* pEvent) override;
  void mouseDoubleClickEvent(QMouseEvent* pEvent) override;
  void paintEvent(QPaintEvent* pEvent) override;
  void keyPressEvent(QKeyEvent* pEvent) override;
  bool eventFilter(QObject* pWatched, QEvent* pEvent) override;
  /// The controls beyond the five (the buttons of the variant with them).
  virtual void CreateExtraControls() {}
  virtual void ResizeExtraControls() {}
  QHeaderView* Header() const { return fHeader; }

private:
  void CreateSubControls();
  void LoadPatternIntoControls();
  void PatternEditChange(const QString& pText);
  void PatternTargetChange();
  void UpdatePatternClassState();
  void ValidatePattern();
  void DoChange();
  void SelectTarget(const TShellColumnId& pTarget);
  void AddTargetItem(const TShellColumnId& pTarget);
  void AvailableTargetsChanged(const TShellColumnId& pAdded);
  bool ChooseCustomTarget();
  QWidget* LastFocusableControl() const;

  QHeaderView* fHeader;
  std::shared_ptr<TPatternTargetList> fTargets;
  int fTargetsCookie = 0;
  TShellColumnId fDefaultTarget;
  TPatternType fDefaultType;
  TOptionalColumns fColumns;
  std::shared_ptr<IPattern> fPattern;
  QCheckBox* fCheckBox = nullptr;
  TVellComboBox* fTypeBox = nullptr;
  TPatternEdit* fPatternEdit = nullptr;
  TVellComboBox* fTargetBox = nullptr;
  TVellComboBox* fClassBox = nullptr;
  /// The columns of the target box's items, "Other..." left out.
  std::vector<TShellColumnId> fBoxTargets;
  bool fInitialized = false;
  bool fInitializing = false;
  bool fSelected = false;
  bool fShowLines = false;
  bool fHighlightSelectedPatterns = true;
  bool fAllowCustomTargets = false;
  bool fEscapeHintShown = false;
  bool fLoading = false;
  /// The user chose a file group from the edit's list (and did not type
  /// since).
  bool fGroupChosen = false;
};

/// The row with its own delete and add buttons (the grid makes it when its
/// columns hold hcButtons).
class TPatternGridPanelB : public TPatternGridPanel {
  Q_OBJECT
public:
  using TPatternGridPanel::TPatternGridPanel;
  QToolButton* DeleteButtonB() const { return fDeleteButtonB; }
  QToolButton* AddButtonB() const { return fAddButtonB; }
  void SetOnDeleteButtonClickB(std::function<void(TPatternGridPanelB* pRow)> pHandler);
  void SetOnAddButtonClickB(std::function<void(TPatternGridPanelB* pRow)> pHandler);

protected:
  void CreateExtraControls() override;
  void ResizeExtraControls() override;

private:
  QToolButton* fDeleteButtonB = nullptr;
  QToolButton* fAddButtonB = nullptr;
  std::function<void(TPatternGridPanelB*)> fOnDeleteButtonClick;
  std::function<void(TPatternGridPanelB*)> fOnAddButtonClick;
};

/// The grid editor.
class TPatternManagerEx : public QWidget {
  Q_OBJECT
public:
  explicit TPatternManagerEx(QWidget* pParent, TOptionalColumns pColumns = DefaultColumns());
  ~TPatternManagerEx() override;
  static TOptionalColumns DefaultColumns();

  // --- Rows -----------------------------------------------------------------

  /// Replaces the rows by one per pattern, then the empty-row rule.
  void Assign(const std::shared_ptr<IPatterns>& pPatterns);
  /// Clears the list and adds the rows' patterns (every pattern active
  /// while the Active column is hidden). EUnknownEnumException for a value
  /// outside TIncludeType.
  void AssignTo(const std::shared_ptr<IPatterns>& pPatterns, TIncludeType pInclude) const;
  /// Adds rows; with pCheckExisting an equal existing row only takes the
  /// pattern's active state. More than 50 patterns show a progress.
  void AddPatterns(const std::shared_ptr<IPatterns>& pPatterns, bool pCheckExisting);
  TPatternGridPanel* AddPatternGridPanel(const std::shared_ptr<IPattern>& pPattern = {});
  /// "Add": a new empty row after the last selected one, selected and
  /// focused.
  void AddNewPattern();
  /// "Remove": deletes the selected rows, selects a remaining one and
  /// fires OnChange (also when nothing was selected).
  void DeleteSelected();
  /// "Clear": deletes every row without OnChange.
  void ClearRows();
  void DeleteEmptyPanels();
  int Count() const { return static_cast<int>(fRows.size()); }
  TPatternGridPanel* GetPatternGridPanel(int pIndex) const;
  /// The selected row with the highest index; nullptr for none.
  TPatternGridPanel* GetSelectedPanel() const;
  THeaderScrollPanel* GetMainPanel() const { return fScrollBox->Panel(); }
  void SelectAll();
  void ClearSelection();
  void InvertSelection();
  void ActivateAll(bool pActive);
  void ActivateSelected();
  /// The first selected row that yields a pattern opens its preview.
  void PreviewSelectedPanel();
  /// A mouse press on a row outside its controls (Ctrl toggles, Shift
  /// selects a range, right and middle clicks keep the selection).
  void RowMouseDown(TPatternGridPanel* pRow, Qt::MouseButton pButton,
                    Qt::KeyboardModifiers pModifiers);
  /// "Remove" is enabled exactly when a row is selected.
  void UpdateButtons();

  // --- Size -----------------------------------------------------------------

  /// The width of all sections and the frame.
  void ApplyOptimalWidth();
  /// 40 pixels per row and 80 more (40 less without the bottom buttons).
  void ApplyOptimalHeight(int pRowCount);
  /// The height that shows the header and pRowCount rows whole (with the
  /// bottom buttons when they are shown), at the current font.
  int HeightForRows(int pRowCount) const;
  void ResetScrollPosition();

  // --- Forms ------------------------------------------------------------------

  /// The selected patterns, or all when none is selected, as XML or text.
  std::string SelectedOrAllAsXml() const;
  std::string SelectedOrAllAsText() const;
  /// Reads pasted XML or lines and adds them (equal rows take the state).
  /// XML that does not read adds nothing and says so through OnMessage;
  /// false then.
  bool PasteText(std::string_view pText);
  void PasteFromClipboard();
  void CopyToClipboardAsXML() const;
  void CopyToClipboardAsText() const;
  /// Writes the rows to a file in the form its extension asks for (".txt"
  /// the comma-separated text, ".csv" the list-separated text, any other
  /// the settings XML); false and pError on failure.
  bool ExportToFile(const std::string& pFileName, std::string& pError) const;
  /// Replaces the rows by the patterns of a file (read by its extension);
  /// false and pError when it cannot be read, the rows kept.
  bool ImportFromFile(const std::string& pFileName, std::string& pError);
  /// The file dialogs of "Import Patterns..." and "Export Patterns...".
  void ImportPatterns();
  void ExportPatterns();
  /// The context menu as it pops up now (rebuilt each time).
  QMenu* CreatePopupMenu();

  // --- Properties ---------------------------------------------------------------

  TOptionalColumns OptionalColumns() const { return fColumns; }
  void SetOptionalColumns(TOptionalColumns pColumns);
  TPatternType DefaultPatternType() const { return fDefaultType; }
  void SetDefaultPatternType(TPatternType pType) { fDefaultType = pType; }
  /// EUnknownValueException when the stored column is no named target.
  TPatternTarget DefaultPatternTarget() const;
  void SetDefaultPatternTarget(TPatternTarget pTarget);
  /// The named targets of the shared list (raises for a custom column).
  std::vector<TPatternTarget> AvailablePatternTargets() const;
  /// The shared list becomes the targets in their order of declaration
  /// (and the default target when it is not among them).
  void SetAvailablePatternTargets(const std::vector<TPatternTarget>& pTargets);
  const std::shared_ptr<TPatternTargetList>& AvailableTargets() const { return fTargets; }
  /// Shares another grid's (or row's) list; for rows built later.
  void SetAvailableTargets(std::shared_ptr<TPatternTargetList> pTargets);
  bool InsertEmptyPanel() const { return fInsertEmptyPanel; }
  void SetInsertEmptyPanel(bool pValue);
  bool ShowBottomButtons() const { return fButtonPanel != nullptr; }
  void SetShowBottomButtons(bool pValue);
  bool EnablePopupMenu() const { return fEnablePopupMenu; }
  void SetEnablePopupMenu(bool pValue) { fEnablePopupMenu = pValue; }
  bool ShowLines() const { return fShowLines; }
  void SetShowLines(bool pValue);
  bool HighlightSelectedPatterns() const { return fHighlightSelectedPatterns; }
  void SetHighlightSelectedPatterns(bool pValue);
  bool AllowCustomTargets() const { return fAllowCustomTargets; }
  void SetAllowCustomTargets(bool pValue) { fAllowCustomTargets = pValue; }
  /// Becomes the margin of every new row of every grid and of this grid's
  /// rows (pixels at 96 dpi).
  void SetPatternTopAndBottomMargin(int pMargin);
  int HelpContext = 0;

  TButtonEx* AddButton() const { return fAddButton; }
  TButtonEx* RemoveButton() const { return fRemoveButton; }
  THeaderScrollBox* ScrollBox() const { return fScrollBox; }

  /// A modal dialog over the list; 1 after OK (the list then holds the
  /// rows), 2 after Cancel (the list unchanged).
  static int ShowPatternDialog(const std::shared_ptr<IPatterns>& pPatterns,
                               const TPatternDialogConfig& pConfig);

  std::function<void()> OnChange;
  /// Shows a message to the user (an error dialog without it).
  std::function<void(const std::string& pMessage)> OnMessage;

protected:
  void keyPressEvent(QKeyEvent* pEvent) override;
  void contextMenuEvent(QContextMenuEvent* pEvent) override;
  void resizeEvent(QResizeEvent* pEvent) override;
  void changeEvent(QEvent* pEvent) override;
  bool eventFilter(QObject* pWatched, QEvent* pEvent) override;

private:
  void UpdateSectionWidths();
  void SectionResized(int pSection);
  void EnsureEmptyPanel();
  void DeleteRow(TPatternGridPanel* pRow);
  void DeleteRowLater(TPatternGridPanel* pRow);
  void RowTabOut(TPatternGridPanel* pRow);
  void PlaceInTabOrder(TPatternGridPanel* pRow);
  void ShowMessage(const std::string& pMessage);
  std::shared_ptr<TPatternList> SelectedOrAll() const;
  int RowHeight() const;
  mutable int fRowHeight = 0; // 0: to be measured

  TOptionalColumns fColumns;
  std::shared_ptr<TPatternTargetList> fTargets;
  TShellColumnId fDefaultTarget;
  TPatternType fDefaultType = TPatternType::ptyInclude;
  bool fInsertEmptyPanel = false;
  bool fEnablePopupMenu = true;
  bool fShowLines = false;
  bool fHighlightSelectedPatterns = true;
  bool fAllowCustomTargets = false;
  /// The widths of all sections are being set: the rows follow once.
  bool fUpdatingSections = false;
  THeaderScrollBox* fScrollBox = nullptr;
  QVBoxLayout* fRowLayout = nullptr;
  QWidget* fButtonPanel = nullptr;
  TButtonEx* fAddButton = nullptr;
  TButtonEx* fRemoveButton = nullptr;
  QPointer<QMenu> fPopupMenu;
  std::vector<TPatternGridPanel*> fRows;
  /// Set by the destructor: a deleted row hands the focus to no neighbour,
  /// whose controls would otherwise be made inside a grid being destroyed.
  bool fDestroying = false;
};

} // namespace norvane
