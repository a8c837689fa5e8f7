// The shell breadcrumb bar: segment zones laid out and painted by the bar's
// paint style, drop-downs listed on a worker, the edit mode for typed paths,
// and the panes that share its row.
#include "shellui/ShellBreadCrumbBar.h"

#include "concurrency/ThreadingWorkItems.h"
#include "foundation/Exceptions.h"
#include "foundation/PathRules.h"
#include "foundation/StringUtils.h"
#include "platform/ErrorCodes.h"
#include "platform/MountTable.h"
#include "platform/SpecialFolders.h"
#include "shell/ItemIdList.h"
#include "shell/ShellChangeNotifier.h"
#include "shell/SystemImageList.h"
#include "shellui/ImageFromImageList.h"
#include "shellui/ShellBreadCrumbBarEditor.h"
#include "shellui/ShellBreadCrumbBarPanes.h"
#include "shellui/ShellFolderItems.h"
#include "shellui/detail/FolderListing.h"
#include "ui/Dialogs.h"
#include "ui/Style.h"
#include "ui/Translate.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>

namespace norvane {

namespace {

constexpr int cMaxDropDownRows = 18;

QString Q(const std::string& pText) {
  return QString::fromStdString(pText);
}
std::string S(const QString& pText) {
  return pText.toStdString();
}

// The slash added to the root keeps whole names apart: "/srv/database" does not lie under
// "/srv/data". The root "/" has its own test, because adding a slash to it would give "//", which
// no ordinary path starts with.
bool IsUnder(const std::string& pPath, const std::string& pRoot) {
  return pPath == pRoot || pRoot == "/" || pPath.starts_with(pRoot + "/");
}

/// The caption of one of the desktop's places: "Home", "File System" for
/// "/", a user folder by its name, a drive by its mount point.
std::string PlaceCaption(const std::string& pPath) {
  if (pPath == TSpecialFolders::HomeDir())
    return Translate("Home");
  if (pPath == "/")
    return Translate("File System");
  for (size_t dir = 0; dir < cXdgUserDirCount; ++dir)
    if (TShellSpecialFolders::UserDir(static_cast<TXdgUserDir>(dir)) == pPath)
      return std::filesystem::path(pPath).filename().string();
  return pPath;
}

/// The drives' mount points ("/" first), as the drives view lists them.
/// Blocking: reads the mount table.
std::vector<std::string> DriveMountPoints() {
  std::vector<TVellShellFolderEntry> drives;
  std::string error;
  std::vector<std::string> points{"/"};
  // When the drives cannot be read, the list still holds "/", so a caller gets at least one place.
  if (ReadDrivesFolder(drives, error))
    for (const TVellShellFolderEntry& drive : drives)
      if (drive.Path != "/")
        points.push_back(drive.Path);
  return points;
}

/// The desktop's places: home, the XDG user folders that exist (each once,
/// none that is home), then the drives. Blocking.
std::vector<std::string> DesktopPlaces() {
  std::vector<std::string> places;
  const std::string home = TSpecialFolders::HomeDir();
  std::error_code error;
  if (!home.empty() && std::filesystem::is_directory(home, error))
    places.push_back(home);
  for (size_t dir = 0; dir < cXdgUserDirCount; ++dir) {
    const std::string path = TShellSpecialFolders::UserDir(static_cast<TXdgUserDir>(dir));
    if (!path.empty() && std::filesystem::is_directory(path, error) &&
        std::find(places.begin(), places.end(), path) == places.end())
      places.push_back(path);
  }
  for (const std::string& point : DriveMountPoints())
    if (std::find(places.begin(), places.end(), point) == places.end())
      places.push_back(point);
  return places;
}

/// The mount points of the kernel's pseudo file systems (/proc, /sys ...),
/// which hold no files on a device. Blocking.
std::vector<std::string> PseudoMountPoints() {
  std::vector<TMountEntry> mounts;
  std::vector<std::string> points;
  // Without a mount table the list is empty, and ShowDropDown then filters nothing out of its
  // folder.
  if (ReadMountTable(mounts).Failed())
    return points;
  for (const TMountEntry& mount : mounts) {
    // tmpfs, ramfs and overlay hold the user's files (/tmp, a container's
    // root): they stay.
    const std::string& type = mount.FileSystemType;
    if (IsPseudoFileSystemType(type) && type != "tmpfs" && type != "ramfs" && type != "overlay")
      points.push_back(mount.MountPoint);
  }
  return points;
}

// The root needs its own case because filename() of "/" is empty, which would leave its segment
// without a caption.
std::string Caption(const std::string& pPath) {
  if (pPath == "/")
    return "/";
  return std::filesystem::path(pPath).filename().string();
}

/// "scheme:" with at least two characters before the colon.
std::string SchemeOf(const std::string& pText) {
  const size_t colon = pText.find(':');
  if (colon == std::string::npos || colon < 2)
    return {};
  for (size_t i = 0; i < colon; ++i) {
    const char c = pText[i];
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'))
      return {};
  }
  std::string scheme = pText.substr(0, colon);
  for (char& c : scheme)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme;
}

/// Variables expanded ("%NAME%", a leading "~") and one pair of enclosing
/// quotes removed.
std::string ExpandTypedText(const std::string& pText) {
  // The steps build on each other: the quotes go before the "~" test, so "~/Music" typed inside
  // quotes still has its tilde replaced. With HOME unset the tilde stays, and ExecuteEditText then
  // refuses the text because it does not start with a slash.
  std::string text = ExpandPathVariables(pText);
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
    text = text.substr(1, text.size() - 2);
  if (text == "~" || text.starts_with("~/")) {
    if (const char* home = std::getenv("HOME"))
      text = home + text.substr(1);
  }
  return text;
}

} // namespace

/// One zone of a segment: a tool button (so that Tab, the accessibility tree
/// and clicks work as for any button) painted by the bar's paint style.
class TBreadCrumbZoneButton : public QToolButton {
public:
  // pIndex is the segment's place in fSegments and pButton tells the arrow zone from the caption
  // zone. The button holds no caption or state of its own; both are read from the bar at each
  // paint, so the index has to match the segment that owns the button.
  TBreadCrumbZoneButton(TVellShellBreadCrumbBar& pBar, int pIndex, bool pButton)
      : QToolButton(&pBar), fBar(pBar), fIndex(pIndex), fButton(pButton) {
    setAutoRaise(true);
    setFocusPolicy(Qt::StrongFocus);
  }

protected:
  void paintEvent(QPaintEvent*) override {
    // A button can exist without a segment at its index: BuildSegments creates it before the
    // segment is appended, and an old button lives on until its deferred deletion after fSegments
    // was cleared.
    if (fIndex >= static_cast<int>(fBar.fSegments.size()))
      return;
    const TVellShellBreadCrumbBar::TSegment& segment = fBar.fSegments[fIndex];
    QPainter painter(this);
    TBreadCrumbZone zone;
    zone.Rect = rect();
    zone.State = fBar.ZoneState(fIndex, fButton);
    zone.Focused = hasFocus();
    if (fButton)
      fBar.fStyleHook->DrawButton(painter, zone, segment.State == TBreadCrumbItemState::isOverflow,
                                  zone.State == TBreadCrumbZoneState::zsDown);
    else
      fBar.fStyleHook->DrawCaption(painter, zone, segment.Caption);
  }

private:
  TVellShellBreadCrumbBar& fBar;
  int fIndex;
  bool fButton;
};

// Lets a listing that finishes late find out whether the bar still exists. The bar owns the shared
// object, ShowDropDown hands only a weak pointer to the work, and the destructor clears Bar before
// it takes anything apart.
struct TVellShellBreadCrumbBar::TAlive {
  TVellShellBreadCrumbBar* Bar;
};

TVellShellBreadCrumbBar::TVellShellBreadCrumbBar(QWidget* pParent)
    : QWidget(pParent), fAlive(std::make_shared<TAlive>(TAlive{this})) {
  setObjectName(QStringLiteral("ShellBreadCrumbBar"));
  setAccessibleName(Tr("Shell Bread Crumb Bar"));
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_Hover);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  UpdateStyle();
  // The system images of the bar's resolution; made here, so the bar's own.
  fImages = std::make_shared<TVellSystemImages>(
      TVellSystemImageList::GetInstance(ScaleToControlDpi(this, 16)));
  fComboButton = new QToolButton(this);
  fComboButton->setObjectName(QStringLiteral("BreadCrumbComboButton"));
  fComboButton->setAccessibleName(Tr("Previous locations"));
  fComboButton->setAutoRaise(true);
  fComboButton->setArrowType(Qt::DownArrow);
  fComboButton->setFocusPolicy(Qt::StrongFocus);
  connect(fComboButton, &QToolButton::clicked, this, [this] { ComboButtonClick(); });
  fEditorCombo = new TBreadCrumbComboBox(this);
  fEditorCombo->SetHost(this);
  fEditorCombo->hide();
  fErrorLabel = new QLabel(this);
  fErrorLabel->setObjectName(QStringLiteral("BreadCrumbError"));
  fErrorLabel->setForegroundRole(QPalette::BrightText);
  fErrorLabel->hide();
  OpenUrl = [](const std::string& pUrl) { TDialog::OpenUrl(pUrl); };
  // The folders on the way are watched one level deep each: a rename or
  // removal of any of them shows in its parent's watch.
  fNotifier = std::make_unique<TVellShellChangeNotifier>();
  // The notifier stays off until WatchSegments has given it the folders to watch, which first
  // happens in BuildSegments below.
  fNotifier->SetEnabled(false);
  fNotifier->SetRecursive(false);
  fNotifier->SetEventFilter({TNotificationEvent::neFolderCreate, TNotificationEvent::neFolderDelete,
                             TNotificationEvent::neFolderRename});
  fNotifier->OnChange = [this](TVellShellChangeNotifier&, TNotificationEvent pEvent,
                               const std::string& pPath1,
                               const std::string& pPath2) { ShellChanged(pEvent, pPath1, pPath2); };
  // This comes last because BuildSegments lays the bar out and sets the watches at once: it needs
  // the style hook, the combo button, the editor, the error label and the notifier to exist.
  BuildSegments();
}

