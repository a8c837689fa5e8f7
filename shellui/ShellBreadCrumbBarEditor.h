// The editor of the breadcrumb bar's edit mode: TBreadCrumbComboBox, an
// editable folder combo box over the whole bar whose list holds the paths
// typed earlier (read from the user's registry, never written) and the
// folders a caller puts there. Enter applies the text, Escape cancels, a
// chosen entry applies at once, and leaving the editor applies it one event
// later. Every deferred call belongs to the combo: a combo that has gone
// runs none.
//
// GUI thread only.
#pragma once

#include "shellui/FolderCombo.h"

#include <QPointer>
#include <string>
#include <vector>

namespace norvane {

class TVellShellBreadCrumbBar;

/// Where the typed paths are read from (HKEY_CURRENT_USER).
inline constexpr const char* kTypedPathsKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\TypedPaths";

class TBreadCrumbComboBox : public TVellCustomFolderCombo {
public:
  explicit TBreadCrumbComboBox(QWidget* pParent = nullptr);
  ~TBreadCrumbComboBox() override;

  std::string Version() const override { return "TBreadCrumbComboBox V12.2.0.930"; }

  /// The bar the editor edits for (not owned; may go first).
  void SetHost(TVellShellBreadCrumbBar* pHost);
  TVellShellBreadCrumbBar* Host() const;
  /// Shows the editor, focused; the first time its list is empty it is
  /// filled with the typed paths.
  void ShowEditor();
  void HideEditor();
  std::string GetText() const { return EditText(); }
  void SetText(const std::string& pText);
  /// Puts pFolders at the top of the list in their order, each expanded
  /// and unquoted; pClear first removes every entry.
  void SetCustomList(const std::vector<std::string>& pFolders, bool pClear);
  /// The entries' texts, in list order.
  std::vector<std::string> Entries() const;
  /// Deferred ends of the edit still waiting (for tests).
  int PendingEndEdits() const { return fPendingEndEdits; }

  std::string GetPath() override;
  void NavigateTo(const std::string& pPath) override;

protected:
  void Select(int pIndex) override;
  void focusOutEvent(QFocusEvent* pEvent) override;
  bool eventFilter(QObject* pWatched, QEvent* pEvent) override;

private:
  /// Ends the edit after the current event, unless the combo goes first.
  void DeferEndEdit(bool pApply);
  void AddEntry(const std::string& pText, int pIndex);
  void LoadTypedPaths();

  QPointer<TVellShellBreadCrumbBar> fHost;
  int fPendingEndEdits = 0;
};

} // namespace norvane
