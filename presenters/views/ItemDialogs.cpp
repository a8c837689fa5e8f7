/*
 * Asks for confirmation before deletions, shows path errors and item lists, and moves export
 * settings between the global options and a save dialog. A delete command passes two gates in
 * turn, the system folder warning and then the delete question, and each takes a preset answer
 * when the program runs without a GUI. Error lists go through one function that picks a
 * replaceable shower, or the built-in list window if none is set, and runs it on the main thread,
 * queuing it when called from another. The shower is the state kept here, guarded by a mutex. The
 * export part works as a pair: one function fills the dialog from the options, the other writes
 * the user's choices back, and both need the same media types.
 */
#include "presenters/views/ItemDialogs.h"

#include "concurrency/Dispatcher.h"
#include "foundation/DestructiveConfirmation.h"
#include "foundation/Exceptions.h"
#include "foundation/PathUtils.h"
#include "foundation/StringUtils.h"
#include "model/metadata/MetaDataColumns.h"
#include "model/search/Lists.h"
#include "ntfs/NtfsInterfaces.h"
#include "presenters/ResultListPresenter.h"
#include "services/Localization.h"
#include "settings/DiskSpaceOptions.h"
#include "settings/GlobalOptionsCommon.h"
#include "ui/Controls.h"
#include "ui/Style.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLocale>
#include <QString>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <fmt/format.h>
#include <mutex>
#include <set>

