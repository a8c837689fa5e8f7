// TVellPathEdit: the one-line field for a file or folder path that the
// program's dialogs use wherever a path is typed or picked (destinations,
// log files, further search folders, certificate files). An edit that
// completes file-system paths as they are typed, and a square browse button
// at its right edge that opens the file dialog (file mode) or the
// browse-for-folder dialog (folder mode) and writes the choice back. It also
// answers whether its text names an existing file or folder and whether a
// file name fits its file filter.
//
// Path identity is the file system's: a path that differs from the current
// text only in letter case is another path and is applied.
//
// GUI thread only.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QCompleter;
class QFileDialog;
class QFileSystemModel;
class QLineEdit;
class QMenu;
class QToolButton;

namespace norvane {

class TVellBrowseForFolder;

/// The file types of a filter text: display names and masks alternate,
/// separated by "|" ("Text Files (*.txt)|*.txt|All files|*.*"); empty parts
/// are skipped; a last display name without a mask is its own mask. Pure.
std::vector<std::pair<std::string, std::string>> FileFilterTypes(std::string_view pFileFilter);

/// Asked before the browse dialog opens; clearing pAllowOpen cancels it.
using TPathBrowserOpenEvent = std::function<void(QObject* pSender, bool& pAllowOpen)>;
/// A key of either child: the key code by reference (0 swallows the key).
using TPathEditKeyEvent =
    std::function<void(QObject* pSender, int& pKey, Qt::KeyboardModifiers pShift)>;
/// A typed character of either child by reference (0 swallows it).
using TPathEditKeyPressEvent = std::function<void(QObject* pSender, char32_t& pKey)>;
/// A mouse event of either child, at a point of the path edit.
using TPathEditMouseEvent = std::function<void(QObject* pSender, Qt::MouseButton pButton,
                                               Qt::KeyboardModifiers pShift, QPoint pPosition)>;

class TVellPathEdit : public QWidget {
  Q_OBJECT

public:
  explicit TVellPathEdit(QWidget* pParent = nullptr);
  ~TVellPathEdit() override;

  /// "TVellPathEdit V12.2.0.930".
  static std::string Version() { return "TVellPathEdit V12.2.0.930"; }

  /// The edit's text, unchanged.
  std::string Path() const;
  /// Nothing happens when pValue is the current text byte for byte;
  /// otherwise the text becomes pValue (OnChange fires) and the hint rule
  /// runs: a path wider than the edit is the hint, else the control's own.
  void SetPath(std::string_view pValue);

  std::string InitialDialogPath;
  std::string DialogTitle;
  std::string DialogButtonCaption;
  std::string DefaultExt;
  std::string FileFilter;

  bool FolderMode() const { return fFolderMode; }
  /// Browse and complete folders instead of files.
  void SetFolderMode(bool pValue);
  bool ShowImage() const { return fShowImage; }
  /// The folder icon on the button; off: the caption "...".
  void SetShowImage(bool pValue);
  bool OpenDialogButtonEnabled() const { return fOpenDialogButtonEnabled; }
  void SetOpenDialogButtonEnabled(bool pValue);
  bool UseSystemFont() const { return fUseSystemFont; }
  void SetUseSystemFont(bool pValue);
  /// The edit's menu; also the button's while that has none (not owned).
  QMenu* PopupMenu() const { return fPopupMenu; }
  void SetPopupMenu(QMenu* pValue);
  QMenu* PopupMenuButton() const { return fPopupMenuButton; }
  void SetPopupMenuButton(QMenu* pValue);
  /// The field colour (the window colour for a new control).
  QColor Color() const;
  void SetColor(const QColor& pValue);
  /// The control's own hint, kept while the hint shows a long path.
  const std::string& Hint() const { return fHint; }
  void SetHint(std::string_view pValue);

  /// Folder mode: the text names an existing folder; else an existing file
  /// that is no folder. Never raises.
  bool IsValidPath() const;
  /// Whether the text's file name fits FileFilter: false for an empty path;
  /// FolderMode for a path that ends in a separator; true for an empty
  /// filter; else whether one of its masks matches (case ignored, as the
  /// masks of file dialogs are).
  bool CheckFilter() const;
  /// Focuses the edit.
  void SetFocus();

  /// The dialog the browse button opens in file mode, set up (types, folder,
  /// title, default extension, button caption) but not shown.
  std::unique_ptr<QFileDialog> CreateFileDialog();
  /// The browse button's click: OnClick, OnButtonClick, then the dialog of
  /// the mode; a chosen path is applied with SetPath.
  void BrowseButtonClick();

  QLineEdit* Edit() const { return fEdit; }
  QToolButton* Button() const { return fButton; }
  /// The completion of typed paths.
  QCompleter* Completer() const { return fCompleter; }
  QFileSystemModel* CompletionModel() const { return fCompletionModel; }

  std::function<void(QObject* pSender)> OnChange;
  std::function<void(QObject* pSender)> OnClick;
  std::function<void(QObject* pSender)> OnDblClick;
  std::function<void(QObject* pSender)> OnEnter;
  TPathEditKeyEvent OnKeyDown;
  TPathEditKeyEvent OnKeyUp;
  TPathEditKeyPressEvent OnKeyPress;
  TPathBrowserOpenEvent OnButtonClick;
  TPathEditMouseEvent OnMouseDown;
  TPathEditMouseEvent OnMouseMove;
  TPathEditMouseEvent OnMouseUp;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

protected:
  /// Shows the file dialog; the chosen file, or nothing when cancelled. In
  /// no-GUI mode nothing is shown and the answer is a cancel.
  virtual std::optional<std::string> ExecuteFileDialog(QFileDialog& pDialog);
  /// Shows the folder dialog; the chosen folder, or nothing.
  virtual std::optional<std::string> ExecuteFolderDialog(TVellBrowseForFolder& pDialog);

  void resizeEvent(QResizeEvent* pEvent) override;
  void changeEvent(QEvent* pEvent) override;
  bool eventFilter(QObject* pWatched, QEvent* pEvent) override;

private:
  void LayoutChildren();
  void UpdateButtonImage();
  void ApplyAutoComplete();
  void ApplyFieldColour();
  void ApplyHint();

  QLineEdit* fEdit = nullptr;
  QToolButton* fButton = nullptr;
  QCompleter* fCompleter = nullptr;
  QFileSystemModel* fCompletionModel = nullptr;
  bool fFolderMode = false;
  bool fUseSystemFont = false;
  bool fOpenDialogButtonEnabled = true;
  bool fShowImage = true;
  QMenu* fPopupMenu = nullptr;
  QMenu* fPopupMenuButton = nullptr;
  std::optional<QColor> fColor;
  std::string fHint;
};

} // namespace norvane