TVellShellBreadCrumbBar::~TVellShellBreadCrumbBar() {
  fAlive->Bar = nullptr;
  // Its queued events must not reach a half-destroyed bar.
  fNotifier.reset();
  // The panes and the editor leave the link before it may go with the bar.
  delete fHistoryPane;
  delete fSearchEdit;
  delete fRefreshButton;
  delete fEditorCombo;
  if (fShellLink)
    fShellLink->UnregisterShellControl(this);
}

// True when segment 0 stands for a list of places instead of a folder. Its path is then empty or
// cDrivesFolder, so code that treats segment paths as folders has to leave index 0 out, as
// WatchSegments does.
bool TVellShellBreadCrumbBar::HasPlacesSegment() const {
  return fRootedAt == TVellShellFolder::SF_DESKTOP || fRootedAt == TVellShellFolder::SF_DRIVES;
}

// Finds the folder at which BuildSegments stops climbing from fPath. In the desktop view that is
// home when the path lies in it, otherwise "/". With home "/home/user", the path "/home/user/docs"
// starts at "/home/user", while "/srv/data" starts at "/". For an ordinary root it is fRoot
// itself.
std::string TVellShellBreadCrumbBar::ChainTop() const {
  if (fRootedAt == TVellShellFolder::SF_DESKTOP) {
    const std::string home = TSpecialFolders::HomeDir();
    return !home.empty() && home != "/" && IsUnder(fPath, home) ? home : std::string("/");
  }
  if (fRootedAt == TVellShellFolder::SF_DRIVES) {
    // The deepest drive holding the path, from the mount table alone (no
    // mount point is asked, so a stalled one cannot stall the bar).
    std::string top = "/";
    std::vector<TMountEntry> mounts;
    if (ReadMountTable(mounts).Failed())
      return top;
    // The longest matching mount point wins: with drives at "/media/disk" and "/media/disk/part",
    // the path "/media/disk/part/x" starts at the second one.
    for (const TMountEntry& mount : mounts)
      if (IsRealMount(mount) && mount.MountPoint.size() > top.size() &&
          IsUnder(fPath, mount.MountPoint))
        top = mount.MountPoint;
    return top;
  }
  return fRoot;
}

// Returns false and leaves the bar as it was for values that name no particular folder, and for a
// special folder that has no path or does not exist as a directory.
bool TVellShellBreadCrumbBar::SetRootedAt(TVellShellFolder pFolder) {
  using F = TVellShellFolder;
  switch (pFolder) {
  case F::SF_FILESYSTEMFOLDER:
  case F::SF_UNKNOWN:
  case F::SF_INVALID:
    return false;
  case F::SF_DESKTOP:
  case F::SF_DRIVES:
    // Every folder is one of the desktop's places or below a drive.
    fRootedAt = pFolder;
    fRoot = "/";
    BuildSegments();
    return true;
  default:
    break;
  }
  const std::string path = TShellSpecialFolders::FolderPath(pFolder);
  std::error_code error;
  if (path.empty() || !std::filesystem::is_directory(path, error))
    return false;
  // The call sets fRootedAt to SF_FILESYSTEMFOLDER, so the special folder has to be stored after
  // it and not before.
  SetRootedAtFileSystemFolder(path);
  fRootedAt = pFolder;
  return true;
}

TVellShellFolder TVellShellBreadCrumbBar::SpecialFolder() const {
  return TVellItemIdList(fPath).SpecialFolder();
}

bool TVellShellBreadCrumbBar::SetSpecialFolder(TVellShellFolder pFolder) {
  using F = TVellShellFolder;
  if (pFolder == F::SF_FILESYSTEMFOLDER || pFolder == F::SF_UNKNOWN || pFolder == F::SF_INVALID)
    return false;
  // The desktop's places begin at home.
  const std::string path = pFolder == F::SF_DESKTOP ? TSpecialFolders::HomeDir()
                                                    : TShellSpecialFolders::FolderPath(pFolder);
  return !path.empty() && SetPath(path);
}

void TVellShellBreadCrumbBar::SetFileSystemOnly(bool pValue) {
  if (pValue == fFileSystemOnly)
    return;
  fFileSystemOnly = pValue;
  BuildSegments();
}

void TVellShellBreadCrumbBar::SetComboButtonHint(const std::string& pHint) {
  fComboButtonHint = pHint;
  fComboButton->setToolTip(Q(pHint));
}

// Keeps the rule that fPath lies at or below fRoot: a current path outside the new root is
// replaced by the root before the segments are built.
void TVellShellBreadCrumbBar::SetRootedAtFileSystemFolder(const std::string& pPath) {
  fRootedAt = TVellShellFolder::SF_FILESYSTEMFOLDER;
  fRoot = detail::NormalFolderPath(pPath);
  if (!IsUnder(fPath, fRoot))
    fPath = fRoot;
  BuildSegments();
}

bool TVellShellBreadCrumbBar::SetPath(const std::string& pPath) {
  return Navigate(pPath, true);
}

