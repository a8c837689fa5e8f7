// The paste run of the file-operation engine: what the clipboard's file list
// holds goes into the one target folder, as a copy, or as a move when the
// files were cut, with a new name beside what is taken there.
#include "fileops/FileOperations.h"

#include "model/HierarchicalObject.h"
#include "services/Debug.h"
#include "ui/Clipboard.h"

#include <algorithm>

namespace norvane {

namespace {

std::string WithoutTrailingSlashes(std::string pPath) {
  while (pPath.size() > 1 && pPath.back() == '/')
    pPath.pop_back();
  return pPath;
}

std::string ParentFolderOf(const std::string& pPath) {
  const size_t slash = pPath.rfind('/');
  if (slash == std::string::npos)
    return {};
  return slash == 0 ? std::string("/") : pPath.substr(0, slash);
}

} // namespace

std::vector<std::string> TFileOperation::ClipboardFiles(IVellClipboard& pClipboard) {
  // Only a list of files is pasted: a text of paths is text, as a file
  // manager pastes it.
  const std::vector<std::string> formats = pClipboard.Formats();
  const bool fileList = std::any_of(formats.begin(), formats.end(), [](const std::string& pFormat) {
    return pFormat == kMimeUriList || pFormat == kMimeGnomeCopiedFiles;
  });
  if (!fileList)
    return {};
  std::vector<std::string> files;
  for (std::string& file : GetFileNamesFromClipboard(pClipboard)) {
    file = WithoutTrailingSlashes(std::move(file));
    if (file.starts_with('/') && std::find(files.begin(), files.end(), file) == files.end())
      files.push_back(std::move(file));
  }
  return files;
}

TFileOperationPaste TFileOperation::PreparePaste(const THierarchicalObjects& pTargets,
                                                 const TFileOperationOptions& pOptions,
                                                 IVellClipboard& pClipboard) {
  TFileOperationPaste paste;
  if (pTargets.size() != 1 || !pTargets.front() || !pTargets.front()->IsFolder())
    return paste;
  const std::shared_ptr<IHierarchicalObject>& target = pTargets.front();
  const bool move = GetClipboardPreferredDropEffect(pClipboard) == TVellDropEffect::deMove;
  paste.Options = pOptions;
  paste.Options.OperationType =
      move ? TFileOperationType::MoveOperation : TFileOperationType::CopyOperation;
  paste.Options.PreserveDirLevel = -1;
  paste.Options.CollisionBehavior = TFileCollisionBehavior::RenameNewIfExisting;
  paste.Options.Destination = WithoutTrailingSlashes(target->GetFullPath());
  paste.Options.DestinationRoot = target->GetRoot();
  for (const std::string& file : ClipboardFiles(pClipboard)) {
    // What was cut from this folder is there already.
    if (move && ParentFolderOf(file) == paste.Options.Destination)
      continue;
    paste.Sources.push_back(THierarchicalBaseDummy::Create(file, "", nullptr));
  }
  TDebug::Log("TFileOperation.PreparePaste: " + std::to_string(paste.Sources.size()) +
              " item(s) into \"" + paste.Options.Destination + "\"");
  return paste;
}

} // namespace norvane
