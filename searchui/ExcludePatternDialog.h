#pragma once
// The "Exclude Filter" dialog: the filter's exclude patterns in the pattern
// grid, the default filters on request, and the exclude filter switched on
// exactly while an active pattern is stored.
#include <QDialog>
#include <functional>

class QPushButton;

namespace norvane {

class TNRVFilterOptions;
class TPatternManagerEx;

class TExcludePatternOptionForm : public QDialog {
  Q_OBJECT
public:
  static constexpr int cHelpContext = 50;

  TExcludePatternOptionForm(QWidget* pParent, TNRVFilterOptions& pOptions,
                            std::function<void()> pDoSearch);
  /// Shows the stored patterns (before each showing).
  void LoadPatterns();
  /// "Add Default Filters": equal rows only take the active state.
  void AddDefaultFilters();
  /// "OK": the rows become the stored list, the filter follows, the search
  /// runs again.
  void Apply();
  TPatternManagerEx* Grid() const { return fGrid; }
  /// What Help and F1 open; default: the program's help.
  std::function<void(int pHelpContext)> ShowHelp;
  /// Closing: "OK" applies; any close switches the filter off when no
  /// active pattern is stored.
  void done(int pResult) override;

private:
  TNRVFilterOptions& fOptions;
  std::function<void()> fDoSearch;
  TPatternManagerEx* fGrid = nullptr;
};

} // namespace norvane
