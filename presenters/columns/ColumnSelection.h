// The column chooser: a dialog that lists every column the column managers
// offer, grouped by category (the columns shown now first, then the own
// columns, the statistic families and the desktop's properties last), with a
// search box that filters as the user types, and that gives back every
// column with the visibility the user chose. It is the action searcher's
// result form in selection-list mode, over items that are columns.
//
// GUI thread only.
#pragma once

#include "presenters/columns/ColumnManager.h"
#include "ui/ActionSearchBox.h"
#include "ui/ActionSearcher.h"

#include <memory>
#include <string>
#include <vector>

namespace norvane {

/// One column as a searchable, checkable item.
class TColumnInfoSearchBoxItem : public TBaseActionSearcherItem, public IListImageProvider {
public:
  TColumnInfoSearchBoxItem(TCanonicalColumnInfo pColInfo, TColumnType pColumnType);

  /// Makes the column visible (the dialog's check boxes do the work
  /// instead).
  void Execute() override { fColumnInfo.Visible = true; }
  void Update() override {}
  void SetChecked(bool pValue) override;
  bool GetEnabled() override { return true; }
  bool GetVisible() override { return true; }
  /// Computed on the first call and kept: "Currently visible" for a column
  /// shown then, else the desktop group of a desktop column, else the type's
  /// caption. Empty: the column is not offered.
  std::string GetCategory() override;
  std::string GetCaption() override { return fColumnInfo.Caption; }
  /// The type's hint with the caption for "{0}"; empty without one.
  std::string GetHint() override;
  QKeySequence GetShortCut() override { return {}; }
  /// True for the "Currently visible" group.
  bool GetExpandedByDefault() override;
  /// Columns carry no picture.
  void GetImage(TImageKind pKind, int pSize, int& pImageIndex,
                const TVellImageCollection*& pImages) override;

  const TCanonicalColumnInfo& ColumnInfo() const { return fColumnInfo; }
  const TColumnType& ColumnType() const { return fColumnType; }

private:
  TCanonicalColumnInfo fColumnInfo;
  TColumnType fColumnType;
  std::string fCategory = "-";
};

/// The category captions of desktop columns.
class TShellColumnCategorizer {
public:
  TShellColumnCategorizer() = delete;
  /// The caption of the column's property group: the group that lists its
  /// name, else the group of its name's family, else "Other Columns"; empty
  /// for the columns never offered.
  static std::string ByShellGroup(const TCanonicalColumnInfo& pColInfo,
                                  const TColumnType& pColType);
  /// The group key of a column (the invalid id for the columns never
  /// offered, TShellColumns::CreateCustomId(1) for the other columns).
  static TShellColumnId GroupOf(const TShellColumnId& pColumnID);
  /// The family word of a desktop column's canonical name ("System.Image.
  /// Width" gives "Image"), translated; the type's caption for other types.
  static std::string ByCanonicalName(const TCanonicalColumnInfo& pColInfo,
                                     const TColumnType& pColType);
};

/// An action searcher whose items are columns, ordered: checked first, then
/// by type (own columns first, desktop columns last, the others in the order
/// of their first registration), then by category.
class TColumnInfoSearcher : public TActionSearcher {
public:
  /// Adds the columns with a caption and a category, and sorts all items.
  void RegisterColumns(const TColumnInfoArray& pColumns, const TColumnType& pColType);
  /// Every registered column, in list order, with the visibility chosen.
  TColumnInfoArray GetColumns() const;
  /// The order of the types.
  const std::vector<TGuid>& ColumnTypeOrder() const { return fColTypes; }

private:
  std::vector<TGuid> fColTypes;
};

/// The dialog the list presenter's column command shows.
class TColumnSelectionDialog {
public:
  explicit TColumnSelectionDialog(QWidget* pOwner = nullptr);
  ~TColumnSelectionDialog();
  TColumnSelectionDialog(const TColumnSelectionDialog&) = delete;
  TColumnSelectionDialog& operator=(const TColumnSelectionDialog&) = delete;

  void RegisterColumns(const TColumnInfoArray& pColumns, const TColumnType& pColType);
  /// Shows the form modally, centred on its owner; mrOk when the user
  /// confirmed.
  int ShowModal();
  TColumnInfoArray GetColumns() const;

  TVellActionSearcherResultsForm& Form() const { return *fSelectionDialog; }
  TColumnInfoSearcher& Searcher() const { return *fSearcher; }

  /// Registers every type of the manager, shows the dialog and applies the
  /// choice; true when the manager changed the column model.
  static bool Execute(TBaseColumnManager& pManager, QWidget* pOwner = nullptr);

private:
  TVellActionSearcherResultsForm* fSelectionDialog; // Owned (deleted with the dialog).
  TColumnInfoSearcher* fSearcher;                   // Owned by the form.
};

} // namespace norvane
