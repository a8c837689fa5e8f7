#pragma once
// The pattern list editor: a checked list of short text patterns with a
// field and the buttons "Add Pattern" and "Remove" beside it. Its owner
// reads and writes the patterns as strings; unchecked ones carry the
// prefix "<||" in string lists.
#include <QWidget>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class QLineEdit;
class QListWidget;
class QPushButton;

namespace norvane {

inline constexpr std::string_view cUncheckedPrefix = "<||";

class TVellPatternManager : public QWidget {
  Q_OBJECT
public:
  explicit TVellPatternManager(QWidget* pParent);

  void Clear();
  void Assign(const std::vector<std::string>& pStrings, bool pCheckForDuplicates);
  void AddStrings(const std::vector<std::string>& pStrings, bool pCheckForDuplicates);
  /// Adds one pattern (Windows\Temp -> *Windows\Temp* with path formatting);
  /// an existing one (case ignored) is only checked with pAutoCheck.
  void AddString(std::string pString, bool pAutoCheck);
  /// The patterns in list order, trimmed; unchecked ones left out with
  /// pCheckedOnly, else prefixed with pAddUncheckedPrefix.
  std::vector<std::string> GetStrings(bool pCheckedOnly, bool pAddUncheckedPrefix) const;
  int IndexOf(std::string_view pPattern) const;
  int Count() const;
  int CheckedCount() const;
  bool GetChecked(int pIndex) const;
  void SetChecked(int pIndex, bool pValue);
  void CheckAll(bool pValue);
  void RemoveSelected();

  bool UpperCaseOnly = false;
  bool AllowDuplicates = false;
  bool AutoFormatForPaths = true;
  /// Without check boxes every pattern counts as checked.
  bool ShowCheckBoxes = true;
  void SetSorted(bool pValue);
  void SetAddButtonCaption(const QString& pCaption);

  /// May change the text or reject it (pReject true).
  std::function<void(std::string& pInsert, bool& pReject)> OnBeforeInsertNewPattern;
  std::function<void(const std::string& pInserted)> OnAfterInsertNewPattern;
  std::function<void()> OnChange;

  QListWidget* ListBox() const { return fList; }
  QLineEdit* Edit() const { return fEdit; }
  QPushButton* AddButton() const { return fAddButton; }
  QPushButton* RemoveButton() const { return fRemoveButton; }

private:
  void UpdateButtons();
  QListWidget* fList = nullptr;
  QLineEdit* fEdit = nullptr;
  QPushButton* fAddButton = nullptr;
  QPushButton* fRemoveButton = nullptr;
  bool fSorted = false;
  bool fBatch = false;
};

} // namespace norvane
