#include "shell/VistrelCommands.h"

#include "platform/ErrorCodes.h"
#include "platform/Exceptions.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "shell/MimeTypes.h"
#include "shell/ShellTypes.h"

#include <algorithm>
#include <fmt/format.h>
#include <map>
#include <set>

namespace norvane {
namespace {

bool SameAscii(std::string_view pA, std::string_view pB) {
  return pA.size() == pB.size() && std::equal(pA.begin(), pA.end(), pB.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         });
}

bool StartsWithAscii(std::string_view pText, std::string_view pPrefix) {
  return pText.size() >= pPrefix.size() && SameAscii(pText.substr(0, pPrefix.size()), pPrefix);
}

bool IsFolder(const std::string& pPath) {
  TFileStatus status;
  return !GetFileStatus(pPath, true, status).Failed() && status.IsDirectory();
}

std::string MimeTypeOf(const std::string& pPath) {
  if (IsFolder(pPath))
    return "inode/directory";
  std::string type = GetMimeTypes()->GetMimeTypeForName(pPath.substr(pPath.rfind('/') + 1));
  return type.empty() ? std::string(cUnknownMimeType) : type;
}

std::string FolderOf(const std::string& pPath) {
  if (IsFolder(pPath))
    return pPath;
  const size_t slash = pPath.rfind('/');
  return slash == 0 ? std::string("/") : pPath.substr(0, slash);
}

TShellMenuItem Action(TShellAction pAction, std::string pVerb) {
  TShellMenuItem item;
  item.Verb = std::move(pVerb);
  item.Caption = TShellActionHelper::GetCaption(pAction, true);
  return item;
}

TShellMenuItem Separator() {
  TShellMenuItem item;
  item.IsSeparator = true;
  return item;
}

const TShellMenuItem* FindIn(const std::vector<TShellMenuItem>& pItems, std::string_view pVerb) {
  for (const TShellMenuItem& item : pItems) {
    if (!item.Verb.empty() && SameAscii(item.Verb, pVerb))
      return &item;
    if (const TShellMenuItem* found = FindIn(item.SubItems, pVerb))
      return found;
  }
  return nullptr;
}

/// The applications that open every type, in the order of the first type's list.
std::vector<std::string> CommonApplications(const std::vector<std::string>& pPaths,
                                            const TMimeApps& pApps) {
  std::vector<std::string> types;
  for (const std::string& path : pPaths)
    if (std::string type = MimeTypeOf(path);
        std::find(types.begin(), types.end(), type) == types.end())
      types.push_back(std::move(type));
  if (types.empty())
    return {};
  std::vector<std::string> common = pApps.GetApplicationsForType(types.front());
  for (size_t i = 1; i < types.size() && !common.empty(); ++i) {
    const std::vector<std::string> other = pApps.GetApplicationsForType(types[i]);
    std::erase_if(common, [&](const std::string& pId) {
      return std::find(other.begin(), other.end(), pId) == other.end();
    });
  }
  return common;
}

void StartTerminal(const std::string& pFolder, const TShellCommandContext& pContext) {
  const std::string terminal =
      pContext.Terminal.empty() ? FindProgram("x-terminal-emulator") : pContext.Terminal;
  if (terminal.empty() || terminal.front() != '/')
    throw EOSError("No terminal (x-terminal-emulator) is available.", ERROR_FILE_NOT_FOUND);
  TSpawnRequest request;
  request.Program = terminal;
  request.Arguments = {terminal};
  request.WorkingDirectory = pFolder;
  SpawnProcess(request);
}

} // namespace

bool IsVerbAllowedWhenReadOnly(std::string_view pVerb) {
  static constexpr std::string_view allowed[] = {"default",  "open", "explore",   "copy",
                                                 "copypath", "cmd",  "properties"};
  if (StartsWithAscii(pVerb, cOpenWithVerbPrefix))
    return true;
  return std::any_of(std::begin(allowed), std::end(allowed),
                     [&](std::string_view pAllowed) { return SameAscii(pAllowed, pVerb); });
}

TShellContextMenu TShellContextMenu::Build(const std::vector<std::string>& pPaths,
                                           const TMimeApps& pApps, bool pReadOnly) {
  if (pPaths.size() <= cLargeSelectionLimit)
    return BuildFor(pPaths, pApps, pReadOnly);
  TShellContextMenu menu =
      BuildFor(std::vector<std::string>(pPaths.begin(), pPaths.begin() + cLargeSelectionSample),
               pApps, pReadOnly);
  menu.fLarge = true;
  return menu;
}

