// TVellPathLabel: one file or folder on one line - its icon, optionally a
// check box before it, and its path, shortened in the middle when it does
// not fit ("/home/user/../report.pdf"). A right click opens the item's
// menu, a double click opens the item, and the whole path is the hint while
// the text is shortened. The search-location strip lists the chosen
// locations with it (with check boxes); the details pane uses it as the
// header of the current item. Linked to a shell link it follows the file
// selected in the linked controls.
//
// The quick icon of the extension shows at once; the exact icon and, for a
// bare path, the resolved item come from a worker of the global pool.
// Path identity is the file system's: two native paths that differ only in
// letter case are two paths.
//
// GUI thread only.
#pragma once

#include "concurrency/ThreadingWorkItems.h"
#include "shell/ItemIdList.h"
#include "shell/ShellLink.h"
#include "shell/WorkItems.h"
#include "shellui/ImageFromImageList.h"

#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

class QCheckBox;
class QMenu;

namespace norvane {

/// The text width of a UTF-8 text in some font, in pixels.
using TTextWidthFunction = std::function<int(std::string_view pText)>;

/// The path shortened to fit pAvailableWidth: the text itself when its width
/// + 2 fits; else its first folders, ".." and the separator, and the last
/// part (a trailing separator stays with the last part); when that is still
/// too wide, its end cut and "..." appended. Separators are the path's own
/// ("/" in a native path, "\" and "/" in any other). Cuts fall between code
/// points, never inside one. Pure.
std::string ShortenPathText(std::string_view pDisplayPath, int pAvailableWidth,
                            const TTextWidthFunction& pTextWidth);

class TPathLabelViewer;

class TVellPathLabel : public QWidget, public IVellShellControl {
  Q_OBJECT

public:
  explicit TVellPathLabel(QWidget* pParent = nullptr);
  ~TVellPathLabel() override;

  /// "TVellPathLabel V12.2.0.930".
  static std::string Version() { return "TVellPathLabel V12.2.0.930"; }

  const std::string& Path() const { return fPath; }
  /// Nothing happens for the same path (SamePath: trailing separators
  /// ignored, native paths with their letter case); otherwise path and
  /// display path become pValue, the item is dropped and FullRefresh runs.
  void SetPath(std::string_view pValue);
  const TItemIdListPtr& ItemIdList() const { return fItemIdList; }
  /// Path and display path become the item's display path (empty for
  /// none); FullRefresh runs, also for the same item.
  void SetItemIdList(const TItemIdListPtr& pValue);
  /// Replaces the text shown (the next layout pass shortens it); it stays
  /// until the next SetPath or SetItemIdList, also when the worker resolves
  /// the item.
  void SetDisplayPath(std::string_view pDisplayPath);
  const std::string& DisplayPath() const { return fDisplayPath; }
  /// The text shown now: the display path, shortened when it does not fit.
  const std::string& Caption() const { return fCaption; }
  /// Cancels the pending icon request, shows the quick icon, lays the
  /// caption out and asks a worker for the exact icon (and, for a bare
  /// path, the item).
  virtual void FullRefresh();

  bool ShowIcon() const { return fImage != nullptr; }
  void SetShowIcon(bool pValue);
  bool ShowCheckbox() const { return fCheckbox != nullptr; }
  void SetShowCheckbox(bool pValue);
  /// True only while a check box is shown and checked.
  bool Checked() const;
  void SetChecked(bool pValue);
  bool AutoSize() const { return fAutoSize; }
  void SetAutoSize(bool pValue);
  /// The parent shows through (on for a new label).
  bool Transparent() const { return fTransparent; }
  void SetTransparent(bool pValue);
  bool ShellContextMenu = true;
  bool ExecuteOnDblClick = true;
  bool UseSystemFont() const { return fUseSystemFont; }
  void SetUseSystemFont(bool pValue);
  /// Where the icon and text sit while the text fits.
  Qt::Alignment Alignment() const { return fAlignment; }
  void SetAlignment(Qt::Alignment pValue);
  /// Takes the focus with Tab and draws a focus frame.
  bool TabStop() const;
  void SetTabStop(bool pValue);
  /// The label's own hint; while the label has none, the hint shows the
  /// whole path as long as the text is shortened.
  const std::string& Hint() const { return fHint; }
  void SetHint(std::string_view pValue);
  bool FullPathAsHint() const { return fFullPathAsHint; }
  /// The label's own menu, merged into the item's menu (not owned).
  QMenu* PopupMenu = nullptr;