// The single way by which fPath follows a request, whether from a click, typed text, the link or a
// folder change. It returns false with nothing changed for a relative or missing path, one outside
// fRoot, or one the link refuses. A path that is already current counts as success but rebuilds
// nothing and tells nobody. pTellLink is false when the link itself is the source.
bool TVellShellBreadCrumbBar::Navigate(const std::string& pPath, bool pTellLink) {
  if (pPath.empty() || pPath.front() != '/')
    return false;
  std::string path = detail::NormalFolderPath(pPath);
  // The overloads with an error code are used so that an unreadable path ends in a false result
  // here and does not throw.
  std::error_code error;
  if (!std::filesystem::is_directory(path, error)) {
    if (!std::filesystem::exists(path, error))
      return false;
    // A file shows its folder.
    path = detail::NormalFolderPath(std::filesystem::path(path).parent_path().string());
  }
  if (!IsUnder(path, fRoot))
    return false;
  if (path == fPath)
    return true;
  // The link is asked before fPath changes, so a refusal needs no undoing.
  TItemIdListPtr pidl = std::make_shared<TVellItemIdList>(path);
  if (fShellLink && !fShellLink->CanNavigate(this, pidl))
    return false;
  fPath = path;
  // The segments are rebuilt before OnPathChanged and the link are told, so a listener that looks
  // at the bar already finds the new path and its segments.
  BuildSegments();
  if (OnPathChanged)
    OnPathChanged(fPath);
  // The window text is the accessible description of where the bar is.
  setAccessibleDescription(Q(fPath));
  if (pTellLink && fShellLink)
    fShellLink->PathChanged(this, pidl);
  return true;
}

// The link calls this when another control has moved. An open edit is dropped without being
// applied, and Navigate is told not to report back, since the news came from the link.
void TVellShellBreadCrumbBar::NotifyPathChanged(const TItemIdListPtr& pPidl) {
  if (!pPidl || pPidl->IsInvalid())
    return;
  if (Editing())
    EndEdit(false);
  Navigate(pPidl->Path(), false);
}

// Only a full refresh rebuilds the segments. The smart refresh sent by the refresh button leaves
// the bar as it is.
void TVellShellBreadCrumbBar::Refresh(TRefreshLevel pRefreshLevel, const TItemIdListPtr&) {
  if (pRefreshLevel == TRefreshLevel::rfFull)
    BuildSegments();
}

void TVellShellBreadCrumbBar::SetShellLink(TVellShellLink* pShellLink) {
  if (!ReplaceShellLink(*this, fShellLink, pShellLink))
    return;
  // On joining, the link's folder takes precedence and the bar moves to it. Only a link without a
  // current folder is given the bar's path.
  if (fShellLink) {
    if (TItemIdListPtr current = fShellLink->CurrentFolderItemIdList())
      Navigate(current->Path(), false);
    else
      fShellLink->PathChanged(this, std::make_shared<TVellItemIdList>(fPath));
  }
  // The panes hold the link themselves, so each existing one has to be moved along with the bar.
  if (fHistoryPane)
    fHistoryPane->SetShellLink(fShellLink);
  if (fSearchEdit)
    fSearchEdit->SetShellLink(fShellLink);
  if (fRefreshButton)
    fRefreshButton->SetShellLink(fShellLink);
}

// Creates a link owned by the bar on first need, so that the panes always have one to share even
// when the caller has set none.
TVellShellLink& TVellShellBreadCrumbBar::ShellLink() {
  if (!fShellLink) {
    fOwnShellLink = std::make_unique<TVellShellLink>();
    SetShellLink(fOwnShellLink.get());
  }
  return *fShellLink;
}

// One entry per segment, in order, with the places segment included. In the desktop view the first
// entry is therefore an empty string.
std::vector<std::string> TVellShellBreadCrumbBar::SegmentPaths() const {
  std::vector<std::string> paths;
  for (const TSegment& segment : fSegments)
    paths.push_back(segment.Path);
  return paths;
}

QToolButton* TVellShellBreadCrumbBar::SegmentButton(int pIndex) const {
  return pIndex >= 0 && pIndex < static_cast<int>(fSegments.size()) ? fSegments[pIndex].CaptionZone
                                                                    : nullptr;
}

QToolButton* TVellShellBreadCrumbBar::SegmentArrow(int pIndex) const {
  return pIndex >= 0 && pIndex < static_cast<int>(fSegments.size()) ? fSegments[pIndex].ArrowZone
                                                                    : nullptr;
}

// Gives null for an index out of range. The getters below turn that into a neutral answer, such as
// isHidden, an empty rectangle or a width of 0, so their callers need no range check. The pointer
// is valid only until BuildSegments next clears fSegments.
const TVellShellBreadCrumbBar::TSegment* TVellShellBreadCrumbBar::SegmentAt(int pIndex) const {
  return pIndex >= 0 && pIndex < static_cast<int>(fSegments.size()) ? &fSegments[pIndex] : nullptr;
}

TBreadCrumbItemState TVellShellBreadCrumbBar::ItemState(int pIndex) const {
  const TSegment* segment = SegmentAt(pIndex);
  return segment ? segment->State : TBreadCrumbItemState::isHidden;
}

QRect TVellShellBreadCrumbBar::SegmentBounds(int pIndex) const {
  const TSegment* segment = SegmentAt(pIndex);
  return segment ? segment->Bounds : QRect();
}

int TVellShellBreadCrumbBar::CaptionWidth(int pIndex) const {
  const TSegment* segment = SegmentAt(pIndex);
  return segment ? segment->CaptionWidth : 0;
}

int TVellShellBreadCrumbBar::ButtonWidth(int pIndex) const {
  const TSegment* segment = SegmentAt(pIndex);
  return segment ? segment->ButtonWidth : 0;
}

bool TVellShellBreadCrumbBar::CaptionTrimmed(int pIndex) const {
  const TSegment* segment = SegmentAt(pIndex);
  return segment && segment->CaptionTrimmed;
}

bool TVellShellBreadCrumbBar::HasButton(int pIndex) const {
  const TSegment* segment = SegmentAt(pIndex);
  return segment && segment->HasButton;
}

QRect TVellShellBreadCrumbBar::ComboRect() const {
  return fHasComboButton && !fReadOnly ? fComboButton->geometry() : QRect();
}

void TVellShellBreadCrumbBar::SetReservedSpace(int pValue) {
  if (pValue < 0 || pValue == fReservedSpace)
    return;
  fReservedSpace = pValue;
  RequestLayout();
}

void TVellShellBreadCrumbBar::SetTextMargin(int pValue) {
  if (pValue < 0 || pValue == fTextMargin)
    return;
  fTextMargin = pValue;
  RequestLayout();
}

// A new style hook can measure differently, so the layout has to be computed again and a repaint
// alone would not do.
void TVellShellBreadCrumbBar::SetStyle(TBreadCrumbStyle pValue) {
  fStyle = pValue;
  UpdateStyle();
  RequestLayout();
}

// The hook draws the bar and its zones and also measures them for CalcMetrics, so one must be in
// place before the first layout.
void TVellShellBreadCrumbBar::UpdateStyle() {
  fStyleHook = fStyle == TBreadCrumbStyle::bsClassic ? CreateBreadCrumbClassicStyle(*this)
                                                     : CreateBreadCrumbThemedStyle(*this, fStyle);
}

void TVellShellBreadCrumbBar::SetHasComboButton(bool pValue) {
  fHasComboButton = pValue;
  RequestLayout();
}

// The edit mode is ended without applying its text. The layout then hides the combo button, and
// BeginEdit refuses while the flag is set.
void TVellShellBreadCrumbBar::SetReadOnly(bool pValue) {
  fReadOnly = pValue;
  if (pValue && Editing())
    EndEdit(false);
  RequestLayout();
}

void TVellShellBreadCrumbBar::SetFramed(bool pValue) {
  fFramed = pValue;
  updateGeometry();
  RequestLayout();
}

