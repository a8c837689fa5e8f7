#pragma once
// The pattern grid editor: a header over a scrolled column of rows, one row
// per include/exclude pattern (active check box, include/exclude, text,
// target, class), with the row rules that help while typing, the
// selection by mouse and keys, and the list forms for import, export and
// the clipboard.
// moc cannot read the settings headers; it needs none of them.
#ifndef Q_MOC_RUN
#include "foundation/ShellColumnId.h"
#include "settings/PatternLists.h"
#endif

#include <QHeaderView>
#include <QScrollArea>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QPushButton;
class QVBoxLayout;
class QStandardItemModel;

namespace norvane {

enum class TOptionalColumn : uint8_t { hcActive, hcAction, hcPatternType, hcButtons };
using TOptionalColumns = TEnumSet<TOptionalColumn>;
enum class TIncludeType : uint8_t { itAll, itActive, itSelected };

/// The grid's header sections, in the order of a row's controls.
enum class TGridColumn : int { gcActive, gcAction, gcPattern, gcTarget, gcType, gcDelete, gcAdd };

/// A scroll area with a header that scrolls sideways with the content and
/// stays at the top when the content scrolls down.
class THeaderScrollBox : public QScrollArea {
  Q_OBJECT
public:
  explicit THeaderScrollBox(QWidget* pParent);
  QHeaderView* HeaderControl() const { return fHeader; }
  /// The carrier of the content below the header.
  QWidget* Panel() const { return fPanel; }
  void AddHeaderSection(const QString& pCaption);
  /// After the box was resized, before the header is placed.
  std::function<void()> OnResize;

protected:
  void resizeEvent(QResizeEvent* pEvent) override;
  void scrollContentsBy(int pDx, int pDy) override;

private:
  void PlaceHeader();
  QHeaderView* fHeader = nullptr;
  QStandardItemModel* fHeaderModel = nullptr;
  QWidget* fPanel = nullptr;
};

/// One row of the grid.
class TPatternGridPanel : public QWidget {
  Q_OBJECT
public:
  TPatternGridPanel(QWidget* pParent, std::shared_ptr<std::vector<TShellColumnId>> pTargets,
                    TShellColumnId pDefaultTarget, TPatternType pDefaultType,
                    TOptionalColumns pColumns);

  /// A new pattern built from the controls; null when the text is empty,
  /// nothing is selected or the class refuses the text.
  std::shared_ptr<IPattern> Pattern() const;
  void AssignPattern(const std::shared_ptr<IPattern>& pPattern);
  /// Same class, type and target, text equal ignoring case.
  bool EqualsPattern(const IPattern& pPattern) const;
  bool Active() const;
  void SetActive(bool pValue);
  bool Selected() const { return fSelected; }
  void SetSelected(bool pValue);
  void Reset();
  /// Fits the controls to the header's section widths.
  void ResizeSubControls(const QHeaderView& pHeader);

  QCheckBox* CheckBox() const { return fCheckBox; }
  QComboBox* TypeBox() const { return fTypeBox; }
  QComboBox* PatternEdit() const { return fPatternEdit; }
  QComboBox* TargetBox() const { return fTargetBox; }
  QComboBox* ClassBox() const { return fClassBox; }
  TShellColumnId SelectedTarget() const;
  TPatternClass SelectedClass() const;
  /// The escape hint is showing at the pattern edit.
  bool EscapeHintShown() const { return fEscapeHintShown; }
  /// The pattern edit is marked invalid; its tool tip says why.
  bool PatternInvalid() const { return fInvalid; }

  std::function<void(TPatternGridPanel*)> OnChange;
  std::function<void(TPatternGridPanel*, QMouseEvent*)> OnMouseDown;
  std::function<void(TPatternGridPanel*)> OnEnter;

protected:
  void mousePressEvent(QMouseEvent* pEvent) override;
  void paintEvent(QPaintEvent* pEvent) override;
  bool eventFilter(QObject* pWatched, QEvent* pEvent) override;

private:
  void PatternEditChange(const QString& pText);
  void UpdatePatternClassState();
  void ValidatePattern();
  void DoChange();
  void SelectTarget(const TShellColumnId& pTarget);