TShellContextMenu TShellContextMenu::BuildFor(const std::vector<std::string>& pPaths,
                                              const TMimeApps& pApps, bool pReadOnly) {
  TShellContextMenu menu;
  menu.fReadOnly = pReadOnly;
  const std::vector<std::string>& paths = pPaths;
  if (paths.empty())
    return menu;
  std::vector<TShellMenuItem>& items = menu.fItems;
  TShellMenuItem open = Action(TShellAction::saOpen, "open");
  open.IsDefault = true;
  items.push_back(open);

  TShellMenuItem openWith;
  openWith.Caption = TShellActionHelper::GetCaption(TShellAction::saOpenWith, true);
  for (const std::string& id : CommonApplications(paths, pApps)) {
    const std::optional<TDesktopApplication> application = pApps.GetApplication(id);
    if (!application)
      continue;
    TShellMenuItem entry;
    entry.Verb = std::string(cOpenWithVerbPrefix) + id;
    entry.Caption = application->Name.empty() ? id : application->Name;
    entry.Icon = application->Icon;
    openWith.SubItems.push_back(std::move(entry));
  }
  if (!openWith.SubItems.empty())
    items.push_back(std::move(openWith));
  items.push_back(Action(TShellAction::saExplore, "explore"));
  items.push_back(Separator());
  items.push_back(Action(TShellAction::saCut, "cut"));
  items.push_back(Action(TShellAction::saCopy, "copy"));
  if (paths.size() == 1 && IsFolder(paths.front()))
    items.push_back(Action(TShellAction::saPaste, "paste"));
  items.push_back(Action(TShellAction::saCopyPath, "copypath"));
  items.push_back(Action(TShellAction::saOpenCommandPrompt, "cmd"));
  items.push_back(Separator());
  if (pPaths.size() == 1)
    items.push_back(Action(TShellAction::saRename, "rename"));
  items.push_back(Action(TShellAction::saDelete, "delete"));
  items.push_back(Separator());
  items.push_back(Action(TShellAction::saProperties, "properties"));

  if (pReadOnly)
    std::erase_if(items, [](const TShellMenuItem& pItem) {
      return !pItem.Verb.empty() && !IsVerbAllowedWhenReadOnly(pItem.Verb);
    });
  // No separator at the end or twice in a row.
  for (size_t i = items.size(); i-- > 0;)
    if (items[i].IsSeparator && (i + 1 == items.size() || items[i + 1].IsSeparator))
      items.erase(items.begin() + static_cast<std::ptrdiff_t>(i));
  return menu;
}

const TShellMenuItem* TShellContextMenu::FindByVerb(std::string_view pVerb) const {
  return pVerb.empty() ? nullptr : FindIn(fItems, pVerb);
}

const TShellMenuItem*
TShellContextMenu::FindByMenuPath(const std::vector<size_t>& pMenuPath) const {
  const std::vector<TShellMenuItem>* level = &fItems;
  const TShellMenuItem* item = nullptr;
  for (const size_t index : pMenuPath) {
    if (level == nullptr || index >= level->size())
      return nullptr;
    item = &(*level)[index];
    level = &item->SubItems;
  }
  return item;
}

const TShellMenuItem* TShellContextMenu::ResolveChoice(const TShellMenuItem& pChosen,
                                                       const std::vector<std::string>& pPaths,
                                                       const TMimeApps& pApps,
                                                       TShellContextMenu& pFullMenu) const {
  if (pChosen.Verb.empty())
    return nullptr;
  if (!fLarge)
    return FindByVerb(pChosen.Verb);
  pFullMenu = BuildFor(pPaths, pApps, fReadOnly);
  return pFullMenu.FindByVerb(pChosen.Verb);
}

bool InvokeContextMenuCommand(std::string_view pVerb, const std::vector<std::string>& pPaths,
                              const TMimeApps& pApps, const TShellCommandContext& pContext) {
  if (pPaths.empty() || pVerb.empty())
    return false;
  if (pContext.ReadOnly && !IsVerbAllowedWhenReadOnly(pVerb))
    return false;
  if (pContext.BeforeCommand && !pContext.BeforeCommand(pVerb, pPaths))
    return false;

  if (SameAscii(pVerb, "default") || SameAscii(pVerb, "open")) {
    // Files of one default application go to it together.
    std::map<std::string, std::vector<std::string>> byApplication;
    std::vector<std::string> withoutApplication;
    std::vector<std::string> order;
    for (const std::string& path : pPaths) {
      const std::string id =
          IsFolder(path) ? std::string() : pApps.GetDefaultForType(MimeTypeOf(path));
      if (id.empty()) {
        withoutApplication.push_back(path);
        continue;
      }
      if (!byApplication.contains(id))
        order.push_back(id);
      byApplication[id].push_back(path);
    }
    for (const std::string& id : order)
      if (const std::optional<TDesktopApplication> application = pApps.GetApplication(id))
        application->Launch(byApplication[id]);
    for (const std::string& path : withoutApplication)
      OpenWithDesktop(path);
    return true;
  }
  if (StartsWithAscii(pVerb, cOpenWithVerbPrefix)) {
    const std::optional<TDesktopApplication> application =
        pApps.GetApplication(pVerb.substr(cOpenWithVerbPrefix.size()));
    if (!application)
      return false;
    application->Launch(pPaths);
    return true;
  }
  if (SameAscii(pVerb, "explore")) {
    std::set<std::string> folders;
    for (const std::string& path : pPaths)
      if (folders.insert(FolderOf(path)).second)
        OpenWithDesktop(FolderOf(path));
    return true;
  }
  if (SameAscii(pVerb, "copypath")) {
    if (!pContext.SetClipboardText)
      return false;
    std::string text;
    for (const std::string& path : pPaths)
      text += (text.empty() ? "" : "\n") + path;
    pContext.SetClipboardText(text);
    return true;
  }
  if (SameAscii(pVerb, "cmd")) {
    StartTerminal(FolderOf(pPaths.front()), pContext);
    return true;
  }
  if (SameAscii(pVerb, "rename")) {
    if (pContext.OnRename)
      pContext.OnRename();
    return static_cast<bool>(pContext.OnRename);
  }
  return false;
}

} // namespace norvane
