// Feeds arbitrary bytes to the ZIP reader as an archive file: listing its
// entries with their implied folders, looking each one up again, and
// extracting it into an empty folder. An archive that is no archive must
// raise EOSError; an extraction must write nothing outside its folder (no
// "../x", no absolute name, no link followed or made), and every entry it
// reports as written must be there. A crash, any other exception, or a
// file beside the folder is a finding.
#include "platform/Exceptions.h"
#include "zip/ZipArchive.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

using namespace norvane;
namespace fs = std::filesystem;

namespace {

/// Entries of this much declared content in total are not extracted: a few
/// kilobytes of bzip2 can stand for gigabytes, which would only fill the disk.
constexpr int64_t kMaxExtractedBytes = 8 << 20;

/// The run's own folder (removed at exit): the archive and the extraction
/// folder beside it, nothing else.
const fs::path& Base() {
  static const fs::path base = [] {
    std::string pattern = (fs::temp_directory_path() / "norvane-fuzz-zip-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
      std::abort();
    std::atexit([] {
      std::error_code error;
      fs::remove_all(Base(), error);
    });
    return fs::path(pattern);
  }();
  return base;
}

/// Whether pName has no part that is empty, "." or "..", and no leading "/":
/// then it lands at exactly that path below the folder.
bool IsPlainName(const std::string& pName) {
  if (pName.empty() || pName.front() == '/')
    return false;
  size_t start = 0;
  while (start < pName.size()) {
    size_t end = pName.find('/', start);
    if (end == std::string::npos)
      end = pName.size();
    const std::string part = pName.substr(start, end - start);
    if (part.empty() || part == "." || part == "..")
      return false;
    start = end + 1;
  }
  return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t pSize) {
  const fs::path archive = Base() / "in.zip";
  const fs::path folder = Base() / "out";
  std::error_code error;
  fs::remove_all(folder, error);
  {
    std::ofstream file(archive, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(pData), static_cast<std::streamsize>(pSize));
  }
  std::vector<TZipEntry> entries;
  try {
    entries = ListZipEntries(archive.string());
  } catch (const EOSError&) {
    return 0; // not an archive: the error the callers expect
  }
  int64_t declared = 0;
  for (const TZipEntry& entry : entries) {
    if (FindZipEntry(entries, entry.Name) < 0)
      std::abort();
    if (entry.Size < 0)
      std::abort();
    declared += entry.Size;
  }
  if (declared > kMaxExtractedBytes)
    return 0;
  TZipExtractResult result;
  try {
    result = ExtractZip(archive.string(), folder.string());
  } catch (const EOSError&) {
    return 0;
  }
  // Nothing beside the archive and the folder.
  for (const auto& entry : fs::directory_iterator(Base()))
    if (entry.path() != archive && entry.path() != folder)
      std::abort();
  // No link below the folder, and no more files than entries written.
  size_t files = 0;
  for (auto walk = fs::recursive_directory_iterator(folder); walk != fs::end(walk); ++walk) {
    if (walk->is_symlink())
      std::abort();
    files += walk->is_regular_file() ? 1 : 0;
  }
  if (files > result.Written.size())
    std::abort();
  for (const std::string& name : result.Written)
    if (IsPlainName(name) && !fs::exists(fs::symlink_status(folder / name)))
      std::abort();
  return 0;
}
