/*
 * Shows the actions a searcher finds for a typed text as a tree grouped by category, and lets the
 * user run or tick them. Each change of the text, and each show of the form, asks the searcher
 * again and rebuilds the tree in ApplyItems. The nodes carry a TResultNode, which the callbacks
 * set in the constructor read for text, image, colours and check state. fMode switches between a
 * frameless pop-up and a dialog, and fShowCheckboxes puts check boxes on the item rows. Keys of
 * the text field and the tree both pass through eventFilter, so the arrows move the selection
 * while the user goes on typing.
 */
#include "ui/ActionSearchBox.h"

#include "ui/Dialogs.h"
#include "ui/Graphics.h"
#include "ui/ImageList.h"
#include "ui/ResizerPanel.h"
#include "ui/Resources.h"
#include "ui/SpeedButtonEx.h"
#include "ui/Style.h"
#include "ui/VirtualTree.h"
#include "ui/detail/Translation.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

namespace norvane {
namespace {

/// What a node of the result list stands for.
struct TResultNode {
  std::shared_ptr<IActionSearcherItem> Item; // null for a category node
  std::string Category;
};

/// The options gear: the image of items without one of their own.
constexpr int kDefaultItemImage = 154;

/// The resources' images at the tree's image size.
class TResourceTreeImages : public TVirtualTreeImages {
public:
  explicit TResourceTreeImages(int pSize) : fSize(pSize) {}
  QSize ImageSize() const override { return {fSize, fSize}; }
  int Count() const override { return TVellResources::Instance().ImageCollection().Count(); }
  void Draw(QPainter& pPainter, const QRect& pTarget, int pIndex, bool) const override {
    const TVellImageCollection& images = TVellResources::Instance().ImageCollection();
    // An index outside the collection draws nothing; that includes the -1 which OnGetImageIndex
    // sets for rows with check boxes.
    if (pIndex >= 0 && pIndex < images.Count())
      pPainter.drawImage(pTarget, images.GetImage(pIndex, pTarget.height()));
  }

private:
  int fSize;
};

} // namespace

TVellActionSearcherResultsForm::TVellActionSearcherResultsForm(QWidget* pOwner)
    : TVellAutoHideForm(pOwner, "VellActionSearcherResultsForm"),
      fActionSearcher(std::make_unique<TActionSearcher>()) {
  setWindowTitle(detail::ToQ(Translate("Search")));
  const int margin = ScaleToControlDpi(this, 12);
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);

  fTitleBarPanel = new QWidget(this);
  auto* titleRow = new QHBoxLayout(fTitleBarPanel);
  titleRow->setContentsMargins(margin, 0, 0, 0);
  auto* title = new QLabel(windowTitle(), fTitleBarPanel);
  title->setAlignment(Qt::AlignCenter);
  titleRow->addWidget(title, 1);
  fExitButton = new TVellSpeedButton(fTitleBarPanel);
  fExitButton->setObjectName("ExitButton");
  fExitButton->setIcon(TVellResources::Instance().ImageCollection().Icon(2)); // Delete
  connect(fExitButton, &QToolButton::clicked, this, [this] { SetModalResult(mrCancel); });
  titleRow->addWidget(fExitButton);
  root->addWidget(fTitleBarPanel);

  fSearchboxPanel = new QWidget(this);
  fSearchboxPanel->setObjectName("SearchboxPanel");
  auto* searchRow = new QHBoxLayout(fSearchboxPanel);
  searchRow->setContentsMargins(margin, margin, margin, margin / 2);
  fSearchInputEdit = new QLineEdit(fSearchboxPanel);
  fSearchInputEdit->setObjectName("SearchInputEdit");
  fSearchInputEdit->setPlaceholderText(detail::ToQ(Translate("Search")));
  fSearchInputEdit->setMinimumWidth(ScaleToControlDpi(this, 140));
  // The form filters the keys of both the text field and the tree, so Up, Down and Enter act on
  // the list whichever of the two has the focus.
  fSearchInputEdit->installEventFilter(this);
  connect(fSearchInputEdit, &QLineEdit::textChanged, this, [this](const QString& pText) {
    ApplyItems(fActionSearcher->GetMatchingItems(pText.toStdString()));
  });
  searchRow->addWidget(fSearchInputEdit);
  root->addWidget(fSearchboxPanel);