  TCustomVellImageFromImageList* Image() const { return fImage; }
  QCheckBox* Checkbox() const { return fCheckbox; }

  std::function<void(QObject* pSender)> OnCheckStateChanged;
  std::function<void(QObject* pSender)> OnDblClick;
  std::function<void(QObject* pSender)> OnClick;

  // IVellShellControl
  void SetShellLink(TVellShellLink* pShellLink) override;
  TVellShellLink* GetShellLink() const override { return fShellLink; }
  /// Ignored: the label shows files.
  void NotifyPathChanged(const TItemIdListPtr&) override {}
  /// The file joined to its folder becomes the item (none clears it).
  void NotifyFileChanged(const TItemIdListPtr& pFolderPidl,
                         const TItemIdListPtr& pFilePidl) override;
  void SelectAll() override {}
  /// FullRefresh, except for a check-box refresh.
  void Refresh(TRefreshLevel pRefreshLevel, const TItemIdListPtr& pItemIdList) override;
  bool GoUp() override { return false; }

  QSize sizeHint() const override;
  /// The width that shows the whole text at a height of pHeight (the icon
  /// and the box are as high as the label).
  int WidthForWholeText(int pHeight) const;

  /// The item's menu: Open and Open containing folder for a path that names
  /// an item, then PopupMenu's actions; nullptr when it would be empty.
  /// Failures of the commands are logged, never shown.
  std::unique_ptr<QMenu> CreateContextMenu();

protected:
  /// Shows CreateContextMenu at a screen position.
  virtual void ShowContextMenu(QPoint pScreenPosition);

  void paintEvent(QPaintEvent* pEvent) override;
  void resizeEvent(QResizeEvent* pEvent) override;
  void showEvent(QShowEvent* pEvent) override;
  void changeEvent(QEvent* pEvent) override;
  void contextMenuEvent(QContextMenuEvent* pEvent) override;
  void mouseDoubleClickEvent(QMouseEvent* pEvent) override;
  void mouseReleaseEvent(QMouseEvent* pEvent) override;
  void keyReleaseEvent(QKeyEvent* pEvent) override;
  void focusInEvent(QFocusEvent* pEvent) override;
  void focusOutEvent(QFocusEvent* pEvent) override;

private:
  friend class TPathLabelViewer;
  void SizePass();
  void CaptionLayout();
  void DoubleClicked(QObject* pSender);
  void IconReady(int pIconIndex);
  void ItemIdListReady(const TItemIdListPtr& pItemIdList);
  int TextWidth(std::string_view pText) const;
  /// The room before the text for an icon and a box of these widths, in
  /// whole spaces.
  int ExtraWidth(int pIconWidth, int pCheckboxWidth) const;
  /// pRect mirrored in a right-to-left window.
  QRect Mirrored(const QRect& pRect) const;
  void ApplyHint(bool pShortened);
  int ConstrainWidth(int pWidth) const;

  std::string fPath;
  TItemIdListPtr fItemIdList;
  int fUpdateCount = 0;
  bool fUseSystemFont = false;
  TVellImageFromImageList* fImage = nullptr;
  std::unique_ptr<TVellSystemImages> fImages;
  bool fAutoSize = false;
  QCheckBox* fCheckbox = nullptr;
  CancellationToken fCancellationToken;
  TVellShellLink* fShellLink = nullptr;
  std::string fDisplayPath;
  /// fDisplayPath was set by SetDisplayPath.
  bool fOwnDisplayPath = false;
  bool fFullPathAsHint = true;
  std::string fHint;
  std::string fCaption;
  bool fTransparent = true;
  Qt::Alignment fAlignment = Qt::AlignLeft;
  /// Where the caption starts (after the icon and check box).
  int fTextLeft = 0;
  std::shared_ptr<TPathLabelViewer> fViewer;
};

} // namespace norvane