void TVellShellBreadCrumbBar::SetImages(std::shared_ptr<IVellImageList> pImages) {
  // The previous list goes only when nobody else holds it: the bar never
  // frees a list its caller still uses.
  if (pImages == fImages)
    return;
  fImages = std::move(pImages);
  RequestLayout();
}

// Returns -1 without an image list or when the list lacks the folder icon. An index of 0 or more
// therefore also means that fImages is set, which CalcMetrics and paintEvent rely on when they use
// it without a further test.
int TVellShellBreadCrumbBar::GlyphIndex() const {
  if (!fImages)
    return -1;
  const int index = TVellSystemImageList::GetFolderIconNumber(false);
  return fImages->HasImage(index) ? index : -1;
}

// Throws away every zone button and makes a new pair for each folder from ChainTop down to fPath.
// It ends by laying the bar out and renewing the watches. References into fSegments and pointers
// to zone buttons do not outlast a call.
void TVellShellBreadCrumbBar::BuildSegments() {
  for (TSegment& segment : fSegments) {
    // A segment's own click may be what rebuilds the bar.
    segment.CaptionZone->hide();
    // Deferred deletion keeps the button alive until its click handler has returned. Hiding it
    // first takes it off the bar for that time.
    segment.CaptionZone->deleteLater();
    segment.ArrowZone->hide();
    segment.ArrowZone->deleteLater();
  }
  fSegments.clear();
  // The index belonged to the old segments and must not point into the new ones.
  fDropDownIndex = -1;
  std::vector<std::string> chain;
  const std::string top = ChainTop();
  // Climbs from the current folder and puts each parent in front. With the path "/srv/data/logs"
  // and the top "/srv", the chain becomes "/srv", "/srv/data", "/srv/data/logs". The test for "/"
  // ends the climb even if the top is not met on the way.
  for (std::string path = fPath;;
       path = detail::NormalFolderPath(std::filesystem::path(path).parent_path())) {
    chain.insert(chain.begin(), path);
    if (path == top || path == "/")
      break;
  }
  // The desktop (no caption) or the drives view stands before the folders.
  const bool places = HasPlacesSegment();
  if (places)
    chain.insert(chain.begin(), fRootedAt == TVellShellFolder::SF_DESKTOP
                                    ? std::string()
                                    : std::string(cDrivesFolder));
  QWidget* previous = nullptr;
  for (size_t i = 0; i < chain.size(); ++i) {
    TSegment segment;
    segment.Path = chain[i];
    // Behind a places segment, the folder at index 1 is a place itself, so it gets the caption it
    // has in the places list, such as "Home". Deeper folders show their plain names.
    if (places && i == 0)
      segment.Caption = fRootedAt == TVellShellFolder::SF_DRIVES ? Tr("Computer") : QString();
    else
      segment.Caption = Q(places && i == 1 ? PlaceCaption(chain[i]) : Caption(chain[i]));
    const int index = static_cast<int>(i);
    segment.CaptionZone = new TBreadCrumbZoneButton(*this, index, false);
    segment.CaptionZone->setText(segment.Caption);
    const bool placesSegment = places && i == 0;
    // The empty desktop segment is still read by name.
    segment.CaptionZone->setAccessibleName(
        placesSegment && segment.Caption.isEmpty() ? Tr("Desktop") : segment.Caption);
    segment.CaptionZone->setToolTip(placesSegment ? segment.CaptionZone->accessibleName()
                                                  : Q(chain[i]));
    segment.CaptionZone->installEventFilter(this);
    segment.ArrowZone = new TBreadCrumbZoneButton(*this, index, true);
    segment.ArrowZone->setAccessibleName(Tr("Folders in %1").arg(segment.Caption));
    segment.ArrowZone->installEventFilter(this);
    // The click handler keeps its own copy of the path, because SetPath clears fSegments while the
    // handler is still running.
    const std::string path = chain[i];
    // The places segment stands for no folder: its caption drops its list.
    if (placesSegment)
      connect(segment.CaptionZone, &QToolButton::clicked, this, [this] { ShowDropDown(0); });
    else
      connect(segment.CaptionZone, &QToolButton::clicked, this, [this, path] { SetPath(path); });
    connect(segment.ArrowZone, &QToolButton::clicked, this, [this, index] { ShowDropDown(index); });
    // Tab walks the segments in their order.
    if (previous)
      setTabOrder(previous, segment.CaptionZone);
    setTabOrder(segment.CaptionZone, segment.ArrowZone);
    previous = segment.ArrowZone;
    fSegments.push_back(segment);
    // Called once for each segment on every rebuild, before the new segments have been laid out,
    // so their bounds and widths are not yet usable in the handler.
    if (OnAddItem)
      OnAddItem(index, path);
  }
  if (previous)
    setTabOrder(previous, fComboButton);
  RequestLayout();
  WatchSegments();
}

void TVellShellBreadCrumbBar::WatchSegments() {
  if (!fAutomaticRefresh) {
    fNotifier->SetEnabled(false);
    fNotifier->Clear();
    fWatched.clear();
    return;
  }
  // Only the folders that changed: a watch costs a wait for the watcher.
  std::vector<std::string> wanted = SegmentPaths();
  // The places segment is no folder to watch.
  std::erase_if(wanted, [](const std::string& pPath) { return !pPath.starts_with('/'); });
  // Both lists have to be sorted for the binary searches below. fWatched is, because it is always
  // a former wanted list. Going from "/srv/a" to "/srv/b" removes one watch and adds one, while
  // "/" and "/srv" keep theirs.
  std::sort(wanted.begin(), wanted.end());
  for (const std::string& path : fWatched)
    if (!std::binary_search(wanted.begin(), wanted.end(), path))
      fNotifier->RemovePath(path);
  for (const std::string& path : wanted)
    if (!std::binary_search(fWatched.begin(), fWatched.end(), path))
      fNotifier->AddPath(path, false);
  fWatched = std::move(wanted);
  fNotifier->SetEnabled(true);
}

// WatchSegments does the work in both directions: it clears all watches when the refresh is turned
// off and adds the current segments when it is turned on.
void TVellShellBreadCrumbBar::SetAutomaticRefresh(bool pValue) {
  if (pValue == fAutomaticRefresh)
    return;
  fAutomaticRefresh = pValue;
  WatchSegments();
}

// Keeps the bar in step with folders that change on disk. A move caused here goes through Navigate
// and is reported to the link like one made by the user.
void TVellShellBreadCrumbBar::ShellChanged(TNotificationEvent pEvent, const std::string& pPath1,
                                           const std::string& pPath2) {
  const std::string path = detail::NormalFolderPath(pPath1);
  const auto under = [](const std::string& pPath, const std::string& pFolder) {
    return pPath == pFolder || pPath.starts_with(pFolder == "/" ? pFolder : pFolder + "/");
  };
  switch (pEvent) {
  case TNotificationEvent::neFolderCreate:
    // A sub-folder appeared in the current folder: its arrow comes back.
    if (!fSegments.empty() &&
        detail::NormalFolderPath(std::filesystem::path(path).parent_path()) == fPath &&
        !fSegments.back().HasButton) {
      fSegments.back().HasButton = true;
      RequestLayout();
    }
    break;
  case TNotificationEvent::neFolderDelete:
    // The current folder or one on its way went: its parent shows.
    if (path != fRoot && under(fPath, path))
      Navigate(detail::NormalFolderPath(std::filesystem::path(path).parent_path()), true);
    break;
  case TNotificationEvent::neFolderRename:
    // The deeper segments keep their place under the new name.
    if (!pPath2.empty() && path != fRoot && under(fPath, path))
      Navigate(detail::NormalFolderPath(pPath2) + fPath.substr(path.size()), true);
    break;
  default:
    break;
  }
}

// The layout is computed at once, so bounds and states are current when this returns. Only the
// painting waits for the event loop.
void TVellShellBreadCrumbBar::RequestLayout() {
  CalcMetrics();
  update();
}

