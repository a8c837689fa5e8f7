// The "Bulk Rename" window: the user collects files and folders in a preview
// list, builds an ordered list of renaming rules in an editor, sees every
// new name while typing, renames all items at once and can undo that run.
// Rule sets are saved to and loaded from XML files; names and a report of
// old and new paths are copied or exported.
//
// The preview is computed by a worker thread (TBulkRenamePreviewer) on
// copies of the rules made on the GUI thread when the request is sent, so
// typing never waits and the editor never shares a rule with a running
// computation. "E&xecute" waits for the preview of the current rules and
// refuses new names that collide (fileops/BulkRename.h). One window serves
// the whole program (ShowRenameDialog); it is also the stand-alone start
// "--RENAMER" (HandleCommandLineParameters). GUI thread only.
#pragma once

#include "fileops/BulkRename.h"
#include "model/HierarchicalInterfaces.h"
#include "model/ModelRecords.h"
#include "ui/Validators.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QStackedWidget;
class QTimer;
class QTreeView;

namespace norvane {

class TDialogHeaderFrame;
namespace detail {
class TRenamePreviewModel;
}

/// The bulk rename window.
class TRenamerDialog : public QDialog {
  Q_OBJECT

public:
  explicit TRenamerDialog(QWidget* pParent = nullptr);
  ~TRenamerDialog() override;

  /// Opens the program's one window with pItems (creating it first), modeless,
  /// and brings it up. Its rules stay from the last time.
  static TRenamerDialog& ShowRenameDialog(QWidget* pOwner, const THierarchicalObjects& pItems);
  /// The one window, if ShowRenameDialog made it.
  static TRenamerDialog* Instance();
  /// The stand-alone start: does nothing (false) unless pArguments hold the
  /// switch "RENAMER"; else shows the window with the paths after it, or the
  /// path list after "IMPORT", runs until it closes and returns true.
  static bool HandleCommandLineParameters(const std::vector<std::string>& pArguments);

  // --- Items --------------------------------------------------------------------
  /// Replaces the items by pItems (result items, keyed by their paths).
  void SetItems(const THierarchicalObjects& pItems);
  /// Adds items by path (empty and known paths skipped) and requests a
  /// preview.
  void LoadPaths(const std::vector<std::string>& pPaths);
  /// Reads a path-list file and adds its paths; false (and the message
  /// "Import failed.") when it cannot be read.
  bool ImportPathList(const std::string& pFile);
  const TBulkRenameSet& Items() const { return fItems; }

  // --- Rules --------------------------------------------------------------------
  /// The rules in list order.
  const TRenamingRules& Rules() const { return fRules; }
  /// Replaces the rule list (the editor shows no rule afterwards).
  void SetRules(const TRenamingConfigurations& pConfigurations);
  TRenamingConfigurations RuleConfigurations() const;
  /// Writes the rule set to pFile (UTF-8); false with a message on failure.
  bool SaveRulesToFile(const std::string& pFile);
  /// Reads a rule set; when it holds rules they replace the list whole (a
  /// damaged file leaves the list as it was) and the editor is reset. The
  /// number of rules read; the message "{0} rules were imported from file:
  /// \"{1}\"." tells it.
  int LoadRulesFromFile(const std::string& pFile);

  // --- Preview ------------------------------------------------------------------
  /// Requests a new computation (merged over 100 ms).
  void RequestPreview();
  /// Whether a computation is requested or running: the new names are not
  /// those of the current rules yet.
  bool IsComputing() const { return fComputing; }
  /// The new names (empty while not computed) and their states, item order.
  const std::vector<std::string>& NewNames() const { return fNewNames; }
  const std::vector<TNewNameState>& NewNameStates() const { return fStates; }
  /// Sorts the preview by a column ("Name" 0, "Change" 1, "New Name" 2,
  /// "Last operation status" 3) and takes the shown order as the item order.
  void SortByColumn(int pColumn, bool pDescending);

  // --- Run ------------------------------------------------------------------------
  /// "E&xecute" and "&Undo" as the buttons do; the summary goes through
  /// OnShowMessage.
  void Execute();
  void Undo();
  bool CanExecute() const;
  bool CanUndo() const { return fItems.CanUndo(); }

  // --- Reports ------------------------------------------------------------------
  /// The full report (every item, or the selected rows when two or more are
  /// selected) with pSeparator; pCsv quotes as CSV.
  std::string FullReport(std::string_view pSeparator, bool pCsv) const;

  /// Shows a message: upper text, lower text, error or information. Empty:
  /// the program's message dialog. Tests record it.
  std::function<void(const std::string& pUpper, const std::string& pLower, bool pError)>
      OnShowMessage;
  /// Called after each preview arrived on the GUI thread (tests wait for it).
  std::function<void()> OnPreviewUpdated;

