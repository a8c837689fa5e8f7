/*
 * Turns actions and widgets into searchable items and answers text queries over them. Registration
 * appends to one list: a form contributes its own actions and then, by a walk down its control
 * tree, its supported controls. A query filters that list in order and updates each match before
 * asking whether it is visible. The item kinds defined here hold their action or control by
 * QPointer, so one whose target has been destroyed reports itself invisible and does nothing when
 * run. A control's caption and category are fixed when its item is created, while an action's
 * texts are read afresh for each query.
 */
#include "ui/ActionSearcher.h"

#include "foundation/StringUtils.h"
#include "platform/Exceptions.h"
#include "ui/Actions.h"
#include "ui/Form.h" // ui/Panel.h holds a QPointer<TVellAutoHideForm>
#include "ui/PanelNavigation.h"

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QMetaMethod>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTabWidget>

namespace norvane {
namespace {

std::string ToStd(const QString& pText) {
  return pText.toStdString();
}

/// The tab widget whose page pControl is (nullptr: none).
QTabWidget* TabWidgetOfPage(const QWidget* pControl) {
  if (!pControl)
    return nullptr;
  // QTabWidget keeps its pages in an inner QStackedWidget, so a page is recognised by its
  // grandparent. The indexOf test then confirms that the widget is registered there as a page.
  auto* stack = qobject_cast<QStackedWidget*>(pControl->parentWidget());
  if (!stack)
    return nullptr;
  auto* tabs = qobject_cast<QTabWidget*>(stack->parentWidget());
  return tabs && tabs->indexOf(const_cast<QWidget*>(pControl)) >= 0 ? tabs : nullptr;
}

/// Reaches QObject's protected question whether a signal is connected.
struct TSignalProbe : QObject {
  using QObject::isSignalConnected;
};

/// Whether anything would run the action when it triggers.
bool HasHandler(QAction& pAction) {
  if (auto* custom = qobject_cast<TVellCustomAction*>(&pAction))
    if (custom->OnExecute)
      return true;
  static const QMetaMethod triggered = QMetaMethod::fromSignal(&QAction::triggered);
  // The using-declaration makes the name accessible, but the pointer still has the type of a
  // QObject member, so it can be applied to an action that is no TSignalProbe.
  return (pAction.*(&TSignalProbe::isSignalConnected))(triggered);
}

/// A panel (a frame or a plain container) hidden on its own; pages of a
/// stack are hidden while another page shows and do not count.
bool IsHiddenPanel(const QWidget& pControl) {
  // isHidden tells the widget's own state, not that of an ancestor, so a panel inside a hidden
  // parent does not count as hidden by itself.
  if (pControl.isWindow() || !pControl.isHidden() ||
      qobject_cast<QStackedWidget*>(pControl.parentWidget()))
    return false;
  // className gives the most derived class that has a meta-object, so the comparison matches plain
  // containers and leaves out widget subclasses declared with Q_OBJECT.
  return qobject_cast<const QFrame*>(&pControl) ||
         std::string_view(pControl.metaObject()->className()) == "QWidget";
}

} // namespace

bool IsTabPage(const QWidget* pControl) {
  return TabWidgetOfPage(pControl) != nullptr;
}

std::string ControlCaption(const QWidget* pControl) {
  if (!pControl)
    return {};
  // The tab test comes first because a page may itself be a group box or a label, whose own title
  // would otherwise win over the tab's text.
  if (QTabWidget* tabs = TabWidgetOfPage(pControl))
    return ToStd(tabs->tabText(tabs->indexOf(const_cast<QWidget*>(pControl))));
  if (auto* button = qobject_cast<const QAbstractButton*>(pControl))
    return ToStd(button->text());
  if (auto* label = qobject_cast<const QLabel*>(pControl))
    return ToStd(label->text());
  if (auto* group = qobject_cast<const QGroupBox*>(pControl))
    return ToStd(group->title());
  if (pControl->isWindow())
    return ToStd(pControl->windowTitle());
  return ToStd(pControl->property("caption").toString());
}

// --- TActionItem ---------------------------------------------------------------

TActionItem::TActionItem(QAction* pAction, const TVellImageCollection* pImages)
    : fAction(pAction), fImages(pImages) {}

void TActionItem::Execute() {
  if (!fAction)
    return;
  // A custom action is run through its virtual Execute, without emitting triggered. A plain
  // QAction goes through trigger, which does nothing while the action is disabled.
  if (auto* custom = qobject_cast<TVellCustomAction*>(fAction.data()))
    custom->Execute();
  else
    fAction->trigger();
}

void TActionItem::Update() {
  if (auto* custom = qobject_cast<TVellCustomAction*>(fAction.data()))
    custom->Update();
}

void TActionItem::SetChecked(bool pValue) {
  TBaseActionSearcherItem::SetChecked(pValue);
  if (fAction)
    fAction->setChecked(pValue);
}

bool TActionItem::GetChecked() {
  return fAction && fAction->isChecked();
}

bool TActionItem::GetEnabled() {
  return fAction && fAction->isEnabled();
}

bool TActionItem::GetVisible() {
  return fAction && fAction->isVisible();
}

std::string TActionItem::GetCategory() {
  return fAction ? CaptionToPlainText(ToStd(fAction->property("category").toString())) : "";
}

std::string TActionItem::GetCaption() {
  if (!fAction)
    return {};
  std::string caption = CaptionToPlainText(ToStd(fAction->text()));
  // The shortcut becomes part of the caption and so can be searched too: "Save" with Ctrl+S reads
  // "Save (Ctrl+S)" on platforms that write it that way, and the query "ctrl" finds it.
  const QKeySequence shortcut = fAction->shortcut();
  if (!shortcut.isEmpty())
    caption += " (" + ToStd(shortcut.toString(QKeySequence::NativeText)) + ")";
  return caption;
}

std::string TActionItem::GetHint() {
  // Without a tooltip of its own, an action answers one that Qt derives from its text. A tooltip
  // equal to the text without "&" adds nothing to the caption, so the hint is empty then.
  return fAction ? ToStd(fAction->toolTip() == fAction->text().remove('&') ? QString()
                                                                           : fAction->toolTip())
                 : "";
}

QKeySequence TActionItem::GetShortCut() {
  return fAction ? fAction->shortcut() : QKeySequence();
}

void TActionItem::GetImage(TImageKind, int, int& pImageIndex,
                           const TVellImageCollection*& pImages) {
  // A missing property or a destroyed action gives index -1, but the collection is passed on all
  // the same, so a caller has to test the index as well.
  const QVariant index = fAction ? fAction->property("imageIndex") : QVariant();
  pImageIndex = index.isValid() ? index.toInt() : -1;
  pImages = fImages;
}

// --- TControlItem -----------------------------------------------------------------

bool TControlItem::IsSupported(const QWidget* pControl) {
  if (qobject_cast<const QCheckBox*>(pControl) || qobject_cast<const QRadioButton*>(pControl) ||
      IsTabPage(pControl))
    return true;
  // A label counts only with a buddy, since the buddy is the control that running the item hands
  // over. A null pControl fails each of these casts and is unsupported, so the constructor throws
  // for it.
  auto* label = qobject_cast<const QLabel*>(pControl);
  return label && label->buddy();
}

TControlItem::TControlItem(QWidget* pControl, TExecuteItemProcedure pProc)
    : fControl(pControl), fProc(std::move(pProc)) {
  if (!IsSupported(pControl))
    throw ENotImplemented("Unsupported TControl type given.");
  fCaption = CaptionToPlainText(ControlCaption(pControl));
  if (fCaption.ends_with(':'))
    fCaption.pop_back();
  // Outermost first: every ancestor with a caption, up to the window.
  std::vector<std::string> chain;
  // The window's title is the last caption taken. Going on to its parent would bring the owner of
  // a dialog into the category. A check box in the group "Proxy" on the tab page "Network" of the
  // window "Options" gets "Options > Network > Proxy".
  for (const QWidget* ancestor = pControl->parentWidget(); ancestor;
       ancestor = ancestor->isWindow() ? nullptr : ancestor->parentWidget()) {
    const std::string caption = CaptionToPlainText(ControlCaption(ancestor));
    if (!caption.empty())
      chain.insert(chain.begin(), caption);
  }
  for (const std::string& caption : chain)
    fCategory += (fCategory.empty() ? "" : " > ") + caption;
}

void TControlItem::Execute() {
  if (!fProc || !fControl)
    return;
  // The buddy is looked up at run time; if it has been destroyed since registration, the label
  // itself is handed over.
  if (auto* label = qobject_cast<QLabel*>(fControl.data()); label && label->buddy())
    fProc(label->buddy());
  else
    fProc(fControl);
}

bool TControlItem::GetVisible() {
  // Qt hides each page that is not the current one, so a tab page counts as visible regardless.
  // Controls on such a page are not hidden themselves and stay on offer too.
  return fControl && (IsTabPage(fControl) || !fControl->isHidden());
}

std::string TControlItem::GetHint() {
  return fControl ? ToStd(fControl->toolTip()) : "";
}

// --- TActionSearcher ----------------------------------------------------------------

void TActionSearcher::RegisterActions(const std::vector<QAction*>& pActions,
                                      const TVellImageCollection* pImages) {
  for (QAction* action : pActions) {
    if (!action)
      continue;
    if (action->property("disableIfNoHandler").toBool() && !HasHandler(*action))
      continue;
    // The item keeps pImages as a plain pointer, so the collection must live as long as the items
    // do.
    fItems.push_back(std::make_shared<TActionItem>(action, pImages));
  }
}

void TActionSearcher::RegisterActions(QWidget* pForm, TExecuteItemProcedure pProc) {
  if (!pForm)
    return;
  if (pForm->isVisible()) {
    // The property has to hold the collection as a void*; when it is missing, the value is nullptr
    // and the actions are registered without images.
    const auto* images =
        static_cast<const TVellImageCollection*>(pForm->property("images").value<void*>());
    const QList<QAction*> actions = pForm->findChildren<QAction*>(Qt::FindDirectChildrenOnly);
    RegisterActions(std::vector<QAction*>(actions.begin(), actions.end()), images);
  }
  // The walk does not depend on the form being shown, unlike the actions above.
  WalkControls(pForm, pProc);
}

void TActionSearcher::Register(std::shared_ptr<IActionSearcherItem> pItem) {
  if (pItem)
    fItems.push_back(std::move(pItem));
}

// Registers a control before its children, so items follow the tree from the top down. The control
// itself is added even when the tests below keep its children out. The class name is compared by
// its end because Qt's className includes the namespace.
void TActionSearcher::WalkControls(QWidget* pControl, const TExecuteItemProcedure& pProc) {
  if (TControlItem::IsSupported(pControl))
    fItems.push_back(std::make_shared<TControlItem>(pControl, pProc));
  // The pinned drive list and the navigation area stand for other pages;
  // what a hidden panel or group box holds is not offered.
  if (std::string_view(pControl->metaObject()->className()).ends_with("TVellPinDriveListPanel") ||
      qobject_cast<TNavigationArea*>(pControl) || IsHiddenPanel(*pControl) ||
      (qobject_cast<QGroupBox*>(pControl) && pControl->isHidden()))
    return;
  // Child windows are left out, as they are forms of their own.
  for (QObject* child : pControl->children())
    if (auto* widget = qobject_cast<QWidget*>(child); widget && !widget->isWindow())
      WalkControls(widget, pProc);
}

TActionSearcherItems TActionSearcher::GetMatchingItems(std::string_view pQuery) const {
  const std::string query = LowerCase(pQuery);
  auto contains = [&query](const std::string& pText) {
    return !pText.empty() && LowerCase(pText).find(query) != std::string::npos;
  };
  auto pass = [&](bool pWithHints) {
    TActionSearcherItems result;
    for (const auto& item : fItems) {
      const bool matches = query.empty() || (pWithHints && contains(item->GetHint())) ||
                           contains(item->GetCaption()) || contains(item->GetCategory());
      if (!matches)
        continue;
      // Update may change the visibility, so it has to come before GetVisible. Items that do not
      // match are not updated.
      item->Update();
      if (item->GetVisible())
        result.push_back(item);
    }
    return result;
  };
  TActionSearcherItems result = pass(false);
  // The count is of visible matches. The wider pass replaces the first result instead of being
  // appended, which avoids duplicates and keeps the order of registration: 2 caption matches and 4
  // more found by hint come back as one list of 6.
  if (result.size() < 3)
    result = pass(true);
  return result;
}

} // namespace norvane