  QCheckBox* fCheckBox = nullptr;
  QComboBox* fTypeBox = nullptr;
  QComboBox* fPatternEdit = nullptr;
  QComboBox* fTargetBox = nullptr;
  QComboBox* fClassBox = nullptr;
  std::shared_ptr<std::vector<TShellColumnId>> fTargets;
  TShellColumnId fDefaultTarget;
  TPatternType fDefaultType;
  bool fSelected = false;
  bool fEscapeHintShown = false;
  bool fInvalid = false;
  bool fLoading = false;
};

/// The grid editor.
class TPatternManagerEx : public QWidget {
  Q_OBJECT
public:
  explicit TPatternManagerEx(QWidget* pParent, TOptionalColumns pColumns = DefaultColumns());
  static TOptionalColumns DefaultColumns();

  void Assign(const std::shared_ptr<IPatterns>& pPatterns);
  void AssignTo(const std::shared_ptr<IPatterns>& pPatterns, TIncludeType pInclude) const;
  /// Adds rows; with pCheckExisting an equal existing row only takes the
  /// pattern's active state.
  void AddPatterns(const std::shared_ptr<IPatterns>& pPatterns, bool pCheckExisting);
  TPatternGridPanel* AddPatternGridPanel(const std::shared_ptr<IPattern>& pPattern = {});
  void AddNewPattern();
  void DeleteSelected();
  void ClearRows();
  int Count() const { return static_cast<int>(fRows.size()); }
  TPatternGridPanel* GetPatternGridPanel(int pIndex) const;
  void SelectAll();
  void ClearSelection();
  void InvertSelection();
  void ActivateAll(bool pActive);
  /// A mouse press on a row outside its controls (Ctrl toggles, Shift
  /// selects a range, right and middle clicks keep the selection).
  void RowMouseDown(TPatternGridPanel* pRow, Qt::MouseButton pButton,
                    Qt::KeyboardModifiers pModifiers);

  /// The selected patterns, or all when none is selected, as XML or text.
  std::string SelectedOrAllAsXml() const;
  std::string SelectedOrAllAsText() const;
  /// Reads pasted XML or lines and adds them (equal rows take the state).
  /// XML that does not read adds nothing and says so through OnMessage;
  /// false then.
  bool PasteText(std::string_view pText);
  /// Writes the rows to a file in the form its extension asks for; false
  /// and pError on failure.
  bool ExportToFile(const std::string& pFileName, std::string& pError) const;

  void SetDefaultPatternType(TPatternType pType) { fDefaultType = pType; }
  void SetDefaultPatternTarget(TPatternTarget pTarget);
  void SetAvailablePatternTargets(const std::vector<TPatternTarget>& pTargets);
  void SetInsertEmptyPanel(bool pValue);
  void SetShowBottomButtons(bool pValue);
  QPushButton* AddButton() const { return fAddButton; }
  QPushButton* RemoveButton() const { return fRemoveButton; }
  THeaderScrollBox* ScrollBox() const { return fScrollBox; }

  std::function<void()> OnChange;
  /// Shows a message to the user (a message box without it).
  std::function<void(const std::string& pMessage)> OnMessage;

protected:
  void keyPressEvent(QKeyEvent* pEvent) override;
  void contextMenuEvent(QContextMenuEvent* pEvent) override;
  void resizeEvent(QResizeEvent* pEvent) override;

private:
  void UpdateButtons();
  void UpdateSectionWidths();
  void EnsureEmptyPanel();
  void DeleteRow(TPatternGridPanel* pRow);
  std::shared_ptr<TPatternList> SelectedOrAll() const;

  TOptionalColumns fColumns;
  std::shared_ptr<std::vector<TShellColumnId>> fTargets;
  TShellColumnId fDefaultTarget;
  TPatternType fDefaultType = TPatternType::ptyInclude;
  bool fInsertEmptyPanel = false;
  THeaderScrollBox* fScrollBox = nullptr;
  QVBoxLayout* fRowLayout = nullptr;
  QWidget* fButtonPanel = nullptr;
  QPushButton* fAddButton = nullptr;
  QPushButton* fRemoveButton = nullptr;
  std::vector<TPatternGridPanel*> fRows;
};

} // namespace norvane
