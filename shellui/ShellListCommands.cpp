// The shell folder list's commands: the before-command chain every command
// passes, the commands on the selection and on the shown folder, the
// selection's context menu, renaming in place, the cut state and the
// links pasted from the clipboard.
#include "foundation/Exceptions.h"
#include "foundation/StringUtils.h"
#include "platform/Diagnostics.h"
#include "shell/ItemIdList.h"
#include "shell/ItemIdListCollection.h"
#include "shell/MimeApps.h"
#include "shell/VistrelCommands.h"
#include "shellui/ShellList.h"
#include "shellui/detail/QtText.h"
#include "shellui/detail/ShellMenuActions.h"
#include "ui/Clipboard.h"
#include "ui/Edit.h"
#include "ui/Translate.h"

#include <QApplication>
#include <QClipboard>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

namespace norvane {

using shellui_detail::FromQ;
using shellui_detail::ToQ;

// --- The before-command chain ---------------------------------------------------------

bool TVellShellList::BeforeCommand(TBeforeCommandEventArgs& pArgs) {
  // The two handlers run in this order. The first one's answer overwrites fCancel, and the second
  // gets the same arguments afterwards. fCancel is read only once both are done, so
  // OnBeforeCommand has the last word.
  if (OnBeforeShellCommand) {
    bool allow = true;
    OnBeforeShellCommand(*this, pArgs.fCommand.ToCommand(), pArgs.fItems, allow);
    pArgs.fCancel = !allow;
  }
  if (OnBeforeCommand)
    OnBeforeCommand(*this, pArgs);
  if (pArgs.fCancel)
    return false;
  // Reached only when nothing cancelled the command, so a refused copy, cut or paste leaves the
  // ghosting of the earlier cut as it was.
  CommandAllowed(pArgs.fCommand);
  return true;
}

// Both ways to an approval end here: BeforeCommand when a handler is set, AllowCommand directly
// when none is. Anything that must follow every approval belongs here, not in one of the two.
void TVellShellList::CommandAllowed(const TShellCommand& pCommand) {
  // A new clipboard command ends the ghosting of an earlier cut.
  const TShellAction action = pCommand.Action();
  if (action == TShellAction::saCopy || action == TShellAction::saCut ||
      action == TShellAction::saPaste)
    ClearCutState();
}

bool TVellShellList::AllowCommand(const TShellCommand& pCommand,
                                  const std::vector<std::string>& pPaths, TCommandSource pSource) {
  if (!OnBeforeShellCommand && !OnBeforeCommand) {
    // Nobody to ask: no item id lists made for a selection of any size.
    CommandAllowed(pCommand);
    return true;
  }
  auto items = std::make_shared<TItemIdListCollection>();
  // An empty path list stands for the shown folder, which is how InvokeCommandOnFolder asks about
  // a command without a selection.
  items->AddStrings(pPaths.empty() ? std::vector<std::string>{fPath} : pPaths);
  return TShellControlHelper::DoBeforeShellCommand(
      [this](TBeforeCommandEventArgs& pArgs) { return BeforeCommand(pArgs); }, pCommand,
      std::static_pointer_cast<IItemIdListCollection>(items), pSource);
}

void TVellShellList::Report(TVellShellOperations pOperations, const std::vector<std::string>& pFiles,
                            const std::string& pDestination) {
  // An empty list raises no event, so callers can pass on what succeeded without checking whether
  // anything did.
  if (OnOperation && !pFiles.empty())
    OnOperation(*this, pOperations, pFiles, pDestination);
}

// --- Commands ---------------------------------------------------------------------------

const TMimeApps& TVellShellList::Apps() {
  // A MimeApps set on the list comes first. Otherwise the environment's folders are read on the
  // first call and the result is kept in fApps, so later calls reuse it. The returned reference
  // lives no longer than the object it points to.
  if (MimeApps)
    return *MimeApps;
  if (!fApps)
    fApps = std::make_shared<const TMimeApps>(TMimeAppsFolders::FromEnvironment());
  return *fApps;
}

// The result says whether the open was dealt with here, not whether the shown folder changed. On
// false the callers go on to the "default" or "open" verb, as they do for a plain file or a path
// without a row.
bool TVellShellList::HandleOpen(const std::string& pPath) {
  const TVellShellFolderEntry* entry = EntryOf(NodeOfPath(pPath));
  if (!entry || !entry->IsFolder)
    return false;
  if (!entry->IsLink) {
    SetPath(pPath);
    return true;
  }
  // A link to a folder shows its target, which the chain sees first.
  char resolved[PATH_MAX];
  // realpath fails on a link whose target is gone, for example, and the caller then falls back to
  // the menu verb.
  if (!::realpath(pPath.c_str(), resolved))
    return false;
  const std::string target = resolved;
  if (AllowCommand(TShellCommand(TShellAction::saOpen), {target}))
    SetPath(target);
  // True even when the chain refused the target: with false, the caller would run the default verb
  // on the link and get round the refusal.
  return true;
}

bool TVellShellList::InvokeCommandOnSelected(const TShellCommand& pCommand, TCommandSource pSource) {
  const std::vector<std::string> paths = SelectedPaths();
  if (paths.empty()) {
    // The parent's row alone: opening it goes up; no command acts on it.
    TVirtualNode* parent = ParentItem();
    if (!parent || !Selected(parent))
      return false;
    if (pCommand.Action() == TShellAction::saDefault || pCommand.Action() == TShellAction::saOpen)
      GoUp();
    return true;
  }
  const TShellAction action = pCommand.Action();
  const bool changes = action == TShellAction::saCut || action == TShellAction::saDelete ||
                       action == TShellAction::saDeleteNoUndo || action == TShellAction::saRename;
  // Checked before the chain, so handlers are not asked about a change that a read-only list will
  // not make. Copying is not among the changes and stays possible.
  if (ReadOnly && changes)
    return false;
  if (!AllowCommand(pCommand, paths, pSource))
    return false;
  switch (action) {
  case TShellAction::saDefault:
  case TShellAction::saOpen:
    // Only a single folder opens inside the list. Two selected folders, or one file, go to the
    // "default" verb instead.
    if (paths.size() == 1 && HandleOpen(paths.front()))
      return true;
    return RunMenuVerb("default", paths, pSource);
  case TShellAction::saRename:
    // Starts the editor directly and not through EditSelected, which would ask the chain a second
    // time for the same rename.
    return StartNameEdit(EditedNode());
  case TShellAction::saCopy:
  case TShellAction::saCut:
    if (!CopySelectionToClipboard(action == TShellAction::saCut))
      return false;
    Report({action == TShellAction::saCut ? TVellShellOperation::sopCut
                                          : TVellShellOperation::sopCopy},
           paths, {});
    return true;
  case TShellAction::saDelete:
  case TShellAction::saDeleteNoUndo:
    // The second argument is true only for saDelete with soAllowUndo among its options;
    // saDeleteNoUndo gives false whatever its options say.
    return DeleteItems(paths, action == TShellAction::saDelete &&
                                  pCommand.OperationOptions.Contains(TOperationOption::soAllowUndo));
  case TShellAction::saProperties:
    if (!OnProperties)
      return false;
    OnProperties(*this, paths);
    return true;
  case TShellAction::saOpenWith:
    // Joins the prefix and the chosen program into one verb. ShowContextMenu takes such a verb
    // apart in the same way, so both must use the same prefix.
    return RunMenuVerb(std::string(cOpenWithVerbPrefix) + pCommand.Destination, paths, pSource);
  case TShellAction::saExplore:
    return RunMenuVerb("explore", paths, pSource);
  case TShellAction::saCopyPath:
    return RunMenuVerb("copypath", paths, pSource);
  case TShellAction::saOpenCommandPrompt:
    return RunMenuVerb("cmd", paths, pSource);
  default:
    return RunMenuVerb(pCommand.ToCommand(), paths, pSource);
  }
}

bool TVellShellList::InvokeCommandOnFolder(const TShellCommand& pCommand, TCommandSource pSource) {
  if (fPath.empty())
    return false;
  // The new folder command is recognised by its text, before the switch on the action is reached.
  const bool newFolder = SameText(pCommand.ToCommand(), "NewFolder");
  if (ReadOnly && (newFolder || pCommand.Action() == TShellAction::saPaste))
    return false;
  if (!AllowCommand(pCommand, {}, pSource))
    return false;
  if (newFolder) {
    std::string error;
    const std::string path = CreateNewFolder(error);
    // An empty path is the sign of failure, and the error text then says why. On success the new
    // entry goes straight into renaming.
    if (path.empty()) {
      ReportError(error);
      return false;
    }
    EditPath(path);
    return true;
  }
  switch (pCommand.Action()) {
  case TShellAction::saPaste:
    return PasteIntoFolder();
  case TShellAction::saProperties:
    if (!OnProperties)
      return false;
    OnProperties(*this, {fPath});
    return true;
  default:
    return RunMenuVerb(pCommand.ToCommand(), {fPath}, pSource);
  }
}

bool TVellShellList::RunMenuVerb(const std::string& pVerb, const std::vector<std::string>& pPaths,
                                 TCommandSource pSource) {
  // The verbs that change entries are the list's own commands; the chain has
  // been asked for the menu's choice already.
  static constexpr std::pair<std::string_view, TShellAction> cListCommands[] = {
      {"cut", TShellAction::saCut},       {"copy", TShellAction::saCopy},
      {"delete", TShellAction::saDelete}, {"rename", TShellAction::saRename},
      {"properties", TShellAction::saProperties},
  };
  if (SameText(pVerb, "restore")) {
    if (!AllowCommand(TShellCommand::FromString("restore"), pPaths, pSource))
      return false;
    std::vector<std::string> restored;
    for (const std::string& path : pPaths) {
      // The original path is copied out before the restore and SyncEntry, because the row and its
      // entry may be gone afterwards.
      const TVellShellFolderEntry* entry = EntryOf(NodeOfPath(path));
      const std::string original = entry ? entry->OriginalPath : std::string();
      if (std::string error = RestoreTrashEntry(TShellSpecialFolders::TrashFolder(), path);
          !error.empty()) {
        ReportError(error);
        // One failure does not stop the rest: with three entries and one refused, two are reported
        // as restored and the result is still true.
        continue;
      }
      restored.push_back(original);
      SyncEntry(path);
    }
    Report({TVellShellOperation::sopMove, TVellShellOperation::sopRemove}, restored, {});
    return !restored.empty();
  }
  if (SameText(pVerb, "paste")) {
    // "Paste" on one selected folder pastes into it.
    if (pPaths.size() != 1 || !EntryOf(NodeOfPath(pPaths.front())) ||
        !EntryOf(NodeOfPath(pPaths.front()))->IsFolder)
      return InvokeCommandOnFolder(TShellCommand(TShellAction::saPaste), pSource);
    // The chain is asked here about the selected folder. The branch above leaves that question to
    // InvokeCommandOnFolder, so neither branch asks twice.
    return AllowCommand(TShellCommand(TShellAction::saPaste), pPaths, pSource) &&
           PasteInto(pPaths.front());
  }
  // pPaths is not handed on: InvokeCommandOnSelected reads the selection afresh and asks the chain
  // itself. Each action in the table has its own case in that method's switch. One without a case
  // would reach its default branch, come back here with the same verb and could go round without
  // end.
  for (const auto& [verb, action] : cListCommands)
    if (SameText(pVerb, verb))
      return InvokeCommandOnSelected(TShellCommand(action), pSource);
  // Opening, "Open with", the folder, the paths and the terminal start
  // programs of the desktop.
  TShellCommandContext context;
  context.ReadOnly = ReadOnly;
  context.SetClipboardText = [](const std::string& pText) {
    QApplication::clipboard()->setText(ToQ(pText));
  };
  // A system error becomes a message with the verb in front and a false result. Other exceptions
  // pass through to the caller.
  try {
    return InvokeContextMenuCommand(pVerb, pPaths, Apps(), context);
  } catch (const EOSError& error) {
    ReportError(fmt::format("{}: {}", pVerb, error.what()));
  }
  return false;
}

std::string TVellShellList::ShowContextMenu(QPoint pScreenPoint) {
  std::vector<std::string> paths = SelectedPaths();
  if (paths.empty())
    return {};
  const TMimeApps& apps = Apps();
  const TShellContextMenu model = TShellContextMenu::Build(paths, apps, ReadOnly);
  QMenu menu(this);
  std::unordered_map<QAction*, std::string> verbs;
  // The predicate picks out "properties" when no OnProperties handler is set, since
  // InvokeCommandOnSelected could only answer false to it.
  shellui_detail::AddShellMenuItems(menu, model.Items(), verbs, [this](std::string_view pVerb) {
    return SameText(pVerb, "properties") && !OnProperties;
  });
  const QMimeData* clipboard = QApplication::clipboard()->mimeData();
  for (auto& [action, verb] : verbs) {
    action->setObjectName(ToQ("ShellListVerb_" + verb));
    if (SameText(verb, "paste"))
      action->setEnabled(clipboard && clipboard->hasUrls());
  }
  if (fPath == cTrashFolder && !ReadOnly) {
    // The trash's own command first.
    QAction* restore = new QAction(Tr("Restore"), &menu);
    restore->setObjectName("ShellListVerb_restore");
    // Restore becomes action 0 and the former first action moves to 1, so the separator goes in
    // before index 1 and lands between them. In an empty menu both are simply appended.
    menu.insertAction(menu.actions().isEmpty() ? nullptr : menu.actions().front(), restore);
    menu.insertSeparator(menu.actions().size() > 1 ? menu.actions()[1] : nullptr);
    // Added by hand because the loop above has already run; without this entry the choice would
    // not be found below.
    verbs.emplace(restore, "restore");
  }
  QAction* chosen = ExecContextMenu ? ExecContextMenu(menu, pScreenPoint) : menu.exec(pScreenPoint);
  const auto found = verbs.find(chosen);
  // A dismissed menu gives null, which is not in the map, so chosen is only dereferenced once it
  // was found. The enabled check matters for ExecContextMenu, which may return a disabled action.
  if (found == verbs.end() || !chosen->isEnabled())
    return {};
  // A large selection's menu was built from a sample: the verb must apply
  // to every entry.
  TShellContextMenu whole;
  std::string verb = found->second;
  // Restore was added above and is not part of the model, so looking it up there would drop the
  // choice.
  if (!SameText(verb, "restore")) {
    const TShellMenuItem* item = model.FindByVerb(found->second);
    if (item)
      item = model.ResolveChoice(*item, paths, apps, whole);
    if (!item)
      return {};
    verb = item->Verb;
  }
  if (OnContextMenuSelect) {
    bool execute = true;
    OnContextMenuSelect(*this, verb, execute);
    if (!execute)
      return {};
  }
  TShellCommand command = TShellCommand::FromString(verb);
  // The part after the prefix becomes the command's destination, so handlers see an "Open with"
  // command and its program, not one opaque verb.
  if (verb.rfind(cOpenWithVerbPrefix, 0) == 0)
    command = TShellCommand::Create(TShellAction::saOpenWith,
                                    verb.substr(cOpenWithVerbPrefix.size()));
  // The list's own commands ask the chain themselves; the others here.
  static constexpr std::string_view cOwnVerbs[] = {"cut",        "copy",  "delete", "rename",
                                                   "properties", "paste", "restore"};
  // Asking here for these as well would put the same choice to the handlers twice. The list has to
  // match the verbs that RunMenuVerb asks about itself.
  const bool own = std::any_of(std::begin(cOwnVerbs), std::end(cOwnVerbs),
                               [&](std::string_view pOwn) { return SameText(pOwn, verb); });
  if (own) {
    RunMenuVerb(verb, paths, TCommandSource::ContextMenu);
  } else if (AllowCommand(command, paths, TCommandSource::ContextMenu)) {
    if (!(paths.size() == 1 && (SameText(verb, "default") || SameText(verb, "open")) &&
          HandleOpen(paths.front())))
      RunMenuVerb(verb, paths, TCommandSource::ContextMenu);
  }
  // The verb is returned once it was chosen and accepted by OnContextMenuSelect, even if the chain
  // then refused it or the command failed.
  return verb;
}

// --- Renaming in place ---------------------------------------------------------------------

TVirtualNode* TVellShellList::EditedNode() {
  // The focused row need not be selected, for example after it was deselected with Ctrl. The first
  // selected row is used then, or null if there is none.
  TVirtualNode* node = FocusedNode();
  return node && Selected(node) ? node : GetFirstSelected();
}

bool TVellShellList::EditSelected() {
  const TVellShellFolderEntry* entry = EntryOf(EditedNode());
  if (!entry || ReadOnly || IsParentItem(EditedNode()) || !AllowCommand(TShellCommand(TShellAction::saRename), {entry->Path}))
    return false;
  // The node is looked up again because the handlers just asked may have changed the selection or
  // the focus.
  return StartNameEdit(EditedNode());
}

bool TVellShellList::StartNameEdit(TVirtualNode* pNode) {
  TVirtualNode* node = pNode;
  const TVellShellFolderEntry* entry = EntryOf(node);
  // These checks are repeated because EditPath and InvokeCommandOnSelected come here without
  // passing through EditSelected.
  if (!entry || ReadOnly || IsParentItem(node) || !IsFileSystemFolder())
    return false;
  // Closes an editor still open on another row and discards its text, so there is only one at a
  // time.
  FinishNameEdit(false);
  ScrollIntoView(node);
  // The path is remembered, not the node, so FinishNameEdit can look up the row again and notice
  // if it is gone.
  fEditedPath = entry->Path;
  QPointer<TVellShellList> self(this);
  auto* editor = new TInPlaceEditor(viewport(), [self](bool pCommit) {
    if (self)
      self->FinishNameEdit(pCommit);
  });
  editor->setObjectName("ShellListNameEditor");
  editor->setText(ToQ(entry->Name));
  // The name without its extension is selected, as file managers do.
  const qsizetype dot = entry->IsFolder ? -1 : editor->text().lastIndexOf('.');
  // "report.txt" has its dot at 6, so "report" is selected; "archive.tar.gz" selects
  // "archive.tar". ".bashrc" has it at 0 and is selected whole, as are folders and names without a
  // dot.
  editor->setSelection(0, dot > 0 ? dot : editor->text().size());
  QRect cell = GetDisplayRect(node, cColumnName);
  if (IsGrid()) {
    // Over the name's part of the cell, one line high: under the icon in
    // the icon view, beside it in the others.
    const int height = editor->sizeHint().height();
    // For a cell with top 100 and height 60 the centre is 129, so an editor 24 high starts at 117.
    cell = QRect(cell.left(),
                 fViewStyle == TViewStyle::vsIcon ? cell.top() : cell.center().y() - height / 2,
                 cell.width(), height);
  } else if (Images()) {
    // Moves only the left edge, past the icon and a gap of 4: a cell starting at 10 with icons 16
    // wide gives 30. The right edge stays.
    cell.setLeft(cell.left() + Images()->ImageSize().width() + 4);
  }
  editor->setGeometry(cell);
  fNameEditor = editor;
  InvalidateNode(node); // the icon views leave the name to the editor
  editor->show();
  editor->setFocus(Qt::OtherFocusReason);
  return true;
}

void TVellShellList::FinishNameEdit(bool pCommit) {
  if (!fNameEditor)
    return;
  const std::string newName = FromQ(fNameEditor->text());
  const std::string path = fEditedPath;
  if (pCommit) {
    TVirtualNode* node = NodeOfPath(path);
    if (node && newName != ShellItemName(path)) {
      const std::string error = RenameItem(node, newName);
      if (!error.empty()) {
        // The editor stays with the refused name, so it can be mended.
        ReportError(error);
        // Tested again because reporting the error can run other code that closes the editor in
        // the meantime.
        if (fNameEditor)
          fNameEditor->setFocus(Qt::OtherFocusReason);
        return;
      }
    }
  }
  // The member is emptied before the editor is hidden. Hiding takes its focus away, and if that
  // leads back into this method, the check at the top ends the second call.
  QLineEdit* editor = std::exchange(fNameEditor, nullptr);
  InvalidateNode(NodeOfPath(fEditedPath)); // its name shows again
  fEditedPath.clear();
  editor->hide();
  // This can run from the editor's own callback, so deleting it at once would destroy an object
  // whose code is still running.
  editor->deleteLater();
  setFocus(Qt::OtherFocusReason);
}

void TVellShellList::EditPath(const std::string& pPath) {
  if (TVirtualNode* node = NodeOfPath(pPath)) {
    ClearSelection();
    SetSelected(node, true);
    SetFocusedNode(node);
    StartNameEdit(node);
  }
}

// --- Cut state and links ---------------------------------------------------------------------

bool TVellShellList::IsCut(TVirtualNode* pNode) const {
  return CutOrCopy(pNode);
}

void TVellShellList::ClearCutState() {
  for (TVirtualNode* node = GetFirst(); node; node = GetNextSibling(node))
    if (CutOrCopy(node))
      SetCutOrCopy(node, false);
}

std::vector<std::string> TVellShellList::PasteAsLinks() {
  const QMimeData* data = QApplication::clipboard()->mimeData();
  if (fPath.empty() || !data || ReadOnly)
    return {};
  std::unique_ptr<IVellClipboard> clipboard = ClipboardOfMimeData(*data);
  const std::vector<std::string> files = GetFileNamesFromClipboard(*clipboard);
  if (files.empty() || !AllowCommand(TShellCommand::FromString("link"), files))
    return {};
  const std::vector<std::string> made = MakeLinks(files, fPath);
  // MakeLinks has already synchronised the rows of the new links, so they can be selected now.
  SetSelectedPaths(made);
  Report({TVellShellOperation::sopPaste, TVellShellOperation::sopAdd}, made, fPath);
  return made;
}

std::vector<std::string> TVellShellList::MakeLinks(const std::vector<std::string>& pFiles,
                                                   const std::string& pFolder) {
  std::vector<std::string> made;
  for (const std::string& file : pFiles) {
    const std::string name = ShellItemName(file);
    // Starts as the "exists" message, which remains if every attempt finds its name taken. Success
    // clears it and another failure replaces it.
    std::string error = Translate(cNewFileExistsText);
    for (int attempt = 0; attempt < cNewFileTries; ++attempt) {
      const std::string link = ShellJoinPath(pFolder, NewFileCandidateName(name, "", attempt));
      // symlink claims the name in one step: an entry there is never replaced.
      if (::symlink(file.c_str(), link.c_str()) == 0) {
        made.push_back(link);
        error.clear();
        break;
      }
      // Only a taken name is worth trying again under another one; any other error ends the
      // attempts for this file, and the next file still gets its turn.
      if (errno != EEXIST) {
        error = link + ": " + std::strerror(errno);
        break;
      }
    }
    if (!error.empty())
      ReportError(error);
  }
  // Links made in another folder, as when files are dropped onto a folder row, have no row here to
  // update.
  for (const std::string& link : made)
    if (IsInFolder(link))
      SyncEntry(link);
  return made;
}

} // namespace norvane
