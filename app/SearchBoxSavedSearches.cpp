/*
 * Fills the ribbon galleries of saved searches and file groups and carries out what is picked
 * there: saving, renaming, applying and managing searches, and switching the file-group filter.
 * The filter's state lives in the filter bar object and the settings; the galleries are redrawn
 * from it, so a click changes that state first, then refreshes the gallery and asks the presenter
 * for a search. Saving compares a snapshot of the current fields and filters with the stored list,
 * and the same comparison lights the bookmark button. Results whose files a finished operation
 * took away are also removed from here.
 */
#include "app/SearchBoxSavedSearches.h"

#include "app/RibbonValueEdits.h"
#include "concurrency/Core.h"
#include "concurrency/ThreadUtils.h"
#include "fileops/FileOperations.h"
#include "foundation/Exceptions.h"
#include "foundation/StringUtils.h"
#include "platform/Diagnostics.h"
#include "platform/Exceptions.h"
#include "searchui/CustomStyleDropdown.h"
#include "searchui/CustomStyleEdit.h"
#include "searchui/FileGroupEdit.h"
#include "searchui/SavedSearchesDialog.h"
#include "services/Localization.h"
#include "settings/FileOperationTypes.h"
#include "settings/FileTypeGroups.h"
#include "settings/Options.h"
#include "settings/OptionsFilters.h"
#include "ui/Controls.h"
#include "ui/Dialogs.h"
#include "ui/DialogsInput.h"
#include "ui/Ribbon.h"

#include <QApplication>
#include <QIcon>
#include <QWidget>
#include <algorithm>
#include <unordered_set>

