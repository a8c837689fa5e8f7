/*
 * Builds the controls beside the breadcrumb segments and joins each one that navigates to a shared
 * shell link, which carries folder changes between them. ReplaceShellLink keeps the stored pointer
 * and the registration in step, and the destructors go through it to leave the link. The history
 * pane stores no history itself: it reads entries by moving the link's position and must put it
 * back each time. The search field sends the link to a search folder and steps back when the
 * search ends, while fUpdating keeps its own text changes from counting as queries.
 */
#include "shellui/ShellBreadCrumbBarPanes.h"

#include "shellui/ImageFromChar.h"
#include "ui/Style.h"
#include "ui/Translate.h"

#include <QEvent>
#include <QIcon>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QStyleOption>
#include <filesystem>

namespace norvane {

namespace {

QString Q(const std::string& pText) {
  return QString::fromStdString(pText);
}

/// The name a history entry or a folder is shown by.
QString FolderName(const TItemIdListPtr& pPidl) {
  if (!pPidl)
    return {};
  // "/srv/docs" is shown as "docs". The root has no file name, so it is shown as "/", and an item
  // with an empty path falls back to its display name.
  const std::string path = pPidl->Path();
  if (path == "/" || path.empty())
    return Q(path.empty() ? pPidl->DisplayName(TItemIdListDisplayNameFormat::dnfInFolder) : path);
  return Q(std::filesystem::path(path).filename().string());
}

// Works on the path text alone: "/srv/docs" gives "/srv" and "/srv" gives "/". Null means there is
// nowhere to go up to, which is so for the root, an empty path and a path that does not start with
// a slash. Each call makes a new item, so compare results by path and not by pointer.
TItemIdListPtr ParentOf(const TItemIdListPtr& pPidl) {
  if (!pPidl)
    return nullptr;
  const std::string path = pPidl->Path();
  if (path.empty() || path.front() != '/' || path == "/")
    return nullptr;
  std::string parent = std::filesystem::path(path).parent_path().string();
  return std::make_shared<TVellItemIdList>(parent.empty() ? std::string("/") : parent);
}

/// The four state images of a glyph, as one icon.
QIcon GlyphIcon(const QWidget& pOwner, char32_t pSymbol, QSize pSize, int pPixelSize = 0) {
  TVellImageFromChar bitmap(&pOwner);
  bitmap.SetSize(pSize.width(), pSize.height());
  bitmap.Font().setFamily(QStringLiteral("DejaVu Sans"));
  // Without an explicit pixel size the glyph takes half the height, but at least 6 pixels: a
  // height of 30 gives 15, a height of 10 gives 6 instead of 5.
  bitmap.Font().setPixelSize(std::max(6, pPixelSize > 0 ? pPixelSize : pSize.height() / 2));
  bitmap.ColorBackground = kColorNone;
  bitmap.BrushStyle = Qt::NoBrush;
  QIcon icon;
  const std::pair<TVellImageFromCharState, QIcon::Mode> states[] = {
      {TVellImageFromCharState::bsNormal, QIcon::Normal},
      {TVellImageFromCharState::bsHot, QIcon::Active},
      {TVellImageFromCharState::bsPressed, QIcon::Selected},
      {TVellImageFromCharState::bsDisabled, QIcon::Disabled}};
  // One bitmap serves all four states, so it is cleared before each; otherwise the glyph of the
  // previous state would stay underneath.
  for (const auto& [state, mode] : states) {
    bitmap.Clear();
    bitmap.Paint(pSymbol, state);
    icon.addPixmap(QPixmap::fromImage(bitmap.Image()), mode);
  }
  return icon;
}

/// An arrow as the widget style draws it, enabled and disabled.
QIcon StyleArrowIcon(const QWidget& pOwner, QStyle::PrimitiveElement pArrow, int pSide) {
  QIcon icon;
  for (const QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled}) {
    QPixmap pixmap(pSide, pSide);
    // A new pixmap has undefined contents, so it is made transparent before the style draws on it.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    QStyleOption option;
    option.initFrom(&pOwner);
    option.rect = pixmap.rect();
    // The state flag and the palette group are both changed, because a style may pick its disabled
    // look from either one.
    if (mode == QIcon::Disabled) {
      option.state &= ~QStyle::State_Enabled;
      option.palette.setCurrentColorGroup(QPalette::Disabled);
    }
    pOwner.style()->drawPrimitive(pArrow, &option, &painter, &pOwner);
    // Painting ends here so that the drawing is complete when the pixmap is copied into the icon.
    painter.end();
    icon.addPixmap(pixmap, mode);
  }
  return icon;
}

// The button belongs to pParent, which deletes it. It shows an icon and no text, so the accessible
// name is what a screen reader has to announce.
QToolButton* NewPaneButton(QWidget* pParent, const char* pName, const QString& pAccessibleName) {
  auto* button = new QToolButton(pParent);
  button->setObjectName(QString::fromLatin1(pName));
  button->setAccessibleName(pAccessibleName);
  button->setAutoRaise(true);
  button->setFocusPolicy(Qt::StrongFocus);
  return button;
}

} // namespace