namespace norvane {

namespace {

using VT = TViewType;

// Held just long enough to swap or copy gShower, never while a shower runs, so a shower may itself
// call SetItemListShower without a deadlock.
std::mutex gShowerLock;
TDSMDialog::TItemListShower gShower; // Guarded by gShowerLock.

bool NoGui() {
  return TVELLCommonGlobalOptions::NoGUIMode();
}

/// The folders under which nothing should be touched unasked.
constexpr std::string_view cCriticalTrees[] = {
    "/bin",       "/boot",        "/dev",       "/etc",       "/lib",         "/lib32",
    "/lib64",     "/libx32",      "/proc",      "/run",       "/sbin",        "/sys",
    "/usr/bin",   "/usr/lib",     "/usr/lib32", "/usr/lib64", "/usr/libexec", "/usr/sbin",
    "/usr/share", "/usr/include", "/var/lib",   "/var/spool"};
/// The folders that are critical themselves, though what lies in them may
/// be the user's.
constexpr std::string_view cCriticalFolders[] = {
    "/",    "/home", "/opt", "/root",      "/srv",     "/mnt",      "/media",
    "/tmp", "/usr",  "/var", "/usr/local", "/var/tmp", "/var/cache"};

// Drops slashes of both conventions but keeps at least one character, so "/usr//" becomes "/usr"
// while "/" stays "/". A drive root such as "C:\" becomes "C:", which is why
// IsInSystemCriticalFolder appends a backslash again before it tests.
std::string WithoutTrailingSlashes(std::string_view pPath) {
  std::string path(pPath);
  while (path.size() > 1 && (path.back() == '/' || path.back() == '\\'))
    path.pop_back();
  return path;
}

// Decides by the protocol prefix of the item's root whether its path can be held against the
// system folder lists. A null item or one without a root counts as not local, so
// SystemFolderWarning passes over it.
bool IsLocalRoot(const std::shared_ptr<IHierarchicalObject>& pItem) {
  std::shared_ptr<IHierarchicalRoot> root = pItem ? pItem->GetRoot() : nullptr;
  if (!root)
    return false;
  const std::string prefix = root->GetFormattedString(MetaDataColumn(VT::vt_ProtocolPrefix));
  // A WebDAV location here is a server's URL, not a mounted folder.
  if (SameText(prefix, "webdav:"))
    return root->GetPath().starts_with('/');
  // Any other prefix, an empty one included, falls through to false.
  for (std::string_view local : {"file:", "vdisk:"})
    if (SameText(prefix, local))
      return true;
  return false;
}

// The name shown in the delete question. It prefers the display path and falls back to the full
// path when that is empty. Trailing slashes go first, so that "/data/old/" yields "old". The item
// must not be null; DeleteConfirmationText checks that before calling.
std::string ShownFileName(const std::shared_ptr<IHierarchicalObject>& pItem) {
  std::string path = pItem->GetFormattedString(MetaDataColumn(VT::vt_DisplayPath));
  if (path.empty())
    path = pItem->GetFullPath();
  return TPath::ExtractFileName(WithoutTrailingSlashes(path));
}

/// The item-list window: a result list of the items on a panel of 620 x 400
/// (at 96 dpi; smaller on a screen too small for it, the list scrolls),
/// sorted by path, with a copy command in its menu.
void ShowItemList(const THierarchicalObjects& pItems, const std::vector<TShellColumnId>& pColumns,
                  const std::string& pMessageText, const std::string& pTitle) {
  // Qt widgets may be created and used on the GUI thread only; ShowHierarchicalObjects sees to
  // that by queuing the call when it comes from a worker.
  assert(TDispatcher::IsMainThread());
  // The dialog takes the panel and frees it; the presenter goes first.
  auto* panel = new QWidget();
  panel->resize(ScaleToControlDpi(panel, 620), ScaleToControlDpi(panel, 400));
  panel->setMinimumSize(ScaleToControlDpi(panel, 200), ScaleToControlDpi(panel, 100));
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* tree = new TVirtualStringTreeEx(panel);
  layout->addWidget(tree);
  auto presenter = TVellBaseListPresenter::Create<TVellResultListPresenter>(
      *tree, nullptr, nullptr, TDSMDialog::cItemListPresenterID, pColumns);
  auto* copy = new QAction(QString::fromStdString(Translate("&Copy")), tree);
  copy->setObjectName(QStringLiteral("CopyMenuItem"));
  // Copies every row, not just the selected ones, in the tree's current order: cells are parted by
  // tabs and each row ends with CR LF. The tree is the connection's context object, so the
  // captured pointer is not used after the tree is destroyed.
  QObject::connect(copy, &QAction::triggered, tree, [tree] {
    std::string text;
    for (TVirtualNode* node = tree->GetFirst(); node; node = tree->GetNext(node)) {
      for (TColumnIndex column = 0; column < tree->Header().Columns().Count(); ++column)
        text += (column > 0 ? "\t" : "") + tree->Text(node, column);
      text += "\r\n";
    }
    QApplication::clipboard()->setText(QString::fromStdString(text));
  });
  tree->setContextMenuPolicy(Qt::ActionsContextMenu);
  tree->addAction(copy);
  presenter->Update(nullptr, TUpdateLevel::ualConfigChanged);
  std::shared_ptr<TSearchResultList> list = TSearchResultList::Create(nullptr);
  for (const std::shared_ptr<IHierarchicalObject>& item : pItems)
    list->Add(item);
  presenter->SetResultList(list);
  // Ordering comes after the list is set, and the width measurement below after both, since it
  // depends on the rows the tree holds.
  presenter->SortBy(MetaDataColumn(VT::vt_DisplayPath));
  // The paths are the long texts: their column fits them within three
  // fifths of the window, with room before the next column's text, and the
  // last column takes what is left.
  TVTHeader& header = tree->Header();
  // With a single column there is no neighbour to leave room for, so the fitting is skipped.
  if (const TColumnIndex paths = presenter->IndexOfColumn(MetaDataColumn(VT::vt_DisplayPath));
      paths != NoColumn && header.Columns().Count() > 1) {
    TVirtualTreeColumn& column = header.Columns()[paths];
    const int fitted = tree->GetMaxColumnWidth(paths, false) + ScaleToControlDpi(tree, 16);
    // The present width is the lower bound and three fifths of the panel caps the growth. On a
    // panel of 620 the cap is 372: a fitted width of 316 is taken as it is, one of 516 is cut to
    // 372, and a column already 400 wide stays at 400.
    column.SetWidth(std::max(column.Width(), std::min(fitted, panel->width() * 3 / 5)));
  }
  TVTHeaderOptions options = header.Options();
  options.Include(TVTHeaderOption::hoAutoResize);
  header.SetOptions(options);
  header.SetAutoSizeIndex(header.Columns().Count() - 1);
  TSingleControlDialog dialog(panel);
  dialog.MessageText = pMessageText;
  if (!pTitle.empty())
    dialog.SetTitle(pTitle);
  dialog.CommitButtonCaption = Translate("&Close");
  dialog.CancelButtonCaption.clear();
  dialog.Show();
  // This relies on Show returning only once the window is closed. The explicit call is needed
  // because locals are destroyed in reverse order: the dialog, and with it the panel and tree,
  // would go before the presenter that works on the tree.
  presenter->Dispose();
}

} // namespace

// Tests a path against the two tables if it starts with "/", and otherwise asks TPath about it and
// each of its parents. The test works on the text alone, case-sensitively for the tables, and does
// not touch the disk. An empty path is not critical.
bool IsInSystemCriticalFolder(std::string_view pPath) {
  if (pPath.empty())
    return false;
  const std::string path = WithoutTrailingSlashes(pPath);
  if (path.starts_with('/')) {
    // These match exactly, not by prefix: "/home" is critical but "/home/docs" is not, and
    // "/usr/local/bin" passes because neither "/usr" nor "/usr/local" stands in the tree table.
    for (std::string_view folder : cCriticalFolders)
      if (path == folder)
        return true;
    for (std::string_view tree : cCriticalTrees)
      if (path == tree || (path.starts_with(tree) && path[tree.size()] == '/'))
        return true;
    return false;
  }
  // A path of another convention: the item itself and every folder above
  // it, so that a file inside a system folder is as critical as the folder.
  std::string current = path;
  // Shortens the path by one component per pass. "C:\Windows\a.txt" is tested as
  // "C:\Windows\a.txt\", "C:\Windows\" and "C:\", and then the loop ends because "C:" holds no
  // separator.
  while (!current.empty()) {
    if (TPath::IsSystemCriticalFolder(current + "\\"))
      return true;
    const size_t separator = current.find_last_of("\\/");
    if (separator == std::string::npos)
      break;
    // Cuts the separator off as well, so each pass gets shorter and the loop must end; a path that
    // begins with a separator finally becomes empty.
    current.resize(separator);
  }
  return false;
}

// The namespace qualifier matters: inside the class the bare name would find this member and call
// itself without end. The same holds for the getter below.
void TDSMDialog::SetConfirmDestructiveWithoutGui(bool pValue) {
  // Kept below the views: the file operations read it too.
  norvane::SetConfirmDestructiveWithoutGui(pValue);
}

bool TDSMDialog::ConfirmDestructiveWithoutGui() {
  return norvane::ConfirmDestructiveWithoutGui();
}

// --- Confirmations ----------------------------------------------------------------------------

bool TDSMDialog::ConfirmShellCommand(const THierarchicalObjects& pItems,
                                     const TShellCommand& pCommand) {
  // Commands other than the two deletions need no confirmation here and pass at once.
  const TShellAction action = pCommand.Action();
  if (action != TShellAction::saDelete && action != TShellAction::saDeleteNoUndo)
    return true;
  const bool noUndo = action == TShellAction::saDeleteNoUndo;
  // The order counts: a refused system folder warning ends the evaluation, so the delete question
  // is not asked after it. Both must agree before the command may run.
  return WarnForSystemFolders(pItems, noUndo ? TFileOperationType::DeleteNoUndoOperation
                                             : TFileOperationType::DeleteOperation) &&
         ShowDeleteConfirmation(pItems, noUndo);
}

// Names the item when there is exactly one, and otherwise gives the count. A single null entry
// takes the counted wording too, since no name can be read from it.
std::string TDSMDialog::DeleteConfirmationText(const THierarchicalObjects& pSource, bool pNoUndo) {
  const std::string verb = pNoUndo ? Translate("permanently delete") : Translate("Delete");
  if (pSource.size() == 1 && pSource.front()) {
    // The format string is a translation known only at run time, hence fmt::runtime. The numbered
    // placeholders let a translation change the word order, but one that names an argument not
    // passed here makes fmt throw.
    return fmt::format(fmt::runtime(Translate("Are you sure you want to {0} \"{1}\"?")), verb,
                       ShownFileName(pSource.front()));
  }
  return fmt::format(fmt::runtime(Translate("Are you sure you want to {0} these {1} items?")), verb,
                     pSource.size());
}

std::string TDSMDialog::DeleteConfirmationNote(const THierarchicalObjects& pSource,
                                               bool pNoUndo) {
  (void)pSource;
  // A permanent deletion bypasses the trash, so the note about it would be untrue there.
  if (pNoUndo)
    return {};
  return Translate("The items go to the trash; where a location has none, you are asked before "
                   "anything is deleted for good.");
}

bool TDSMDialog::ShowDeleteConfirmation(const THierarchicalObjects& pSource, bool pNoUndo) {
  // Without a GUI nobody can answer, so the value set through SetConfirmDestructiveWithoutGui
  // decides and no dialog is opened.
  if (NoGui())
    return ConfirmDestructiveWithoutGui();
  // "Ok" names no button of a Yes/No box (the first would take it): what
  // cannot be undone waits for an explicit Yes.
  const std::string note = DeleteConfirmationNote(pSource, pNoUndo);
  // Only an explicit Yes counts as consent; every other result is a refusal. Yes is passed as the
  // default for a deletion to the trash, No for a permanent one.
  return TDialog::Show(Translate("Confirm Delete Operation"),
                       DeleteConfirmationText(pSource, pNoUndo) +
                           (note.empty() ? std::string() : "\r\n\r\n" + note),
                       TVellDialogType::dtConfirmation,
                       {TVellDialogButton::dbYes, TVellDialogButton::dbNo},
                       pNoUndo ? TVellDialogResult::drNo : TVellDialogResult::drYes) ==
         TVellDialogResult::drYes;
}

// Asks at most once, at the first root whose items cannot be recycled, and that answer stands for
// the whole deletion. Returns true without asking when every root can recycle, or when there are
// no roots.
bool TDSMDialog::ShowForceDeleteConfirmation(const TItemsByRoot& pSource,
                                             const TCanRecycle& pCanRecycle) {
  for (const auto& [root, items] : pSource) {
    // The caller's test takes precedence over what the root says about itself.
    if (pCanRecycle) {
      if (pCanRecycle(root))
        continue;
    } else {
      // A root that does not implement IRootCommandSupport gives no sign that recycling fails, so
      // it raises no question.
      auto support = std::dynamic_pointer_cast<IRootCommandSupport>(root);
      if (!support || support->SupportsCommand(TShellAction::saDelete))
        continue;
    }
    if (NoGui())
      return ConfirmDestructiveWithoutGui();
    return TDialog::Show(Translate("Confirm Delete Operation"),
                         Translate("Some of the items can not be moved to the recycle bin.") +
                             "\r\n" + Translate("Do you want to remove these items from the disk?"),
                         TVellDialogType::dtConfirmation,
                         {TVellDialogButton::dbYes, TVellDialogButton::dbCancel},
                         TVellDialogResult::drCancel) == TVellDialogResult::drYes;
  }
  return true;
}

// Builds the texts of the warning without showing them, so that WarnForSystemFolders needs just
// the count to decide. With a count of 0 the message and title are left unset.
TDSMDialog::TSystemFolderWarning
TDSMDialog::SystemFolderWarning(const THierarchicalObjects& pHierarchicalObjects,
                                TFileOperationType pOperation) {
  TSystemFolderWarning warning;
  std::string list;
  for (const std::shared_ptr<IHierarchicalObject>& item : pHierarchicalObjects) {
    if (!item || !IsLocalRoot(item))
      continue;
    const std::string path = item->GetFullPath();
    if (!IsInSystemCriticalFolder(path))
      continue;
    // The count goes up for every critical item, but only the first cMaxCriticalPathsListed are
    // listed, which keeps the dialog's size bounded. Were the limit 10, 13 critical items would
    // give ten lines and "and 3 more critical file(s)".
    if (++warning.CriticalCount <= cMaxCriticalPathsListed)
      list += "\"" + path + "\"\r\n";
  }
  if (warning.CriticalCount == 0)
    return warning;
  if (warning.CriticalCount > cMaxCriticalPathsListed)
    list += " " + fmt::format(fmt::runtime(Translate("and {} more critical file(s)")),
                              warning.CriticalCount - cMaxCriticalPathsListed);
  warning.Message = list + "\r\n\r\n" + Translate("Do you want to proceed?");
  // The operation's name lands in the middle of a sentence, so it is lowered by the rules of the
  // user's locale. QString does this for non-ASCII letters too, which a bytewise conversion of
  // UTF-8 would not.
  const QString operation =
      QLocale().toLower(QString::fromStdString(TFileOperationTypeHelper::ToString(pOperation)));
  warning.Title = FormatPlaceholders1(
      Translate("You are attempting to {0} files from a system folder. This may affect the "
                "stability of your system."),
      operation.toStdString());
  return warning;
}

// Returns true when the operation may go on, which is at once when no critical item was found; the
// GUI is not consulted in that case.
bool TDSMDialog::WarnForSystemFolders(const THierarchicalObjects& pHierarchicalObjects,
                                      TFileOperationType pOperation) {
  const TSystemFolderWarning warning = SystemFolderWarning(pHierarchicalObjects, pOperation);
  if (warning.CriticalCount == 0)
    return true;
  if (NoGui())
    return ConfirmDestructiveWithoutGui();
  return TDialog::ShowDoNotAskAgainDialog(
             warning.Message, warning.Title, TVellDialogIcon::diWarning,
             {TVellDialogButton::dbYes, TVellDialogButton::dbNo}, TVellDialogResult::drYes,
             cSystemFolderWarningID) == TVellDialogResult::drYes;
}

// --- Errors -------------------------------------------------------------------------------------

TVellDialogResult TDSMDialog::ShowPathsNotFoundError(const std::vector<std::string>& pPaths) {
  // No paths means no dialog, and drNone tells the caller that nothing was shown.
  if (pPaths.empty())
    return TVellDialogResult::drNone;
  std::string title;
  for (const std::string& path : pPaths) {
    if (!title.empty())
      title += ",";
    // Paths are joined by commas, so one with a space, comma or quote is enclosed in quotes and
    // its own quotes are doubled. The paths /a b and /c give "/a b",/c and can still be told
    // apart.
    const bool quote = path.find_first_of(" ,\"") != std::string::npos;
    title += quote ? "\"" + StringReplace(path, "\"", "\"\"", rfReplaceAll) + "\"" : path;
  }
  return TDialog::ShowError(
      title,
      Translate("The path(s) could not be accessed and will be skipped.") + "\r\n" +
          Translate("Click the button below for further information."),
      TVellDialogType::dtWarning, {TVellDialogButton::dbOk}, TVellDialogResult::drClose, "7695");
}

// Puts the path before the message unless the message already names it. "Access denied" for
// /data/a/ becomes: Path "/data/a/": Access denied.
std::string TDSMDialog::ErrorMessageText(std::string_view pMessage, std::string_view pPath) {
  if (pPath.empty())
    return std::string(pMessage);
  // The trailing slash is dropped for the search only, so that a message naming /data/a also
  // counts as naming /data/a/. The text itself shows the path as it was passed.
  const std::string path = WithoutTrailingSlashes(pPath);
  if (ContainsSubstring(pMessage, path, true))
    return std::string(pMessage);
  return fmt::format("{} \"{}\": {}", Translate("Path"), pPath, pMessage);
}

TVellDialogResult TDSMDialog::ShowErrorMessage(std::string_view pMessage, std::string_view pPath,
                                               TVellDialogButtons pDialogButtons) {
  return TDialog::ShowError(ErrorMessageText(pMessage, pPath), TVellDialogType::dtError,
                            pDialogButtons, TVellDialogResult::drClose);
}

// Replaces the list window for later calls; an empty function brings back the built-in one. A call
// that has already copied the old shower still uses that one.
void TDSMDialog::SetItemListShower(TItemListShower pShower) {
  std::lock_guard lock(gShowerLock);
  gShower = std::move(pShower);
}

void TDSMDialog::ShowErrors(const THierarchicalObjects& pPathErrors, std::string_view pMessageText,
                            std::string_view pTitle) {
  ShowHierarchicalObjects(pPathErrors,
                          {MetaDataColumn(VT::vt_DisplayPath), MetaDataColumn(VT::vt_Error)},
                          pMessageText, pTitle);
}

void TDSMDialog::ShowErrors(IScanErrorProvider& pRoot) {
  ShowErrors(pRoot.GetScanErrors(), Translate("Errors detected within the last scan."));
}

namespace {

/// The fill errors of an index root, which keeps them under its own
/// interface. Holds the root while the caller holds this.
class TIndexRootScanErrors : public IScanErrorProvider {
public:
  // The root must not be null, as GetScanErrors uses it unchecked; ScanErrorsOf creates this
  // object only after its cast has succeeded.
  explicit TIndexRootScanErrors(std::shared_ptr<IMftRoot> pRoot) : fRoot(std::move(pRoot)) {}
  THierarchicalObjects GetScanErrors() override { return fRoot->GetScanErrors(); }

private:
  const std::shared_ptr<IMftRoot> fRoot;
};

} // namespace

// Finds the scan errors of a root whichever interface it keeps them under. The root's own
// IScanErrorProvider comes first and the index root is wrapped only without it. A null root fails
// both casts, so the result is nullptr, as it is for a root with neither interface.
std::shared_ptr<IScanErrorProvider>
TDSMDialog::ScanErrorsOf(const std::shared_ptr<IHierarchicalRoot>& pRoot) {
  if (auto provider = std::dynamic_pointer_cast<IScanErrorProvider>(pRoot))
    return provider;
  if (auto index = std::dynamic_pointer_cast<IMftRoot>(pRoot))
    return std::make_shared<TIndexRootScanErrors>(std::move(index));
  return nullptr;
}

void TDSMDialog::ShowHierarchicalObjects(const THierarchicalObjects& pHierarchicalObjects,
                                         const std::vector<TShellColumnId>& pColumns,
                                         std::string_view pMessageText, std::string_view pTitle) {
  TItemListShower shower;
  {
    // The shower is copied under the lock and called outside it, because it may keep a window open
    // for long and other threads must still be able to set a new one.
    std::lock_guard lock(gShowerLock);
    shower = gShower;
  }
  if (!shower)
    shower = ShowItemList;
  // The window is the GUI thread's; a worker hands it over and goes on. The
  // captured list keeps the items alive, and with them their roots.
  std::set<std::shared_ptr<IHierarchicalRoot>> roots;
  // Null items are skipped, and the set keeps each root once however many items share it.
  for (const std::shared_ptr<IHierarchicalObject>& item : pHierarchicalObjects)
    if (item)
      if (std::shared_ptr<IHierarchicalRoot> root = item->GetRoot())
        roots.insert(std::move(root));
  // Everything is captured by value, and the string views are turned into strings, because a
  // queued call runs after this function has returned and the caller's buffers may be gone. The
  // roots are not used in the body; holding them is their whole purpose.
  auto show = [shower, items = pHierarchicalObjects, pColumns, message = std::string(pMessageText),
               title = std::string(pTitle),
               roots = std::move(roots)] { shower(items, pColumns, message, title); };
  // Without a dispatcher the window is gone (a run that ends while the
  // program closes) and the list is dropped.
  if (TDispatcher::IsMainThread())
    show();
  else
    TDispatcher::TryQueue(std::move(show));
}

// --- Export settings
// ------------------------------------------------------------------------------

namespace {

// The media for which opening the file after saving is offered. Both settings functions test
// against this set, so that the choice is stored exactly when it was offered.
const TMediaTypes cFileMedia{TMediaType::cmExcel, TMediaType::cmText, TMediaType::cmHTML,
                             TMediaType::cmCSV, TMediaType::cmPDF};

// True when the two sets share at least one medium. The loop stops at cmPDF, so a medium with a
// higher value would not be compared.
bool Meets(TMediaTypes pA, TMediaTypes pB) {
  for (uint8_t i = 0; i <= static_cast<uint8_t>(TMediaType::cmPDF); ++i)
    if (pA.Contains(static_cast<TMediaType>(i)) && pB.Contains(static_cast<TMediaType>(i)))
      return true;
  return false;
}

// May return null, when the options hold no media settings or none for this medium, so callers
// check the result before use.
std::shared_ptr<TMediaSettings> MediaSettings(TMediaType pMedium) {
  std::shared_ptr<IMediaOptions> media = TVELLDiskSpaceGlobalOptions::Instance().GetMedia();
  return media ? media->GetItem(pMedium) : nullptr;
}

} // namespace

// Fills the save dialog from the stored options. The properties are replaced as a whole, so
// anything the caller set in them before is lost; changes of its own belong after this call.
void TDSMDialog::AssignGlobalSettings(TVellSaveDialogProperties& pDialogProperties,
                                      TMediaTypes pMediaTypes) {
  TVELLDiskSpaceGlobalOptions& options = TVELLDiskSpaceGlobalOptions::Instance();
  const std::string title = TProcessState::ApplicationTitle();
  pDialogProperties = TVellSaveDialogProperties::Create(
      title + " " + Translate("Export"), {TFileFilter::ffAllFiles}, TFileFilter::ffAllFiles);
  pDialogProperties.FileName = title + " " + Translate("Export");
  if (Meets(pMediaTypes, cFileMedia)) {
    pDialogProperties.CheckBoxCaption2 = Translate("O&pen file after saving");
    pDialogProperties.CheckState2 = options.GetOpenSavedFiles();
  }
  // The sets are compared for equality, so the first check box appears only when the medium is the
  // sole one offered. Excel together with CSV gets neither this caption nor the stored file name.
  if (pMediaTypes == TMediaTypes{TMediaType::cmExcel}) {
    if (!options.GetDefaultExcelExportFileW().empty())
      pDialogProperties.FileName = options.GetDefaultExcelExportFileW();
    pDialogProperties.Title = title + " - Excel " + Translate("Export");
    pDialogProperties.CheckBoxCaption1 = Translate("Generate &expandable/collapsible Excel export");
    if (auto excel = MediaSettings(TMediaType::cmExcel))
      pDialogProperties.CheckState1 = excel->GetExpandableReport();
  } else if (pMediaTypes == TMediaTypes{TMediaType::cmHTML}) {
    pDialogProperties.CheckBoxCaption1 = Translate("Export expanded ele&ments only");
    if (auto html = MediaSettings(TMediaType::cmHTML))
      pDialogProperties.CheckState1 = html->IncludeExpandedOnly();
  }
  TFileFilter selected = TFileFilter::ffAllFiles;
  pDialogProperties.FileFilters = TMediaTypesHelper::ToFileFilters(pMediaTypes, selected);
  // Added after the conversion, which assigns the whole set, so that the choice of all files is
  // there for every combination of media.
  pDialogProperties.FileFilters.Include(TFileFilter::ffAllFiles);
  pDialogProperties.FileFilterSelected = selected;
  const TFileFilter last = options.GetLastReportType();
  // The last used type is chosen again only if this dialog offers it; after a PDF export, a dialog
  // for Excel alone keeps the selection made above.
  if (last != TFileFilter::ffUndefined && pDialogProperties.FileFilters.Contains(last))
    pDialogProperties.FileFilterSelected = last;
}

// Writes the dialog's choices back to the options. It must get the same media types as
// AssignGlobalSettings, since they decide what CheckState1 means: an expandable report for Excel
// alone, expanded elements only for HTML alone. To be called once the user has accepted the
// dialog, as it stores the values without asking.
void TDSMDialog::ExtractGlobalSettings(const TVellSaveDialogProperties& pDialogProperties,
                                       TMediaTypes pMediaTypes) {
  TVELLDiskSpaceGlobalOptions& options = TVELLDiskSpaceGlobalOptions::Instance();
  if (pMediaTypes == TMediaTypes{TMediaType::cmExcel}) {
    if (auto excel = MediaSettings(TMediaType::cmExcel))
      excel->SetExpandableReport(pDialogProperties.CheckState1);
  } else if (pMediaTypes == TMediaTypes{TMediaType::cmHTML}) {
    if (auto html = MediaSettings(TMediaType::cmHTML))
      html->SetIncludeExpandedOnly(pDialogProperties.CheckState1);
  }
  // Without a file medium the second check box was not filled from the options, so storing its
  // state would overwrite the user's setting with a value never chosen.
  if (Meets(pMediaTypes, cFileMedia))
    options.SetOpenSavedFiles(pDialogProperties.CheckState2);
  options.SetLastReportType(pDialogProperties.FileFilterSelected);
}

} // namespace norvane
