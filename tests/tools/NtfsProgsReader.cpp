// Runs ntfs-3g's tools on an image and turns their listings into the line form
// of make-ntfs-image --print-tree, so tests compare two independent views.
#include "NtfsProgsReader.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

// Starts command-line programs with posix_spawnp, sends their output to files and parses the
// printed text into strings and records. RunCommand does spawn, wait and read-back in one call and
// underlies the image readers, while TChildProcess splits the same steps so a test can act while
// the child runs. ReadNtfsTree first gets paths, inodes and sizes from ListTree, then asks
// ReadNtfsRecord once per inode for names, flags and streams, and joins both into sorted lines.
// Failures surface as exceptions, and an unknown listing line is an error too, so a changed tool
// format cannot quietly shorten a result.
extern char** environ;

namespace norvane::test {

namespace fs = std::filesystem;

namespace {

fs::path TempBase() {
  const char* lTmp = std::getenv("TMPDIR");
  return lTmp && *lTmp ? fs::path(lTmp) : fs::path("/tmp");
}

fs::path UniqueTempFile(const char* pTag) {
  // mkstemp replaces the six trailing X in place, so the template must be a writable string and
  // end in them. The file exists from then on, which keeps the name reserved after the descriptor
  // is closed.
  std::string lTemplate = (TempBase() / (std::string("norvane-") + pTag + ".XXXXXX")).string();
  int lFd = mkstemp(lTemplate.data());
  if (lFd < 0) throw std::runtime_error("mkstemp failed: " + std::string(std::strerror(errno)));
  close(lFd);
  return lTemplate;
}

// The redirections run in the child, so the caller's own descriptors stay as they are. The caller
// owns the returned pid and must reap it through WaitStatus.
pid_t Spawn(const std::vector<std::string>& pArgs, const fs::path& pOut, const fs::path& pErr) {
  posix_spawn_file_actions_t lActions;
  posix_spawn_file_actions_init(&lActions);
  posix_spawn_file_actions_addopen(&lActions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&lActions, 1, pOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&lActions, 2, pErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> lArgv;
  // argv wants non-const pointers. They point into the strings of pArgs, which outlive the call,
  // and the list must end with a null pointer.
  for (const auto& lArg : pArgs) lArgv.push_back(const_cast<char*>(lArg.c_str()));
  lArgv.push_back(nullptr);
  pid_t lPid = -1;
  // posix_spawnp returns the error number itself instead of setting errno, hence strerror(lError)
  // below. The actions are destroyed before the check so that both outcomes release them.
  int lError = posix_spawnp(&lPid, lArgv[0], &lActions, nullptr, lArgv.data(), environ);
  posix_spawn_file_actions_destroy(&lActions);
  if (lError != 0) throw std::runtime_error("cannot start " + pArgs[0] + ": " + std::strerror(lError));
  return lPid;
}

// The exit status of pPid, or -2 if pNoHang and it is still running.
int WaitStatus(pid_t pPid, bool pNoHang = false) {
  int lStatus = 0;
  pid_t lDone;
  // A signal handler may interrupt waitpid with EINTR, which says nothing about the child, so the
  // call is repeated. Other errors throw.
  while ((lDone = waitpid(pPid, &lStatus, pNoHang ? WNOHANG : 0)) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed: " + std::string(std::strerror(errno)));
  }
  // waitpid gives 0 only with WNOHANG, for a child that has not ended. -2 cannot be mistaken for
  // an exit status, which lies in 0 to 255.
  if (lDone == 0) return -2;
  if (WIFEXITED(lStatus)) return WEXITSTATUS(lStatus);
  // Follows the shell's convention: a child ended by SIGKILL (9) yields 137.
  if (WIFSIGNALED(lStatus)) return 128 + WTERMSIG(lStatus);
  return -1;
}

std::string Quoted(const std::string& pText) { return "'" + pText + "'"; }

struct TListedEntry {
  std::string fPath;
  std::string fFolder;
  uint64_t fInode = 0;
  uint64_t fSize = 0;
};

// Lines of `ntfsls -l -i`: inode, size, "Mon DD HH:MM YYYY", name.
const std::regex kListedLine(R"(^\s*(\d+)\s+(\d+)\s+\S+\s+\d+\s+\d{2}:\d{2}\s+\d{4} (.*)$)");

// Walks the recursive listing as blocks: a heading such as "/docs:" names the folder of the entry
// lines after it. Each heading also goes into pFolders, which is how callers tell folders from
// files, as an entry line carries no type here.
std::vector<TListedEntry> ListTree(const fs::path& pImage, std::set<std::string>& pFolders) {
  TCommandResult lList = RunCommand({"ntfsls", "-f", "-a", "-R", "-l", "-i", pImage.string()});
  if (lList.fExitCode != 0) throw std::runtime_error("ntfsls failed: " + lList.fErr);
  std::vector<TListedEntry> lEntries;
  std::string lFolder;
  bool lInFolder = false;
  for (const std::string& lLine : SplitLines(lList.fOut)) {
    if (lLine.empty()) continue;
    std::smatch lMatch;
    // An entry line starts with a blank or a digit, so a file name that ends in a colon is not
    // taken for a heading.
    if (lLine.front() == '/' && lLine.back() == ':') {
      lFolder = lLine.substr(0, lLine.size() - 1);
      // The root is held as an empty string so that joining gives "/a" and not "//a". It is turned
      // back into "/" wherever the folder itself is stored.
      if (lFolder == "/") lFolder.clear();
      pFolders.insert(lFolder.empty() ? "/" : lFolder);
      lInFolder = true;
    } else if (lInFolder && std::regex_match(lLine, lMatch, kListedLine)) {
      // The pattern takes exactly one blank after the year, so blanks at the start of a name stay
      // part of it.
      std::string lName = lMatch[3];
      if (lName == "." || lName == "..") continue;
      lEntries.push_back({lFolder + "/" + lName, lFolder.empty() ? "/" : lFolder,
                          std::stoull(lMatch[1]), std::stoull(lMatch[2])});
    } else {
      // An entry line before the first heading ends up here as well, since it would have no
      // folder.
      throw std::runtime_error("ntfsls printed a line this reader does not know: " + lLine);
    }
  }
  return lEntries;
}

// "Label:<tabs and blanks> value" -> value
bool Field(const std::string& pLine, const std::string& pLabel, std::string& pValue) {
  // Leading blanks are skipped, the label must follow directly, and the rest of the line is the
  // value, trailing blanks included. pValue is written only on a match; a label with nothing after
  // it gives an empty value and still returns true.
  size_t lStart = pLine.find_first_not_of(" \t");
  if (lStart == std::string::npos || pLine.compare(lStart, pLabel.size(), pLabel) != 0) return false;
  size_t lValue = pLine.find_first_not_of(" \t", lStart + pLabel.size());
  pValue = lValue == std::string::npos ? std::string() : pLine.substr(lValue);
  return true;
}

// stoull stops at the first character that is not a digit, so text after the number does no harm:
// "5 (0x5)" gives 5.
uint64_t Number(const std::string& pValue) { return std::stoull(pValue); }

std::string Unquote(const std::string& pValue) {
  // The size test keeps a lone quote from counting as both the opening and the closing one. Only
  // the outer pair is removed, so 'it's' gives it's.
  if (pValue.size() < 2 || pValue.front() != '\'' || pValue.back() != '\'')
    throw std::runtime_error("ntfsinfo printed a name without quotes: " + pValue);
  return pValue.substr(1, pValue.size() - 2);
}

}  // namespace

// Output goes to files and not pipes, so a child that prints a lot cannot block on a full pipe
// while the parent is waiting. A file named by the caller is neither read back nor removed; fOut
// then stays empty.
TCommandResult RunCommand(const std::vector<std::string>& pArgs, const std::string& pStdoutFile) {
  fs::path lOut = pStdoutFile.empty() ? UniqueTempFile("out") : fs::path(pStdoutFile);
  fs::path lErr = UniqueTempFile("err");
  TCommandResult lResult;
  try {
    lResult.fExitCode = WaitStatus(Spawn(pArgs, lOut, lErr));
    if (pStdoutFile.empty()) lResult.fOut = ReadFile(lOut);
    lResult.fErr = ReadFile(lErr);
  } catch (...) {
    if (pStdoutFile.empty()) fs::remove(lOut);
    fs::remove(lErr);
    throw;
  }
  if (pStdoutFile.empty()) fs::remove(lOut);
  fs::remove(lErr);
  return lResult;
}

TChildProcess::TChildProcess(const std::vector<std::string>& pArgs)
    : fOutFile(UniqueTempFile("out")), fErrFile(UniqueTempFile("err")) {
  fPid = Spawn(pArgs, fOutFile, fErrFile);
}

TChildProcess::~TChildProcess() {
  // A collected child has fPid -1. The test matters because kill with -1 would signal every
  // process the user may signal.
  if (fPid > 0) {
    kill(fPid, SIGKILL);
    // SIGKILL alone leaves a zombie; the wait reaps it before the output files go away.
    WaitStatus(fPid);
  }
  // The error_code overloads keep a failed removal from throwing out of the destructor.
  std::error_code lIgnored;
  fs::remove(fOutFile, lIgnored);
  fs::remove(fErrFile, lIgnored);
}

TCommandResult TChildProcess::Wait() { return Collect(WaitStatus(fPid)); }

bool TChildProcess::TryWait(TCommandResult& pResult) {
  int lExitCode = WaitStatus(fPid, true);
  if (lExitCode == -2) return false;
  pResult = Collect(lExitCode);
  return true;
}

TCommandResult TChildProcess::Collect(int pExitCode) {
  TCommandResult lResult;
  lResult.fExitCode = pExitCode;
  // Cleared before the files are read: if ReadFile throws, the destructor must not signal a pid
  // that is already reaped and may belong to another process.
  fPid = -1;
  lResult.fOut = ReadFile(fOutFile);
  lResult.fErr = ReadFile(fErrFile);
  return lResult;
}

TTempFolder::TTempFolder() {
  std::string lTemplate = (TempBase() / "norvane-test.XXXXXX").string();
  if (!mkdtemp(lTemplate.data())) throw std::runtime_error("mkdtemp failed: " + std::string(std::strerror(errno)));
  fPath = lTemplate;
}

TTempFolder::~TTempFolder() {
  std::error_code lIgnored;
  fs::remove_all(fPath, lIgnored);
}

bool HaveProgram(const std::string& pName) {
  std::string lPath = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  // The sbin folders are searched last because a normal user's PATH often lacks them, though
  // system tools may be installed there.
  std::stringstream lFolders(lPath + ":/usr/sbin:/sbin");
  std::string lFolder;
  while (std::getline(lFolders, lFolder, ':')) {
    if (!lFolder.empty() && access((fs::path(lFolder) / pName).c_str(), X_OK) == 0) return true;
  }
  return false;
}

std::vector<std::string> MountsMentioning(const std::string& pText) {
  std::vector<std::string> lFound;
  for (const std::string& lLine : SplitLines(ReadFile("/proc/self/mountinfo"))) {
    if (lLine.find(pText) != std::string::npos) lFound.push_back(lLine);
  }
  return lFound;
}

std::vector<std::string> ProcessesMentioning(const std::string& pText) {
  std::vector<std::string> lFound;
  std::error_code lError;
  // With the error_code overload, a /proc that cannot be opened gives an empty loop and so an
  // empty result.
  for (const auto& lEntry : fs::directory_iterator("/proc", lError)) {
    const std::string lPid = lEntry.path().filename().string();
    if (lPid.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process may end while it is being looked at: its cmdline then reads as
    // an error (ESRCH), which means it is no longer there.
    std::string lCommand;
    int lFd = open((lEntry.path() / "cmdline").c_str(), O_RDONLY | O_CLOEXEC);
    if (lFd < 0) continue;
    char lBuffer[4096];
    ssize_t lRead;
    while ((lRead = read(lFd, lBuffer, sizeof lBuffer)) > 0) lCommand.append(lBuffer, size_t(lRead));
    close(lFd);
    if (lRead < 0) continue;
    // The kernel separates arguments with NUL bytes. As blanks, they let pText span several
    // arguments, and the result prints as one line. The calling process is listed too if its own
    // arguments contain pText.
    std::replace(lCommand.begin(), lCommand.end(), '\0', ' ');
    if (lCommand.find(pText) != std::string::npos) lFound.push_back(lPid + ": " + lCommand);
  }
  return lFound;
}

std::string ReadFile(const fs::path& pPath) {
  std::ifstream lIn(pPath, std::ios::binary);
  if (!lIn) throw std::runtime_error("cannot read " + pPath.string());
  std::ostringstream lText;
  // Copies until the end of the stream instead of asking for the size first, which also works for
  // /proc files, whose reported size is 0. An empty file gives an empty string.
  lText << lIn.rdbuf();
  return lText.str();
}

void WriteFile(const fs::path& pPath, const std::string& pText) {
  std::ofstream lOut(pPath, std::ios::binary | std::ios::trunc);
  lOut << pText;
  // Buffered data may fail only when it is written out, and the stream's destructor would swallow
  // that error, so the flush is checked here. A failed open is caught by the same test.
  if (!lOut.flush()) throw std::runtime_error("cannot write " + pPath.string());
}

std::vector<std::string> SplitLines(const std::string& pText) {
  std::vector<std::string> lLines;
  std::string::size_type lStart = 0;
  while (lStart < pText.size()) {
    std::string::size_type lEnd = pText.find('\n', lStart);
    // The last line may lack its newline. "a\n\nb\n" gives "a", "" and "b": inner empty lines are
    // kept, and empty text gives no lines.
    if (lEnd == std::string::npos) lEnd = pText.size();
    lLines.push_back(pText.substr(lStart, lEnd - lStart));
    lStart = lEnd + 1;
  }
  return lLines;
}

// Reads the printout as a small state machine: a "Dumping attribute" line selects the block, and
// the lines below it are read by that block's labels only. The same label in another block is
// therefore ignored.
TNtfsRecord ReadNtfsRecord(const fs::path& pImage, uint64_t pInode) {
  TCommandResult lInfo = RunCommand({"ntfsinfo", "-f", "-i", std::to_string(pInode), pImage.string()});
  if (lInfo.fExitCode != 0) throw std::runtime_error("ntfsinfo -i " + std::to_string(pInode) + " failed: " + lInfo.fErr);
  TNtfsRecord lRecord;
  enum class TBlock { Header, StandardInformation, FileName, Data, Other } lBlock = TBlock::Header;
  TNtfsName lName;
  std::string lStream;
  bool lStreamSizeSeen = false;
  std::string lValue;
  // The fields of a name come on separate lines, so it is stored only when its block ends. That
  // happens at the next attribute line or, for the last block, after the loop.
  auto lFinishBlock = [&] {
    if (lBlock == TBlock::FileName) lRecord.fNames.push_back(lName);
  };
  for (const std::string& lLine : SplitLines(lInfo.fOut)) {
    if (lLine.rfind("Dumping attribute ", 0) == 0) {
      lFinishBlock();
      // Per-attribute state starts afresh, or a name or stream would inherit values from the block
      // before it.
      lName = {};
      lStream.clear();
      lStreamSizeSeen = false;
      if (lLine.find("$STANDARD_INFORMATION") != std::string::npos) lBlock = TBlock::StandardInformation;
      else if (lLine.find("$FILE_NAME") != std::string::npos) lBlock = TBlock::FileName;
      else if (lLine.find("$DATA") != std::string::npos) lBlock = TBlock::Data;
      else lBlock = TBlock::Other;
      continue;
    }
    switch (lBlock) {
      case TBlock::Header:
        if (Field(lLine, "Number of Hard Links:", lValue)) lRecord.fHardLinks = Number(lValue);
        break;
      case TBlock::StandardInformation:
        if (Field(lLine, "File attributes:", lValue)) lRecord.fAttributes = lValue;
        else if (Field(lLine, "File Altered Time:", lValue)) lRecord.fAlteredTime = lValue;
        break;
      case TBlock::FileName:
        if (Field(lLine, "Parent directory:", lValue)) lName.fParent = Number(lValue);
        else if (Field(lLine, "Namespace:", lValue)) lName.fNamespace = lValue;
        else if (Field(lLine, "Filename:", lValue)) lName.fName = Unquote(lValue);
        break;
      case TBlock::Data:
        // The name has to come before the flags and sizes in the printout, because an empty
        // lStream is what marks the unnamed data.
        if (Field(lLine, "Attribute name:", lValue)) {
          lStream = Unquote(lValue);
        } else if (Field(lLine, "Attribute flags:", lValue) && lStream.empty()) {
          // The flags are printed in hexadecimal; 0x8000 is the sparse bit, so "0x8000" sets
          // fSparse and "0x0001" does not.
          lRecord.fSparse = (std::stoul(lValue, nullptr, 16) & 0x8000) != 0;
        } else if (Field(lLine, "Data size:", lValue) && !lStream.empty() && !lStreamSizeSeen) {
          // Only the first size line of a named stream counts; later ones in the same block are
          // passed over.
          lRecord.fStreams[lStream] = Number(lValue);
          lStreamSizeSeen = true;
        }
        break;
      case TBlock::Other:
        break;
    }
  }
  lFinishBlock();
  if (lRecord.fNames.empty()) throw std::runtime_error("ntfsinfo shows no name for record " + std::to_string(pInode));
  return lRecord;
}

std::vector<std::string> ReadNtfsTree(const fs::path& pImage) {
  std::set<std::string> lFolders;
  std::vector<TListedEntry> lEntries = ListTree(pImage, lFolders);

  // The inode of each folder path, to match names to their parent record.
  std::map<std::string, uint64_t> lFolderInodes{{"/", 5}};
  for (const TListedEntry& lEntry : lEntries) {
    // The root has no entry of its own, since ListTree drops ".", and is therefore preset above.
    if (lFolders.count(lEntry.fPath)) lFolderInodes[lEntry.fPath] = lEntry.fInode;
  }
  // Hard links list one inode under several paths; keeping the records saves a run of ntfsinfo for
  // each further path.
  std::map<uint64_t, TNtfsRecord> lRecords;
  std::vector<std::string> lLines;
  for (const TListedEntry& lEntry : lEntries) {
    auto lRecordIt = lRecords.find(lEntry.fInode);
    if (lRecordIt == lRecords.end())
      lRecordIt = lRecords.emplace(lEntry.fInode, ReadNtfsRecord(pImage, lEntry.fInode)).first;
    const TNtfsRecord& lRecord = lRecordIt->second;
    const bool lIsFolder = lFolders.count(lEntry.fPath) != 0;
    const uint64_t lParent = lFolderInodes.at(lEntry.fFolder);
    const std::string lLeaf = lEntry.fPath.substr(lEntry.fPath.rfind('/') + 1);

    std::string lLine = std::string(lIsFolder ? "d" : "f") + "\t" + lEntry.fPath;
    if (!lIsFolder) {
      // A DOS short name is an alias and not a link. A file with the Win32 name "long name.txt"
      // and the DOS name "LONGNA~1.TXT" has links=1, although fHardLinks counts both.
      size_t lLinks = std::count_if(lRecord.fNames.begin(), lRecord.fNames.end(),
                                    [](const TNtfsName& pName) { return pName.fNamespace != "DOS"; });
      lLine += "\tsize=" + std::to_string(lEntry.fSize) + "\tlinks=" + std::to_string(lLinks);
    }
    // Parent and name together pick the link this path stands for, as a hard-linked file has
    // several names in one record.
    auto lOwn = std::find_if(lRecord.fNames.begin(), lRecord.fNames.end(), [&](const TNtfsName& pName) {
      return pName.fParent == lParent && pName.fName == lLeaf && pName.fNamespace != "DOS";
    });
    if (lOwn == lRecord.fNames.end())
      throw std::runtime_error("ntfsinfo shows no name '" + lLeaf + "' for " + lEntry.fPath);
    // One name serving both namespaces prints "same", a Win32 name needs its DOS partner from the
    // same parent, and a POSIX name gets no dos field.
    if (lOwn->fNamespace == "Win32 & DOS") {
      lLine += "\tdos=same";
    } else if (lOwn->fNamespace == "Win32") {
      auto lDos = std::find_if(lRecord.fNames.begin(), lRecord.fNames.end(), [&](const TNtfsName& pName) {
        return pName.fParent == lParent && pName.fNamespace == "DOS";
      });
      if (lDos == lRecord.fNames.end())
        throw std::runtime_error("Win32 name without its DOS name: " + lEntry.fPath);
      lLine += "\tdos=" + lDos->fName;
    }
    if (!lIsFolder && lRecord.fSparse) lLine += "\tsparse";
    if (!lRecord.fStreams.empty()) {
      std::string lStreams;
      // The map iterates in name order, so the text does not depend on the order of attributes in
      // the record, for example "a:3,b:10".
      for (const auto& [lName, lSize] : lRecord.fStreams)
        lStreams += (lStreams.empty() ? "" : ",") + lName + ":" + std::to_string(lSize);
      lLine += "\tstreams=" + lStreams;
    }
    lLines.push_back(lLine);
  }
  // The path starts at index 2, after the type letter and a tab. In "f\t/a/b\tsize=1" the next tab
  // is at 6, so 4 characters are compared. A folder line may have no further tab; the huge length
  // that results makes substr run to the end.
  std::sort(lLines.begin(), lLines.end(), [](const std::string& pA, const std::string& pB) {
    // Sort by path (the second field), bytewise, as --print-tree does.
    return pA.substr(2, pA.find('\t', 2) - 2) < pB.substr(2, pB.find('\t', 2) - 2);
  });
  return lLines;
}

uint32_t ReadMftRecordSize(const fs::path& pImage) {
  TCommandResult lInfo = RunCommand({"ntfsinfo", "-f", "-m", pImage.string()});
  if (lInfo.fExitCode != 0) throw std::runtime_error("ntfsinfo -m failed: " + lInfo.fErr);
  std::string lValue;
  for (const std::string& lLine : SplitLines(lInfo.fOut)) {
    if (Field(lLine, "MFT Record Size:", lValue)) return static_cast<uint32_t>(Number(lValue));
  }
  throw std::runtime_error("ntfsinfo -m shows no MFT record size");
}

std::string ReadNtfsFile(const fs::path& pImage, const std::string& pPath, const std::string& pStream) {
  std::vector<std::string> lArgs{"ntfscat", "-f"};
  // 0x80 is the type of $DATA attributes, and -n picks the one with the given name. Without these
  // options ntfscat prints the unnamed data.
  if (!pStream.empty()) lArgs.insert(lArgs.end(), {"-a", "0x80", "-n", pStream});
  lArgs.insert(lArgs.end(), {pImage.string(), pPath});
  TCommandResult lCat = RunCommand(lArgs);
  if (lCat.fExitCode != 0) throw std::runtime_error("ntfscat " + Quoted(pPath) + " failed: " + lCat.fErr);
  return lCat.fOut;
}

}  // namespace norvane::test