bool ReplaceShellLink(IVellShellControl& pControl, TVellShellLink*& pField,
                      TVellShellLink* pValue) {
  if (pValue == pField)
    return false;
  // The old link is left before the new one is joined, and pField is set before registering, so a
  // call coming back during registration already finds the new link.
  if (pField)
    pField->UnregisterShellControl(&pControl);
  pField = pValue;
  if (pField)
    pField->RegisterShellControl(&pControl);
  return true;
}

// ---------------------------------------------------------------------------
// The history pane

TVellShellHistoryPane::TVellShellHistoryPane(QWidget* pParent) : QWidget(pParent) {
  setObjectName(QStringLiteral("ShellHistoryPane"));
  fBack = NewPaneButton(this, "MoveBackButton", Tr("Back"));
  fForward = NewPaneButton(this, "MoveForwardButton", Tr("Forward"));
  fDropDown = NewPaneButton(this, "RecentLocationsButton", Tr("Recent locations"));
  fDropDown->setToolTip(Tr("Recent locations"));
  fUp = NewPaneButton(this, "ParentButton", Tr("Up"));
  fHistoryMenu = new QMenu(this);
  fHistoryMenu->setObjectName(QStringLiteral("RecentLocationsMenu"));
  // A long history scrolls in one column; by default a menu too tall for the screen may spread
  // over several.
  fHistoryMenu->setStyleSheet(QStringLiteral("QMenu { menu-scrollable: 1; }"));
  connect(fBack, &QToolButton::clicked, this, [this] { MoveBack(); });
  connect(fForward, &QToolButton::clicked, this, [this] { MoveForward(); });
  connect(fDropDown, &QToolButton::clicked, this, [this] { ShowHistoryMenu(); });
  connect(fUp, &QToolButton::clicked, this, [this] { MoveUp(); });
  SetPaneHeight(ScaleToControlDpi(this, 25));
  UpdateButtons();
}

// Leaves the link so that it keeps no pointer to a dead pane. This also runs UpdateButtons, which
// works here because the child buttons are deleted later, by the QWidget destructor.
TVellShellHistoryPane::~TVellShellHistoryPane() {
  SetShellLink(nullptr);
}

void TVellShellHistoryPane::SetPaneHeight(int pHeight) {
  // A new pane at 96 dpi already has 25 in fPaneHeight, so the real height of a button is compared
  // too. Without that, the constructor's call would return before anything was laid out.
  if (pHeight == fPaneHeight && fBack->height() == pHeight)
    return;
  fPaneHeight = pHeight;
  int x = 0;
  for (QToolButton* button : {fBack, fForward, fDropDown, fUp}) {
    // At 96 dpi and a height of 25 the buttons are 35, 25, 25 and 25 wide, which puts the pane's
    // right edge at 110.
    const int width = button == fBack ? pHeight + ScaleToControlDpi(this, 10) : pHeight;
    button->setGeometry(x, 0, width, pHeight);
    x += width;
  }
  resize(x, pHeight);
  updateGeometry();
  UpdateImages();
}

