/*
 * Shows a path on one line, shortened to the width at hand, with an optional icon and check box. A
 * new path or item goes through FullRefresh, which shows a quick icon by extension and queues a
 * worker; the worker's results come back through the viewer to IconReady and ItemIdListReady.
 * SizePass fits the icon, box and height to the font, then CaptionLayout chooses the caption,
 * tooltip and text position that paintEvent uses. Layout waits until the native window exists, and
 * showEvent makes up for it. fDisplayPath holds the full text and fCaption what is drawn.
 */
#include "shellui/PathLabel.h"

#include "concurrency/ThreadingPool.h"
#include "foundation/Exceptions.h"
#include "foundation/PathRules.h"
#include "platform/Diagnostics.h"
#include "shell/SystemImageList.h"
#include "shellui/detail/QtText.h"
#include "shellui/detail/Utf8Steps.h"
#include "ui/Style.h"

#include <QCheckBox>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QToolTip>
#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <vector>

namespace norvane {

using shellui_detail::NextCodePoint;
using shellui_detail::ToQ;

// ---------------------------------------------------------------------------
// Shortening

std::string ShortenPathText(std::string_view pDisplayPath, int pAvailableWidth,
                            const TTextWidthFunction& pTextWidth) {
  const std::string_view s = pDisplayPath;
  // The 2 extra pixels match the margin that CaptionLayout adds to the text width, so both agree
  // on when a text fits.
  if (s.empty() || pTextWidth(s) + 2 <= pAvailableWidth)
    return std::string(s);

  // The last separator before the final character; a separator that ends
  // the text stays with the last part.
  size_t finalCharacter = 0;
  for (size_t pos = 0; pos < s.size(); pos = NextCodePoint(s, pos))
    finalCharacter = pos;
  size_t separator = std::string_view::npos;
  for (size_t i = 0; i < finalCharacter; ++i)
    if (IsDelimiterIn(s, s[i]))
      separator = i;
  std::string tail(s);
  std::string ellipsis;
  if (separator != std::string_view::npos) {
    tail = std::string(s.substr(separator + 1));
    ellipsis = std::string("..") + s[separator];
  }

  // The head grows by whole folders while head, tail and ".." fit.
  std::string head;
  std::string segment;
  // With characters 1 wide and 14 available, "/aa/bbb/cc/f.txt" has the tail "f.txt" and the
  // ellipsis "../", 8 together. The head takes "/" and "/aa/"; adding "bb" reaches 14 and stops
  // the loop. The unfinished segment is dropped, and the result is "/aa/../f.txt", 12 wide.
  for (size_t pos = 0; pos < s.size();) {
    const size_t next = NextCodePoint(s, pos);
    const std::string_view character = s.substr(pos, next - pos);
    if (pTextWidth(head + segment + std::string(character) + tail + ellipsis) >= pAvailableWidth)
      break;
    segment += character;
    if (character.size() == 1 && IsDelimiterIn(s, character[0])) {
      head += segment;
      segment.clear();
    }
    pos = next;
  }
  // If not even the first folder fits, the full text goes on to be cut at its end.
  std::string result = head.empty() ? std::string(s) : head + ellipsis + tail;
  if (pTextWidth(result) <= pAvailableWidth)
    return result;

  // Still too wide: the end is cut, by whole characters.
  std::vector<size_t> starts;
  for (size_t pos = 0; pos < result.size(); pos = NextCodePoint(result, pos))
    starts.push_back(pos);
  // Three characters make room for the three dots. Ten characters of width 1 in a space of 8 start
  // at keep = 7 and stop at 5, since 5 + 3 = 8. The loop stops at one character even if that is
  // still too wide, and a text of three or fewer becomes "..." alone.
  size_t keep = starts.size() > 3 ? starts.size() - 3 : 0;
  // Turns a count of characters into a byte offset through starts, so that a multi-byte UTF-8
  // character is not split.
  const auto prefix = [&](size_t pCount) {
    return pCount < starts.size() ? result.substr(0, starts[pCount]) : result;
  };
  while (keep > 1 && pTextWidth(prefix(keep) + "...") > pAvailableWidth)
    --keep;
  return prefix(keep) + "...";
}

// ---------------------------------------------------------------------------
// The viewer the workers report to

/// Hands icon and item results to the label; the label owns it, so a result
/// for a label that is gone finds no viewer.
class TPathLabelViewer : public IIconViewer, public IItemIDListViewer {
public:
  explicit TPathLabelViewer(TVellPathLabel* pLabel) : fLabel(pLabel) {}
  void IconReady(int pIconIndex, TVellIconType pIconType, int64_t) override {
    if (pIconType == TVellIconType::itNormal)
      fLabel->IconReady(pIconIndex);
  }
  void ItemIdListReady(const std::shared_ptr<IItemIdListWorkItem>& pWorkItem) override {
    if (pWorkItem)
      fLabel->ItemIdListReady(pWorkItem->ItemIdList());
  }

private:
  TVellPathLabel* fLabel;
};

// ---------------------------------------------------------------------------
// The label

TVellPathLabel::TVellPathLabel(QWidget* pParent)
    : QWidget(pParent), fViewer(std::make_shared<TPathLabelViewer>(this)) {
  SetShowIcon(true);
  resize(ScaleToControlDpi(this, 100), ScaleToControlDpi(this, 18));
}

TVellPathLabel::~TVellPathLabel() {
  // Outstanding work is cancelled before the viewer, which holds a plain pointer to this label, is
  // let go. Leaving the shell link keeps it from notifying a destroyed control.
  fCancellationToken.Cancel();
  fViewer.reset();
  SetShellLink(nullptr);
}

void TVellPathLabel::SetPath(std::string_view pValue) {
  if (SamePath(pValue, fPath))
    return;
  fPath = std::string(pValue);
  fDisplayPath = fPath;
  fOwnDisplayPath = false;
  // The item belongs to the old path. If it stayed, FullRefresh would prefer it and ask for the
  // old icon.
  fItemIdList.reset();
  FullRefresh();
}

void TVellPathLabel::SetItemIdList(const TItemIdListPtr& pValue) {
  fItemIdList = pValue;
  // A null item leaves both texts empty, which FullRefresh treats as a cleared label.
  fPath = pValue ? pValue->DisplayPath() : std::string();
  fDisplayPath = fPath;
  fOwnDisplayPath = false;
  FullRefresh();
}

void TVellPathLabel::SetDisplayPath(std::string_view pDisplayPath) {
  fDisplayPath = std::string(pDisplayPath);
  // Marks the text as the owner's, so that ItemIdListReady does not replace it; the next accepted
  // SetPath or SetItemIdList lifts the mark. fPath is untouched, so icon and commands still refer
  // to the real path.
  fOwnDisplayPath = true;
  fCaption = fDisplayPath;
  CaptionLayout();
  update();
}

void TVellPathLabel::FullRefresh() {
  // Comes before the early return, so clearing the label resets the token too; the work item below
  // receives the token as it is after the reset.
  fCancellationToken.Reset();
  if (!fItemIdList && fPath.empty()) {
    if (fImage)
      fImage->SetImageIndex(-1);
    fDisplayPath.clear();
    fCaption.clear();
    ApplyHint(false);
    update();
    return;
  }
  // The icon for the file extension fills the space until the worker reports the one of the actual
  // item.
  if (fImage)
    fImage->SetImageIndex(
        TVellSystemImageList::GetIndexFromPathByExt(fPath, TVellImageListSize::si_Small, false));
  CaptionLayout();
  const TVellIconTypes icon{TVellIconType::itNormal};
  // With a known item only the icon is needed. With a bare path the viewer is passed a second
  // time, as the receiver of the item that the worker finds for it.
  std::shared_ptr<IWorkItem> work;
  if (fItemIdList)
    work = std::make_shared<TIconWorkItem>(fItemIdList, icon, fViewer, 0, fCancellationToken.Get());
  else
    work =
        std::make_shared<TIconWorkItem>(fPath, icon, fViewer, 0, fCancellationToken.Get(), fViewer);
  TWorkerPool::GlobalInstance()->AddWorkItem(work, TPriority::Normal);
}

void TVellPathLabel::IconReady(int pIconIndex) {
  // The label may have been cleared or its icon switched off while the worker ran, and a negative
  // index would blank the quick icon.
  if (!fPath.empty() && fImage && pIconIndex >= 0)
    fImage->SetImageIndex(pIconIndex);
}

void TVellPathLabel::ItemIdListReady(const TItemIdListPtr& pItemIdList) {
  // The item is stored without a new FullRefresh, so a result does not start another round of
  // work.
  fItemIdList = pItemIdList;
  // A text the owner set (the details pane's name alone) stays.
  if (fItemIdList && !fItemIdList->IsInvalid() && !fOwnDisplayPath) {
    fDisplayPath = fItemIdList->DisplayName(TItemIdListDisplayNameFormat::dnfPath);
    CaptionLayout();
  }
}

void TVellPathLabel::SetShowIcon(bool pValue) {
  if (pValue == ShowIcon())
    return;
  if (pValue) {
    // The image list is created before the image that uses it, and below it is released after that
    // image. The new image has no index yet, hence the refresh.
    fImages = std::make_unique<TVellSystemImages>(
        TVellSystemImageList::GetInstance(TVellImageListSize::si_Small));
    fImage = new TVellImageFromImageList(this);
    fImage->SetParentBackground(true);
    fImage->SetStretch(true);
    fImage->SetImageList(fImages.get());
    // A double click on the icon lands on the child widget, so it is forwarded to behave like one
    // on the label.
    fImage->OnDblClick = [this](QObject* pSender) { DoubleClicked(pSender); };
    fImage->show();
    FullRefresh();
  } else {
    delete fImage;
    fImage = nullptr;
    fImages.reset();
  }
  SizePass();
}

void TVellPathLabel::SetShowCheckbox(bool pValue) {
  if (pValue == ShowCheckbox())
    return;
  if (pValue) {
    fCheckbox = new QCheckBox(this);
    // The label itself takes the focus and passes the space key on in keyReleaseEvent.
    fCheckbox->setFocusPolicy(Qt::NoFocus);
    // Qt emits clicked for the user's clicks and for click(), but not for setChecked, so
    // SetChecked does not raise OnCheckStateChanged.
    connect(fCheckbox, &QCheckBox::clicked, this, [this] {
      if (OnCheckStateChanged)
        OnCheckStateChanged(this);
    });
    fCheckbox->show();
  } else {
    delete fCheckbox;
    fCheckbox = nullptr;
  }
  SizePass();
}

bool TVellPathLabel::Checked() const {
  return fCheckbox && fCheckbox->isChecked();
}

void TVellPathLabel::SetChecked(bool pValue) {
  // Without a check box the value is dropped; a box shown later starts unchecked.
  if (fCheckbox)
    fCheckbox->setChecked(pValue);
}

void TVellPathLabel::SetAutoSize(bool pValue) {
  if (pValue == fAutoSize)
    return;
  fAutoSize = pValue;
  SizePass();
}

void TVellPathLabel::SetTransparent(bool pValue) {
  fTransparent = pValue;
  setAutoFillBackground(!pValue);
  update();
}

void TVellPathLabel::SetUseSystemFont(bool pValue) {
  fUseSystemFont = pValue;
  if (pValue)
    setFont(QFontDatabase::systemFont(QFontDatabase::GeneralFont));
}

void TVellPathLabel::SetAlignment(Qt::Alignment pValue) {
  // Vertical flags are removed, as the caption is drawn vertically centred in all cases.
  fAlignment = pValue & Qt::AlignHorizontal_Mask;
  CaptionLayout();
  update();
}

bool TVellPathLabel::TabStop() const {
  return focusPolicy() != Qt::NoFocus;
}

void TVellPathLabel::SetTabStop(bool pValue) {
  setFocusPolicy(pValue ? Qt::TabFocus : Qt::NoFocus);
}

void TVellPathLabel::SetHint(std::string_view pValue) {
  fHint = std::string(pValue);
  // An empty hint hands the tooltip back to the full path, which ApplyHint shows only while the
  // caption is shortened.
  fFullPathAsHint = fHint.empty();
  ApplyHint(fCaption != fDisplayPath);
}

void TVellPathLabel::ApplyHint(bool pShortened) {
  if (!fFullPathAsHint)
    setToolTip(ToQ(fHint));
  else
    setToolTip(pShortened ? ToQ(fDisplayPath) : QString());
}

void TVellPathLabel::SetShellLink(TVellShellLink* pShellLink) {
  if (pShellLink == fShellLink)
    return;
  // The old link is left before the new one is joined, so the label is registered with one link at
  // a time.
  if (fShellLink)
    fShellLink->UnregisterShellControl(this);
  fShellLink = pShellLink;
  if (fShellLink)
    fShellLink->RegisterShellControl(this);
}

void TVellPathLabel::NotifyFileChanged(const TItemIdListPtr& pFolderPidl,
                                       const TItemIdListPtr& pFilePidl) {
  // With a folder given, the file's item is relative and is joined to it; alone it is taken as
  // complete. No file clears the label.
  if (!pFilePidl)
    SetItemIdList(nullptr);
  else if (pFolderPidl)
    SetItemIdList(pFolderPidl->Concat(pFilePidl));
  else
    SetItemIdList(pFilePidl);
}

void TVellPathLabel::Refresh(TRefreshLevel pRefreshLevel, const TItemIdListPtr&) {
  // A refresh of check boxes concerns neither path nor icon, so no work is queued for it.
  if (pRefreshLevel != TRefreshLevel::rfCheckboxes)
    FullRefresh();
}

int TVellPathLabel::TextWidth(std::string_view pText) const {
  return QFontMetrics(font()).horizontalAdvance(ToQ(pText));
}

int TVellPathLabel::ConstrainWidth(int pWidth) const {
  // A maximum, once set, decides alone: with 150, a wish of 200 becomes 150. Otherwise the minimum
  // applies: with 50, a wish of 30 becomes 50.
  if (maximumWidth() < QWIDGETSIZE_MAX)
    return std::min(pWidth, maximumWidth());
  return std::max(pWidth, minimumWidth());
}

void TVellPathLabel::SizePass() {
  if (!testAttribute(Qt::WA_WState_Created))
    return;
  // The sample has an accent above and a descender below, so its height covers both. Without
  // AutoSize the icon follows the label's height instead.
  const int h =
      fAutoSize ? QFontMetrics(font()).boundingRect(QStringLiteral("Äy")).height() : height();
  // The box at the label's start: the left, the right in a right-to-left
  // window (everything of the label is mirrored there, but the path's text
  // itself, which reads from left to right).
  if (fCheckbox)
    fCheckbox->setGeometry(Mirrored(QRect(0, 0, h, height())));
  if (fImage) {
    // Up to 48 pixels the list of exactly that size is used; a larger icon is taken from the jumbo
    // list and stretched to h.
    fImage->resize(h, h);
    fImages->SetList(h <= 48 ? TVellSystemImageList::GetInstance(h)
                             : TVellSystemImageList::GetInstance(TVellImageListSize::si_Jumbo));
    fImage->update();
  }
  if (fAutoSize) {
    // With text and icon both 16 high the label becomes 17.6, rounded to 18. Resizing brings
    // resizeEvent back here, and the comparison with height() ends that cycle.
    int wanted = RoundHalfEven(1.1 * std::max(h, fImage ? fImages->Height() : 0));
    if (maximumHeight() < QWIDGETSIZE_MAX)
      wanted = std::min(wanted, maximumHeight());
    else
      wanted = std::max(wanted, minimumHeight());
    if (wanted != height())
      resize(width(), wanted);
  }
  CaptionLayout();
}

void TVellPathLabel::CaptionLayout() {
  if (fDisplayPath.empty()) {
    fCaption.clear();
    return;
  }
  // The resize calls below lead through resizeEvent and SizePass back to this method; the counter
  // turns that inner call away while the outer one finishes.
  if (fUpdateCount > 0 || !testAttribute(Qt::WA_WState_Created))
    return;
  ++fUpdateCount;
  const int checkboxWidth = fCheckbox ? fCheckbox->width() : 0;
  const int extra = ExtraWidth(fImage ? fImage->width() : 0, checkboxWidth);
  const int w = TextWidth(fDisplayPath) + 2;
  bool whole = false;
  // The resize may be held back by a size limit, so the width actually reached decides whether the
  // whole text is shown.
  if (fAutoSize) {
    resize(ConstrainWidth(w + extra), height());
    whole = width() >= w + extra;
  }
  // For a text of 98 pixels w is 100; with extra = 20 the label needs 120. At a width of 90 the
  // shortening gets the remaining 70.
  if (!whole && width() < w + extra) {
    fCaption = ShortenPathText(fDisplayPath, width() - extra,
                               [this](std::string_view pText) { return TextWidth(pText); });
    ApplyHint(true);
    if (fAutoSize) {
      // The shortened text is often narrower than the space it was given. The label shrinks only
      // when more than 10 pixels are left over: for a target of 100, a width of 108 stays and 111
      // does not.
      const int target = ConstrainWidth(TextWidth(fCaption) + 2 + extra);
      if (target - width() > 1 || width() - target > 10)
        resize(target, height());
    }
    if (fImage)
      fImage->move(Mirrored(QRect(QPoint(checkboxWidth, 0), fImage->size())).topLeft());
    // A shortened caption starts right after box and icon whatever the alignment, as there is no
    // spare room to distribute.
    fTextLeft = extra;
  } else {
    fCaption = fDisplayPath;
    ApplyHint(false);
    // With a width of 300 and a block of 120, right alignment starts at 180 and centring at 150 -
    // 60 = 90. Box allowance, icon and text move as one block.
    int blockLeft = 0;
    if (fAlignment & Qt::AlignRight)
      blockLeft = width() - (w + extra);
    else if (fAlignment & Qt::AlignHCenter)
      blockLeft = width() / 2 - (w + extra) / 2;
    if (fImage)
      fImage->move(Mirrored(QRect(QPoint(blockLeft + checkboxWidth, 0), fImage->size())).topLeft());
    fTextLeft = blockLeft + extra;
  }
  update();
  --fUpdateCount;
}

QRect TVellPathLabel::Mirrored(const QRect& pRect) const {
  // Left-to-right leaves the rectangle as it is. Right-to-left reflects it: in a label 200 wide, a
  // box of 20 at the left edge moves to 180.
  return QStyle::visualRect(layoutDirection(), rect(), pRect);
}

int TVellPathLabel::ExtraWidth(int pIconWidth, int pCheckboxWidth) const {
  int extra = (fImage ? RoundHalfEven(1.05 * pIconWidth) : 0) +
              (fCheckbox ? RoundHalfEven(1.05 * pCheckboxWidth) : 0);
  // A few pixels between the icon and the text, so that they do not touch.
  if (extra > 0)
    extra += ScaleToControlDpi(this, 3);
  const int space = std::max(1, TextWidth(" "));
  // Rounds up to whole spaces: an icon of 16 gives 17, and with a gap of 3 that is 20, which
  // becomes 21 if a space is 3 wide. The lower limit of 1 above prevents a division by zero.
  return static_cast<int>(std::ceil(static_cast<double>(extra) / space)) * space;
}

int TVellPathLabel::WidthForWholeText(int pHeight) const {
  // The icon and the box are as high as the label (AutoSize: the text).
  const int h =
      fAutoSize ? QFontMetrics(font()).boundingRect(QStringLiteral("Äy")).height() : pHeight;
  // The same sum that CaptionLayout tests against, with h standing for the sides of icon and box,
  // so it can be asked before the label has that height.
  return TextWidth(fDisplayPath) + 2 + ExtraWidth(h, h);
}

QSize TVellPathLabel::sizeHint() const {
  const int h = QFontMetrics(font()).boundingRect(QStringLiteral("Äy")).height();
  const int iconWidth = fImage ? RoundHalfEven(1.05 * h) : 0;
  const int checkboxWidth = fCheckbox ? RoundHalfEven(1.05 * h) : 0;
  return {TextWidth(fDisplayPath) + 2 + iconWidth + checkboxWidth, RoundHalfEven(1.1 * h)};
}

void TVellPathLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (!fTransparent)
    painter.fillRect(rect(), palette().color(QPalette::Window));
  if (!fCaption.empty()) {
    painter.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    // Drawn as plain text: an "&" in a name is a character, not a mnemonic;
    // a path reads from left to right also in a right-to-left window, at
    // the mirrored place.
    const QRect area = Mirrored(QRect(fTextLeft, 0, std::max(0, width() - fTextLeft), height()));
    painter.setLayoutDirection(Qt::LeftToRight);
    painter.drawText(area,
                     (isRightToLeft() ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignAbsolute |
                         Qt::AlignVCenter | Qt::TextSingleLine,
                     ToQ(fCaption));
  }
  if (hasFocus() && TabStop()) {
    QStyleOptionFocusRect option;
    option.initFrom(this);
    option.rect = rect();
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
  }
}

void TVellPathLabel::resizeEvent(QResizeEvent* pEvent) {
  QWidget::resizeEvent(pEvent);
  SizePass();
}

void TVellPathLabel::showEvent(QShowEvent* pEvent) {
  QWidget::showEvent(pEvent);
  // A label filled before it had a window gets its caption now.
  SizePass();
}

void TVellPathLabel::changeEvent(QEvent* pEvent) {
  QWidget::changeEvent(pEvent);
  // A new font changes the measured widths and heights, and a new direction the mirrored places,
  // so the full pass is needed.
  if (pEvent->type() == QEvent::FontChange || pEvent->type() == QEvent::LayoutDirectionChange)
    SizePass();
}

void TVellPathLabel::contextMenuEvent(QContextMenuEvent* pEvent) {
  if (!ShellContextMenu) {
    QWidget::contextMenuEvent(pEvent);
    return;
  }
  pEvent->accept();
  // A menu opened by key has no useful mouse position, so it appears at the label's lower left
  // corner.
  const QPoint at = pEvent->reason() == QContextMenuEvent::Keyboard
                        ? mapToGlobal(rect().bottomLeft())
                        : pEvent->globalPos();
  ShowContextMenu(at);
  update();
}

std::unique_ptr<QMenu> TVellPathLabel::CreateContextMenu() {
  auto menu = std::make_unique<QMenu>(this);
  const TItemIdListPtr item = fPath.empty() ? nullptr : TVellItemIdList::Parse(fPath);
  if (item && !item->IsInvalid()) {
    // The lambda holds its own copy of the item pointer, so the command does not depend on the
    // label's current path. Exceptions end here in the log, because Qt does not support them
    // passing through its signal delivery.
    const auto invoke = [item](TShellAction pAction) {
      try {
        item->InvokeCommand(TShellCommand(pAction));
      } catch (const std::exception& error) {
        DebugLog(fmt::format("Path label command on {}: {}", item->DisplayPath(), error.what()));
      }
    };
    menu->addAction(ToQ(Translate("Open")), [invoke] { invoke(TShellAction::saOpen); });
    menu->addAction(ToQ(Translate("Open containing folder")),
                    [invoke] { invoke(TShellAction::saExplore); });
  }
  if (PopupMenu && !PopupMenu->isEmpty()) {
    if (!menu->isEmpty())
      menu->addSeparator();
    // The owner's actions are shared, not taken over; destroying this temporary menu leaves them
    // in PopupMenu.
    menu->addActions(PopupMenu->actions());
  }
  // Null tells ShowContextMenu that there is nothing to show, which avoids an empty popup.
  if (menu->isEmpty())
    return nullptr;
  return menu;
}

void TVellPathLabel::ShowContextMenu(QPoint pScreenPosition) {
  if (const std::unique_ptr<QMenu> menu = CreateContextMenu())
    menu->exec(pScreenPosition);
}

void TVellPathLabel::DoubleClicked(QObject* pSender) {
  // The callback runs first, so a path or an ExecuteOnDblClick that it changes counts for the
  // command below.
  if (OnDblClick)
    OnDblClick(pSender);
  if (!ExecuteOnDblClick || fPath.empty())
    return;
  const TItemIdListPtr item = TVellItemIdList::Parse(fPath);
  try {
    item->InvokeCommand(TShellCommand(TShellAction::saDefault));
  } catch (const std::exception& error) {
    DebugLog(fmt::format("Opening {} failed: {}", fPath, error.what()));
  }
}

void TVellPathLabel::mouseDoubleClickEvent(QMouseEvent*) {
  DoubleClicked(this);
}

void TVellPathLabel::mouseReleaseEvent(QMouseEvent* pEvent) {
  QWidget::mouseReleaseEvent(pEvent);
  // A press that is dragged off the label and released outside does not count as a click.
  if (pEvent->button() == Qt::LeftButton && rect().contains(pEvent->position().toPoint()) &&
      OnClick)
    OnClick(this);
}

void TVellPathLabel::keyReleaseEvent(QKeyEvent* pEvent) {
  // Acts on release and ignores auto-repeat, so holding the space key toggles the box once.
  // click() emits clicked and thus reaches OnCheckStateChanged.
  if (pEvent->key() == Qt::Key_Space && fCheckbox && !pEvent->isAutoRepeat()) {
    fCheckbox->click();
    return;
  }
  QWidget::keyReleaseEvent(pEvent);
}

void TVellPathLabel::focusInEvent(QFocusEvent* pEvent) {
  QWidget::focusInEvent(pEvent);
  // The focus frame is part of paintEvent, so gaining or losing the focus needs a repaint.
  update();
}

void TVellPathLabel::focusOutEvent(QFocusEvent* pEvent) {
  QWidget::focusOutEvent(pEvent);
  update();
}

} // namespace norvane