  fResultList = new TVirtualStringTreeEx(this, "ResultList");
  fResultList->SetNodeDataType<TResultNode>();
  fResultList->SetIndent(15);
  // The tree gets only a pointer to the images, so they are static: they outlive the form, and
  // further forms share them.
  static const TResourceTreeImages images16(16);
  fResultList->SetImages(&images16);
  fResultList->SetMiscOptions(fResultList->MiscOptions().Include(TVTMiscOption::toCheckSupport));
  fResultList->SetSelectionOptions(TVTSelectionOptions{TVTSelectionOption::toFullRowSelect,
                                                       TVTSelectionOption::toLevelSelectConstraint,
                                                       TVTSelectionOption::toRightClickSelect});
  fResultList->installEventFilter(this);
  fResultList->OnGetText = [this](TVirtualStringTree&, TVirtualNode* pNode, TColumnIndex,
                                  TVSTTextType, std::string& pText) {
    if (auto* data = fResultList->GetNodeData<TResultNode>(pNode))
      pText = data->Item ? data->Item->GetCaption() : data->Category;
  };
  fResultList->OnGetImageIndex = [this](TVirtualStringTree&, TVirtualNode* pNode,
                                        TVTImageKind pKind, TColumnIndex, bool& pGhosted,
                                        int& pImageIndex) {
    auto* data = fResultList->GetNodeData<TResultNode>(pNode);
    // Category rows, and image kinds other than normal and selected, leave pImageIndex as the tree
    // passed it in.
    if (!data || !data->Item ||
        (pKind != TVTImageKind::ikNormal && pKind != TVTImageKind::ikSelected))
      return;
    pGhosted = false;
    // With check boxes the box marks the item; the gear would only repeat
    // itself on every row.
    pImageIndex = fShowCheckboxes ? -1 : kDefaultItemImage;
    if (auto* provider = dynamic_cast<IListImageProvider*>(data->Item.get())) {
      int index = -1;
      const TVellImageCollection* collection = nullptr;
      provider->GetImage(TImageKind::ikNormal, fResultList->RowHeight(), index, collection);
      // The tree draws by index from the shared resource collection, so an index into another
      // collection would show an unrelated picture; such an item keeps the default set above. An
      // item with an image in the shared collection shows it even beside a check box.
      if (collection == &TVellResources::Instance().ImageCollection() && index >= 0)
        pImageIndex = index;
    }
  };
  fResultList->OnBeforeCellPaint = [this](TVirtualStringTree&, QPainter& pCanvas,
                                          TVirtualNode* pNode, TColumnIndex, TVTCellPaintMode,
                                          const QRect& pCellRect, QRect&) {
    auto* data = fResultList->GetNodeData<TResultNode>(pNode);
    TColor color = FromQColor(fResultList->palette().color(QPalette::Base));
    // Category rows get a band that differs from the list's base colour by 51 per channel, lighter
    // on a dark base and darker on a light one, so they stand out under both styles.
    if (data && !data->Item)
      color = TColorHelper::IsDark(color) ? TColorHelper::IncreaseRgbValues(color, 51, 51, 51)
                                          : TColorHelper::IncreaseRgbValues(color, -51, -51, -51);
    pCanvas.fillRect(pCellRect, ToQColor(color));
  };
  fResultList->OnPaintText = [this](TVirtualStringTree&, QPainter& pCanvas, TVirtualNode* pNode,
                                    TColumnIndex, TVSTTextType) {
    auto* data = fResultList->GetNodeData<TResultNode>(pNode);
    if (!data)
      return;
    const TColor base = FromQColor(fResultList->palette().color(QPalette::Base));
    QColor text = TColorHelper::IsDark(base) ? Qt::white : Qt::black;
    // The disabled colour is tested before the selected one, so a selected but disabled item still
    // looks disabled. Category nodes are disabled in the tree too, but have no Item and so keep
    // the plain white or black.
    if (data->Item && !data->Item->GetEnabled())
      text = fResultList->palette().color(QPalette::Disabled, QPalette::Text);
    else if (data->Item && fResultList->Selected(pNode))
      text = fResultList->palette().color(QPalette::HighlightedText);
    if (!data->Item) {
      QFont bold = pCanvas.font();
      bold.setBold(true);
      pCanvas.setFont(bold);
    }
    pCanvas.setPen(text);
  };
  fResultList->OnCollapsing = [this](TVirtualStringTree&, TVirtualNode*, bool& pAllowed) {
    // The pop-up hides the expand buttons, so a category collapsed there would leave no button to
    // open it again; only the selection list may collapse.
    pAllowed = fMode == TActionSearcherMode::SelectionList;
  };
  fResultList->OnChecked = [this](TVirtualStringTree&, TVirtualNode* pNode) {
    if (auto* data = fResultList->GetNodeData<TResultNode>(pNode); data && data->Item)
      data->Item->SetChecked(fResultList->CheckState(pNode) == TCheckState::csCheckedNormal);
  };
  fResultList->OnNodeDblClick = [this](TVirtualStringTree&, const THitInfo&) {
    // With check boxes a double click must not run the item and close the form while the user is
    // still ticking rows.
    if (!fShowCheckboxes)
      RunSelected();
  };
  fResultList->OnChange = [this](TVirtualStringTree&, TVirtualNode* pNode) {
    const auto item = ItemOf(pNode);
    fResultList->setToolTip(item ? detail::ToQ(item->GetHint()) : QString());
  };
  auto* listRow = new QHBoxLayout();
  listRow->setContentsMargins(margin, 0, margin, margin);
  listRow->addWidget(fResultList);
  root->addLayout(listRow, 1);

