#pragma once
// The pattern list editor: a checked list of short text patterns with a
// field and the buttons "Add Pattern" and "Remove" beside it, a context
// menu that edits, removes, checks and unchecks them and imports or
// exports the list (XML, one pattern a line, or CSV). Its owner reads and
// writes the patterns as strings; unchecked ones carry the prefix "<||" in
// string lists. Hosts: the file-group editor (a group's extensions) and
// the content-search file types. GUI thread only.
#include "ui/ButtonEx.h"

#include <QWidget>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class QLineEdit;
class QMenu;

namespace norvane {

class TListViewEx;
class TVirtualImageList;

inline constexpr std::string_view cUncheckedPrefix = "<||";

class TVellPatternManager : public QWidget {
  Q_OBJECT
public:
  explicit TVellPatternManager(QWidget* pParent);

  void Clear();
  /// Clears the list and adds the strings.
  void Assign(const std::vector<std::string>& pStrings, bool pCheckForDuplicates);
  /// Adds in one batch; a string with the unchecked prefix comes in
  /// unchecked. Without pCheckForDuplicates duplicates are allowed for the
  /// batch.
  void AddStrings(const std::vector<std::string>& pStrings, bool pCheckForDuplicates);
  /// Adds one pattern (Windows\Temp -> *Windows\Temp* with path formatting);
  /// an existing one (case ignored) is only checked with pAutoCheck.
  void AddString(std::string pString, bool pAutoCheck, int pImageIndex = 0);
  /// The patterns in list order, trimmed; unchecked ones left out with
  /// pCheckedOnly, else prefixed with pAddUncheckedPrefix.
  std::vector<std::string> GetStrings(bool pCheckedOnly, bool pAddUncheckedPrefix) const;
  /// The first pattern equal to pPattern as a whole, case ignored; -1.
  int IndexOf(std::string_view pPattern) const;
  int Count() const;
  int CheckedCount() const;
  /// The caption of pattern pIndex.
  std::string GetItem(int pIndex) const;
  bool GetChecked(int pIndex) const;
  void SetChecked(int pIndex, bool pValue);
  bool GetSelected(int pIndex) const;
  /// The caption of the current pattern; empty without one.
  std::string SelectedText() const;
  void CheckAll(bool pValue);
  void CheckSelected(bool pValue);
  /// Deletes the selected patterns (when there is a current one), fires
  /// OnChange.
  void RemoveSelected();
  /// Starts editing the current pattern's caption in place (with AllowEdit).
  void EditSelected();

  bool UpperCaseOnly = false;
  bool AllowDuplicates = false;
  bool AutoFormatForPaths = true;
  /// Check boxes for patterns added from now on; without them every
  /// pattern counts as checked.
  bool ShowCheckBoxes = true;
  bool Sorted() const { return fSorted; }
  void SetSorted(bool pValue);
  /// Patterns may be edited in place (F2, "Edit Pattern").
  bool AllowEdit() const { return fAllowEdit; }
  void SetAllowEdit(bool pValue);
  /// A selected pattern may be dragged to another place in the list.
  bool AllowDragAndDrop() const { return fAllowDragAndDrop; }
  void SetAllowDragAndDrop(bool pValue);
  int RightPaneWidth() const;
  /// The pane of the field and the buttons, for hosts that line up beside it.
  QWidget* RightPane() const { return fPane; }
  /// The pane's width (pixels at 96 dpi); field and buttons follow.
  void SetRightPaneWidth(int pWidth);
  /// Widens the pane when the new caption needs it.
  void SetAddButtonCaption(const QString& pCaption);
  /// The images the patterns show (by AddString's image index).
  void SetImageList(TVirtualImageList* pImages) { fImages = pImages; }

  /// The separator of DelimitedText.
  char Delimiter = '\0';
  /// All patterns (unchecked ones prefixed) joined by Delimiter, a pattern
  /// that holds the delimiter or a double quote in double quotes (inner
  /// quotes doubled).
  std::string DelimitedText() const;
  /// Replaces the patterns by the parts of the text (double quotes group).
  void SetDelimitedText(std::string_view pText);

  /// Writes the patterns by the file's extension (".txt" one a line,
  /// ".csv" joined by the list separator, any other the settings XML);
  /// with pCheckedOnly only the checked ones. False and pError on failure.
  bool ExportToFile(const std::string& pFileName, bool pCheckedOnly, std::string& pError) const;
  /// Replaces the patterns by those of a file, read by its extension;
  /// false and pError when it cannot be read (the list unchanged).
  bool ImportFromFile(const std::string& pFileName, std::string& pError);
  /// The file dialogs of "Export..." and "Import...".
  void ExportPatterns();
  void ImportPatterns();
  /// The list's context menu as it shows now.
  QMenu* ListPopupMenu();

  /// The editor alone in a modal dialog with the message above it; false
  /// after Cancel (pPatterns untouched), else pPatterns holds the checked
  /// patterns (pCheckedOnly) or all with the unchecked ones prefixed.
  static bool ShowPatternDialog(std::vector<std::string>& pPatterns, std::string_view pMessageText,
                                bool pCheckedOnly);

  /// May change the text or reject it (pReject true).
  std::function<void(std::string& pInsert, bool& pReject)> OnBeforeInsertNewPattern;
  std::function<void(const std::string& pInserted)> OnAfterInsertNewPattern;
  /// After every change of the items (added, removed, edited, checked).
  std::function<void()> OnChange;
  /// Shows an error to the user (an error dialog without it).
  std::function<void(const std::string& pMessage)> OnMessage;

  /// The pattern list: the program's sortable list view, one column
  /// without a header.
  TListViewEx* ListBox() const { return fList; }
  QLineEdit* Edit() const { return fEdit; }
  TButtonEx* AddButton() const { return fAddButton; }
  TButtonEx* RemoveButton() const { return fRemoveButton; }

protected:
  bool eventFilter(QObject* pWatched, QEvent* pEvent) override;
  void changeEvent(QEvent* pEvent) override;

private:
  /// Where an update of the buttons and the field comes from.
  enum class TUpdateSource : uint8_t { usOther, usEdit, usList, usRemove };
  void UpdateButtons(TUpdateSource pSource = TUpdateSource::usOther);
  void ItemsChanged();
  void ShowMessage(const std::string& pMessage);
  /// Sorts the list by its column, telling no change.
  void ResortList();
  TListViewEx* fList = nullptr;
  /// Rows moved by a drag inside the list are told as one change.
  bool fMoveChangePending = false;
  QWidget* fPane = nullptr;
  QLineEdit* fEdit = nullptr;
  TButtonEx* fAddButton = nullptr;
  TButtonEx* fRemoveButton = nullptr;
  QMenu* fListPopupMenu = nullptr;
  TVirtualImageList* fImages = nullptr;
  bool fSorted = false;
  bool fBatch = false;
  bool fAllowEdit = true;
  bool fAllowDragAndDrop = false;
};

} // namespace norvane
