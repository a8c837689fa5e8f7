// The action searcher: an index of things a user can look up by typing a few
// letters: the actions of a form, its check boxes, radio buttons, labelled
// controls and tab pages, or any item a caller registers. A query answers the
// matching items in the order of registration; grouping and sorting are the
// result form's work (ui/ActionSearchBox.h).
//
// GUI thread only: items read and run actions and controls.
#pragma once

#include "concurrency/Interfaces.h"
#include "platform/Guid.h"

#include <QKeySequence>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QAction;

namespace norvane {

class TVellImageCollection;

/// One thing the searcher offers.
class IActionSearcherItem {
public:
  static constexpr TGuid IID{"{F1B97148-E984-44CB-8959-F1CF4F07EEDC}"};
  virtual ~IActionSearcherItem() = default;
  /// Runs the item (an action executes, a control goes to the caller's
  /// procedure).
  virtual void Execute() = 0;
  /// Brings the item's state up to date before it is shown.
  virtual void Update() = 0;
  virtual void SetChecked(bool pValue) = 0;
  virtual bool GetEnabled() = 0;
  /// Whether the item is offered at all.
  virtual bool GetVisible() = 0;
  /// The group it is shown under.
  virtual std::string GetCategory() = 0;
  virtual std::string GetCaption() = 0;
  /// The longer description: searched in the second pass, shown as tooltip.
  virtual std::string GetHint() = 0;
  /// The shortcut, empty when none.
  virtual QKeySequence GetShortCut() = 0;
  virtual bool GetChecked() = 0;
  /// Whether the item's category starts expanded in the result form.
  virtual bool GetExpandedByDefault() = 0;
};

/// An item with an image of an image collection.
class IListImageProvider {
public:
  virtual ~IListImageProvider() = default;
  /// The image's index and its collection (nullptr: none); the kind and
  /// size may be ignored.
  virtual void GetImage(TImageKind pKind, int pSize, int& pImageIndex,
                        const TVellImageCollection*& pImages) = 0;
};

/// The base of items: keeps the check mark; the category starts expanded.
class TBaseActionSearcherItem : public IActionSearcherItem {
public:
  void SetChecked(bool pValue) override { fChecked = pValue; }
  bool GetChecked() override { return fChecked; }
  bool GetExpandedByDefault() override { return true; }

private:
  bool fChecked = false;
};

/// An action. The action's category is its dynamic property "category"; an
/// action whose property "disableIfNoHandler" is true and that has nobody to
/// run it is not registered (see TActionSearcher::RegisterActions).
class TActionItem : public TBaseActionSearcherItem, public IListImageProvider {
public:
  /// pImages: the collection of the action's list (may be nullptr); the
  /// action's image is its property "imageIndex".
  TActionItem(QAction* pAction, const TVellImageCollection* pImages);

  void Execute() override;
  void Update() override;
  /// Stores the mark and sets the action's check.
  void SetChecked(bool pValue) override;
  bool GetChecked() override;
  bool GetEnabled() override;
  bool GetVisible() override;
  std::string GetCategory() override;
  /// The plain caption, followed by " (<shortcut>)" when it has one.
  std::string GetCaption() override;
  std::string GetHint() override;
  QKeySequence GetShortCut() override;
  void GetImage(TImageKind pKind, int pSize, int& pImageIndex,
                const TVellImageCollection*& pImages) override;

private:
  QPointer<QAction> fAction; // Not owned.
  const TVellImageCollection* fImages;
};

/// Hands a control to the caller when its item runs.
using TExecuteItemProcedure = std::function<void(QWidget* pControl)>;

/// A check box, a radio button, a tab page or a label with a buddy.
class TControlItem : public TBaseActionSearcherItem {
public:
  /// ENotImplemented "Unsupported TControl type given." for any other
  /// control. The caption is the control's own (plain, one trailing ":"
  /// removed); the category is the chain of the captions of its ancestors
  /// that have one, outermost first, joined by " > ".
  TControlItem(QWidget* pControl, TExecuteItemProcedure pProc);

  /// Calls the procedure with the buddy of a label, else the control.
  void Execute() override;
  void Update() override {}
  bool GetEnabled() override { return true; }
  /// True for a tab page, else whether the control is not hidden itself.
  bool GetVisible() override;
  std::string GetCategory() override { return fCategory; }
  std::string GetCaption() override { return fCaption; }
  std::string GetHint() override;
  QKeySequence GetShortCut() override { return {}; }

  static bool IsSupported(const QWidget* pControl);

private:
  QPointer<QWidget> fControl; // Not owned.
  std::string fCategory;
  std::string fCaption;
  TExecuteItemProcedure fProc;
};

/// The data of a category node of the result form.
class TCategoryItem {
public:
  explicit TCategoryItem(std::string pCategory) : fCategory(std::move(pCategory)) {}
  const std::string& ToString() const { return fCategory; }

private:
  std::string fCategory;
};

/// The caption a control shows: a button's or label's text, a group box's
/// title, a tab page's tab text, a window's title, else its dynamic property
/// "caption"; empty when it has none.
std::string ControlCaption(const QWidget* pControl);
/// Whether the widget is a page of a tab widget.
bool IsTabPage(const QWidget* pControl);

using TActionSearcherItems = std::vector<std::shared_ptr<IActionSearcherItem>>;

/// The index. Items keep the order of registration. The searcher holds
/// non-owning references to the actions and controls it registered, so it
/// must not outlive them.
class TActionSearcher {
public:
  TActionSearcher() = default;
  virtual ~TActionSearcher() = default;
  TActionSearcher(const TActionSearcher&) = delete;
  TActionSearcher& operator=(const TActionSearcher&) = delete;

  /// An item for each action in list order, except an action marked
  /// "disableIfNoHandler" that nothing would run.
  void RegisterActions(const std::vector<QAction*>& pActions,
                       const TVellImageCollection* pImages = nullptr);
  /// While the form is shown, its actions (its QAction children, with the
  /// collection in its property "images" when set); then an item for every
  /// supported control of its control tree (see the walk in the source).
  void RegisterActions(QWidget* pForm, TExecuteItemProcedure pProc);
  /// Appends an item of the caller's own.
  void Register(std::shared_ptr<IActionSearcherItem> pItem);

  /// The matching items, updated, visible ones only: every item for an
  /// empty query; else those whose caption, or else category, contains the
  /// query (both lower-cased). When that gives fewer than 3, a second pass
  /// that also tests the hint (first) replaces it.
  TActionSearcherItems GetMatchingItems(std::string_view pQuery) const;

  const TActionSearcherItems& Items() const { return fItems; }

protected:
  /// For searchers that order their items themselves.
  TActionSearcherItems& MutableItems() { return fItems; }

private:
  void WalkControls(QWidget* pControl, const TExecuteItemProcedure& pProc);
  TActionSearcherItems fItems;
};

} // namespace norvane
