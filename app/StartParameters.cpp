#include "app/StartParameters.h"

#include "foundation/PathRules.h"
#include "foundation/StringUtils.h"
#include "ntfs/VirtualDisk.h"
#include "platform/DiskImage.h"
#include "platform/MountTable.h"
#include "presenters/views/ItemDialogs.h"
#include "services/CommandLineParser.h"

#include <algorithm>
#include <set>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace norvane {

const std::vector<std::string>& MainProgramSwitchNames() {
  static const std::vector<std::string> names{"START",
                                              "TRAY",
                                              "MINIMIZED",
                                              "MAXIMIZED",
                                              "NOTRAY",
                                              "TASK",
                                              "NOSPLASH",
                                              "MULTI_INSTANCE",
                                              "NOADMIN",
                                              "DO_NOT_ELEVATE",
                                              "INSTALL",
                                              "INSTALLCERTIFICATE",
                                              "UNINSTALL_ALL",
                                              "INSTALL_AUTOSTART",
                                              "INSTALL_CONTEXTMENU",
                                              "LANGUAGE",
                                              "REGISTERPACKAGE",
                                              "UNREGISTERPACKAGE",
                                              "AADApplicationID",
                                              "AADRedirectURI",
                                              "SharepointDefault",
                                              "PROFILE",
                                              "NOGUI",
                                              "EMBEDDING",
                                              "CONFIRM_DESTRUCTIVE",
                                              "DEBUGLOG",
                                              "DEBUGMODE",
                                              "clipboard",
                                              "close",
                                              "RENAMER",
                                              "IMPORT",
                                              "SENDMAPIMAIL",
                                              "EMAILTO",
                                              "EMAILSUBJECT",
                                              "EMAILFORMAT",
                                              "EMAILCONTENTFILE",
                                              "EMAILATTACHMENT",
                                              "SKIPUAC_RULE"};
  return names;
}

void DeclareMainProgramSwitches() {
  TVellCommandLineParser::DeclareKnownSwitches(MainProgramSwitchNames());
}

TStartBehavior DecideStartBehavior(std::string_view pCommandLine, bool pStartMaximized,
                                   bool pStartedMinimized) {
  if (TVellCommandLineParser::FindSwitch("TRAY", pCommandLine))
    return TStartBehavior::sbTray;
  if (TVellCommandLineParser::FindSwitch("MINIMIZED", pCommandLine) || pStartedMinimized)
    return TStartBehavior::sbMinimize;
  if (TVellCommandLineParser::FindSwitch("MAXIMIZED", pCommandLine) || pStartMaximized)
    return TStartBehavior::sbMaximize;
  return TStartBehavior::sbRestore;
}

std::vector<std::string> SplitStartCommandLine(std::string_view pCommandLine) {
  return SplitQuoted(pCommandLine, U' ', U'"', cSplitTrim | cSplitSkipEmpty);
}

bool IsStartOnly(std::string_view pCommandLine) {
  return TVellCommandLineParser::FindSwitch("START", pCommandLine);
}

bool ApplyDestructiveSwitch(std::string_view pCommandLine) {
  const bool confirm = TVellCommandLineParser::FindSwitch(cConfirmDestructiveSwitch, pCommandLine);
  TDSMDialog::SetConfirmDestructiveWithoutGui(confirm);
  return confirm;
}