int TVellShellBreadCrumbBar::PreferredHeight() const {
  // As high as the editor that covers the bar in edit mode.
  const int frame = fFramed ? 2 : 0;
  return std::max(fEditorCombo->sizeHint().height(), fontMetrics().height() + 7) + frame;
}

QSize TVellShellBreadCrumbBar::sizeHint() const {
  return {ScaleToControlDpi(this, 400), PreferredHeight()};
}

QSize TVellShellBreadCrumbBar::minimumSizeHint() const {
  return {ScaleToControlDpi(this, 120), PreferredHeight()};
}

// Gives out the row piece by piece: r shrinks as the panes, the glyph and the combo button take
// their parts, and what remains is for the segments. The order of the steps therefore decides who
// sits where. The segment widths are then measured, the leading segments collapsed, captions
// trimmed and the zones placed. It reads Editing() and the error label's visibility, so both must
// be set before a layout is requested.
void TVellShellBreadCrumbBar::CalcMetrics() {
  QRect r = rect();
  if (fFramed)
    r.adjust(1, 1, -1, -1);
  // The panes take their share of the row first.
  if (fHistoryPane) {
    fHistoryPane->SetPaneHeight(r.height());
    const int width = fHistoryPane->sizeHint().width();
    fHistoryPane->setGeometry(r.left(), r.top(), width, r.height());
    r.setLeft(r.left() + width);
  }
  if (fSearchEdit) {
    // The edit's present width is the wish, as set by the splitter, and a third of the remaining
    // row is the limit. With 900 pixels left, an edit of 400 gets 300.
    const int width =
        std::min(fSearchEdit->width() > 0 ? fSearchEdit->width() : ScaleToControlDpi(this, 200),
                 std::max(0, r.width() / 3));
    // QRect::right() is the last pixel inside, hence the 1 added: in a row from 0 to 99, a pane 20
    // wide starts at 80 and the row then ends at 79.
    fSearchEdit->setGeometry(r.right() + 1 - width, r.top(), width, r.height());
    r.setRight(r.right() - width);
    const int splitter = ScaleToControlDpi(this, 10);
    fSearchEditSplitter->setGeometry(r.right() + 1 - splitter, r.top(), splitter, r.height());
    r.setRight(r.right() - splitter);
  }
  if (fRefreshButton) {
    fRefreshButton->setGeometry(r.right() + 1 - r.height(), r.top(), r.height(), r.height());
    r.setRight(r.right() - r.height());
  }
  // The editor covers what is left; its reason for refusing a text sits
  // at its right.
  QRect editor = r;
  // Half the row is the most the reason may take, so the text to be mended keeps at least as much
  // room.
  if (fErrorLabel->isVisible()) {
    const int width = std::min(fErrorLabel->sizeHint().width(), r.width() / 2);
    fErrorLabel->setGeometry(r.right() + 1 - width, r.top(), width, r.height());
    editor.setRight(r.right() - width);
  }
  fEditorCombo->setGeometry(editor);

  const bool editing = Editing();
  // The left glyph.
  const int glyph = GlyphIndex();
  const int glyphWidth = glyph >= 0 ? fImages->Width() : -1;
  const int left = fStyleHook->SegmentsLeft(r.left(), glyphWidth);
  fGlyphRect = glyph >= 0 ? QRect(r.left() + fStyleHook->Margin() * fStyleHook->Margin(),
                                  r.top() + (r.height() - fImages->Height()) / 2, fImages->Width(),
                                  fImages->Height())
                          : QRect();
  r.setLeft(left);
  // The combo button at the right end.
  const bool combo = fHasComboButton && !fReadOnly;
  if (combo) {
    const int width = fStyleHook->MeasureComboButton();
    // The button gets one pixel more than the style measured. With the row ending at 299 and a
    // width of 16, it covers 283 to 299 and the segments end at 282.
    const QRect comboRect(r.right() + 1 - width - 1, r.top(), width + 1, r.height());
    fComboButton->setGeometry(comboRect);
    r.setRight(comboRect.left() - 1);
  }
  fComboButton->setVisible(combo && !editing);
  fSegmentsRect = r;

  // The widths as measured.
  const int count = static_cast<int>(fSegments.size());
  int total = 0;
  for (TSegment& segment : fSegments) {
    // Every layout measures afresh, because the last one may have trimmed these widths or set them
    // to 0. The extra pixel counted per segment belongs to the arrow zone, which is placed one
    // wider than ButtonWidth.
    fStyleHook->MeasureItem(segment.Caption, !segment.Caption.isEmpty(), segment.HasButton,
                            fTextMargin, segment.CaptionWidth, segment.ButtonWidth);
    segment.CaptionTrimmed = false;
    total += segment.CaptionWidth + segment.ButtonWidth + 1;
  }
  const int available = r.width() - fReservedSpace + 1;
  // The leading segments collapse into the overflow segment, never the
  // last two.
  fOverflowCount = 0;
  int chevron = 0;
  while (fOverflowCount < count - cOverflowMinItemCount && available < total + chevron) {
    TSegment& segment = fSegments[fOverflowCount];
    // Only one overflow segment is shown at a time, so the previous one's width leaves the total
    // together with this segment's full width. This segment is then measured without its caption
    // and takes over the role.
    total -= segment.CaptionWidth + segment.ButtonWidth + 1 + chevron;
    fStyleHook->MeasureItem(segment.Caption, false, true, fTextMargin, segment.CaptionWidth,
                            segment.ButtonWidth);
    chevron = segment.CaptionWidth + segment.ButtonWidth + 1;
    total += chevron;
    ++fOverflowCount;
  }
  // The oldest captions left are trimmed, never below the minimum.
  for (int i = fOverflowCount; i < count && available < total; ++i) {
    TSegment& segment = fSegments[i];
    if (segment.CaptionWidth <= cOverflowMinItemWidth)
      continue;
    // The caption gets what the other segments leave, but no less than the minimum. With 300
    // available, a total of 340 and a caption of 90, the others need 250, so the caption shrinks
    // to 50 and the loop ends. When the minimum stops it earlier, the next caption gives way too.
    total -= segment.CaptionWidth;
    segment.CaptionWidth = std::max(available - total, cOverflowMinItemWidth);
    segment.CaptionTrimmed = true;
    total += segment.CaptionWidth;
  }
  // Placement, left to right.
  int x = r.left();
  for (int i = 0; i < count; ++i) {
    TSegment& segment = fSegments[i];
    // With fOverflowCount at 3, segments 0 and 1 are hidden, segment 2 shows as the overflow
    // segment and segment 3 is the first normal one. With 0, no index matches either test and all
    // are normal.
    if (i < fOverflowCount - 1) {
      segment.State = TBreadCrumbItemState::isHidden;
      segment.CaptionWidth = 0;
      segment.ButtonWidth = 0;
      segment.Bounds = QRect();
    } else {
      segment.State = i == fOverflowCount - 1 ? TBreadCrumbItemState::isOverflow
                                              : TBreadCrumbItemState::isNormal;
      segment.Bounds =
          QRect(x, r.top(), segment.CaptionWidth + segment.ButtonWidth + 1, r.height());
      x += segment.Bounds.width();
    }
    // In edit mode the segments still get their states and bounds, but their buttons stay hidden
    // under the editor.
    const bool shown = !editing && segment.State != TBreadCrumbItemState::isHidden;
    // A row that stays wider than the room (captions stop at 40 pixels) is
    // cut at the combo button, which stays in reach.
    const QRect caption = QRect(segment.Bounds.left(), segment.Bounds.top(), segment.CaptionWidth,
                                segment.Bounds.height()) &
                          r;
    const QRect arrow = QRect(segment.Bounds.left() + segment.CaptionWidth, segment.Bounds.top(),
                              segment.ButtonWidth + 1, segment.Bounds.height()) &
                        r;
    segment.CaptionZone->setGeometry(caption);
    segment.CaptionZone->setVisible(shown && caption.width() > 0);
    segment.ArrowZone->setGeometry(arrow);
    segment.ArrowZone->setVisible(shown && segment.HasButton && arrow.width() > 0);
    segment.ArrowZone->setAccessibleName(segment.State == TBreadCrumbItemState::isOverflow
                                             ? Tr("Collapsed folders")
                                             : Tr("Folders in %1").arg(segment.Caption));
  }
}