  // A child of the viewport lies over the rows' area and belongs to no layout, so UpdateEmptyList
  // sets its geometry by hand. It lets mouse events through to the tree.
  fEmptyListLabel = new QLabel(fResultList->viewport());
  fEmptyListLabel->setAlignment(Qt::AlignCenter);
  fEmptyListLabel->setWordWrap(true);
  fEmptyListLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
  SetEmptyListMessage("Loading options...");

  fBottomPanel = new QWidget(this);
  fBottomPanel->setObjectName("BottomPanel");
  auto* buttons = new QHBoxLayout(fBottomPanel);
  const int gap = ScaleToControlDpi(this, 6);
  buttons->setContentsMargins(margin, 0, margin + ScaleToControlDpi(this, 19), gap);
  buttons->setSpacing(gap);
  buttons->addStretch(1);
  fOkButton = new QPushButton(detail::ToQ(Translate("OK")), fBottomPanel);
  fOkButton->setObjectName("OkButton");
  fOkButton->setMinimumWidth(ScaleToControlDpi(this, 50));
  fOkButton->setDefault(true);
  connect(fOkButton, &QPushButton::clicked, this, [this] { SetModalResult(mrOk); });
  fCancelButton = new QPushButton(detail::ToQ(Translate("Cancel")), fBottomPanel);
  fCancelButton->setObjectName("CancelButton");
  fCancelButton->setMinimumWidth(ScaleToControlDpi(this, 50));
  connect(fCancelButton, &QPushButton::clicked, this, [this] { SetModalResult(mrCancel); });
  buttons->addWidget(fOkButton);
  buttons->addWidget(fCancelButton);
  fBottomPanel->hide();
  root->addWidget(fBottomPanel);

  fResizerGrip = new TResizerGrip(nullptr);
  resize(ScaleToControlDpi(this, 383), ScaleToControlDpi(this, 391));
  // SetMode returns early when the mode stays the same, so the layout of the initial mode has to
  // be applied here. It touches the title bar and the tree, which must exist by now.
  ApplyModeLayout();
  fResultList->Clear();
  UpdateEmptyList();
}

TVellActionSearcherResultsForm::~TVellActionSearcherResultsForm() {
  // The items refer to the searcher's controls; the tree goes first.
  fResultList->Clear();
  // The grip is created without a parent. If it has none by now, nothing else frees it; if it has
  // one, Qt deletes it together with that parent.
  if (!fResizerGrip->parent())
    delete fResizerGrip;
}

void TVellActionSearcherResultsForm::SetActionSearcher(std::unique_ptr<TActionSearcher> pSearcher) {
  // The text handler and showEvent use fActionSearcher without a null test, so null is replaced by
  // a new searcher. The tree is not refilled here; the next text change or show does that.
  if (!pSearcher)
    pSearcher = std::make_unique<TActionSearcher>();
  // The shown items may belong to the old searcher's registrations; they
  // are shared, so they live on in the tree until it is filled again.
  fActionSearcher = std::move(pSearcher);
}

void TVellActionSearcherResultsForm::SetMode(TActionSearcherMode pMode) {
  if (pMode == fMode)
    return;
  fMode = pMode;
  ApplyModeLayout();
}

void TVellActionSearcherResultsForm::SetShowCheckboxes(bool pValue) {
  fShowCheckboxes = pValue;
  fBottomPanel->setVisible(pValue);
}

void TVellActionSearcherResultsForm::SetEmptyListMessage(std::string_view pText) {
  detail::SetTranslatedText(*fEmptyListLabel, "text", pText);
}

