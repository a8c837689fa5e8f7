#pragma once
// The "Saved Searches" dialog: the saved searches in a list, to delete some
// and to change their order. Nothing reaches the list before "OK", which
// stores copies of the remaining searches in the shown order; the owner's
// callback runs whenever the dialog closes.
#include <QDialog>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace norvane {

class INRVFileMatchOptionsList;
class TNRVFileMatchOptions;
class TVellStringListView;
class TVirtualTreeImages;

class TSavedSearchesForm : public QDialog {
  Q_OBJECT
public:
  static constexpr int cHelpContext = 300;

  /// pSearches: the settings' saved searches (required). pDoUpdate runs
  /// every time the dialog closes, after "OK" and "Cancel" alike.
  TSavedSearchesForm(QWidget* pOwner, std::shared_ptr<INRVFileMatchOptionsList> pSearches,
                     std::function<void()> pDoUpdate);
  ~TSavedSearchesForm() override;

  /// One entry per saved search, in list order (done on every showing).
  void LoadSearches();
  /// The selected entries leave the shown list (not yet the settings).
  void DeleteSelected();
  /// "OK": copies of the shown searches in their order replace the list,
  /// which writes the settings.
  void Apply();
  /// The titles as shown, top to bottom.
  std::vector<std::string> ShownTitles() const;
  TVellStringListView* TemplatesStringListView() const { return fListView; }

  void done(int pResult) override;

protected:
  void showEvent(QShowEvent* pEvent) override;
  void keyPressEvent(QKeyEvent* pEvent) override;

private:
  using TSearch = std::shared_ptr<TNRVFileMatchOptions>;
  std::shared_ptr<INRVFileMatchOptionsList> fSearches;
  std::function<void()> fDoUpdate;
  TVellStringListView* fListView = nullptr;
  std::unique_ptr<TVirtualTreeImages> fImages;
};

} // namespace norvane
