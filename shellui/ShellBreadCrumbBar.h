// The shell breadcrumb bar: TVellShellBreadCrumbBar, the address bar of the
// shell controls. Its segments are the folders from a root folder down to the
// current one; a segment's caption navigates there, its arrow drops down the
// folder's sub-folders (listed on a worker), and the edit mode takes a typed
// path. A typed path only ever navigates: a file shows its folder, and only
// http and https addresses are handed to the desktop, never a program.
//
// The segments are laid out by the bar itself: when they do not fit, the
// leading ones collapse into one "«" segment whose drop-down lists them, and
// the oldest captions left are trimmed (never below 40 pixels); the last two
// segments never collapse. Optional panes share the row: the history pane at
// the left (back, forward, recent locations, up), a refresh button and a
// search field at the right. The bar is a member of a shell link, which keeps
// the history and the other linked controls in step.
#pragma once

#include "platform/Enums.h"
#include "platform/SpecialFolders.h"
#include "shell/ShellLink.h"
#include "shellui/ShellBreadCrumbBarStyles.h"

#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QMenu;
class QToolButton;

namespace norvane {

class IVellImageList;
class TBreadCrumbComboBox;
class TVellShellBreadCrumbBarRefreshButton;
class TVellShellHistoryPane;
class TVellShellChangeNotifier;
class TVellShellSearchEdit;
enum class TNotificationEvent : uint8_t;

/// The optional panes of the bar.
enum class TVellShellBreadCrumbBarPane : uint8_t { bpHistory, bpSearchEdit, bpRefreshButton };
using TVellShellBreadCrumbBarPanes = TEnumSet<TVellShellBreadCrumbBarPane>;

/// The bar. GUI thread only.
class TVellShellBreadCrumbBar : public QWidget, public IVellShellControl {
public:
  explicit TVellShellBreadCrumbBar(QWidget* pParent = nullptr);
  ~TVellShellBreadCrumbBar() override;

  std::string Version() const { return "TVellShellBreadCrumbBar V12.2.0.930"; }

  /// The folder navigation never leaves ("/" by default); the current
  /// folder moves there when it lies outside.
  void SetRootedAtFileSystemFolder(const std::string& pPath);
  const std::string& RootedAtFileSystemFolder() const { return fRoot; }
  /// Roots the bar at a special folder. SF_DESKTOP: the desktop's places,
  /// an empty first segment whose drop-down lists the home folder, the user
  /// folders and the drives, before the folders from home (or, outside
  /// home, from the file system's root) down. SF_DRIVES: the drives view, a
  /// first segment "Computer" listing the drives' mount points, before the
  /// folders from the drive holding the path down. Any other with a folder
  /// here (home, the XDG user folders ...) as RootedAtFileSystemFolder.
  /// SF_FILESYSTEMFOLDER, SF_UNKNOWN, SF_INVALID and folders without a
  /// place here (the trash, the network) change nothing: false.
  bool SetRootedAt(TVellShellFolder pFolder);
  /// The root's special folder (SF_FILESYSTEMFOLDER for a plain folder, the
  /// default "/").
  TVellShellFolder RootedAt() const { return fRootedAt; }
  /// The current folder's special folder (SF_PROFILE for home, the user
  /// folders', else SF_FILESYSTEMFOLDER).
  TVellShellFolder SpecialFolder() const;
  /// Navigates to a special folder's folder (SF_DESKTOP: home, the top of
  /// the desktop's places); false, changing nothing, for SF_FILESYSTEMFOLDER,
  /// SF_UNKNOWN, SF_INVALID and one without a folder here.
  bool SetSpecialFolder(TVellShellFolder pFolder);
  /// The drop-downs (and the last segment's arrow) leave out folders that
  /// hold no files on a device: mount points of the kernel's pseudo file
  /// systems (/proc, /sys ...). A change builds the segments again.
  bool FileSystemOnly() const { return fFileSystemOnly; }
  void SetFileSystemOnly(bool pValue);
  /// The tool tip of the combo button (empty, the default: none).
  const std::string& ComboButtonHint() const { return fComboButtonHint; }
  void SetComboButtonHint(const std::string& pHint);
  /// Sub-folders named ".name" in the drop-downs.
  void SetShowHidden(bool pValue) { fShowHidden = pValue; }