// Must give the same sum as the layout in SetPaneHeight, 4 * 25 + 10 = 110 at 96 dpi, or a layout
// would reserve the wrong width.
QSize TVellShellHistoryPane::sizeHint() const {
  return {4 * fPaneHeight + ScaleToControlDpi(this, 10), fPaneHeight};
}

void TVellShellHistoryPane::UpdateImages() {
  const QSize size(fPaneHeight, fPaneHeight);
  // Style arrows take two thirds of the height and at least 8 pixels, so a height of 25 gives 16.
  // Custom glyphs get the whole square, as their pixel size already leaves room around them.
  const int iconSide = std::max(8, fPaneHeight * 2 / 3);
  for (QToolButton* button : {fBack, fForward, fDropDown, fUp})
    button->setIconSize(CustomDraw() ? size : QSize(iconSide, iconSide));
  if (CustomDraw()) {
    // Large panes draw their own glyphs; the style's arrows look lost there.
    fBack->setIcon(GlyphIcon(*this, U'\u25C4', size));
    fForward->setIcon(GlyphIcon(*this, U'\u25BA', size));
    fDropDown->setIcon(GlyphIcon(*this, U'\u25BC', size));
    fUp->setIcon(GlyphIcon(*this, U'\u25B2', size));
  } else {
    // The style's own arrows, in the palette's colours (light or dark).
    fBack->setIcon(StyleArrowIcon(*this, QStyle::PE_IndicatorArrowLeft, iconSide));
    fForward->setIcon(StyleArrowIcon(*this, QStyle::PE_IndicatorArrowRight, iconSide));
    fDropDown->setIcon(StyleArrowIcon(*this, QStyle::PE_IndicatorArrowDown, iconSide));
    fUp->setIcon(StyleArrowIcon(*this, QStyle::PE_IndicatorArrowUp, iconSide));
  }
}

// The icons are pixmaps with the old colours in them, so a new palette or style means drawing them
// again. On an enabled change the buttons are worked out from the link again, since UpdateButtons
// turns them all off while the pane is disabled.
void TVellShellHistoryPane::changeEvent(QEvent* pEvent) {
  QWidget::changeEvent(pEvent);
  if (pEvent->type() == QEvent::PaletteChange || pEvent->type() == QEvent::StyleChange)
    UpdateImages();
  if (pEvent->type() == QEvent::EnabledChange)
    UpdateButtons();
}

void TVellShellHistoryPane::SetShellLink(TVellShellLink* pShellLink) {
  // Setting the same link again stops here, which keeps its history from being cleared below.
  if (!ReplaceShellLink(*this, fShellLink, pShellLink))
    return;
  // A pane starts with an empty history.
  if (fShellLink)
    fShellLink->Clear();
  UpdateButtons();
}

void TVellShellHistoryPane::UpdateButtons() {
  if (!fShellLink || !isEnabled()) {
    for (QToolButton* button : {fBack, fForward, fDropDown, fUp})
      button->setEnabled(false);
    return;
  }
  TVellShellLink& link = *fShellLink;
  const int position = link.Position();
  // Reads the name of a neighbouring entry by moving the link there and back, so call it only
  // after IsMovePossible has agreed to the step. It relies on SetPosition not notifying the
  // members, because NotifyPathChanged leads back into this method.
  auto entryName = [&](int pDelta) {
    link.SetPosition(position + pDelta);
    const QString name = FolderName(link.CurrentFolderItemIdList());
    link.SetPosition(position);
    return name;
  };
  const bool forward = link.IsMovePossible(1);
  fForward->setEnabled(forward);
  fForward->setToolTip(forward ? Tr("Forward to %1").arg(entryName(1)) : Tr("Forward"));
  const bool back = link.IsMovePossible(-1);
  fBack->setEnabled(back);
  fBack->setToolTip(back ? Tr("Back to %1").arg(entryName(-1)) : Tr("Back"));
  const TItemIdListPtr parent = ParentOf(link.CurrentFolderItemIdList());
  fUp->setEnabled(parent != nullptr);
  fUp->setToolTip(parent ? Tr("Up to \"%1\"").arg(FolderName(parent)) : Tr("Up"));
  fDropDown->setEnabled(forward || back);
}

