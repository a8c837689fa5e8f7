// What the engine's tests share: a temporary folder that is removed again,
// trees of files with awkward names, shell commands of real tools, and a run
// that is waited for.
#pragma once

#include "fileops/FileOperations.h"
#include "model/HierarchicalObject.h"
#include "tests/app/RecordingClipboard.h"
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

/// Runs a shell command; its exit code, its output in pOutput.
inline int Shell(const std::string& pCommand, std::string* pOutput = nullptr) {
  FILE* pipe = ::popen((pCommand + " 2>&1").c_str(), "r");
  if (!pipe)
    return -1;
  std::string output;
  char buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
    output.append(buffer, got);
  const int status = ::pclose(pipe);
  if (pOutput)
    *pOutput = output;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline void WriteFile(const std::string& pPath, const std::string& pContent) {
  std::filesystem::create_directories(std::filesystem::path(pPath).parent_path());
  std::ofstream file(pPath, std::ios::binary);
  file << pContent;
}

inline std::string ReadFile(const std::string& pPath) {
  std::ifstream file(pPath, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

inline bool Exists(const std::string& pPath) {
  std::error_code error;
  return std::filesystem::exists(std::filesystem::symlink_status(pPath, error));
}

/// A folder made for one test (in pParent, default the system's temporary
/// folder) and removed with everything in it afterwards.
class TTempFolder {
public:
  explicit TTempFolder(const std::string& pParent = std::filesystem::temp_directory_path()) {
    std::string pattern = pParent + "/norvane-fileops-XXXXXX";
    if (!::mkdtemp(pattern.data()))
      throw std::runtime_error("mkdtemp failed");
    fPath = pattern;
  }
  ~TTempFolder() {
    std::error_code error;
    std::filesystem::remove_all(fPath, error);
  }
  const std::string& Path() const { return fPath; }
  std::string operator/(const std::string& pName) const { return fPath + "/" + pName; }

private:
  std::string fPath;
};

/// The awkward names of the tree tests: blanks, quotes, "$", a backquote, a
/// newline, a leading "-".
inline std::vector<std::string> AwkwardNames() {
  return {"plain.txt", "with blank.txt", "it's.txt", "say \"hi\".txt", "$HOME",
          "back`tick`.txt", "new\nline.txt", "-dash.txt", "a\\b.txt"};
}

/// A tree below pRoot: every awkward name as a file at the top and in two
/// sub-folders (one named with a leading "-" and a "$"), an empty folder and
/// a symbolic link.
inline void MakeAwkwardTree(const std::string& pRoot) {
  int n = 0;
  for (const std::string& folder : {std::string(), std::string("-sub $x"), std::string("q'uote/deep `d`")})
    for (const std::string& name : AwkwardNames())
      WriteFile(pRoot + (folder.empty() ? "" : "/" + folder) + "/" + name,
                "content " + std::to_string(++n) + " of " + name + "\n");
  std::filesystem::create_directories(pRoot + "/empty $dir");
  std::filesystem::create_symlink("plain.txt", pRoot + "/link to plain");
}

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

/// The lines of a file, split at LF (a CR before it dropped).
inline std::vector<std::string> Lines(const std::string& pText) {
  std::vector<std::string> lines;
  std::string line;
  std::istringstream stream(pText);
  while (std::getline(stream, line)) {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

inline int CountContaining(const std::vector<std::string>& pLines, const std::string& pText) {
  int count = 0;
  for (const auto& line : pLines)
    count += line.find(pText) != std::string::npos ? 1 : 0;
  return count;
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