  /// The current folder.
  const std::string& Path() const { return fPath; }
  /// Navigates to a folder (a file: its folder). False, changing nothing,
  /// for a path outside the root or that is no folder.
  bool SetPath(const std::string& pPath);

  /// The segments' folders, from the root down to the current folder; the
  /// first segment of a desktop root is "", of a drives root cDrivesFolder.
  std::vector<std::string> SegmentPaths() const;
  /// The caption button of a segment (nullptr out of range).
  QToolButton* SegmentButton(int pIndex) const;
  /// The drop-down button of a segment (nullptr out of range).
  QToolButton* SegmentArrow(int pIndex) const;
  /// Lists the segment's sub-folders on a worker and drops them down when
  /// they arrive. The first segment's and the overflow segment's list begin
  /// with the collapsed segments and the root.
  void ShowDropDown(int pIndex);
  /// The drop-down menu (nullptr before the first drop-down).
  QMenu* DropDownMenu() const { return fDropDown; }
  /// The segment whose drop-down was last asked for; -1 for none.
  int DropDownIndex() const { return fDropDownIndex; }
  /// A drop-down listing is on its way.
  bool IsListing() const { return fListing; }
  /// Where the drop-down of a segment opens, in screen coordinates: 48
  /// pixels left of the segment's right edge, below it (9 more to the right
  /// for the first and the overflow segment).
  QPoint DropDownPosition(int pIndex) const;

  // The layout of the segments (in the bar's coordinates).
  /// How many leading segments are collapsed (the overflow segment and the
  /// hidden ones before it).
  int OverflowCount() const { return fOverflowCount; }
  TBreadCrumbItemState ItemState(int pIndex) const;
  /// The segment's rectangle: caption zone, then arrow zone, plus one.
  QRect SegmentBounds(int pIndex) const;
  int CaptionWidth(int pIndex) const;
  int ButtonWidth(int pIndex) const;
  /// The layout gave the caption less than its measured width.
  bool CaptionTrimmed(int pIndex) const;
  /// Whether the segment has an arrow (a folder without sub-folders loses
  /// it once its drop-down found nothing).
  bool HasButton(int pIndex) const;
  /// The rectangle the segments are laid out in (after the panes, the left
  /// glyph and the combo button).
  QRect SegmentsRect() const { return fSegmentsRect; }
  /// The combo button's rectangle; empty without one.
  QRect ComboRect() const;
  QToolButton* ComboButton() const { return fComboButton; }
  /// Pixels kept free at the right end of the segments (16; a negative
  /// value is ignored).
  int ReservedSpace() const { return fReservedSpace; }
  void SetReservedSpace(int pValue);
  /// The text margin inside a caption zone (6).
  int TextMargin() const { return fTextMargin; }
  void SetTextMargin(int pValue);
  /// The requested paint style and the one in use.
  TBreadCrumbStyle Style() const { return fStyle; }
  void SetStyle(TBreadCrumbStyle pValue);
  TBreadCrumbStyle ActualStyle() const { return fStyleHook->Style(); }
  const TBreadCrumbStyleHook& StyleHook() const { return *fStyleHook; }
  /// The state a segment's zone is drawn in (pButton: its arrow).
  TBreadCrumbZoneState ZoneState(int pIndex, bool pButton) const;
  /// The combo button that starts the edit mode with its list open.
  bool HasComboButton() const { return fHasComboButton; }
  void SetHasComboButton(bool pValue);
  /// No edit mode.
  bool ReadOnly() const { return fReadOnly; }
  void SetReadOnly(bool pValue);
  /// A frame around the bar.
  bool Framed() const { return fFramed; }
  void SetFramed(bool pValue);

