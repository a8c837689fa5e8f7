// The runner that carries out the file commands of the path and drive lists
// (shellui/CustomFileList.h) on the file-operation component: one
// asynchronous run per command, whose per-item result reaches the list on the
// GUI thread. It is the lists' default runner.
#pragma once

#include "shell/ItemIdList.h"
#include "shell/ItemIdListCollection.h"
#include "shellui/CustomFileList.h"
#include "shellui/FileOperation.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace norvane {

/// A runner on TVellFileOperation: the component is made for the run and
/// freed at once (the run owns what it works on); soAsync is always set, so
/// the result arrives through OnFinished on the GUI thread.
inline TFileListOperationRunner FileOperationComponentRunner() {
  return [](TVellOperationType pOperation, const std::vector<std::string>& pSources,
            const std::string& pDestination, TOperationOptions pOptions,
            std::function<void(const TFileOperationResult& pResult)> pOnFinished) {
    TVellFileOperation operation;
    TItemIdListCollection items;
    for (const std::string& source : pSources)
      items.Add(TVellItemIdList::Parse(source));
    operation.SetSourceFiles(items);
    operation.Operation = pOperation;
    operation.Destination = pDestination;
    pOptions.Include(TOperationOption::soAsync);
    operation.Options = pOptions;
    operation.OnFinished = std::move(pOnFinished);
    operation.Execute();
  };
}

} // namespace norvane
