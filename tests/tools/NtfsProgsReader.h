// Test helpers for the image tool: running programs, temporary folders, and an
// NTFS tree read with ntfs-3g's own tools (ntfsls, ntfsinfo), which tests use as
// the independent reader of images.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace norvane::test {

/// Exit status and captured output of a finished program.
struct TCommandResult {
  int fExitCode = -1;  ///< exit status, or 128 + signal number
  std::string fOut;
  std::string fErr;
};

/// Runs pArgs[0] (searched in PATH) with the arguments, standard input from
/// /dev/null, and waits. If pStdoutFile is given, standard output goes there
/// instead of into fOut. Blocking. Throws std::runtime_error if it cannot start.
TCommandResult RunCommand(const std::vector<std::string>& pArgs, const std::string& pStdoutFile = {});

/// A started program whose output goes to files; Wait collects it.
class TChildProcess {
 public:
  explicit TChildProcess(const std::vector<std::string>& pArgs);
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;
  /// Kills and reaps the child if Wait was not called.
  ~TChildProcess();

  pid_t Pid() const { return fPid; }
  /// Blocking: waits for the child to end.
  TCommandResult Wait();
  /// Collects the child into pResult if it has ended; returns whether it has.
  bool TryWait(TCommandResult& pResult);

 private:
  TCommandResult Collect(int pExitCode);

  pid_t fPid = -1;
  std::filesystem::path fOutFile;
  std::filesystem::path fErrFile;
};

/// A fresh folder under the temporary directory, removed with its contents.
class TTempFolder {
 public:
  TTempFolder();
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;
  ~TTempFolder();
  const std::filesystem::path& Path() const { return fPath; }

 private:
  std::filesystem::path fPath;
};

/// Whether a program of that name is found in PATH (or /usr/sbin).
bool HaveProgram(const std::string& pName);

/// Lines of /proc/self/mountinfo that mention pText (in source or mount point).
std::vector<std::string> MountsMentioning(const std::string& pText);

/// Command lines of running processes that mention pText, e.g. an ntfs-3g still
/// writing an image out after its unmount.
std::vector<std::string> ProcessesMentioning(const std::string& pText);

std::string ReadFile(const std::filesystem::path& pPath);
void WriteFile(const std::filesystem::path& pPath, const std::string& pText);

/// One name of a file or folder as ntfsinfo shows its $FILE_NAME attribute.
struct TNtfsName {
  uint64_t fParent = 0;
  std::string fNamespace;  ///< "POSIX", "Win32", "DOS" or "Win32 & DOS"
  std::string fName;
};

/// What ntfsinfo tells about one MFT record.
struct TNtfsRecord {
  std::vector<TNtfsName> fNames;
  bool fSparse = false;                        ///< unnamed $DATA has the sparse flag
  std::map<std::string, uint64_t> fStreams;   ///< named $DATA: name -> size
  std::string fAttributes;                     ///< $STANDARD_INFORMATION flags text
  std::string fAlteredTime;                    ///< $STANDARD_INFORMATION, as printed
  uint64_t fHardLinks = 0;                     ///< record header count (DOS names too)
};

/// Reads record pInode of the image with ntfsinfo. Throws std::runtime_error
/// when ntfsinfo fails or its output cannot be understood.
TNtfsRecord ReadNtfsRecord(const std::filesystem::path& pImage, uint64_t pInode);

/// The whole tree of the image as ntfsls and ntfsinfo see it, in the line form of
/// `make-ntfs-image --print-tree`, sorted by path: folders "d PATH [dos=..]
/// [streams=..]", files "f PATH size=N links=N [dos=..] [sparse] [streams=..]"
/// (tab separated). Throws std::runtime_error on a failing tool or output it
/// cannot parse.
std::vector<std::string> ReadNtfsTree(const std::filesystem::path& pImage);

/// The MFT record size of the volume, from ntfsinfo -m.
uint32_t ReadMftRecordSize(const std::filesystem::path& pImage);

/// Contents of a file, or of its named stream, read with ntfscat.
std::string ReadNtfsFile(const std::filesystem::path& pImage, const std::string& pPath,
                         const std::string& pStream = {});

/// Splits text into lines (without the line ends), dropping a final empty line.
std::vector<std::string> SplitLines(const std::string& pText);

}  // namespace norvane::test