namespace norvane {

namespace {

// The length is passed along because a string_view need not end in a zero byte.
QString Q(std::string_view pText) {
  return QString::fromUtf8(pText.data(), static_cast<qsizetype>(pText.size()));
}

/// A caption that shows an "&" of the title instead of taking it as the
/// access key.
QString EscapedCaption(const std::string& pTitle) {
  // A title "R&D" becomes "R&&D", which a menu or button draws as "R&D" again. The result is for
  // display only and must not be used to look a title up.
  return Q(pTitle).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

/// A multi-line hint for a tool tip: line feeds only, no trailing break.
QString ToolTipHint(std::string pHint) {
  // Carriage returns go first so that the loop below sees every trailing break as a plain line
  // feed: "a\r\nb\r\n" ends as "a\nb".
  std::erase(pHint, '\r');
  while (!pHint.empty() && pHint.back() == '\n')
    pHint.pop_back();
  return Q(pHint);
}

// Names of the dynamic properties that tie a gallery action to its saved search or file group, so
// that a click does not depend on the shown caption.
constexpr const char* cTitleProperty = "norvaneSavedSearchTitle";
constexpr const char* cTagProperty = "norvaneGalleryTag";

} // namespace

// Checks its arguments before anything is hooked up, so a refused construction leaves no callback
// behind. The order matters at the end too: the hooks, default dialogs and language subscription
// are in place before the two galleries are filled.
TSearchBoxSavedSearches::TSearchBoxSavedSearches(TSavedSearchControls pControls,
                                                 std::shared_ptr<TGlobalOptions> pOptions,
                                                 std::shared_ptr<TSearchBoxFilters> pFilters)
    : fControls(pControls), fOptions(std::move(pOptions)), fFilters(std::move(pFilters)),
      fLife(std::make_unique<QObject>()) {
  if (!fControls.SearchField)
    throw EArgumentNilException("pControls.SearchField");
  if (!fOptions)
    throw EArgumentNilException("pOptions");
  fSearchField = fControls.SearchField;
  fContentField = fControls.ContentField;

  // Without an owner the galleries get a private parent object, so they have a parent in either
  // case.
  QObject* owner = fControls.Owner;
  if (!owner) {
    fOwnActions = std::make_unique<QObject>();
    owner = fOwnActions.get();
  }
  fSavedSearchesGallery = new TVellRibbonCollectionAction(owner);
  fSavedSearchesGallery->setObjectName("SavedSearchesCollectionAction");
  fFileGroupsGallery = new TVellRibbonCollectionAction(owner);
  fFileGroupsGallery->setObjectName("FileGroupsCollectionAction");
  fFileGroupsGallery->setCheckable(true);
  SetGalleryTexts();
  // Whoever unchecks the gallery while files are not included (the
  // "Include files" command) switches the file-group filter off: the
  // filter is the gallery's checked state.
  QObject::connect(fFileGroupsGallery, &QAction::toggled, fLife.get(), [this](bool pChecked) {
    if (!pChecked && fFilters && fFilters->IsFileGroupFilterOn() && !Filter().GetIncludeFiles())
      FileGroupGalleryUpdate();
  });
  QObject::connect(fFileGroupsGallery, &QAction::triggered, fLife.get(), [this] {
    // A pick of a plain item also triggers the gallery; only its own
    // button (no item selected) toggles the filter.
    if (fFileGroupsGallery && fFileGroupsGallery->SelectedItem() < 0)
      FileGroupGalleryExecute();
  });

  // The button holds a raw pointer to this object, which is why the destructor clears the hook.
  fSearchField->OnBookmarkButtonClick = [this](QObject*) { SaveCurrentSearch(true); };

  // These defaults open the real dialogs and read the real keyboard, and can be replaced. A null
  // QueryTitle counts as a cancelled entry, a null AskSearchExists as Abort, and a null ShowModal
  // shows nothing. KeyboardModifiers is called without such a test, so it must stay set.
  QueryTitle = [](TPasswordQuerySettings& pSettings) { return TInputQuery::Password(pSettings); };
  AskSearchExists = [](TTaskDialogProperties& pProperties) {
    return TDialog::ShowTaskDialog(pProperties);
  };
  KeyboardModifiers = [] { return QGuiApplication::keyboardModifiers(); };
  ShowModal = [](TSavedSearchesForm& pDialog) { pDialog.exec(); };

  // A change reported on another thread is queued with this object as its context, so the
  // galleries are touched on the thread it lives in, and Qt drops a call still queued when it is
  // destroyed.
  QObject* life = fLife.get();
  fLanguageCookie = TLocalization::SubscribeChange([this, life](std::string_view) {
    if (IsMainThread())
      LanguageChanged();
    else
      QMetaObject::invokeMethod(
          life, [this] { LanguageChanged(); }, Qt::QueuedConnection);
  });

  UpdateSavedSearches();
  UpdateFileGroupsBox();
}

// Sets only the galleries' own captions and tips. The item texts are translated while the items
// are built, so a new language needs both rebuilds as well.
void TSearchBoxSavedSearches::SetGalleryTexts() {
  if (fSavedSearchesGallery) {
    fSavedSearchesGallery->setText(Q(Translate("Saved searches")));
    fSavedSearchesGallery->setToolTip(Q(Translate("Apply, save or manage saved searches.")));
  }
  if (fFileGroupsGallery)
    fFileGroupsGallery->setText(Q(Translate("File groups")));
}

void TSearchBoxSavedSearches::LanguageChanged() {
  // The galleries' own texts and categories are the program's, in the new
  // language, and so are the built-in groups' names; other captions and the
  // titles are the user's.
  SetGalleryTexts();
  RebuildSavedSearchGallery();
  RebuildFileGroupGallery();
}

// The language subscription ends first so that no new rebuild is requested while the rest is taken
// down. The dialog and galleries may already have been deleted by their owner; the pointers are
// then null, and deleting null does nothing.
TSearchBoxSavedSearches::~TSearchBoxSavedSearches() {
  TLocalization::UnsubscribeChange(fLanguageCookie);
  if (fSearchField)
    fSearchField->OnBookmarkButtonClick = nullptr;
  // The dialog and the galleries call back here: they go first.
  delete fSavedSearchesDialog.data();
  if (fSavedSearchesGallery)
    ClearItems(*fSavedSearchesGallery);
  if (fFileGroupsGallery)
    ClearItems(*fFileGroupsGallery);
  delete fSavedSearchesGallery.data();
  delete fFileGroupsGallery.data();
}

// Kept as a weak pointer, so this object does not keep the presenter alive; before it is set and
// after the presenter is gone, requests for a search do nothing.
void TSearchBoxSavedSearches::SetPresenter(std::weak_ptr<TSearchBoxPresenter> pPresenter) {
  fPresenter = std::move(pPresenter);
}

std::shared_ptr<TSearchBoxPresenter> TSearchBoxSavedSearches::Presenter() const {
  return fPresenter.lock();
}

// Fetched from the settings at each call instead of being cached. The settings must hold filter
// options, since the pointer is not tested here.
TNRVFilterOptions& TSearchBoxSavedSearches::Filter() const {
  return *fOptions->GetFilterOptions();
}

void TSearchBoxSavedSearches::StartSearchDelayed(int pDelayMs) {
  if (std::shared_ptr<TSearchBoxPresenter> presenter = Presenter())
    presenter->StartSearchDelayed(pDelayMs);
}

// --- Galleries ---------------------------------------------------------------------------

QAction* TSearchBoxSavedSearches::NewItem(const std::string& pCaption, std::string_view pHint,
                                          std::string_view pImage) {
  // Each item is a child of the life object, so items that are never cleared from a gallery are
  // still deleted together with this object.
  auto* action = new QAction(RibbonGlyph(pImage), Q(pCaption), fLife.get());
  if (!pHint.empty())
    action->setToolTip(Q(pHint));
  return action;
}

// The actions are collected before the gallery is emptied, because afterwards it no longer lists
// them and they could not be deleted.
void TSearchBoxSavedSearches::ClearItems(TVellRibbonCollectionAction& pGallery) {
  std::vector<QAction*> old = GalleryActions(&pGallery);
  pGallery.ClearItems();
  // An item may be the one whose click runs now.
  for (QAction* action : old)
    action->deleteLater();
}

// Returns the actions in gallery order and skips entries without one; a null gallery gives an
// empty list. In the file-group gallery the list includes the configure item, which is no group.
std::vector<QAction*>
TSearchBoxSavedSearches::GalleryActions(const TVellRibbonCollectionAction* pGallery) const {
  std::vector<QAction*> actions;
  if (pGallery)
    for (const TRibbonCollectionItem& item : pGallery->Items())
      if (item.Action)
        actions.push_back(item.Action);
  return actions;
}

// Goes through ExecuteLater because the request can come from the click of an item that the
// rebuild removes, as when the current search is saved from the gallery.
void TSearchBoxSavedSearches::UpdateSavedSearches() {
  ExecuteLater(fLife.get(), [this] { RebuildSavedSearchGallery(); });
}

void TSearchBoxSavedSearches::RebuildSavedSearchGallery() {
  if (!fSavedSearchesGallery)
    return;
  ClearItems(*fSavedSearchesGallery);
  const QString searches = Q(Translate("Saved searches"));
  const QString options = Q(Translate("Options"));
  std::vector<TRibbonCollectionItem> items;
  for (const std::shared_ptr<TNRVFileMatchOptions>& search :
       fOptions->GetCustomSearchOptionsList()->ToArray()) {
    // Created without a caption because the text must be escaped first, while the title itself is
    // kept unescaped in the property.
    QAction* action = NewItem({}, {}, cSavedSearchImage);
    action->setText(EscapedCaption(search->GetTitle()));
    action->setToolTip(ToolTipHint(search->ToHint(false)));
    action->setProperty(cTitleProperty, Q(search->GetTitle()));
    // The click looks the search up by title when it happens, so it applies what the list holds
    // then, not the object the item was built from.
    QObject::connect(action, &QAction::triggered, fLife.get(), [this, action] {
      ApplySavedSearch(action->property(cTitleProperty).toString().toStdString());
    });
    items.push_back({action->text(), action->icon(), 0, {}, action, searches});
  }
  // The two commands follow the saved searches under their own category, so they are there even
  // when nothing has been saved yet.
  QAction* save = NewItem(Translate("&Save current search"),
                          Translate("Save the current search settings."), cSaveCurrentImage);
  QObject::connect(save, &QAction::triggered, fLife.get(), [this] { SaveCurrentSearch(false); });
  items.push_back({save->text(), save->icon(), 0, {}, save, options});
  QAction* manage = NewItem(Translate("&Manage saved searches"),
                            Translate("Delete or sort saved searches."), cManageImage);
  QObject::connect(manage, &QAction::triggered, fLife.get(), [this] { ManageSavedSearches(); });
  items.push_back({manage->text(), manage->icon(), 0, {}, manage, options});
  fSavedSearchesGallery->SetItems(std::move(items));
}

void TSearchBoxSavedSearches::UpdateFileGroupsBox() {
  ExecuteLater(fLife.get(), [this] { RebuildFileGroupGallery(); });
}

// Builds one checkable item per file group and then the configure item. Without filter parts the
// gallery stays empty. The final update is needed because new items start unchecked.
void TSearchBoxSavedSearches::RebuildFileGroupGallery() {
  if (!fFileGroupsGallery)
    return;
  ClearItems(*fFileGroupsGallery);
  if (!fFilters)
    return;
  const QString category = Q(Translate("File Groups (Ctrl+Click for multi selection)"));
  std::vector<TRibbonCollectionItem> items;
  const int count = fFilters->FileGroupCount();
  const std::shared_ptr<IFileTypeGroups> groups = fOptions->GetFileTypes();
  for (int i = 0; i < count; ++i) {
    QAction* action = NewItem({}, {}, "groups");
    // The stored caption finds the group and its icon; only the shown text goes through
    // ShownFileGroupCaption and the escaping.
    const std::string caption = fFilters->FileGroupCaption(i);
    action->setText(EscapedCaption(ShownFileGroupCaption(caption)));
    // Each group shows its own kind of file; the generic picture only
    // stands in where the desktop has none.
    if (QIcon icon = FileGroupIcon(groups ? groups->GetGroupByCaption(caption).get() : nullptr);
        !icon.isNull())
      action->setIcon(icon);
    action->setCheckable(true);
    // The tag holds the group's position, so the gallery must be rebuilt whenever groups are
    // added, removed or reordered; otherwise a click would reach a different group.
    action->setProperty(cTagProperty, cFileGroupTagBase + i);
    QObject::connect(action, &QAction::triggered, fLife.get(),
                     [this, action] { FileGroupItemExecute(*action); });
    items.push_back({action->text(), action->icon(), 0, {}, action, category});
  }
  // Last, the file-group dialog.
  QAction* configure = NewItem(
      Translate("&Configure file groups"),
      Translate("Add or remove file groups and determine the file extensions for each group."),
      "groups");
  configure->setObjectName(QStringLiteral("ConfigureFileGroupsItem"));
  // The callback is tested at the click, so it may be set after the gallery was built.
  QObject::connect(configure, &QAction::triggered, fLife.get(), [this] {
    if (OnConfigureFileGroups)
      OnConfigureFileGroups();
  });
  items.push_back(
      {configure->text(), configure->icon(), 0, {}, configure, Q(Translate("Configure"))});
  fFileGroupsGallery->SetItems(std::move(items));
  FileGroupGalleryUpdate();
}

// Brings the gallery in line with the filter. A file-group filter makes no sense while files are
// excluded, so it is switched off first, and the check marks are then drawn from the result.
// Setting them emits toggled but not triggered, so no item's click handler runs.
void TSearchBoxSavedSearches::FileGroupGalleryUpdate() {
  if (!fFilters || !fFileGroupsGallery)
    return;
  if (!Filter().GetIncludeFiles() && fFilters->IsFileGroupFilterOn()) {
    fFilters->SetFileGroupFilterOn(false);
    // The bar showed the groups' labels.
    fFilters->UpdateFilterPanel();
  }
  const bool on = fFilters->IsFileGroupFilterOn();
  fFileGroupsGallery->setChecked(on);
  for (QAction* action : GalleryActions(fFileGroupsGallery)) {
    const int index = action->property(cTagProperty).toInt() - cFileGroupTagBase;
    // While the filter is off no group applies, whichever is remembered.
    action->setChecked(on && fFilters->IsFileGroupChecked(index));
  }
}

// Works out the new set of groups from the filter state and the Ctrl key, then stores it, the
// filter switch and the include-files option before the gallery is redrawn.
void TSearchBoxSavedSearches::FileGroupItemExecute(QAction& pItem) {
  if (!fFilters)
    return;
  // Takes the position back out of the tag; one outside the present groups is ignored.
  const int index = pItem.property(cTagProperty).toInt() - cFileGroupTagBase;
  const int count = fFilters->FileGroupCount();
  if (index < 0 || index >= count)
    return;
  const bool on = fFilters->IsFileGroupFilterOn();
  // Asks the filter and not the action, because Qt has already flipped a checkable action by the
  // time triggered is emitted. A group that is only remembered while the filter is off counts as
  // unchecked.
  const bool wasChecked = on && fFilters->IsFileGroupChecked(index);
  bool othersChecked = false;
  for (int i = 0; i < count; ++i)
    othersChecked = othersChecked || (on && i != index && fFilters->IsFileGroupChecked(i));
  const bool multi = on && KeyboardModifiers().testFlag(Qt::ControlModifier);
  // Ctrl adds or takes away this group; a plain click makes it the only
  // one, and takes it away when it was the only one already.
  const bool checked = multi ? !wasChecked : !(wasChecked && !othersChecked);
  if (!multi)
    for (int i = 0; i < count; ++i)
      if (i != index)
        fFilters->SetFileGroupChecked(i, false);
  fFilters->SetFileGroupChecked(index, checked);
  // Remembered so that the gallery's own button can fall back to this group when none is checked.
  fLastFileGroup = index;
  bool any = false;
  for (int i = 0; i < count; ++i)
    any = any || fFilters->IsFileGroupChecked(i);
  fFilters->SetFileGroupFilterOn(any);
  // With the last group taken away the filter is off; the group stays the
  // remembered choice for turning it on again.
  if (!any)
    fFilters->SetFileGroupChecked(index, true);
  // Picking a group while files are excluded includes them again. This must come before the update
  // below, which would otherwise switch the filter straight off.
  if (!Filter().GetIncludeFiles())
    Filter().SetIncludeFiles(any);
  FileGroupGalleryUpdate();
  StartSearchDelayed(1);
}

// Flips the whole filter and leaves the remembered groups as they are, so turning it on again
// brings back the same choice.
void TSearchBoxSavedSearches::FileGroupGalleryExecute() {
  if (!fFilters)
    return;
  const bool on = !fFilters->IsFileGroupFilterOn();
  fFilters->SetFileGroupFilterOn(on);
  if (!Filter().GetIncludeFiles())
    Filter().SetIncludeFiles(on);
  const int count = fFilters->FileGroupCount();
  bool any = false;
  for (int i = 0; i < count; ++i)
    any = any || fFilters->IsFileGroupChecked(i);
  // A filter without a group would have nothing to match, so one is checked: the last one clicked
  // if its position still exists, else the first. With three groups, a last position of 5 gives
  // group 0.
  if (!any && count > 0)
    fFilters->SetFileGroupChecked(
        fLastFileGroup >= 0 && fLastFileGroup < count ? fLastFileGroup : 0, true);
  FileGroupGalleryUpdate();
  StartSearchDelayed(1);
}

// --- Saved searches ----------------------------------------------------------------------

std::shared_ptr<TNRVFileMatchOptions> TSearchBoxSavedSearches::CreateFileMatchOptions() {
  auto options = std::make_shared<TNRVFileMatchOptions>();
  options->SetSearchPattern(fSearchField ? fSearchField->Text() : std::string());
  if (fOptions->GetShowContentField() && fContentField)
    options->SetContentPattern(fContentField->Text());
  options->Assign(Filter());
  if (fFilters && fFilters->IsFileGroupFilterOn()) {
    std::vector<std::string> groups;
    const int count = fFilters->FileGroupCount();
    for (int i = 0; i < count; ++i)
      if (fFilters->IsFileGroupChecked(i))
        groups.push_back(fFilters->FileGroupCaption(i));
    options->SetFileGroups(groups);
  }
  return options;
}

// The title stays empty unless the list fills it in, so an empty result stands for no equal
// search.
std::string TSearchBoxSavedSearches::TitleOfEqualSearch() {
  std::string title;
  fOptions->GetCustomSearchOptionsList()->TryGetTitleOfEqual(*CreateFileMatchOptions(), title);
  return title;
}

void TSearchBoxSavedSearches::SetBookmark(bool pValue) {
  if (fSearchField)
    fSearchField->BookmarkButton()->SetIsBookmark(pValue);
}

// Only the yes or no answer is used: the button is lit while the current settings equal a saved
// search, under whatever title.
void TSearchBoxSavedSearches::UpdateBookmarkButton() {
  std::string title;
  SetBookmark(
      fOptions->GetCustomSearchOptionsList()->TryGetTitleOfEqual(*CreateFileMatchOptions(), title));
}

// The galleries come first because that step may switch the file-group filter off, which changes
// the snapshot the bookmark is compared with.
void TSearchBoxSavedSearches::Refresh() {
  FileGroupGalleryUpdate();
  UpdateBookmarkButton();
}

// Asks for a title until it is free, the user replaces its holder, or the user gives up. Returns
// true only when the search was stored. When an equal search is already saved, the same dialog
// renames it.
bool TSearchBoxSavedSearches::AddFavorite(const std::shared_ptr<TNRVFileMatchOptions>& pOptions,
                                          bool pFromBookmarkButton) {
  if (!pOptions)
    return false;
  const std::shared_ptr<INRVFileMatchOptionsList> list = fOptions->GetCustomSearchOptionsList();
  for (;;) {
    TPasswordQuerySettings query;
    query.Value = Translate("My Search");
    query.Caption = Translate("Add favorit");
    query.Prompt = Translate("Save current search settings as:");
    query.PasswordChar = 0;
    std::string equalTitle;
    // Compared anew on each round; the title offered is again the default or the equal search's
    // title, not the one just refused.
    const bool equal = list->TryGetTitleOfEqual(*CreateFileMatchOptions(), equalTitle);
    if (equal) {
      query.Prompt = Translate("Rename saved search settings to:");
      query.Value = equalTitle;
      query.Caption = Translate("Edit favorit");
    }
    // Opens the dialog at the button's lower right corner, else at the top centre of a visible
    // filter bar, in screen coordinates. With neither, the position keeps its default.
    if (pFromBookmarkButton && fSearchField) {
      QWidget* button = fSearchField->BookmarkButton();
      const QPoint corner = button->mapToGlobal(QPoint(button->width(), button->height()));
      query.DialogPosition = TPoint{corner.x(), corner.y()};
      query.Align = TAlignment::taRightJustify;
    } else if (fControls.FilterBar && fControls.FilterBar->isVisible()) {
      QWidget* bar = fControls.FilterBar;
      const QPoint middle = bar->mapToGlobal(QPoint(bar->width() / 2, 0));
      query.DialogPosition = TPoint{middle.x(), middle.y()};
      query.Align = TAlignment::taCenter;
    }
    if (!QueryTitle || !QueryTitle(query))
      return false;
    // A blank title could not be told apart in the gallery: nothing is
    // stored.
    const std::string title(Trim(query.Value));
    if (title.empty())
      return false;
    pOptions->SetTitle(title);

    // The title is free when no other saved search has it: the equal one
    // may keep its own title in another letter case.
    std::shared_ptr<TNRVFileMatchOptions> holder;
    // If the current settings are saved as "Photos", typing "photos" is not taken and just changes
    // the case. Typing "Music", held by a different search, is taken and leads to the question
    // below.
    const bool taken =
        list->TryGetSearch(title, holder) && !(equal && SameTextLatin1(title, equalTitle));
    if (!taken) {
      // The equal search leaves under its old title before the new one is added, so a rename does
      // not store the same settings twice.
      if (equal)
        list->RemoveSearch(equalTitle);
      list->AddSearch(pOptions);
      UpdateSavedSearches();
      return true;
    }
    TTaskDialogProperties question;
    question.DialogCaption = Translate("Search exists");
    question.MessageText = Translate("A search with the name \"{0}\" already exists.");
    question.MessageText.replace(question.MessageText.find("{0}"), 3, title);
    // The dialog refuses texts that look like format templates ("%s"); a
    // title may hold one: a zero-width space after each "%" keeps it shown
    // as typed.
    if (IsFormatTemplate(question.MessageText)) {
      std::string safe;
      // Going byte by byte is fine for UTF-8, since the byte of "%" never occurs inside a longer
      // character. "50%s" gets the space between "%" and "s".
      for (char c : question.MessageText) {
        safe += c;
        if (c == '%')
          safe += "\xE2\x80\x8B"; // U+200B ZERO WIDTH SPACE
      }
      question.MessageText = std::move(safe);
    }
    question.IconType = TVellDialogIcon::diInformation;
    question.CustomButtons().Add(Translate("Replace"), Translate("Replace the existing search"),
                                 cReplace);
    question.CustomButtons().Add(Translate("Change name"),
                                 Translate("Enter a new name for your search"), cChangeName);
    question.CustomButtons().Add(Translate("Abort"), Translate("Abort the current operation"),
                                 cAbort);
    question.DefaultButton = cChangeName;
    // Any answer besides Change name and Replace leaves the list untouched, including closing the
    // dialog without choosing.
    const int answer = AskSearchExists ? AskSearchExists(question) : cAbort;
    if (answer == cChangeName)
      continue;
    if (answer != cReplace)
      return false;
    list->RemoveSearch(title);
    // Renaming the equal search onto another's title replaces that one: the
    // equal search must not stay behind as a second copy.
    if (equal)
      list->RemoveSearch(equalTitle);
    list->AddSearch(pOptions);
    UpdateSavedSearches();
    return true;
  }
}

void TSearchBoxSavedSearches::SaveCurrentSearch(bool pFromBookmarkButton) {
  // A stored search belongs to the list; a refused one is dropped here.
  AddFavorite(CreateFileMatchOptions(), pFromBookmarkButton);
  // Runs whether or not the search was stored, so the button shows the list as it is now.
  UpdateBookmarkButton();
}

// Copies the saved search into the fields, the settings and the filter bar, then starts a search
// at once. If the title is no longer in the list, nothing is copied and the search uses the
// current fields.
void TSearchBoxSavedSearches::ApplySavedSearch(const std::string& pTitle) {
  std::shared_ptr<TNRVFileMatchOptions> search;
  if (fOptions->GetCustomSearchOptionsList()->TryGetSearch(pTitle, search)) {
    if (fSearchField) {
      fSearchField->SetText(search->GetSearchPattern());
      fSearchField->EditField()->end(false);
    }
    if (fContentField)
      fContentField->SetText(search->GetContentPattern());
    // Must precede the file-group part: the gallery update there reads the include-files option
    // and would judge the saved groups by the old setting.
    Filter().Assign(*search);
    // The field is shown exactly when the saved search has content to look for, so a stored
    // content pattern is never applied out of sight.
    fOptions->SetShowContentField(!search->GetContentPattern().empty());
    if (OnShowContentField)
      OnShowContentField();
    if (fFilters) {
      const std::vector<std::string>& groups = *search->GetFileGroups();
      const int count = fFilters->FileGroupCount();
      bool any = false;
      for (int i = 0; i < count; ++i) {
        // Groups are matched by caption, so a saved group that was since renamed or removed is
        // skipped. If none is left, the filter is switched off.
        const bool checked =
            std::find(groups.begin(), groups.end(), fFilters->FileGroupCaption(i)) != groups.end();
        fFilters->SetFileGroupChecked(i, checked);
        any = any || checked;
      }
      fFilters->SetFileGroupFilterOn(any);
      FileGroupGalleryUpdate();
    }
    if (OnSizeFiltersChanged)
      OnSizeFiltersChanged();
    SetBookmark(true);
  }
  if (std::shared_ptr<TSearchBoxPresenter> presenter = Presenter()) {
    // Called from a gallery click, which reaches no caller that could
    // report a saved pattern that no longer parses.
    try {
      presenter->DoStartSearch();
    } catch (...) {
      HandleApplicationException(std::current_exception(),
                                 "TSearchBoxSavedSearches.ApplySavedSearch");
    }
  }
}

// The dialog is made on first use and reused while it exists; it reports changes through the
// callback, which rebuilds the gallery. The bookmark is checked afterwards because the search
// equal to the current settings may have been deleted.
void TSearchBoxSavedSearches::ManageSavedSearches() {
  if (IsApplicationTerminated())
    return;
  if (!fSavedSearchesDialog)
    fSavedSearchesDialog = new TSavedSearchesForm(
        fControls.Owner, fOptions->GetCustomSearchOptionsList(), [this] { UpdateSavedSearches(); });
  if (ShowModal)
    ShowModal(*fSavedSearchesDialog);
  UpdateBookmarkButton();
}

// --- File operations ---------------------------------------------------------------------

void TSearchBoxSavedSearches::FileOperationFinished(
    const TFileOperationOptions& pOptions,
    std::vector<std::shared_ptr<IHierarchicalObject>> pAffected,
    std::vector<std::shared_ptr<IHierarchicalObject>> pFailed, bool pCancelled) {
  if (!IsMainThread()) {
    QMetaObject::invokeMethod(
        fLife.get(),
        [this, pOptions, affected = std::move(pAffected), failed = std::move(pFailed),
         pCancelled]() mutable {
          FileOperationFinished(pOptions, std::move(affected), std::move(failed), pCancelled);
        },
        Qt::QueuedConnection);
    return;
  }
  if (pCancelled)
    return;
  const TFileOperationType type = pOptions.OperationType;
  // Deletes always count, moves and zips only without KeepAfterZip: a zip that keeps its sources
  // leaves the rows in place.
  const bool sourcesGo =
      type == TFileOperationType::DeleteOperation ||
      type == TFileOperationType::DeleteNoUndoOperation ||
      ((type == TFileOperationType::MoveOperation || type == TFileOperationType::ZipOperation) &&
       !pOptions.Flags.Contains(TFileOperationFlag::KeepAfterZip));
  if (!sourcesGo || !RemoveResults)
    return;
  // Failures are matched by path, because the failed list need not hold the same objects as the
  // affected one. If A and B were affected and B failed, only A's row goes.
  std::unordered_set<std::string> failed;
  for (const std::shared_ptr<IHierarchicalObject>& item : pFailed)
    if (item)
      failed.insert(item->GetFullPath());
  // Exactly the items the operation worked on: what is checked or selected
  // now may be other items than when it started.
  std::unordered_set<const IHierarchicalObject*> processed;
  for (const std::shared_ptr<IHierarchicalObject>& item : pAffected)
    if (item && !failed.contains(item->GetFullPath())) {
      // An item the run took at its real path stands for the row it came from.
      const auto* real = dynamic_cast<const TRealPathItem*>(item.get());
      processed.insert(real ? real->Shown().get() : item.get());
    }
  if (processed.empty())
    return;
  // The predicate refers to the local set, so RemoveResults must finish with it before returning.
  // Rows are matched by object identity, so another row with the same path stays.
  RemoveResults([&processed](const std::shared_ptr<IHierarchicalObject>& pItem) {
    return processed.contains(pItem.get());
  });
}

} // namespace norvane