  /// The images of the left glyph. Shared: the bar keeps its own reference
  /// and never frees a list it did not make. nullptr: no glyph. A new bar
  /// shows the system image list of its resolution.
  const std::shared_ptr<IVellImageList>& Images() const { return fImages; }
  void SetImages(std::shared_ptr<IVellImageList> pImages);
  /// The glyph drawn at the left (the folder icon); -1 for none.
  int GlyphIndex() const;

  /// Shows the edit box with the current path, all selected.
  void BeginEdit();
  /// Leaves the edit mode; with pApply the text is carried out first, and a
  /// text that cannot be keeps the edit mode open with the reason shown.
  void EndEdit(bool pApply);
  bool Editing() const;
  /// The edit field of the editor.
  QLineEdit* Editor() const;
  /// The editor: a combo box whose list holds the typed paths.
  TBreadCrumbComboBox* EditorCombo() const { return fEditorCombo; }
  /// Why the last typed text was refused ("" when it was not).
  const std::string& EditError() const { return fEditError; }
  /// Carries out a typed text: variables ("%NAME%", a leading "~")
  /// expanded and one pair of quotes removed; a folder is navigated to, a
  /// file's folder too; an http or https address goes to OpenUrl. Anything
  /// else is refused with its reason (EditError). True when carried out.
  bool ExecuteEditText(const std::string& pText);
  /// The text the typed text stands for (variables expanded, quotes
  /// removed): what OnEndEdit receives.
  std::string NormalizeEditText(const std::string& pText) const;
  /// Puts the folders at the top of the editor's list, in their order
  /// (pClear: in place of the entries there).
  void SetCustomDropDownList(const std::vector<std::string>& pFolders, bool pClear);

  /// Follows folders made, removed and renamed on the way to the current
  /// folder (on by default).
  bool AutomaticRefresh() const { return fAutomaticRefresh; }
  void SetAutomaticRefresh(bool pValue);

  /// The optional panes.
  TVellShellBreadCrumbBarPanes VisiblePanes() const { return fVisiblePanes; }
  void SetVisiblePanes(TVellShellBreadCrumbBarPanes pPanes);
  TVellShellHistoryPane* HistoryPane() const { return fHistoryPane; }
  TVellShellSearchEdit* SearchEdit() const { return fSearchEdit; }
  TVellShellBreadCrumbBarRefreshButton* RefreshButton() const { return fRefreshButton; }

  /// The shell link the bar is a member of. Not owned; nullptr leaves the
  /// bar to a link of its own, made when a pane or a drop-down needs one.
  void SetShellLink(TVellShellLink* pShellLink) override;
  TVellShellLink* GetShellLink() const override { return fShellLink; }
  /// The bar's link, made when there is none.
  TVellShellLink& ShellLink();

  /// The current folder changed.
  std::function<void(const std::string& pPath)> OnPathChanged;
  /// A segment was built (once per segment, root first).
  std::function<void(int pIndex, const std::string& pPath)> OnAddItem;
  /// The edit ends: pText the normalised text, pApply may be cleared.
  std::function<void(std::string& pText, bool& pApply)> OnEndEdit;
  /// The refresh button was clicked (without it: the link refreshes).
  std::function<void()> OnRefreshClick;
  /// Hands a web address to the desktop; default: xdg-open.
  std::function<void(const std::string& pUrl)> OpenUrl;