  // The controls, for tests and screenshots.
  QListWidget* RuleList() const { return fRuleList; }
  QTreeView* PreviewList() const { return fPreview; }
  QPushButton* ExecuteButton() const { return fExecuteButton; }
  QPushButton* UndoButton() const { return fUndoButton; }
  QComboBox* RuleTypeBox() const { return fRuleType; }
  TRegExEdit* SearchEdit() const { return fSearchFor; }
  QLineEdit* ReplaceEdit() const { return fReplaceWith; }

protected:
  void closeEvent(QCloseEvent* pEvent) override;
  void showEvent(QShowEvent* pEvent) override;
  /// Drops onto the preview list: dropped files and folders are added.
  bool eventFilter(QObject* pWatched, QEvent* pEvent) override;

private:
  void BuildControls();
  QWidget* BuildReplaceCard();
  QWidget* BuildInsertCard();
  QWidget* BuildSerializeCard();
  QWidget* BuildDeleteCard();
  QWidget* BuildCaseCard();
  void BuildMenus();

  /// A rule from the editor's current card and scope.
  std::shared_ptr<IRenamingRule> CreateRuleFromEditor() const;
  /// Fills the editor from the rule and links it.
  void EditRule(const std::shared_ptr<IRenamingRule>& pRule);
  /// Unlinks the editor and resets its controls.
  void ResetEditor();
  /// Any change in the editor: the edited rule follows, or a new rule.
  void UserInputChanged();
  void RuleTypeChanged(int pIndex);
  void AddRule(int pType);
  void DeleteSelectedRules();
  void MoveSelectedRule(int pDelta);
  /// The rule list moved the rows [pFirst, pLast] before the old row
  /// pDestination (a drag): the rules take the same order.
  void RuleRowsMoved(int pFirst, int pLast, int pDestination);
  void AppendRuleRow(const std::shared_ptr<IRenamingRule>& pRule, int pRow = -1);
  void RefreshRuleRows();
  void RuleRowChanged(QListWidgetItem* pItem);
  void RuleRowClicked(QListWidgetItem* pItem);

  void StartPreview();
  void PreviewArrived(TBulkRenamePreview pPreview);
  void UpdateButtons();
  void ShowMessage(const std::string& pUpper, const std::string& pLower, bool pError);

  void RemoveSelectedItems();
  std::vector<int> SelectedRows() const;
  void CopyToClipboard(const std::string& pText);
  void ExportText(const std::string& pText, bool pFullReport);
  std::vector<std::string> SelectedNameList(bool pNew, bool pFullPath) const;
  void AddFilesOrFolders(bool pFolders);
  void SaveRulesToOptions();

  TBulkRenameSet fItems;
  TRenamingRules fRules;
  std::shared_ptr<IRenamingRule> fRuleBeingEdited;
  std::vector<std::string> fNewNames;
  std::vector<TNewNameState> fStates;
  size_t fComputed = 0;
  bool fComputing = false;
  uint64_t fAwaitedGeneration = 0;
  /// Editor controls are being filled: their change handlers do nothing.
  int fEditorUpdating = 0;
  std::unique_ptr<TBulkRenamePreviewer> fPreviewer;
  /// Alive while the window is: a preview queued to a closed window is
  /// dropped.
  std::shared_ptr<bool> fAlive = std::make_shared<bool>(true);

  TDialogHeaderFrame* fHeader = nullptr;
  QListWidget* fRuleList = nullptr;
  QGroupBox* fConfiguration = nullptr;
  QComboBox* fRuleType = nullptr;
  QStackedWidget* fCards = nullptr;
  QRadioButton* fScopeName = nullptr;
  QRadioButton* fScopeExtension = nullptr;
  QRadioButton* fScopeFull = nullptr;
  // Replace card.
  QLabel* fSearchLabel = nullptr;
  TRegExEdit* fSearchFor = nullptr;
  QLineEdit* fReplaceWith = nullptr;
  QCheckBox* fReplaceRegex = nullptr;
  // Insert card.
  QLineEdit* fInsertText = nullptr;
  QRadioButton* fInsertPrefix = nullptr;
  QRadioButton* fInsertSuffix = nullptr;
  QRadioButton* fInsertAt = nullptr;
  QSpinBox* fInsertPosition = nullptr;
  QCheckBox* fInsertFromRight = nullptr;
  // Serialize card.
  QSpinBox* fStartValue = nullptr;
  QRadioButton* fSerialPrefix = nullptr;
  QRadioButton* fSerialSuffix = nullptr;
  QRadioButton* fSerialAt = nullptr;
  QSpinBox* fSerialPosition = nullptr;
  QCheckBox* fSerialFromRight = nullptr;
  QCheckBox* fPadTo = nullptr;
  QSpinBox* fPadLength = nullptr;
  // Delete card.
  QRadioButton* fDeleteText = nullptr;
  TRegExEdit* fDeleteEdit = nullptr;
  QRadioButton* fDeleteRange = nullptr;
  QSpinBox* fDeletePosition = nullptr;
  QSpinBox* fDeleteLength = nullptr;
  QCheckBox* fDeleteFromRight = nullptr;
  QCheckBox* fDeleteRegex = nullptr;
  // Case card.
  QRadioButton* fToUpper = nullptr;
  QRadioButton* fToLower = nullptr;
  QRadioButton* fFirstUpper = nullptr;

  QTreeView* fPreview = nullptr;
  detail::TRenamePreviewModel* fModel = nullptr;
  QPushButton* fUndoButton = nullptr;
  QPushButton* fExecuteButton = nullptr;
  QPushButton* fCloseButton = nullptr;
  QMenu* fAddMenu = nullptr;
  QTimer* fPreviewTimer = nullptr;
};

} // namespace norvane
