// The "Saved Searches" dialog over four saved searches, the second one
// selected (norvane-searchui-demo --saved).
#include "presenters/views/StringListView.h"
#include "searchui/SavedSearchesDialog.h"
#include "settings/OptionsFilters.h"
#include "ui/VirtualTree.h"

#include <QApplication>

namespace norvane {

// Fills a match-options list with four title and pattern pairs, hands it to the saved searches
// dialog and runs the event loop until the application quits. The dialog lives on the stack, so it
// lasts exactly as long as that loop.
int RunSavedSearchesDemo() {
  auto searches = std::make_shared<TNRVFileMatchOptionsList>();
  std::vector<std::shared_ptr<TNRVFileMatchOptions>> items;
  for (const auto& [title, pattern] :
       std::vector<std::pair<const char*, const char*>>{{"Invoices 2026", "invoice*.pdf"},
                                                        {"Large videos", "*.mp4 OR *.mkv"},
                                                        {"Logs of today", "*.log"},
                                                        {"Holiday photos", "*.jpg"}}) {
    auto search = std::make_shared<TNRVFileMatchOptions>();
    search->SetTitle(title);
    search->SetSearchPattern(pattern);
    items.push_back(search);
  }
  searches->SetSearches(items);
  TSavedSearchesForm dialog(nullptr, searches, {});
  dialog.show();
  TVirtualStringTreeEx& list = dialog.TemplatesStringListView()->ListView();
  // GetFirstChild(nullptr) gives the first top-level row, so its next sibling is the second,
  // "Large videos".
  list.SetSelected(list.GetNextSibling(list.GetFirstChild(nullptr)), true);
  // Refreshes the buttons after the selection was set from code.
  dialog.TemplatesStringListView()->UpdateButtons();
  return QApplication::exec();
}

} // namespace norvane
