/*
 * Builds the dialog in which a user picks the columns of a list. Execute drives it: it asks the
 * manager for its column types, registers the columns of each type as checkable items, shows the
 * form and hands every item's visibility back to the manager. An item's category decides both
 * where it is listed and whether it is listed at all, since an item with an empty category is not
 * registered. The category of a desktop column comes from its property group, found first by exact
 * id and then by the prefix of its name. Categories are fixed during registration, before the user
 * can tick anything.
 */
#include "presenters/columns/ColumnSelection.h"

#include "foundation/StringUtils.h"
#include "services/Localization.h"
#include "shell/ColumnCatalogue.h"
#include "shell/ShellErrors.h"
#include "ui/Dialogs.h"
#include "ui/Translate.h"

#include <QDialog>
#include <QLineEdit>
#include <algorithm>
#include <map>
#include <utility>

namespace norvane {

namespace {

/// The captions of the property groups: the program's own names for them.
std::string GroupCaption(const TShellColumnId& pGroup) {
  // The invalid id is the group of the columns that are not to be offered. Its empty caption
  // becomes an empty category, which makes RegisterColumns drop the item.
  if (!pGroup.IsValid())
    return {};
  // This is the key GroupOf returns when nothing else matches. It has no row in the table below,
  // so it is answered first.
  if (pGroup == TShellColumns::CreateCustomId(1))
    return TLocalization::TranslateText("Other Columns");
  // The captions stay untranslated in this table and only the matching one is translated below, so
  // the result follows the language in use at the time of the call.
  const std::pair<TShellColumnId, const char*> captions[] = {
      {TShellColumnGroups::Audio(), TrNoop("Audio")},
      {TShellColumnGroups::Calendar(), TrNoop("Calendar")},
      {TShellColumnGroups::Camera(), TrNoop("Camera")},
      {TShellColumnGroups::Contact(), TrNoop("Contact")},
      {TShellColumnGroups::Content(), TrNoop("Content")},
      {TShellColumnGroups::Description(), TrNoop("Description")},
      {TShellColumnGroups::Filesystem(), TrNoop("File system")},
      {TShellColumnGroups::General(), TrNoop("General")},
      {TShellColumnGroups::GPS(), TrNoop("GPS")},
      {TShellColumnGroups::Image(), TrNoop("Image")},
      {TShellColumnGroups::Media(), TrNoop("Media")},
      {TShellColumnGroups::MediaAdvanced(), TrNoop("Media (advanced)")},
      {TShellColumnGroups::Messages(), TrNoop("Messages")},
      {TShellColumnGroups::Music(), TrNoop("Music")},
      {TShellColumnGroups::Origin(), TrNoop("Origin")},
      {TShellColumnGroups::PhotoAdvanced(), TrNoop("Photo (advanced)")},
      {TShellColumnGroups::RecordedTV(), TrNoop("Recorded TV")},
      {TShellColumnGroups::Video(), TrNoop("Video")},
  };
  for (const auto& [group, caption] : captions)
    if (group == pGroup)
      return TLocalization::TranslateText(caption);
  // A group of the catalogue's own: its display name.
  return TShellColumnIdText::DisplayName(pGroup);
}

/// Which group lists which columns by name; names the catalogue does not
/// know are left out (no column can carry them).
const std::vector<std::pair<TShellColumnId, std::vector<TShellColumnId>>>& GroupTable() {
  // The table is built on the first call and kept for the life of the program. The names are
  // resolved against the catalogue just that once, so a name the catalogue learns later is not
  // picked up.
  static const auto table = [] {
    using C = TShellColumns;
    // Builds one member list: the ids in pKnown go in first and unchecked, while a name goes in
    // only when the catalogue resolves it to a valid id.
    auto ids = [](std::initializer_list<const char*> pNames,
                  std::initializer_list<TShellColumnId> pKnown = {}) {
      std::vector<TShellColumnId> result(pKnown);
      for (const char* name : pNames)
        if (TShellColumnId id = TShellColumnIdText::FromString(name); id.IsValid())
          result.push_back(id);
      return result;
    };
    // GroupOf takes the first group that holds a column, so when a column stands in two groups the
    // earlier one wins.
    std::vector<std::pair<TShellColumnId, std::vector<TShellColumnId>>> groups;
    // Members of the invalid group get no caption and stay out of the chooser while they are
    // hidden. One that is already visible is still listed, because GetCategory tests the check
    // mark before it asks for the group, and so the user can switch it off.
    groups.emplace_back(C::Invalid(), ids({"System.TitleSortOverride", "System.IsFlaggedComplete",
                                           "System.ItemSearchLocation", "System.DueDate",
                                           "System.EndDate", "System.StartDate"}));
    groups.emplace_back(C::CreateCustomId(1),
                        ids({"System.Home.Grouping", "System.HomeGroupSharingStatus"}));
    groups.emplace_back(
        TShellColumnGroups::Filesystem(),
        ids({"System.FileName",
             "System.ItemType",
             "System.ItemTypeText",
             "System.ItemFolderNameDisplay",
             "System.ItemFolderPathDisplay",
             "System.ItemFolderPathDisplayNarrow",
             "System.ItemNameDisplayWithoutExtension",
             "System.ItemNamePrefix",
             "System.ItemPathDisplay",
             "System.OfflineAvailability",
             "System.FileOfflineAvailabilityStatus",
             "System.OfflineStatus",
             "System.SharedWith",
             "System.IsShared",
             "System.StorageProviderState",
             "System.StorageProviderUIStatus",
             "System.FileOwner",
             "System.ComputerName",
             "System.FilePlaceholderStatus",
             "System.FolderKind",
             "System.PercentFull",
             "System.TotalFileSize",
             "System.IsDeleted",
             "System.IsEncrypted",
             "System.PerceivedType",
             "System.FileCount"},
            {C::Name(), C::ElementType(), C::ParentFolder(), C::ItemDate(), C::CreateTime(),
             C::WriteTime(), C::AccessTime(), C::Attributes(), C::Size(), C::Owner(),
             C::FileExtension(), C::FreeSize(), C::Volume_FreeSpace(), C::Volume_TotalSpace()}));
    groups.emplace_back(TShellColumnGroups::Origin(),
                        ids({"System.ItemAuthors", "System.Company", "System.ApplicationName",
                             "System.CreatorAppId", "System.DateAcquired", "System.DateArchived",
                             "System.DateImported", "System.Trademarks", "System.SourceItem"},
                            {C::Author(), C::Media_Copyright()}));
    groups.emplace_back(
        TShellColumnGroups::Content(),
        ids({"System.Category", "System.ContentStatus", "System.ContentType",
             "System.DateCompleted", "System.HighKeywords", "System.Importance",
             "System.ImportanceText", "System.IsFlagged", "System.IsIncomplete", "System.IsInRead",
             "System.ItemParticipants", "System.ParentalRating", "System.ParentalRatingReason",
             "System.ParentalRatingOrganization", "System.Project", "System.Sensitivity",
             "System.SensitivityText", "System.IsRead"}));
    groups.emplace_back(
        TShellColumnGroups::Description(),
        ids({"System.FileFRN", "System.Keywords", "System.Kind", "System.Language",
             "System.MileageInformation", "System.MimeType", "System.Priority",
             "System.PriorityText", "System.Rating", "System.RatingText", "System.SharingStatus",
             "System.Status", "System.StorageProviderSharingStatus", "System.Title",
             "System.FileDescription", "System.FlagColor", "System.FlagStatus"},
            {C::Comment(), C::FileVersion()}));
    // These names do not begin with "System.Message", so the prefix search in GroupOf would not
    // bring them to this group. They have to be listed by name.
    groups.emplace_back(TShellColumnGroups::Messages(),
                        ids({"System.IsAttachment", "System.Subject"}));
    // These names begin with "System.Photo", which the prefix search would send to the advanced
    // photo group. Listing them here wins because the table is searched first:
    // "System.Photo.FNumber" ends up under Camera, while a photo property missing from this list
    // ends up under Photo (advanced).
    groups.emplace_back(
        TShellColumnGroups::Camera(),
        ids({"System.Photo.CameraManufacturer", "System.Photo.CameraModel",
             "System.Photo.CameraSerialNumber", "System.Photo.LensManufacturer",
             "System.Photo.LensModel", "System.Photo.FNumber", "System.Photo.ExposureTime",
             "System.Photo.ISOSpeed", "System.Photo.ExposureBias", "System.Photo.FocalLength",
             "System.Photo.MaxAperture", "System.Photo.MeteringMode",
             "System.Photo.SubjectDistance", "System.Photo.Flash", "System.Photo.FlashEnergy",
             "System.Photo.FocalLengthInFilm"}));
    return groups;
  }();
  return table;
}

} // namespace

// --- Items -------------------------------------------------------------------------------------

TColumnInfoSearchBoxItem::TColumnInfoSearchBoxItem(TCanonicalColumnInfo pColInfo,
                                                   TColumnType pColumnType)
    : fColumnInfo(std::move(pColInfo)), fColumnType(std::move(pColumnType)) {
  // Only the base's check mark needs setting, because fColumnInfo already carries the visibility
  // it is taken from.
  TBaseActionSearcherItem::SetChecked(fColumnInfo.Visible);
}

// Keeps two copies in step: the base's check mark, which the form and the sorting use, and
// fColumnInfo.Visible, which GetColumns returns. Setting only one would show a tick that is not
// applied, or apply one that is not shown.
void TColumnInfoSearchBoxItem::SetChecked(bool pValue) {
  TBaseActionSearcherItem::SetChecked(pValue);
  fColumnInfo.Visible = pValue;
}

std::string TColumnInfoSearchBoxItem::GetCategory() {
  // "-" stands for "not computed yet". An empty text could not do that, because empty is a real
  // result meaning that the column is not offered.
  if (fCategory != "-")
    return fCategory;
  // The check mark comes before the type, so a visible column of whatever type joins the common
  // first group. The answer is kept, so a column unticked later stays in the group where the user
  // found it.
  if (GetChecked())
    fCategory = TLocalization::TranslateText("Currently visible");
  else if (fColumnType.ID == ColumnTypeShell)
    fCategory = TShellColumnCategorizer::ByShellGroup(fColumnInfo, fColumnType);
  else
    fCategory = fColumnType.Caption;
  return fCategory;
}

std::string TColumnInfoSearchBoxItem::GetHint() {
  if (fColumnType.Hint.empty())
    return {};
  return FormatPlaceholders1(fColumnType.Hint, fColumnInfo.Caption);
}

// Reads the stored category without computing it, so the answer is false until GetCategory has
// run. RegisterColumns calls that for each item before it registers it.
bool TColumnInfoSearchBoxItem::GetExpandedByDefault() {
  return fCategory == TLocalization::TranslateText("Currently visible");
}

void TColumnInfoSearchBoxItem::GetImage(TImageKind, int, int& pImageIndex,
                                        const TVellImageCollection*& pImages) {
  pImageIndex = -1;
  pImages = nullptr;
}

// --- Categories ---------------------------------------------------------------------------------

TShellColumnId TShellColumnCategorizer::GroupOf(const TShellColumnId& pColumnID) {
  // An exact listing beats the name prefix below, which lets single properties leave the group of
  // their family.
  for (const auto& [group, members] : GroupTable())
    if (std::find(members.begin(), members.end(), pColumnID) != members.end())
      return group;
  const std::string name = TShellColumnIdText::ToString(pColumnID);
  // No prefix here is the beginning of another, so the order of the rows does not affect the
  // result. A longer prefix added later, such as one for a part of "System.Media", would have to
  // stand before the shorter one to be reached.
  const std::pair<const char*, TShellColumnId> families[] = {
      {"System.Audio", TShellColumnGroups::Music()},
      {"System.Calendar", TShellColumnGroups::Calendar()},
      {"System.Contact", TShellColumnGroups::Contact()},
      {"System.Document", TShellColumnGroups::Content()},
      {"System.DRM", TShellColumnGroups::Content()},
      {"System.GPS", TShellColumnGroups::GPS()},
      {"System.Image", TShellColumnGroups::Image()},
      {"System.Journal", TShellColumnGroups::Contact()},
      {"System.Link", TShellColumnGroups::Filesystem()},
      {"System.Media", TShellColumnGroups::Media()},
      {"System.Message", TShellColumnGroups::Messages()},
      {"System.Music", TShellColumnGroups::Music()},
      {"System.Photo", TShellColumnGroups::PhotoAdvanced()},
      {"System.RecordedTV", TShellColumnGroups::RecordedTV()},
      {"System.Search", TShellColumnGroups::Content()},
      {"System.Software", TShellColumnGroups::Description()},
      {"System.Supplemental", TShellColumnGroups::Description()},
      {"System.Task", TShellColumnGroups::Description()},
      {"System.Video", TShellColumnGroups::Video()},
      {"System.Activity", TShellColumnGroups::Description()},
      {"System.Communication", TShellColumnGroups::Description()},
      {"System.Devices", TShellColumnGroups::Description()},
  };
  for (const auto& [prefix, group] : families)
    if (name.starts_with(prefix))
      return group;
  return TShellColumns::CreateCustomId(1);
}

std::string TShellColumnCategorizer::ByShellGroup(const TCanonicalColumnInfo& pColInfo,
                                                  const TColumnType&) {
  return GroupCaption(GroupOf(pColInfo.ColumnID));
}

// Works on the text of the name alone. "System.Image.Width" is cut at the last dot to
// "System.Image", then loses "System." and gives "Image". A name with two parts, such as
// "System.Size", is cut to "System", which lacks the dot and is returned as it is. A name without
// a dot is returned whole.
std::string TShellColumnCategorizer::ByCanonicalName(const TCanonicalColumnInfo& pColInfo,
                                                     const TColumnType& pColType) {
  if (pColType.ID != ColumnTypeShell)
    return pColType.Caption;
  const std::string& name = pColInfo.CanonicalName;
  const size_t dot = name.rfind('.');
  std::string family = dot == std::string::npos ? name : name.substr(0, dot);
  if (!family.starts_with("System."))
    return family;
  // Seven is the length of "System.", which the test above has just found at the start.
  family.erase(0, 7);
  // Only these words are translated. A family of several parts, such as "A.B" from "System.A.B.C",
  // matches none of them and is returned as it stands.
  static constexpr const char* cWords[] = {
      "Artist",   "Audio",    "Calendar", "Communication", "Contact",
      "Devices",  "Document", "DRM",      "Home",          "Image",
      "Journal",  "Link",     "Media",    "Message",       "Microsoft Visio",
      "Music",    "Note",     "Photo",    "RecordedTV",    "Search",
      "Security", "Software", "System",   "Task",          "Video"};
  for (const char* word : cWords)
    if (family == word)
      return TLocalization::TranslateText(word);
  return family;
}

// --- Searcher -----------------------------------------------------------------------------------

void TColumnInfoSearcher::RegisterColumns(const TColumnInfoArray& pColumns,
                                          const TColumnType& pColType) {
  // The two fixed ends of the type order are entered before anything else: own columns at the
  // front and desktop columns at the back. They hold even when neither type has been registered
  // yet.
  if (fColTypes.empty())
    fColTypes = {ColumnTypeMetaData, ColumnTypeShell};
  // A new type goes in just before the last entry, so the desktop type keeps its place at the end.
  // Registering file groups and then users gives own, file groups, users, desktop.
  if (std::find(fColTypes.begin(), fColTypes.end(), pColType.ID) == fColTypes.end())
    fColTypes.insert(fColTypes.end() - 1, pColType.ID);
  for (const TCanonicalColumnInfo& column : pColumns) {
    if (column.Caption.empty())
      continue;
    // Asking for the category here also fixes it, while the check mark still shows the visibility
    // the manager reported. An item that is not registered is missing from GetColumns too, so
    // applying the choice leaves that column alone.
    auto item = std::make_shared<TColumnInfoSearchBoxItem>(column, pColType);
    if (!item->GetCategory().empty())
      Register(item);
  }
  // The cast is unchecked and relies on every item of this searcher being a column item. The
  // lookup finds an entry because each type is added to fColTypes before its items are registered.
  auto typeIndex = [this](const IActionSearcherItem& pItem) {
    const auto& column = static_cast<const TColumnInfoSearchBoxItem&>(pItem);
    return std::find(fColTypes.begin(), fColTypes.end(), column.ColumnType().ID) -
           fColTypes.begin();
  };
  TActionSearcherItems& items = MutableItems();
  // Each call sorts all items again, since the new ones may belong between those already there.
  // The sort is stable, so columns of the same category keep the order in which the manager gave
  // them.
  std::stable_sort(items.begin(), items.end(),
                   [&](const std::shared_ptr<IActionSearcherItem>& pA,
                       const std::shared_ptr<IActionSearcherItem>& pB) {
                     if (pA->GetChecked() != pB->GetChecked())
                       return pA->GetChecked();
                     const auto typeA = typeIndex(*pA);
                     const auto typeB = typeIndex(*pB);
                     if (typeA != typeB)
                       return typeA < typeB;
                     return CompareText(pA->GetCategory(), pB->GetCategory()) < 0;
                   });
}

// Returns the unticked columns as well as the ticked ones, because the manager has to learn which
// columns to hide.
TColumnInfoArray TColumnInfoSearcher::GetColumns() const {
  TColumnInfoArray result;
  result.reserve(Items().size());
  for (const std::shared_ptr<IActionSearcherItem>& item : Items())
    if (auto* column = dynamic_cast<TColumnInfoSearchBoxItem*>(item.get()))
      result.push_back(column->ColumnInfo());
  return result;
}

// --- Dialog -------------------------------------------------------------------------------------

TColumnSelectionDialog::TColumnSelectionDialog(QWidget* pOwner)
    : fSelectionDialog(new TVellActionSearcherResultsForm(pOwner)) {
  fSelectionDialog->setWindowTitle(
      QString::fromStdString(TLocalization::TranslateText("Select visible columns")));
  fSelectionDialog->SetMode(TActionSearcherMode::SelectionList);
  fSelectionDialog->SearchInputEdit().setPlaceholderText(
      QString::fromStdString(TLocalization::TranslateText("Search for columns")));
  fSelectionDialog->SearchInputEdit().setToolTip(
      QString::fromStdString(TLocalization::TranslateText("Search for columns")));
  fSelectionDialog->SetEmptyListMessage(
      TLocalization::TranslateText("No column found that matches your search"));
  fSelectionDialog->SetShowCheckboxes(true);
  // The plain pointer is taken before the searcher is moved into the form, since the local
  // unique_ptr is null afterwards.
  auto searcher = std::make_unique<TColumnInfoSearcher>();
  fSearcher = searcher.get();
  fSelectionDialog->SetActionSearcher(std::move(searcher));
}

TColumnSelectionDialog::~TColumnSelectionDialog() {
  delete fSelectionDialog;
}

void TColumnSelectionDialog::RegisterColumns(const TColumnInfoArray& pColumns,
                                             const TColumnType& pColType) {
  fSearcher->RegisterColumns(pColumns, pColType);
}

int TColumnSelectionDialog::ShowModal() {
  // Centres on the owner's whole window, not on the owner widget itself. With a frame centred at
  // 500, 400 and a form of 300 by 200, whose own centre is 149, 99, the form moves to 351, 301.
  // Without an owner the position is left to the form.
  if (QWidget* owner = fSelectionDialog->parentWidget()) {
    const QRect frame = owner->window()->frameGeometry();
    fSelectionDialog->move(frame.center() - fSelectionDialog->rect().center());
  }
  return fSelectionDialog->ShowModal();
}

TColumnInfoArray TColumnSelectionDialog::GetColumns() const {
  return fSearcher->GetColumns();
}

bool TColumnSelectionDialog::Execute(TBaseColumnManager& pManager, QWidget* pOwner) {
  TColumnSelectionDialog dialog(pOwner);
  // The order in which the manager lists its types matters: it becomes the order of the types
  // between the own columns and the desktop columns.
  for (const TColumnType& type : pManager.GetColumnTypes())
    dialog.RegisterColumns(pManager.GetColumns(type), type);
  // Until this point nothing has touched the manager's column model, so leaving the dialog in
  // another way than by confirming needs no undoing.
  if (dialog.ShowModal() != mrOk)
    return false;
  return pManager.ApplyChanges(dialog.GetColumns());
}

} // namespace norvane