// Lets the two zones of a segment look like one control. Each zone first gets its own state; if
// that is merely normal, it takes one derived from the other zone, so hovering over one also shows
// on the other. A hidden partner has no influence.
TBreadCrumbZoneState TVellShellBreadCrumbBar::ZoneState(int pIndex, bool pButton) const {
  using enum TBreadCrumbZoneState;
  const TSegment& segment = fSegments[pIndex];
  auto own = [&](QToolButton* pZone, bool pButtonZone) {
    if (!pZone->isVisible())
      return zsHidden;
    // While its list is open the arrow is drawn pressed, although the mouse button was released
    // long before.
    const bool open =
        pButtonZone && fDropDownIndex == pIndex && fDropDown && fDropDown->isVisible();
    if (pZone->isDown() || open)
      return zsDown;
    return pZone->underMouse() ? zsHot : zsNormal;
  };
  const TBreadCrumbZoneState caption = own(segment.CaptionZone, false);
  const TBreadCrumbZoneState button = own(segment.ArrowZone, true);
  if (pButton) {
    if (button == zsNormal && caption != zsHidden)
      return CaptionToButtonState(caption);
    return button;
  }
  if (caption == zsNormal && button != zsHidden)
    return ButtonToCaptionState(button);
  return caption;
}

QPoint TVellShellBreadCrumbBar::DropDownPosition(int pIndex) const {
  const QRect bounds = SegmentBounds(pIndex);
  // Plain pixels: the arrow's place, not a size.
  QPoint point(bounds.left() + bounds.width() - 48, bounds.top() + bounds.height());
  if (pIndex == 0 || ItemState(pIndex) == TBreadCrumbItemState::isOverflow)
    point.rx() += 9;
  return mapToGlobal(point);
}

// Starts the listing on a worker and returns at once; the menu opens later, in DropDownArrived.
// The work uses copies of the bar's settings and shared result objects, not the bar's members,
// because the bar may be rebuilt or destroyed while a slow folder is read.
void TVellShellBreadCrumbBar::ShowDropDown(int pIndex) {
  if (pIndex < 0 || pIndex >= static_cast<int>(fSegments.size()))
    return;
  fListing = true;
  fDropDownIndex = pIndex;
  // The first and the overflow segment list the root (below the collapsed
  // segments); any other its own folder.
  const bool rootList = pIndex == 0 || fSegments[pIndex].State == TBreadCrumbItemState::isOverflow;
  const std::string folder = rootList ? fSegments.front().Path : fSegments[pIndex].Path;
  const bool showHidden = fShowHidden;
  const bool fileSystemOnly = fFileSystemOnly;
  const TVellShellFolder places = HasPlacesSegment() ? fRootedAt : TVellShellFolder::SF_INVALID;
  // Both callbacks hold these results jointly, so what the worker writes is what the finishing
  // step reads.
  auto entries = std::make_shared<std::vector<std::pair<std::string, bool>>>();
  auto failed = std::make_shared<bool>(false);
  std::weak_ptr<TAlive> alive = fAlive;
  TAsyncProcedure::CreateAndQueue(
      [=] {
        // The places segment lists whole paths; a folder its entries' names.
        if (rootList && places != TVellShellFolder::SF_INVALID) {
          for (const std::string& place :
               places == TVellShellFolder::SF_DESKTOP ? DesktopPlaces() : DriveMountPoints())
            entries->emplace_back(place, true);
          return;
        }
        *entries = detail::ListFolder(folder, showHidden, false, {}, {}, *failed);
        if (!fileSystemOnly)
          return;
        // The mount table is read here on the worker because that can block. Entries are compared
        // by whole path: in "/" the name "proc" becomes "/proc".
        const std::vector<std::string> pseudo = PseudoMountPoints();
        std::erase_if(*entries, [&](const std::pair<std::string, bool>& pEntry) {
          const std::string path = folder == "/" ? "/" + pEntry.first : folder + "/" + pEntry.first;
          return std::find(pseudo.begin(), pseudo.end(), path) != pseudo.end();
        });
      },
      nullptr,
      [=] {
        // The result is dropped silently when the bar has gone while the folder was read.
        if (auto bar = alive.lock(); bar && bar->Bar)
          bar->Bar->DropDownArrived(pIndex, folder, *entries, *failed);
      });
}

// Fills and opens the menu for a finished listing. The result is used only if the segment at
// pIndex still stands for the folder that was listed; otherwise the bar has moved and the menu is
// left alone.
void TVellShellBreadCrumbBar::DropDownArrived(
    int pIndex, const std::string& pFolder,
    const std::vector<std::pair<std::string, bool>>& pEntries, bool pFailed) {
  fListing = false;
  // The bar moved on meanwhile: that segment is gone.
  if (pIndex >= static_cast<int>(fSegments.size()))
    return;
  TSegment& segment = fSegments[pIndex];
  const bool overflow = segment.State == TBreadCrumbItemState::isOverflow;
  const bool rootList = pIndex == 0 || overflow;
  // The same choice of folder as in ShowDropDown. The two must agree, or a valid listing would be
  // taken for an outdated one.
  if ((rootList ? fSegments.front().Path : segment.Path) != pFolder)
    return;
  if (!fDropDown) {
    fDropDown = new QMenu(this);
    fDropDown->setObjectName(QStringLiteral("BreadCrumbDropDown"));
    // A long folder list scrolls instead of spreading over columns.
    fDropDown->setStyleSheet(QStringLiteral("QMenu { menu-scrollable: 1; }"));
    fDropDown->installEventFilter(this);
    connect(fDropDown, &QMenu::aboutToHide, this, [this] {
      // An open list makes the arrow look pressed, so the arrow has to be painted again when the
      // menu closes. The index can already be -1 here, for which SegmentArrow gives null.
      if (QToolButton* arrow = SegmentArrow(fDropDownIndex))
        arrow->update();
    });
  }
  fDropDown->clear();
  QAction* onPath = nullptr;
  auto addFolder = [&](const std::string& pPath, const QString& pText) {
    QAction* action = fDropDown->addAction(pText);
    action->setData(Q(pPath));
    connect(action, &QAction::triggered, this, [this, pPath] {
      SetPath(pPath);
      // A rebuild resets the index as well, but SetPath rebuilds nothing when the path is current
      // already or refused.
      fDropDownIndex = -1;
    });
    return action;
  };
  const bool places = HasPlacesSegment();
  // The collapsed segments, deepest first, then the root (the places
  // segment, which is no folder, lists its places below instead).
  if (fOverflowCount > 0 && rootList) {
    // With fOverflowCount at 3, segments 2 and 1 are listed here and segment 0 after them, unless
    // it is the places segment.
    for (int i = fOverflowCount - 1; i >= 1; --i)
      addFolder(fSegments[i].Path, fSegments[i].Caption);
    if (!places)
      addFolder(fSegments.front().Path, fSegments.front().Caption);
    fDropDown->addSeparator();
  }
  if (pFailed) {
    QAction* none = fDropDown->addAction(Tr("The folder cannot be read."));
    none->setEnabled(false);
  }
  // The test includes the menu itself, since the collapsed segments above may have filled it even
  // when the folder has no entries. A folder that could not be read keeps its arrow and shows the
  // message.
  if (pEntries.empty() && !pFailed && fDropDown->actions().isEmpty()) {
    // Nothing to list: the segment loses its arrow.
    segment.HasButton = false;
    fDropDownIndex = -1;
    RequestLayout();
    return;
  }
  const std::string prefix = pFolder == "/" ? std::string("/") : pFolder + "/";
  // The folder on the way to the current one stands out.
  std::string next;
  const bool placeList = places && rootList;
  if (placeList)
    next = fSegments.size() > 1 ? fSegments[1].Path : std::string();
  else if (fPath.starts_with(prefix) && fPath.size() > prefix.size())
    next = prefix + fPath.substr(prefix.size(), fPath.find('/', prefix.size()) - prefix.size());
  for (const auto& [name, folder] : pEntries) {
    // The places come as whole paths, a folder's entries as bare names that still need the folder
    // in front.
    const std::string path = placeList ? name : prefix + name;
    QAction* action = addFolder(path, Q(placeList ? PlaceCaption(path) : name));
    if (path == next) {
      QFont bold = action->font();
      bold.setBold(true);
      action->setFont(bold);
      onPath = action;
    }
  }
  // At most cMaxDropDownRows rows show; the rest scroll.
  const QList<QAction*> actions = fDropDown->actions();
  // The menu is used again for each list, so a limit set for an earlier long one is lifted before
  // this one is measured.
  fDropDown->setMaximumHeight(QWIDGETSIZE_MAX);
  if (actions.size() > cMaxDropDownRows) {
    // The first row's top is the menu's frame and margin, as at the bottom.
    const QRect first = fDropDown->actionGeometry(actions.front());
    // Eighteen rows plus the margin above and below: rows of 22 pixels under a margin of 3 give
    // 402.
    fDropDown->setMaximumHeight(first.height() * cMaxDropDownRows + 2 * std::max(first.top(), 0));
  }
  // popup() returns without waiting for a choice, so the segment reference is still good on the
  // next line.
  fDropDown->popup(DropDownPosition(pIndex));
  segment.ArrowZone->update();
  // A long list opens scrolled to the folder on the current path, unless
  // it begins with the collapsed segments, which are what was asked for.
  if (onPath && !(fOverflowCount > 0 && rootList))
    fDropDown->setActiveAction(onPath);
}

