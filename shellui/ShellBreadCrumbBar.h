// The shell breadcrumb bar: TVellShellBreadCrumbBar, the address bar of the
// shell controls. Its segments are the folders from a root folder down to the
// current one; a segment's caption navigates there, its arrow drops down the
// folder's sub-folders (listed on a worker), and the edit mode takes a typed
// path. A typed path only ever navigates: a file shows its folder, and only
// http and https addresses are handed to the desktop, never a program.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QMenu;
class QToolButton;

namespace norvane {

/// The bar. GUI thread only.
class TVellShellBreadCrumbBar : public QWidget {
public:
  explicit TVellShellBreadCrumbBar(QWidget* pParent = nullptr);
  ~TVellShellBreadCrumbBar() override;

  /// The folder navigation never leaves ("/" by default); the current
  /// folder moves there when it lies outside.
  void SetRootedAtFileSystemFolder(const std::string& pPath);
  const std::string& RootedAtFileSystemFolder() const { return fRoot; }
  /// Sub-folders named ".name" in the drop-downs.
  void SetShowHidden(bool pValue) { fShowHidden = pValue; }

  /// The current folder.
  const std::string& Path() const { return fPath; }
  /// Navigates to a folder (a file: its folder). False, changing nothing,
  /// for a path outside the root or that is no folder.
  bool SetPath(const std::string& pPath);

  /// The segments' folders, from the root down to the current folder.
  std::vector<std::string> SegmentPaths() const;
  /// The caption button of a segment (nullptr out of range).
  QToolButton* SegmentButton(int pIndex) const;
  /// The drop-down button of a segment (nullptr out of range).
  QToolButton* SegmentArrow(int pIndex) const;
  /// Lists the segment's sub-folders on a worker and drops them down when
  /// they arrive.
  void ShowDropDown(int pIndex);
  /// The drop-down menu (nullptr before the first drop-down).
  QMenu* DropDownMenu() const { return fDropDown; }
  /// A drop-down listing is on its way.
  bool IsListing() const { return fListing; }

  /// Shows the edit box with the current path, all selected.
  void BeginEdit();
  /// Leaves the edit mode; with pApply the text is carried out first, and a
  /// text that cannot be keeps the edit mode open with the reason shown.
  void EndEdit(bool pApply);
  bool Editing() const;
  QLineEdit* Editor() const { return fEditor; }
  /// Why the last typed text was refused ("" when it was not).
  const std::string& EditError() const { return fEditError; }
  /// Carries out a typed text: variables ("%NAME%", a leading "~")
  /// expanded and one pair of quotes removed; a folder is navigated to, a
  /// file's folder too; an http or https address goes to OpenUrl. Anything
  /// else is refused with its reason (EditError). True when carried out.
  bool ExecuteEditText(const std::string& pText);

  /// The current folder changed.
  std::function<void(const std::string& pPath)> OnPathChanged;
  /// Hands a web address to the desktop; default: QDesktopServices.
  std::function<void(const std::string& pUrl)> OpenUrl;

protected:
  void mousePressEvent(QMouseEvent* pEvent) override;
  void keyPressEvent(QKeyEvent* pEvent) override;
  bool eventFilter(QObject* pWatched, QEvent* pEvent) override;

private:
  struct TSegment {
    std::string Path;
    QToolButton* Caption = nullptr;
    QToolButton* Arrow = nullptr;
  };
  struct TAlive;

  void BuildSegments();
  void DropDownArrived(int pIndex, const std::string& pFolder,
                       const std::vector<std::pair<std::string, bool>>& pEntries, bool pFailed);

  std::string fRoot = "/";
  std::string fPath = "/";
  bool fShowHidden = false;
  bool fListing = false;
  std::string fEditError;
  std::vector<TSegment> fSegments;
  QHBoxLayout* fLayout = nullptr;
  QWidget* fSegmentRow = nullptr;
  QLineEdit* fEditor = nullptr;
  QLabel* fErrorLabel = nullptr;
  QMenu* fDropDown = nullptr;
  /// Cleared when the bar goes: listings still on their way find no bar.
  std::shared_ptr<TAlive> fAlive;
};

} // namespace norvane