void TVellShellHistoryPane::MoveBack() {
  MoveOneStep(-1);
}

void TVellShellHistoryPane::MoveForward() {
  MoveOneStep(1);
}

void TVellShellHistoryPane::MoveOneStep(int pDelta) {
  QToolButton* button = pDelta < 0 ? fBack : fForward;
  // The button's state decides whether the move may happen, so MoveBack and MoveForward called
  // from code also do nothing while the pane is disabled.
  if (!fShellLink || !button->isEnabled())
    return;
  if (pDelta < 0)
    fShellLink->MoveBack(1);
  else
    fShellLink->MoveForward(1);
  UpdateButtons();
  // After the move, as the buttons say (the menu tells before it).
  const std::function<void()>& moved = pDelta < 0 ? OnMoveBackward : OnMoveForward;
  if (moved)
    moved();
}

void TVellShellHistoryPane::MoveUp() {
  if (!fShellLink || !fUp->isEnabled())
    return;
  // Kept to see whether GoUp moved the link: the test below compares pointers, and holding the old
  // item prevents a new one from getting its address.
  const TItemIdListPtr current = fShellLink->CurrentFolderItemIdList();
  fShellLink->GoUp(this);
  // No member went up (the bar leaves that to others): the link moves
  // every member to the parent.
  if (fShellLink->CurrentFolderItemIdList() == current)
    if (TItemIdListPtr parent = ParentOf(current))
      fShellLink->PathChanged(this, parent);
  UpdateButtons();
  if (OnMoveUp)
    OnMoveUp();
}

void TVellShellHistoryPane::Clear() {
  if (!fShellLink)
    return;
  fShellLink->Clear();
  UpdateButtons();
}

void TVellShellHistoryPane::FillHistoryMenu() {
  fHistoryMenu->clear();
  if (!fShellLink)
    return;
  TVellShellLink& link = *fShellLink;
  // The position is borrowed to read each entry and must be restored after the loop, or the link
  // would be left on the last entry.
  const int position = link.Position();
  QAction* before = nullptr;
  for (int i = 0; i < link.Count(); ++i) {
    link.SetPosition(i);
    auto* action = new QAction(FolderName(link.CurrentFolderItemIdList()), fHistoryMenu);
    action->setData(i);
    action->setToolTip(Q(link.CurrentFolderItemIdList()->Path()));
    if (i == position) {
      QFont bold = action->font();
      bold.setBold(true);
      action->setFont(bold);
    }
    // The newest entry comes first.
    fHistoryMenu->insertAction(before, action);
    // Each action goes in front of the one before it, so entries 0, 1, 2 are listed as 2, 1, 0.
    // The first is inserted before null, which appends it.
    before = action;
    // The action remembers the index as it was when the menu was filled, so the menu has to be
    // filled again after the history changes. ShowHistoryMenu does so before each opening.
    connect(action, &QAction::triggered, this, [this, i] { MoveToEntry(i); });
  }
  link.SetPosition(position);
}

void TVellShellHistoryPane::ShowHistoryMenu() {
  FillHistoryMenu();
  if (!fHistoryMenu->isEmpty())
    fHistoryMenu->popup(mapToGlobal(QPoint(0, height() + 1)));
}

