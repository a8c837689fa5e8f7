// The shell controls' dialog components: the column selection dialog, a
// small modal form that lists every column a folder offers (plus the
// caller's own) with a filter box and check boxes, and the browse-for-folder
// dialog, which lets the user choose a folder and remembers the last choice
// for the whole process. Both are built once and shown as often as needed.
//
// GUI thread only.
#pragma once

#include "platform/Enums.h"
#include "shell/ColumnInfo.h"
#include "shell/ItemIdList.h"
#include "shell/ItemIdListCollection.h"

#include <QObject>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class QDialog;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QWidget;

namespace norvane {

class TVellSearchEdit;

/// Raised for every folder column before it is listed; may change its
/// caption or hide it.
using TVellShellColumnSelectionDialogBeforeAddColumnEvent = std::function<void(
    QObject* pSender, const TShellColumnId& pShellColumnId, std::string& pCaption, bool& pHide)>;
/// Supplies further columns, one per call, until it sets pFinished (the
/// column of that call still counts).
using TVellShellColumnSelectionDialogAddColumnEvent = std::function<void(
    QObject* pSender, TShellColumnId& pShellColumnId, std::string& pCaption, bool& pFinished)>;

class TVellShellColumnSelectionDialog : public QObject {
  Q_OBJECT
public:
  explicit TVellShellColumnSelectionDialog(QObject* pOwner = nullptr);
  ~TVellShellColumnSelectionDialog() override;

  /// "TVellShellColumnSelectionDialog V12.2.0.930".
  static std::string Version() { return "TVellShellColumnSelectionDialog V12.2.0.930"; }

  /// Adds a column of the caller's own; call before Execute. Its index.
  int AddCustomColumn(const TShellColumnId& pShColumnId, const std::string& pCaption);
  /// Shows the form modally; true when it closed with OK.
  bool Execute();
  /// Fills the form as showing it does, without showing it (Execute does
  /// this first); for callers that drive the form themselves.
  void InitializeDialog();
  /// Empties SelectedColumns and closes with Cancel.
  void Cancel();
  /// Closes with OK and collects the result.
  void Accept();
  /// Removes all rows.
  void Clear();
  /// Filters the rows by a text (see the column list).
  void Filter(const std::string& pText);

  /// The folder whose columns are offered (the home folder when none).
  TItemIdListPtr FolderIdList;
  /// In: the columns shown checked. Out: the columns chosen.
  std::vector<TShellColumnId> SelectedColumns;
  /// Out: the columns not chosen (with MultiSelect).
  std::vector<TShellColumnId> DeselectedColumns;
  std::string Title;
  std::string Prompt;
  bool MultiSelect() const { return fMultiSelect; }
  void SetMultiSelect(bool pValue) { fMultiSelect = pValue; }

  TVellShellColumnSelectionDialogBeforeAddColumnEvent OnColumnsAdd;
  TVellShellColumnSelectionDialogAddColumnEvent OnAdditionalColumnsAdd;

  QDialog* Form() const { return fForm; }
  QListWidget* ColumnsList() const { return fColumnsList; }
  TVellSearchEdit* FilterEdit() const { return fFilterEdit; }
  QPushButton* OkButton() const { return fOkButton; }
  QPushButton* CancelButton() const { return fCancelButton; }

private:
  struct TColInfoWithState {
    TColumnInfo ColInfo;
    bool Checked = false;
  };
  void FillList();
  void ShowRows();
  void RowChanged(QListWidgetItem* pRow);

  QDialog* fForm = nullptr;
  QLabel* fPromptLabel = nullptr;
  QListWidget* fColumnsList = nullptr;
  TVellSearchEdit* fFilterEdit = nullptr;
  QPushButton* fOkButton = nullptr;
  QPushButton* fCancelButton = nullptr;
  std::vector<TColInfoWithState> fAllColumns;
  std::vector<int> fFilteredColumns;
  std::vector<std::pair<TShellColumnId, std::string>> fCustomColumns;
  std::string fFilter;
  bool fMultiSelect = true;
  bool fUpdating = false;
};

// ---------------------------------------------------------------------------
// Browse for folder

enum class TVellBrowseFlag : uint8_t {
  bfNewDialogStyle,
  bfFileSystemOnly,
  bfBrowseIncludeFiles,
  bfEditBox,
  bfBrowseForComputer,
  bfReturnInvalidPath,
  bfForceHiddenFolders,
  bfAllowMultiSelect
};
using TVellBrowseFlags = TEnumSet<TVellBrowseFlag>;

class TVellBrowseForFolder : public QObject {
  Q_OBJECT
public:
  explicit TVellBrowseForFolder(QObject* pOwner = nullptr);

  /// "TVellBrowseForFolder V12.2.0.930".
  static std::string Version() { return "TVellBrowseForFolder V12.2.0.930"; }

  /// Runs the dialog; true when an item was chosen (ItemIdList, Path). In
  /// no-GUI mode nothing is shown and the answer is that of a cancel.
  bool Execute(QWidget* pParent = nullptr);

  TVellBrowseFlags Options() const { return fOptions; }
  /// The edit box goes with the new dialog style: a set that drops it from
  /// a style that had it drops the style too, else it is added; browsing
  /// for computers drops the new style.
  void SetOptions(TVellBrowseFlags pValue);
  /// The old, tree-shaped dialog: another root than the desktop, computers,
  /// files, or no new style.
  bool UsesLegacyDialog() const;
  std::string Path() const;
  void SetPath(std::string_view pPath);
  const TItemIdListPtr& ItemIdList() const { return fItemIdList; }
  const std::shared_ptr<TItemIdListCollection>& ItemIdLists() const { return fItemIdLists; }

  std::string Title;
  std::string WindowTitle;
  std::string DialogButtonCaption;
  TVellShellFolder RootedAt = TVellShellFolder::SF_DESKTOP;
  std::string RootedAtFileSystemFolder;
  int DialogLeft = -1;
  int DialogTop = -1;
  std::function<void(QObject* pSender)> OnChange;
  std::function<void(QObject* pSender, bool& pCanClose)> OnOkButtonClicked;
  /// The folder chosen last in this process (nullptr before any choice).
  static TItemIdListPtr LastFolder();
  static void ResetLastFolder();

private:
  TVellBrowseFlags fOptions{TVellBrowseFlag::bfNewDialogStyle, TVellBrowseFlag::bfEditBox};
  TItemIdListPtr fItemIdList;
  std::shared_ptr<TItemIdListCollection> fItemIdLists;
};

} // namespace norvane
