// What the engine's tests share: the files of tests/support/TempFiles.h,
// quoting for the engine's undo scripts, items and options of a run, a run
// that is waited for and a recording clipboard.
#pragma once

#include "fileops/FileOperations.h"
#include "model/HierarchicalObject.h"
#include "tests/app/RecordingClipboard.h"
#include "tests/support/TempFiles.h"
#include "ui/Clipboard.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace norvane::fileopstest {

/// pText quoted for sh.
inline std::string Sh(const std::string& pText) {
  return TFileOperationsUndoStreamWriter::Quote(pText);
}

using test::AwkwardNames;
using test::CountContaining;
using test::Exists;
using test::Lines;
using test::MakeAwkwardTree;
using test::ReadFile;
using test::Shell;
using test::TTempFolder;
using test::WriteFile;

/// A free-standing item (no root) for a path.
inline std::shared_ptr<IHierarchicalObject> Item(const std::string& pPath) {
  return THierarchicalBaseDummy::Create(pPath, "", nullptr);
}

/// Options of a move or copy.
inline TFileOperationOptions Options(TFileOperationType pType, const std::string& pDestination,
                                     TFileCollisionBehavior pCollision =
                                         TFileCollisionBehavior::KeepExisting,
                                     int pLevel = -1) {
  return TFileOperationOptions::Create(pDestination, pType, {}, pCollision, pLevel);
}

/// Starts the run and waits for its end (a bound only a hang reaches).
inline std::shared_ptr<TFileOperationRun>
RunAndWait(const THierarchicalObjects& pItems, const TFileOperationOptions& pOptions,
           std::shared_ptr<IVellProgressControl> pProgress = nullptr) {
  auto run = TFileOperation::Execute(pItems, pOptions, nullptr, std::move(pProgress));
  if (!run)
    throw std::runtime_error("the run did not start");
  if (!run->WaitFor(600000))
    throw std::runtime_error("the run did not end");
  return run;
}

/// A clipboard that keeps every content put on it.
using TFakeClipboard = test::TRecordingClipboard;

/// The data of pMimeType in the clipboard's last change; empty when none.
inline std::string LastContent(const TFakeClipboard& pClipboard, std::string_view pMimeType) {
  if (!pClipboard.fChanges.empty())
    for (const TClipboardItem& item : pClipboard.fChanges.back())
      if (item.MimeType == pMimeType)
        return item.Data;
  return {};
}

/// Installs a clipboard provider while it lives.
class TClipboardScope {
public:
  explicit TClipboardScope(TClipboardProvider pProvider) {
    SetClipboardProvider(std::move(pProvider));
  }
  ~TClipboardScope() { SetClipboardProvider(nullptr); }
};

} // namespace norvane::fileopstest