// The editor's visibility is the only record of the edit mode, and a Qt widget counts as visible
// only while its parents are. A bar that is not shown itself is therefore not editing.
bool TVellShellBreadCrumbBar::Editing() const {
  return fEditorCombo->isVisible();
}

QLineEdit* TVellShellBreadCrumbBar::Editor() const {
  return fEditorCombo->lineEdit();
}

// Puts the editor with the current path over the segments. ShowEditor has to come before
// RequestLayout, because the layout asks Editing() and would otherwise show the zones and the
// combo button again.
void TVellShellBreadCrumbBar::BeginEdit() {
  if (fReadOnly)
    return;
  fEditError.clear();
  fErrorLabel->hide();
  if (fDropDown)
    fDropDown->hide();
  fEditorCombo->SetHost(this);
  fEditorCombo->SetText(fPath);
  for (TSegment& segment : fSegments) {
    segment.CaptionZone->hide();
    segment.ArrowZone->hide();
  }
  fComboButton->hide();
  fEditorCombo->ShowEditor();
  RequestLayout();
}

// Leaves the edit mode, with pApply telling whether the text is carried out first. OnEndEdit sees
// the normalized text and may change the decision. If carrying out fails, the editor stays open
// with the reason beside it; cancelling closes it without looking at the text.
void TVellShellBreadCrumbBar::EndEdit(bool pApply) {
  if (!Editing())
    return;
  const std::string typed = fEditorCombo->GetText();
  std::string text = NormalizeEditText(typed);
  bool apply = pApply;
  if (OnEndEdit)
    OnEndEdit(text, apply);
  // The editor's own text is carried out, not what the event made of it.
  if (apply && !ExecuteEditText(typed)) {
    // The reason shows beside the text, which stays for mending.
    fErrorLabel->setText(Q(fEditError));
    fErrorLabel->show();
    // The label has to be visible by now, because the layout makes room for it only then.
    RequestLayout();
    return;
  }
  fErrorLabel->hide();
  fEditorCombo->HideEditor();
  RequestLayout();
}

std::string TVellShellBreadCrumbBar::NormalizeEditText(const std::string& pText) const {
  std::string text = ExpandTypedText(pText);
  if (SchemeOf(text) == "file") {
    const QUrl url(Q(text));
    if (url.isLocalFile())
      text = S(url.toLocalFile());
  }
  return text.size() > 1 && text.front() == '/' ? detail::NormalFolderPath(text) : text;
}

// Carries out the typed text: web addresses go to OpenUrl, file URLs and absolute paths to
// SetPath, and other schemes are refused. A false result leaves a message in fEditError, which
// EndEdit shows. Relative paths are refused, as there is no folder they would be taken from.
bool TVellShellBreadCrumbBar::ExecuteEditText(const std::string& pText) {
  fEditError.clear();
  std::string text = ExpandTypedText(pText);
  const std::string scheme = SchemeOf(text);
  if (scheme == "http" || scheme == "https") {
    if (OpenUrl)
      OpenUrl(text);
    return true;
  }
  if (scheme == "file") {
    // A file URL is a path here; it never goes to the desktop's opener.
    const QUrl url(Q(text));
    text = url.isLocalFile() ? S(url.toLocalFile()) : std::string();
  } else if (!scheme.empty()) {
    fEditError = FormatPlaceholders1(
        Translate("Only web addresses (http, https) can be opened from here: {0}"), pText);
    return false;
  }
  std::error_code error;
  if (text.empty() || text.front() != '/' || !std::filesystem::exists(text, error)) {
    fEditError = GetSystemErrorMessage(ERROR_PATH_NOT_FOUND) + ": " + pText;
    return false;
  }
  if (!SetPath(text)) {
    fEditError = FormatPlaceholders2(Translate("The path lies outside {0}: {1}"), fRoot, pText);
    return false;
  }
  return true;
}

void TVellShellBreadCrumbBar::SetCustomDropDownList(const std::vector<std::string>& pFolders,
                                                    bool pClear) {
  fEditorCombo->SetHost(this);
  fEditorCombo->SetCustomList(pFolders, pClear);
}

void TVellShellBreadCrumbBar::ComboButtonClick() {
  BeginEdit();
  // A read-only bar refuses the edit mode, and then there is no editor whose list could open.
  if (!Editing())
    return;
  // The list opens once the edit mode is in place, and never for an
  // editor that has gone meanwhile.
  QTimer::singleShot(0, fEditorCombo, [combo = fEditorCombo] {
    if (combo->isVisible())
      combo->showPopup();
  });
}