void TVellActionSearcherResultsForm::ApplyModeLayout() {
  const bool list = fMode == TActionSearcherMode::SelectionList;
  // Qt hides a window when its flags change, so the visibility is noted first and restored at the
  // end. That show runs showEvent, which also fills the list again.
  const bool wasVisible = isVisible();
  if (list) {
    SetBorderStyle(TFormBorderStyle::bsDialog);
    setWindowFlags(Qt::Dialog);
  } else {
    SetBorderStyle(TFormBorderStyle::bsNone);
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  }
  // A selection list has the system's title bar; the pop-up has none.
  fTitleBarPanel->setVisible(false);
  fResultList->SetIndent(list ? 6 : 15);
  TVTPaintOptions paint = fResultList->PaintOptions();
  if (list)
    paint.Include(TVTPaintOption::toShowButtons);
  else
    paint.Exclude(TVTPaintOption::toShowButtons);
  fResultList->SetPaintOptions(paint);
  TVTSelectionOptions selection = fResultList->SelectionOptions();
  if (list)
    selection.Include(TVTSelectionOption::toMultiSelect);
  else
    selection.Exclude(TVTSelectionOption::toMultiSelect);
  fResultList->SetSelectionOptions(selection);
  // The handler is set or cleared before PrepareButtonBitmaps is called, so the buttons are made
  // for the new mode. Only a selection list on a dark style gets the chevrons.
  if (list && IsDarkStyleActive())
    fResultList->OnPrepareButtonBitmaps =
        [this](TVirtualStringTree& pSender, QImage& pPlus, QImage& pPlusHot, QImage& pPlusSelHot,
               QImage& pMinus, QImage& pMinusHot, QImage& pMinusSelHot, QSize& pSize) {
          fResultList->PrepareChevronButtonBitmaps(pSender, pPlus, pPlusHot, pPlusSelHot, pMinus,
                                                   pMinusHot, pMinusSelHot, pSize);
        };
  else
    fResultList->OnPrepareButtonBitmaps = nullptr;
  fResultList->PrepareButtonBitmaps();
  if (wasVisible)
    show();
}

// Rebuilds the whole tree from pItems: the items are grouped, each group is sorted, then the nodes
// are added between BeginUpdate and EndUpdate. Selection and expansion are not carried over from
// the old nodes.
void TVellActionSearcherResultsForm::ApplyItems(const TActionSearcherItems& pItems) {
  fItems = pItems;
  fResultList->BeginUpdate();
  fResultList->Clear();
  // The pop-up returns to a fixed size at each fill: with a search panel 40 pixels high it is 361
  // by 390 at 96 dpi. A selection list keeps the size it has.
  if (fMode == TActionSearcherMode::SearchBox)
    resize(ScaleToControlDpi(this, 361),
           fSearchboxPanel->sizeHint().height() + ScaleToControlDpi(this, 350));
  // Categories in order of first appearance, items in list order.
  std::vector<std::pair<std::string, TActionSearcherItems>> groups;
  for (const auto& item : fItems) {
    const std::string category = item->GetCategory();
    // Items with the categories View, Edit, View give two groups, View with two items and then
    // Edit with one. A group is created only to receive an item at once, so none is ever empty.
    auto group = std::find_if(groups.begin(), groups.end(),
                              [&](const auto& pGroup) { return pGroup.first == category; });
    if (group == groups.end())
      group = groups.emplace(groups.end(), category, TActionSearcherItems());
    group->second.push_back(item);
  }
  // Text of blanks only does not count as a search here, so it does not open every category.
  const bool searching = !fSearchInputEdit->text().trimmed().isEmpty();
  for (auto& [category, items] : groups) {
    // ItemComparer is a three-way comparison, negative when the left item comes first. Without it
    // the captions are compared with case, so "Zoom" comes before "apply". Being stable, the sort
    // keeps items that compare equal in the searcher's order.
    std::stable_sort(items.begin(), items.end(), [this](const auto& pLeft, const auto& pRight) {
      if (ItemComparer)
        return ItemComparer(*pLeft, *pRight) < 0;
      return pLeft->GetCaption() < pRight->GetCaption();
    });
    TVirtualNode* categoryNode = fResultList->AddChild(nullptr);
    fResultList->GetNodeData<TResultNode>(categoryNode)->Category = category;
    // A disabled node is passed over by MoveFocus, so the arrow keys go from item to item across
    // the category rows.
    fResultList->SetIsDisabled(categoryNode, true);
    for (const auto& item : items) {
      TVirtualNode* node = fResultList->AddChild(categoryNode);
      fResultList->GetNodeData<TResultNode>(node)->Item = item;
      fResultList->SetIsDisabled(node, !item->GetEnabled());
      if (fShowCheckboxes) {
        fResultList->SetCheckType(node, TCheckType::ctCheckBox);
        fResultList->SetCheckState(node, item->GetChecked() ? TCheckState::csCheckedNormal
                                                            : TCheckState::csUncheckedNormal);
      }
    }
    const bool first = fResultList->GetFirst() == categoryNode;
    // The last item after sorting decides for its whole category; back() is valid because no group
    // is empty. With File, Edit and View and no text, File opens as the first, and the other two
    // only if their last item asks for it. While searching, all three open.
    if (items.back()->GetExpandedByDefault() || first || searching)
      fResultList->SetExpanded(categoryNode, true);
  }
  fResultList->EndUpdate();
  UpdateEmptyList();
}

