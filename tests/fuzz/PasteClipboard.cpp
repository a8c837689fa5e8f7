// Feeds arbitrary bytes, as another program may leave them on the clipboard,
// to what a paste reads there: the files of the URI list and of a file
// manager's copied-files list, and the paste run made of them into one
// folder. Whatever the bytes, every file is an absolute path without a
// trailing "/", named once and free of NUL, the run is a copy or a move into
// exactly that folder, and nothing cut from the folder itself is moved into
// it again. A crash, a sanitizer report, an exception or a broken invariant
// is a finding.
#include "fileops/FileOperations.h"
#include "model/HierarchicalObject.h"
#include "platform/FileSystem.h"
#include "ui/Clipboard.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

using namespace norvane;

namespace {

/// A clipboard offering one format with the fuzzer's bytes.
class TFuzzClipboard : public IVellClipboard {
public:
  TFuzzClipboard(std::string pMimeType, std::string pData)
      : fMimeType(std::move(pMimeType)), fData(std::move(pData)) {}
  std::vector<std::string> Formats() override { return {fMimeType}; }
  std::optional<std::string> Data(std::string_view pMimeType) override {
    if (pMimeType == fMimeType)
      return fData;
    return std::nullopt;
  }
  std::string Text() override { return {}; }
  void SetContent(std::vector<TClipboardItem>) override {}
  void AddContent(std::vector<TClipboardItem>) override {}

private:
  std::string fMimeType;
  std::string fData;
};

void Check(bool pHolds) {
  if (!pHolds)
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t pSize) {
  const std::string bytes(reinterpret_cast<const char*>(pData), pSize);
  auto target = THierarchicalBaseDummy::Create("/target", "", nullptr);
  target->SetValue(MetaDataColumn(TViewType::vt_Attributes),
                   TVariant::FromUInt(FILE_ATTRIBUTE_DIRECTORY));
  for (std::string_view format : {kMimeUriList, kMimeGnomeCopiedFiles}) {
    TFuzzClipboard clipboard{std::string(format), bytes};
    const std::vector<std::string> files = TFileOperation::ClipboardFiles(clipboard);
    std::set<std::string> seen;
    for (const std::string& file : files) {
      Check(file.starts_with('/'));
      Check(file.size() == 1 || !file.ends_with('/'));
      Check(file.find('\0') == std::string::npos);
      Check(seen.insert(file).second);
    }
    const TFileOperationPaste paste = TFileOperation::PreparePaste(
        {target},
        TFileOperationOptions::Create("", TFileOperationType::PasteOperation, {},
                                      TFileCollisionBehavior::KeepExisting, 0),
        clipboard);
    Check(paste.Sources.size() <= files.size());
    if (paste.Sources.empty())
      continue;
    const bool move = paste.Options.OperationType == TFileOperationType::MoveOperation;
    Check(move || paste.Options.OperationType == TFileOperationType::CopyOperation);
    Check(paste.Options.Destination == "/target");
    Check(paste.Options.PreserveDirLevel == -1);
    for (const auto& source : paste.Sources) {
      Check(seen.count(source->GetFullPath()) == 1);
      const std::string path = source->GetFullPath();
      Check(!move || path.substr(0, path.rfind('/')) != "/target");
    }
  }
  return 0;
}
