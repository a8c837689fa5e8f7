// Helpers of the NTFS volume tests: the small images of tests/data unpacked
// into a temporary folder, ntfs-3g's tools (ntfsinfo, ntfscat) run as the
// independent reader, and record edits that keep the update sequence valid.
#pragma once

#include "platform/NtfsLayout.h"
#include "tests/support/ShellCommands.h"
#include "tests/support/TestPaths.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace norvane::test {

/// Output of a shell command (stdout only), and its exit status.
inline std::string RunShell(const std::string& pCommand, int* pStatus = nullptr) {
  std::string out;
  FILE* pipe = ::popen(pCommand.c_str(), "r");
  if (pipe == nullptr)
    return out;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
    out.append(buffer, n);
  const int status = ::pclose(pipe);
  if (pStatus)
    *pStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

inline bool HaveProgram(const std::string& pName) {
  int status = 0;
  RunShell("command -v " + pName + " >/dev/null 2>&1", &status);
  return status == 0;
}

/// A temporary folder that goes away with its contents.
class TNtfsTempFolder {
public:
  TNtfsTempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "norvane-ntfs-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr)
      fPath = pattern;
  }
  ~TNtfsTempFolder() {
    std::error_code error;
    if (!fPath.empty())
      std::filesystem::remove_all(fPath, error);
  }
  const std::filesystem::path& Path() const { return fPath; }

private:
  std::filesystem::path fPath;
};

/// Unpacks tests/data/<pName>.ntfs.img.gz to pFolder/<pName>.img; the path,
/// or "" when gzip fails.
inline std::string UnpackTestImage(const std::filesystem::path& pFolder, const std::string& pName) {
  const std::string source = test::TestDataDir() + "/" + pName + ".ntfs.img.gz";
  const std::string target = (pFolder / (pName + ".img")).string();
  int status = 0;
  RunShell("gzip -dc " + ShellQuote(source) + " > " + ShellQuote(target), &status);
  return status == 0 ? target : std::string();
}

inline std::vector<uint8_t> ReadFileBytes(const std::string& pPath) {
  std::ifstream in(pPath, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteFileBytes(const std::string& pPath, const std::vector<uint8_t>& pBytes) {
  std::ofstream out(pPath, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(pBytes.data()), static_cast<std::streamsize>(pBytes.size()));
}

/// A number after "pLabel" in ntfsinfo's output ("Cluster Size: 4096").
inline int64_t NtfsInfoNumber(const std::string& pOutput, const std::string& pLabel) {
  const size_t at = pOutput.find(pLabel);
  if (at == std::string::npos)
    return -1;
  size_t p = at + pLabel.size();
  while (p < pOutput.size() && (pOutput[p] == ' ' || pOutput[p] == '\t' || pOutput[p] == ':'))
    ++p;
  return std::stoll(pOutput.substr(p));
}

/// The run list of record pRecord's unnamed pAttribute ("$DATA (0x80)",
/// "$BITMAP (0xb0)") as ntfsinfo -v lists it
/// (VCN, LCN, length, hexadecimal), and its initialized size.
struct TNtfsInfoData {
  std::vector<TNtfsExtent> Runs;
  int64_t InitializedSize = -1;
  int64_t SequenceNumber = -1;
};

inline TNtfsInfoData NtfsInfoRecordData(const std::string& pImage, int64_t pRecord,
                                        const std::string& pAttribute = "$DATA (0x80)") {
  TNtfsInfoData result;
  const std::string out =
      RunShell("ntfsinfo -v -i " + std::to_string(pRecord) + " " + ShellQuote(pImage) + " 2>/dev/null");
  result.SequenceNumber = NtfsInfoNumber(out, "MFT Record Seq. Numb.");
  const size_t data = out.find("Dumping attribute " + pAttribute);
  if (data == std::string::npos)
    return result;
  const size_t end = out.find("Dumping attribute", data + 10);
  const std::string section = out.substr(data, end == std::string::npos ? std::string::npos : end - data);
  result.InitializedSize = NtfsInfoNumber(section, "Initialized size:");
  std::istringstream lines(section.substr(section.find("Runlist:") + 8));
  std::string line;
  std::getline(lines, line); // the header's rest: VCN LCN Length
  const std::regex run(R"(^\s*0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s*$)");
  while (std::getline(lines, line)) {
    std::smatch m;
    if (!std::regex_match(line, m, run))
      break;
    result.Runs.push_back({std::stoll(m[1], nullptr, 16), std::stoll(m[2], nullptr, 16),
                           std::stoll(m[3], nullptr, 16)});
  }
  return result;
}

/// The $MFT's $BITMAP as ntfscat writes it.
inline std::vector<uint8_t> NtfsCatMftBitmap(const std::string& pImage) {
  const std::string out = RunShell("ntfscat -a 0xB0 -i 0 " + ShellQuote(pImage) + " 2>/dev/null");
  return {out.begin(), out.end()};
}

/// The $MFT's raw contents (records as on disk, not fixed up) as ntfscat writes them.
inline std::vector<uint8_t> NtfsCatMft(const std::string& pImage) {
  const std::string out = RunShell("ntfscat -i 0 " + ShellQuote(pImage) + " 2>/dev/null");
  return {out.begin(), out.end()};
}

/// Reads record pNumber of an image file (bytes of the whole image, the
/// $MFT's extents given), fixes it up, lets pEdit change it, and writes it
/// back protected again. False when the record cannot be edited so.
template <typename TEdit>
bool EditImageRecord(std::vector<uint8_t>& pImage, const std::vector<TNtfsExtent>& pMftExtents,
                     uint32_t pClusterSize, uint32_t pRecordSize, int64_t pNumber, TEdit&& pEdit) {
  std::vector<uint8_t> record(pRecordSize);
  std::vector<size_t> offsets(pRecordSize);
  for (uint32_t i = 0; i < pRecordSize; ++i) {
    const int64_t position = pNumber * pRecordSize + i;
    const int64_t vcn = position / pClusterSize;
    bool mapped = false;
    for (const TNtfsExtent& e : pMftExtents)
      if (vcn >= e.Vcn && vcn < e.Vcn + e.Length) {
        offsets[i] = static_cast<size_t>((e.Lcn + vcn - e.Vcn) * pClusterSize + position % pClusterSize);
        mapped = true;
      }
    if (!mapped || offsets[i] >= pImage.size())
      return false;
    record[i] = pImage[offsets[i]];
  }
  if (ApplyNtfsFixup(record) != TNtfsRecordStatus::Valid)
    return false;
  pEdit(record);
  uint16_t usn = 0;
  NtfsReadLE16(record, NtfsLE16(record.data() + 4), usn);
  if (!ProtectNtfsRecord(record, static_cast<uint16_t>(usn + 1)))
    return false;
  for (uint32_t i = 0; i < pRecordSize; ++i)
    pImage[offsets[i]] = record[i];
  return true;
}

/// The offset of the first attribute of pType in a fixed-up record; 0 when none.
inline size_t FindAttributeOffset(const std::vector<uint8_t>& pRecord, uint32_t pType) {
  TNtfsAttributeWalk walk(pRecord);
  for (TNtfsAttribute a; walk.Next(a);)
    if (a.Type == pType && a.NameLength == 0)
      return static_cast<size_t>(a.Bytes.data() - pRecord.data());
  return 0;
}

} // namespace norvane::test