void TVellActionSearcherResultsForm::UpdateEmptyList() {
  fEmptyListLabel->setGeometry(fResultList->viewport()->rect());
  fEmptyListLabel->setVisible(fResultList->IsEmpty());
}

std::shared_ptr<IActionSearcherItem>
TVellActionSearcherResultsForm::ItemOf(TVirtualNode* pNode) const {
  // A category's null Item and missing node data both come out as a null pointer, so callers need
  // a single test.
  auto* data = fResultList->GetNodeData<TResultNode>(pNode);
  return data ? data->Item : nullptr;
}

std::string TVellActionSearcherResultsForm::CategoryOf(TVirtualNode* pNode) const {
  auto* data = fResultList->GetNodeData<TResultNode>(pNode);
  // Item rows give an empty string, which is also what a category without a name gives.
  return data && !data->Item ? data->Category : std::string();
}

void TVellActionSearcherResultsForm::RunSelected() {
  // The local shared_ptr keeps the item alive even if closing the form clears the tree. The item
  // runs last, after the result is set and the form closed, so whatever it opens does not compete
  // with the pop-up; no member is used after that.
  const std::shared_ptr<IActionSearcherItem> item = ItemOf(fResultList->GetFirstSelected());
  if (!item)
    return;
  SetModalResult(mrOk);
  if (isVisible())
    close();
  item->Execute();
}

void TVellActionSearcherResultsForm::MoveFocus(bool pDown) {
  TVirtualNode* focused = fResultList->FocusedNode();
  TVirtualNode* target = nullptr;
  if (!focused)
    target = fResultList->GetFirstVisible();
  else
    target =
        pDown ? fResultList->GetNextVisible(focused) : fResultList->GetPreviousVisible(focused);
  // Categories and disabled items cannot take the focus: pass over them.
  while (target && fResultList->IsDisabled(target))
    target = pDown ? fResultList->GetNextVisible(target) : fResultList->GetPreviousVisible(target);
  if (!target)
    return;
  // In a selection list several rows can be selected, so the old selection is cleared before the
  // new row becomes the only one.
  fResultList->ClearSelection();
  fResultList->SetFocusedNode(target);
  fResultList->SetSelected(target, true);
  fResultList->ScrollIntoView(target);
}

bool TVellActionSearcherResultsForm::eventFilter(QObject* pWatched, QEvent* pEvent) {
  if ((pWatched == fSearchInputEdit || pWatched == fResultList) &&
      pEvent->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(pEvent);
    switch (key->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // With check boxes, Enter in the tree runs nothing, while Enter in the text field still runs
      // the selected item. The key is consumed in either case and goes no further.
      if (!fShowCheckboxes || pWatched == fSearchInputEdit)
        RunSelected();
      return true;
    case Qt::Key_Up:
    case Qt::Key_Down:
      MoveFocus(key->key() == Qt::Key_Down);
      return true;
    default:
      break;
    }
  }
  if (pWatched == fResultList && pEvent->type() == QEvent::Resize)
    UpdateEmptyList();
  return TVellAutoHideForm::eventFilter(pWatched, pEvent);
}

void TVellActionSearcherResultsForm::showEvent(QShowEvent* pEvent) {
  TVellAutoHideForm::showEvent(pEvent);
  // The list is filled at each show, so items whose enabled or checked state changed while the
  // form was hidden appear with their present state. The text left in the field is searched again.
  fResizerGrip->SetResizeComponent(this);
  ApplyItems(fActionSearcher->GetMatchingItems(fSearchInputEdit->text().toStdString()));
}

void TVellActionSearcherResultsForm::ApplicationDeactivated() {
  // Only the pop-up passes the program's deactivation on to the base class; a selection list
  // ignores it.
  if (fMode == TActionSearcherMode::SearchBox)
    TVellAutoHideForm::ApplicationDeactivated();
}

} // namespace norvane