namespace {

/// Whether the file pPath holds an NTFS volume: as a whole, or in a
/// partition of its table (of the disk inside a VHD or VHDX).
bool HoldsNtfsVolume(const std::string& pPath) {
  TDiskLayout layout;
  if (!ReadDiskLayout(pPath, layout).Succeeded())
    return false;
  const std::string image = std::string(cVDiskPrefix) + pPath;
  if (layout.Table == TPartitionTableKind::ptkNone)
    return IsVirtualDiskNtfsVolume(image);
  return std::any_of(
      layout.Partitions.begin(), layout.Partitions.end(), [&](const TDiskPartition& pPartition) {
        return IsVirtualDiskNtfsVolume(image + "/" + VirtualDiskPartitionName(pPartition.Number));
      });
}

/// Where the block device pDevice (of device number pNumber) is mounted:
/// the first drive mounted from it (by its device number, or by its source
/// path for FUSE mounts such as ntfs-3g's); empty when it is not mounted.
std::string MountPointOfDevice(const std::string& pDevice, dev_t pNumber) {
  std::vector<TDriveMount> drives;
  if (ReadDriveMounts(drives).Code != ERROR_SUCCESS)
    return {};
  for (const TDriveMount& drive : drives) {
    const TMountEntry& entry = drive.Entry;
    if (entry.Root != "/")
      continue;
    struct stat source {};
    const bool sameNumber = entry.Major == ::major(pNumber) && entry.Minor == ::minor(pNumber);
    const bool sameSource =
        entry.Source == pDevice ||
        (entry.Source.starts_with('/') && ::stat(entry.Source.c_str(), &source) == 0 &&
         S_ISBLK(source.st_mode) && source.st_rdev == pNumber);
    if (sameNumber || sameSource)
      return entry.MountPoint;
  }
  return {};
}

/// The search location an absolute path names, or empty when it names
/// none (a file or a path that does not exist): an existing folder itself;
/// a block device its mount point, or its "vdisk:" path when it is not
/// mounted; a file that holds an NTFS volume its "vdisk:" path.
std::string LocationOf(const std::string& pPath) {
  struct stat info {};
  if (::stat(pPath.c_str(), &info) != 0)
    return {};
  if (S_ISDIR(info.st_mode))
    return pPath;
  if (S_ISBLK(info.st_mode)) {
    const std::string mountPoint = MountPointOfDevice(pPath, info.st_rdev);
    return mountPoint.empty() ? std::string(cVDiskPrefix) + pPath : mountPoint;
  }
  // Only plain files are read: a pipe or a device would block or change.
  if (S_ISREG(info.st_mode) && HoldsNtfsVolume(pPath))
    return std::string(cVDiskPrefix) + pPath;
  return {};
}

std::string WithTrailingDelimiter(std::string pPath) {
  if (pPath.empty() || pPath.back() != '/')
    pPath += '/';
  return pPath;
}

/// The folders and patterns of the arguments, each once, in order. A command
/// line handed over may hold a great many: each is looked up once.
struct TArgumentLists {
  explicit TArgumentLists(TStartArguments& pArguments) : fArguments(pArguments) {}

  /// Path identity: letter case counts, the trailing delimiter does not.
  void AddFolder(std::string pFolder) {
    pFolder = WithTrailingDelimiter(std::move(pFolder));
    if (fFolders.insert(pFolder).second)
      fArguments.Folders.push_back(std::move(pFolder));
  }
  /// Patterns compare trimmed and without regard to case.
  void AddPattern(const std::string& pPattern) {
    if (fPatterns.insert(std::string(Trim(pPattern))).second)
      fArguments.Patterns.push_back(pPattern);
  }

private:
  struct TTextLess {
    bool operator()(const std::string& pA, const std::string& pB) const {
      return CompareText(pA, pB) < 0;
    }
  };
  TStartArguments& fArguments;
  std::set<std::string> fFolders;
  std::set<std::string, TTextLess> fPatterns;
};

} // namespace

TStartArguments ProcessCommandLineArguments(const std::vector<std::string>& pTokens) {
  TStartArguments arguments;
  TArgumentLists lists(arguments);
  for (size_t i = 0; i < pTokens.size(); ++i) {
    const std::string& token = pTokens[i];
    if (token.empty())
      continue;
    if (TVellCommandLineParser::IsSwitchToken(token)) {
      const std::string name = TVellCommandLineParser::RemoveSwitchIndicator(token);
      if (SameText(name, "SEARCHTEXT") && i + 1 < pTokens.size()) {
        arguments.SearchText = pTokens[++i];
        arguments.HasArguments = true;
      } else if (SameText(name, "DEBUGLOG") || SameText(name, "DEBUGMODE")) {
        // The argument after a debug switch is the debug log's place (the
        // debug log takes it so), not a location nor a search text.
        size_t next = i + 1;
        while (next < pTokens.size() && pTokens[next].empty())
          ++next;
        if (next < pTokens.size() && !TVellCommandLineParser::IsSwitchToken(pTokens[next]))
          i = next;
      }
      continue;
    }
    arguments.HasArguments = true;
    // An image or a device named with "vdisk:" is a location as it stands
    // (its root says why when it cannot be read).
    if (IsVDiskPath(token)) {
      lists.AddFolder(token);
      continue;
    }
    if (token.front() == '/') {
      if (std::string location = LocationOf(token); !location.empty()) {
        lists.AddFolder(std::move(location));
      } else {
        // A file, or a path that does not exist: its folder is searched
        // for the path itself.
        if (struct stat info {}; ::lstat(token.c_str(), &info) != 0)
          arguments.MissingPaths.push_back(token);
        const size_t slash = token.rfind('/');
        lists.AddFolder(token.substr(0, slash + 1));
        lists.AddPattern(token);
      }
      continue;
    }
    lists.AddPattern(token);
  }
  return arguments;
}

} // namespace norvane