  // IVellShellControl
  void NotifyPathChanged(const TItemIdListPtr& pPidl) override;
  void NotifyFileChanged(const TItemIdListPtr&, const TItemIdListPtr&) override {}
  void SelectAll() override {}
  void Refresh(TRefreshLevel pRefreshLevel, const TItemIdListPtr& pItemIdList) override;
  bool GoUp() override { return false; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

protected:
  void mousePressEvent(QMouseEvent* pEvent) override;
  void keyPressEvent(QKeyEvent* pEvent) override;
  void paintEvent(QPaintEvent* pEvent) override;
  void resizeEvent(QResizeEvent* pEvent) override;
  void changeEvent(QEvent* pEvent) override;
  bool eventFilter(QObject* pWatched, QEvent* pEvent) override;

private:
  friend class TBreadCrumbZoneButton;
  struct TSegment {
    std::string Path;
    QString Caption;
    QToolButton* CaptionZone = nullptr;
    QToolButton* ArrowZone = nullptr;
    TBreadCrumbItemState State = TBreadCrumbItemState::isNormal;
    QRect Bounds;
    int CaptionWidth = 0;
    int ButtonWidth = 0;
    bool CaptionTrimmed = false;
    bool HasButton = true;
  };
  struct TAlive;

  const TSegment* SegmentAt(int pIndex) const;
  /// Shows pPath; pTellLink: the link hears of it (not when the link told).
  bool Navigate(const std::string& pPath, bool pTellLink);
  void BuildSegments();
  /// Watches the segments' folders for changes of the folders on the way.
  void WatchSegments();
  void ShellChanged(TNotificationEvent pEvent, const std::string& pPath1,
                    const std::string& pPath2);
  /// Lays the panes, the combo button and the segments out again.
  void RequestLayout();
  void CalcMetrics();
  void UpdateStyle();
  void ComboButtonClick();
  /// Moves the keyboard along the segment zones (pDelta ±1), wrapping.
  void FocusNeighbourZone(QWidget* pFrom, int pDelta);
  void DropDownArrived(int pIndex, const std::string& pFolder,
                       const std::vector<std::pair<std::string, bool>>& pEntries, bool pFailed);
  int PreferredHeight() const;

  /// The first segment of a desktop or drives root, which stands for no
  /// folder of the file system.
  bool HasPlacesSegment() const;
  /// The folder the segments below the places segment begin at.
  std::string ChainTop() const;

  std::string fRoot = "/";
  TVellShellFolder fRootedAt = TVellShellFolder::SF_FILESYSTEMFOLDER;
  bool fFileSystemOnly = false;
  std::string fComboButtonHint;
  std::string fPath = "/";
  bool fShowHidden = false;
  bool fListing = false;
  bool fHasComboButton = true;
  bool fReadOnly = false;
  bool fFramed = true;
  bool fAutomaticRefresh = true;
  int fReservedSpace = 16;
  int fTextMargin = 6;
  int fOverflowCount = 0;
  int fDropDownIndex = -1;
  /// The segments cannot collapse past the last two.
  static constexpr int cOverflowMinItemCount = 2;
  /// Trimming stops at 40 pixels (not scaled).
  static constexpr int cOverflowMinItemWidth = 40;
  TBreadCrumbStyle fStyle = TBreadCrumbStyle::bsBreadCrumbThemed;
  std::unique_ptr<TBreadCrumbStyleHook> fStyleHook;
  std::shared_ptr<IVellImageList> fImages;
  std::string fEditError;
  std::vector<TSegment> fSegments;
  QRect fSegmentsRect;
  QRect fGlyphRect;
  QToolButton* fComboButton = nullptr;
  TBreadCrumbComboBox* fEditorCombo = nullptr;
  QLabel* fErrorLabel = nullptr;
  QMenu* fDropDown = nullptr;
  TVellShellBreadCrumbBarPanes fVisiblePanes;
  TVellShellHistoryPane* fHistoryPane = nullptr;
  TVellShellSearchEdit* fSearchEdit = nullptr;
  QWidget* fSearchEditSplitter = nullptr;
  TVellShellBreadCrumbBarRefreshButton* fRefreshButton = nullptr;
  TVellShellLink* fShellLink = nullptr;
  std::unique_ptr<TVellShellLink> fOwnShellLink;
  std::unique_ptr<TVellShellChangeNotifier> fNotifier;
  /// The folders watched, sorted.
  std::vector<std::string> fWatched;
  /// Cleared when the bar goes: listings still on their way find no bar.
  std::shared_ptr<TAlive> fAlive;
};

} // namespace norvane