void TVellShellHistoryPane::MoveToEntry(int pIndex) {
  if (!fShellLink || pIndex < 0 || pIndex >= fShellLink->Count())
    return;
  TVellShellLink& link = *fShellLink;
  const int position = link.Position();
  if (pIndex == position)
    return;
  // From position 4, entry 1 is MoveBack(3); from position 1, entry 4 is MoveForward(3). The
  // callback runs before the move, so a handler still sees the old folder as current.
  if (pIndex < position) {
    if (OnMoveBackward)
      OnMoveBackward();
    link.MoveBack(position - pIndex);
  } else {
    if (OnMoveForward)
      OnMoveForward();
    link.MoveForward(pIndex - position);
  }
  // A move the link refused leaves the history where it was.
  if (link.Position() != pIndex)
    link.SetPosition(position);
  UpdateButtons();
}

// ---------------------------------------------------------------------------
// The refresh button

TVellShellBreadCrumbBarRefreshButton::TVellShellBreadCrumbBarRefreshButton(QWidget* pParent)
    : QToolButton(pParent) {
  setObjectName(QStringLiteral("Refresh"));
  setAccessibleName(Tr("Refresh"));
  setToolTip(Tr("Refresh"));
  setAutoRaise(true);
  setFocusPolicy(Qt::StrongFocus);
  connect(this, &QToolButton::clicked, this, [this] {
    if (OnClick)
      OnClick();
    else if (fShellLink)
      fShellLink->Refresh(this, TRefreshLevel::rfSmart, nullptr);
  });
}

TVellShellBreadCrumbBarRefreshButton::~TVellShellBreadCrumbBarRefreshButton() {
  SetShellLink(nullptr);
}

void TVellShellBreadCrumbBarRefreshButton::SetShellLink(TVellShellLink* pShellLink) {
  ReplaceShellLink(*this, fShellLink, pShellLink);
}

// A null or invalid item leaves the tooltip naming the last valid folder.
void TVellShellBreadCrumbBarRefreshButton::NotifyPathChanged(const TItemIdListPtr& pPidl) {
  if (pPidl && !pPidl->IsInvalid())
    setToolTip(Tr("Refresh \"%1\"").arg(FolderName(pPidl)));
}

// The glyph is rendered for one exact size, so each resize makes it again. It takes two thirds of
// the height: 24 gives 16.
void TVellShellBreadCrumbBarRefreshButton::resizeEvent(QResizeEvent* pEvent) {
  QToolButton::resizeEvent(pEvent);
  setIconSize(QSize(height(), height()));
  setIcon(GlyphIcon(*this, U'\u21BB', QSize(height(), height()), height() * 2 / 3));
}

// ---------------------------------------------------------------------------
// The search field

TVellShellSearchEdit::TVellShellSearchEdit(QWidget* pParent) : TVellSearchEdit(pParent) {
  setObjectName(QStringLiteral("ShellSearchEdit"));
  setAccessibleName(Tr("Search"));
  setFrame(false);
  SetQuickSearch(true);
  setPlaceholderText(Tr(" Search"));
  // A query of nothing but spaces ends the search. Text set by the field itself arrives with
  // fUpdating on and is ignored.
  OnInvokeSearch = [this](QObject*, const std::string& pQuery) {
    if (fUpdating)
      return;
    if (pQuery.find_first_not_of(' ') != std::string::npos)
      Search(pQuery);
    else
      EndSearch();
  };
  OnReset = [this](QObject*) { ClearSearch(); };
}

TVellShellSearchEdit::~TVellShellSearchEdit() {
  SetShellLink(nullptr);
}

