#pragma once
// The "Pattern Preview" dialog: one include/exclude pattern in a one-row
// pattern grid at the top and, below it, a folder tree with the folder's
// contents or a list of paths the user collects. Every item shown is
// coloured green when it passes the pattern and red when it does not, and
// the colours follow each edit of the pattern. A row of the pattern grid
// opens it; on OK the row takes the edited pattern. GUI thread only.
#ifndef Q_MOC_RUN
#include "settings/PatternLists.h"
#endif
#include "ui/Form.h"

#include <QColor>
#include <functional>
#include <memory>
#include <string>

class QMenu;
class QPushButton;
class QTabWidget;

namespace norvane {

class TPatternManagerEx;
class TVellFileList;
class TVellPathEdit;
class TVellShellList;
class TVellShellTree;

class TPatternPreviewForm : public TVELLForm {
  Q_OBJECT
public:
  explicit TPatternPreviewForm(QWidget* pParent = nullptr);
  ~TPatternPreviewForm() override;

  /// The setting that keeps the tree's folder between previews.
  static constexpr const char* cSelectedFolderSetting =
      "TPatternPreviewForm.VellShellTree.SelectedFolder";

  /// Shows exactly this pattern; nothing for null. A pattern that is not
  /// valid is refused with an error and the grid keeps its empty row. A
  /// path pattern whose text is an absolute path opens the tree on the
  /// folder before its first wildcard.
  void AddPattern(const std::shared_ptr<IPattern>& pPattern);
  /// The pattern of the grid's first row; null when there is none.
  std::shared_ptr<IPattern> GetPattern() const;

  /// The folder the tree shows (one asked for and still being listed on
  /// the way there counts); selecting one also shows its contents.
  std::string SelectedFolder() const;
  /// Selects pPath in the tree (its nearest existing folder for one that is
  /// gone) and shows its contents at once; the tree opens the folders on
  /// the way as their listings arrive.
  void SelectFolder(const std::string& pPath);
  /// "Add to List": the path edit's path, without surrounding quotes and a
  /// trailing delimiter, goes to the path list.
  void AddPathToList();

  /// The colour an item of pPath gets now: green when it passes, red when
  /// it does not (every item while the text is empty), invalid (the
  /// list's own colour) while the grid has no row or matching failed.
  QColor ColourFor(const std::string& pPath) const;
  static QColor PassColour();
  static QColor FailColour();

  TPatternManagerEx* PatternManager() const { return fPatternManager; }
  QTabWidget* PageControl() const { return fPageControl; }
  TVellShellTree* ShellTree() const { return fShellTree; }
  TVellShellList* ShellList() const { return fShellList; }
  TVellFileList* FileList() const { return fFileList; }
  TVellPathEdit* PathEdit() const { return fPathEdit; }
  QPushButton* AddButton() const { return fAddButton; }
  QPushButton* OKButton() const { return fOKButton; }
  QPushButton* CancelButton() const { return fCancelButton; }
  QMenu* FileListPopupMenu() const { return fFileListPopupMenu; }

  /// Shows an error to the user (an error dialog without it).
  std::function<void(const std::string& pMessage)> OnError;

protected:
  void showEvent(QShowEvent* pEvent) override;
  void hideEvent(QHideEvent* pEvent) override;
  void keyPressEvent(QKeyEvent* pEvent) override;
  bool eventFilter(QObject* pWatched, QEvent* pEvent) override;

private:
  void PatternManagerChange();
  void ColourFileList();
  void ColourShellList();
  void ShowError(const std::string& pMessage);
  void ShowInvalidPattern(const std::string& pErrorMessage);
  void FolderChosen(const std::string& pFolder);

  TPatternManagerEx* fPatternManager = nullptr;
  QTabWidget* fPageControl = nullptr;
  TVellShellTree* fShellTree = nullptr;
  TVellShellList* fShellList = nullptr;
  TVellFileList* fFileList = nullptr;
  TVellPathEdit* fPathEdit = nullptr;
  QPushButton* fAddButton = nullptr;
  QPushButton* fOKButton = nullptr;
  QPushButton* fCancelButton = nullptr;
  QMenu* fFileListPopupMenu = nullptr;
  /// The pattern the colours are computed from, and whether the grid has a
  /// row at all.
  std::shared_ptr<IPattern> fPattern;
  bool fHasRow = false;
  /// The folder of a path pattern, opened after the stored folder.
  std::string fPatternFolder;
  bool fShown = false;
};

} // namespace norvane
