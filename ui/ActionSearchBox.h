// The result form of the action searcher: the items of a TActionSearcher in
// a tree grouped by category, filtered live by a search edit. As a search box
// (a border-less pop-up) a double click or Enter runs the selected item and
// closes it; as a selection list (a dialog with check boxes and OK/Cancel)
// the caller reads the items' check marks afterwards.
//
// GUI thread only.
#pragma once

#include "ui/ActionSearcher.h"
#include "ui/Form.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

class QLabel;
class QLineEdit;
class QPushButton;

namespace norvane {

class TResizerGrip;
class TVellSpeedButton;
class TVirtualStringTreeEx;
struct TVirtualNode;

enum class TActionSearcherMode : uint8_t { SearchBox, SelectionList };

/// Orders two items of one category: < 0, 0 or > 0.
using TActionItemComparer =
    std::function<int(IActionSearcherItem& pLeft, IActionSearcherItem& pRight)>;

class TVellActionSearcherResultsForm : public TVellAutoHideForm {
  Q_OBJECT

public:
  /// With an empty searcher of its own.
  explicit TVellActionSearcherResultsForm(QWidget* pOwner = nullptr);
  ~TVellActionSearcherResultsForm() override;

  /// The form owns its searcher; assigning one frees the previous one.
  TActionSearcher& ActionSearcher() const { return *fActionSearcher; }
  void SetActionSearcher(std::unique_ptr<TActionSearcher> pSearcher);
  /// Items of a category in this order (empty: by caption, ordinally).
  TActionItemComparer ItemComparer;

  TActionSearcherMode Mode() const { return fMode; }
  /// Applies the mode's layout when it changes.
  void SetMode(TActionSearcherMode pMode);
  bool ShowCheckboxes() const { return fShowCheckboxes; }
  /// Shows or hides the OK/Cancel row; items get check boxes.
  void SetShowCheckboxes(bool pValue);
  /// The text of the empty list ("Loading options..." by default).
  void SetEmptyListMessage(std::string_view pText);

  /// Fills the tree: one node per category (in order of first appearance)
  /// with its items below it, sorted.
  void ApplyItems(const TActionSearcherItems& pItems);
  /// The items shown now.
  const TActionSearcherItems& Items() const { return fItems; }

  TVirtualStringTreeEx& ResultList() const { return *fResultList; }
  QLineEdit& SearchInputEdit() const { return *fSearchInputEdit; }
  QPushButton& OkButton() const { return *fOkButton; }
  QPushButton& CancelButton() const { return *fCancelButton; }
  TResizerGrip& ResizerGrip() const { return *fResizerGrip; }
  QLabel& EmptyListLabel() const { return *fEmptyListLabel; }

  /// The item of a node (nullptr for a category node or none).
  std::shared_ptr<IActionSearcherItem> ItemOf(TVirtualNode* pNode) const;
  /// The category text of a category node (empty otherwise).
  std::string CategoryOf(TVirtualNode* pNode) const;

  /// In selection-list mode the dialog stays when another program becomes
  /// active.
  void ApplicationDeactivated() override;

protected:
  void showEvent(QShowEvent* pEvent) override;
  bool eventFilter(QObject* pWatched, QEvent* pEvent) override;

private:
  void BuildTree();
  void ApplyModeLayout();
  void RunSelected();
  /// Moves the focus one row up or down, passing over disabled rows.
  void MoveFocus(bool pDown);
  void UpdateEmptyList();

  std::unique_ptr<TActionSearcher> fActionSearcher;
  TActionSearcherMode fMode = TActionSearcherMode::SearchBox;
  TActionSearcherItems fItems;
  bool fShowCheckboxes = false;

  QWidget* fTitleBarPanel = nullptr;
  TVellSpeedButton* fExitButton = nullptr;
  QWidget* fSearchboxPanel = nullptr;
  QLineEdit* fSearchInputEdit = nullptr;
  TVirtualStringTreeEx* fResultList = nullptr;
  QLabel* fEmptyListLabel = nullptr;
  QWidget* fBottomPanel = nullptr;
  QPushButton* fOkButton = nullptr;
  QPushButton* fCancelButton = nullptr;
  TResizerGrip* fResizerGrip = nullptr;
};

} // namespace norvane