void TVellShellSearchEdit::Search(const std::string& pQuery) {
  if (pQuery.find_first_not_of(' ') == std::string::npos || !fSearchScope)
    return;
  // Searches the scope and not the link's current folder, so a second query typed over shown
  // results covers the same real folder and not the results.
  TItemIdListPtr folder = TVellItemIdList::CreateSearchFolder(pQuery, fSearchScope);
  // The link is asked before anything changes, so a refusal leaves the previous search folder in
  // place and raises no event.
  if (fShellLink && !fShellLink->CanNavigate(this, folder))
    return;
  fSearchFolder = folder;
  if (OnSearchFolderCreate)
    OnSearchFolderCreate(pQuery, fSearchScope->Path());
  if (fShellLink)
    fShellLink->PathChanged(this, folder);
}

void TVellShellSearchEdit::EndSearch() {
  if (!fSearchScope)
    return;
  if (OnSearchFolderDestroy)
    OnSearchFolderDestroy();
  // Steps back only while the link still stands on this search folder. If the user has gone
  // elsewhere, a step back would take them out of the folder they chose.
  if (fShellLink && fSearchFolder && fShellLink->CurrentFolderItemIdList() == fSearchFolder)
    fShellLink->MoveBack(1);
}

void TVellShellSearchEdit::ClearSearch() {
  // Clearing the text could raise OnInvokeSearch with an empty query, which would end the search a
  // second time; the flag leaves that to the call below.
  fUpdating = true;
  ClearText();
  fUpdating = false;
  EndSearch();
}

void TVellShellSearchEdit::SetShellLink(TVellShellLink* pShellLink) {
  // Joining a link takes over its current folder at once, so a search has a scope before the next
  // navigation.
  if (ReplaceShellLink(*this, fShellLink, pShellLink) && fShellLink)
    NotifyPathChanged(fShellLink->CurrentFolderItemIdList());
}

void TVellShellSearchEdit::NotifyPathChanged(const TItemIdListPtr& pPidl) {
  if (!pPidl || pPidl->IsInvalid())
    return;
  fUpdating = true;
  if (auto search = std::dynamic_pointer_cast<TVellSearchFolder>(pPidl)) {
    // The scope and the text stay as they are, so the field still shows the query and a changed
    // query searches the same folder.
    fSearchFolder = pPidl;
  } else {
    // Text still in the field means the results were left by navigating away. ClearSearch empties
    // the text and raises the event itself before stepping back, so it is not raised twice.
    if (fSearchFolder && !text().isEmpty() && OnSearchFolderDestroy)
      OnSearchFolderDestroy();
    fSearchScope = pPidl;
    ClearText();
    fCurrentFolder = fSearchScope;
    setPlaceholderText(Tr(" Search \"%1\"").arg(FolderName(pPidl)));
  }
  fUpdating = false;
}

// Only resets the field. Returning false leaves the move to another member or to the caller, as
// MoveUp in the history pane expects.
bool TVellShellSearchEdit::GoUp() {
  fUpdating = true;
  ClearText();
  fUpdating = false;
  fSearchFolder = nullptr;
  return false;
}

// ---------------------------------------------------------------------------
// The splitter

TBreadCrumbSplitter::TBreadCrumbSplitter(QWidget* pParent, std::function<void(int)> pMoved)
    : QWidget(pParent), fMoved(std::move(pMoved)) {
  setObjectName(QStringLiteral("SearchEditSplitter"));
  setCursor(Qt::SizeHorCursor);
}

void TBreadCrumbSplitter::mousePressEvent(QMouseEvent* pEvent) {
  // Global coordinates are used because the handle may move along with the field it resizes, which
  // would shift local ones.
  fPressX = pEvent->globalPosition().toPoint().x();
}

void TBreadCrumbSplitter::mouseMoveEvent(QMouseEvent* pEvent) {
  const int x = pEvent->globalPosition().toPoint().x();
  // Reports the distance since the last event and not since the press: pressed at 500 and dragged
  // over 495 to 490, it reports -5 twice.
  if (fMoved && x != fPressX)
    fMoved(x - fPressX);
  fPressX = x;
}

} // namespace norvane