// Creates a pane when it is first asked for and deletes it when it is no longer wanted. A null
// pointer means that the pane is absent, which CalcMetrics and SetShellLink test, so each deletion
// is followed by clearing the pointer.
void TVellShellBreadCrumbBar::SetVisiblePanes(TVellShellBreadCrumbBarPanes pPanes) {
  using enum TVellShellBreadCrumbBarPane;
  if (pPanes == fVisiblePanes)
    return;
  fVisiblePanes = pPanes;
  if (pPanes.Contains(bpHistory) && !fHistoryPane) {
    fHistoryPane = new TVellShellHistoryPane(this);
    fHistoryPane->SetShellLink(&ShellLink());
    fHistoryPane->show();
    setTabOrder(fHistoryPane->DropDownButton(),
                fSegments.empty() ? fComboButton : fSegments.front().CaptionZone);
  } else if (!pPanes.Contains(bpHistory) && fHistoryPane) {
    delete fHistoryPane;
    fHistoryPane = nullptr;
  }
  if (pPanes.Contains(bpRefreshButton) && !fRefreshButton) {
    fRefreshButton = new TVellShellBreadCrumbBarRefreshButton(this);
    fRefreshButton->SetShellLink(&ShellLink());
    // A handler in OnRefreshClick replaces the refresh through the link and does not add to it.
    fRefreshButton->OnClick = [this] {
      if (OnRefreshClick)
        OnRefreshClick();
      else if (fShellLink)
        fShellLink->Refresh(fRefreshButton, TRefreshLevel::rfSmart, nullptr);
    };
    fRefreshButton->show();
  } else if (!pPanes.Contains(bpRefreshButton) && fRefreshButton) {
    delete fRefreshButton;
    fRefreshButton = nullptr;
  }
  if (pPanes.Contains(bpSearchEdit) && !fSearchEdit) {
    fSearchEditSplitter = new TBreadCrumbSplitter(this, [this](int pDelta) {
      if (fSearchEdit) {
        // Dragging to the right makes the edit narrower, because it sits at the right end: 200
        // pixels and a delta of 30 leave 170. The new width is stored in the widget itself, where
        // the layout reads it and may still cut it to a third of the row.
        fSearchEdit->resize(std::max(ScaleToControlDpi(this, 60), fSearchEdit->width() - pDelta),
                            fSearchEdit->height());
        RequestLayout();
      }
    });
    fSearchEditSplitter->show();
    fSearchEdit = new TVellShellSearchEdit(this);
    // The starting width must be set before the layout at the end, which takes the edit's own
    // width as the wish.
    fSearchEdit->resize(ScaleToControlDpi(this, 200), height());
    fSearchEdit->SetShellLink(&ShellLink());
    fSearchEdit->show();
  } else if (!pPanes.Contains(bpSearchEdit) && fSearchEdit) {
    delete fSearchEdit;
    fSearchEdit = nullptr;
    delete fSearchEditSplitter;
    fSearchEditSplitter = nullptr;
  }
  RequestLayout();
}

// Moves the focus among the visible zones only, so collapsed segments and missing arrows are
// passed over. It goes round at both ends: with five zones, a step of -1 from index 0 gives (0 - 1
// + 5) % 5, the last zone. Without pFrom among them nothing happens.
void TVellShellBreadCrumbBar::FocusNeighbourZone(QWidget* pFrom, int pDelta) {
  std::vector<QWidget*> zones;
  for (const TSegment& segment : fSegments) {
    if (segment.CaptionZone->isVisible())
      zones.push_back(segment.CaptionZone);
    if (segment.ArrowZone->isVisible())
      zones.push_back(segment.ArrowZone);
  }
  const auto at = std::find(zones.begin(), zones.end(), pFrom);
  if (zones.empty() || at == zones.end())
    return;
  const int count = static_cast<int>(zones.size());
  const int index = (static_cast<int>(at - zones.begin()) + pDelta + count) % count;
  zones[index]->setFocus(Qt::TabFocusReason);
}

void TVellShellBreadCrumbBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  fStyleHook->DrawBackground(painter, rect(), fFramed);
  // The editor covers the segments' place in edit mode, so the glyph is left out and only the
  // background is drawn.
  if (Editing())
    return;
  if (const int glyph = GlyphIndex(); glyph >= 0)
    painter.drawImage(fGlyphRect.topLeft(), fImages->Image(glyph));
}

void TVellShellBreadCrumbBar::resizeEvent(QResizeEvent* pEvent) {
  QWidget::resizeEvent(pEvent);
  RequestLayout();
}

void TVellShellBreadCrumbBar::changeEvent(QEvent* pEvent) {
  QWidget::changeEvent(pEvent);
  // Both changes affect the measured text and the preferred height, so the parent's layout has to
  // be told as well as the bar's own.
  if (pEvent->type() == QEvent::FontChange || pEvent->type() == QEvent::StyleChange) {
    updateGeometry();
    RequestLayout();
  }
}

void TVellShellBreadCrumbBar::mousePressEvent(QMouseEvent* pEvent) {
  // The empty part of the bar starts the edit mode.
  QWidget::mousePressEvent(pEvent);
  // A left press on a caption or an arrow is taken by its button and does not get here.
  BeginEdit();
}

void TVellShellBreadCrumbBar::keyPressEvent(QKeyEvent* pEvent) {
  // F4, Ctrl+L and Alt+D start the edit mode. The modifiers of the last two must match exactly, so
  // Ctrl+Shift+L goes on to the base class.
  const bool edit = pEvent->key() == Qt::Key_F4 ||
                    (pEvent->key() == Qt::Key_L && pEvent->modifiers() == Qt::ControlModifier) ||
                    (pEvent->key() == Qt::Key_D && pEvent->modifiers() == Qt::AltModifier);
  if (edit) {
    BeginEdit();
    pEvent->accept();
    return;
  }
  QWidget::keyPressEvent(pEvent);
}

// Watches the drop-down menu and all zone buttons. A true result keeps the key from the watched
// widget; whatever is not used here goes on to it.
bool TVellShellBreadCrumbBar::eventFilter(QObject* pWatched, QEvent* pEvent) {
  if (pWatched == fDropDown && pEvent->type() == QEvent::KeyPress) {
    // Left and Right move the open drop-down to the neighbouring segment.
    const int key = static_cast<QKeyEvent*>(pEvent)->key();
    if ((key == Qt::Key_Left || key == Qt::Key_Right) && fDropDownIndex >= 0) {
      const int count = static_cast<int>(fSegments.size());
      // The overflow segment is the first one that can be reached, since those before it are
      // hidden. With fOverflowCount at 3 and five segments, Left from index 2 goes round to index
      // 4.
      const int first = std::max(fOverflowCount - 1, 0);
      int next = fDropDownIndex;
      do {
        next += key == Qt::Key_Left ? -1 : 1;
        if (next < first)
          next = count - 1;
        if (next >= count)
          next = first;
      } while (next != fDropDownIndex && !fSegments[next].HasButton);
      // Hiding comes first because it repaints the arrow at fDropDownIndex, which ShowDropDown
      // then replaces.
      fDropDown->hide();
      ShowDropDown(next);
      return true;
    }
    return false;
  }
  for (size_t i = 0; i < fSegments.size(); ++i) {
    QToolButton* caption = fSegments[i].CaptionZone;
    QToolButton* arrow = fSegments[i].ArrowZone;
    if (pWatched != caption && pWatched != arrow)
      continue;
    // The other zone of the segment follows the hover.
    if (pEvent->type() == QEvent::Enter || pEvent->type() == QEvent::Leave ||
        pEvent->type() == QEvent::FocusIn || pEvent->type() == QEvent::FocusOut)
      (pWatched == caption ? static_cast<QWidget*>(arrow) : caption)->update();
    if (pEvent->type() != QEvent::KeyPress)
      break;
    auto* key = static_cast<QKeyEvent*>(pEvent);
    // Down (or Up) drops the segment's folders down, as its arrow does.
    if ((key->key() == Qt::Key_Down || key->key() == Qt::Key_Up) && fSegments[i].HasButton) {
      ShowDropDown(static_cast<int>(i));
      return true;
    }
    if (key->key() == Qt::Key_Left || key->key() == Qt::Key_Right) {
      FocusNeighbourZone(static_cast<QWidget*>(pWatched), key->key() == Qt::Key_Left ? -1 : 1);
      return true;
    }
    if (key->key() == Qt::Key_F4) {
      BeginEdit();
      return true;
    }
    break;
  }
  return QWidget::eventFilter(pWatched, pEvent);
}

} // namespace norvane
