#include "app/StartParameters.h"

#include "foundation/StringUtils.h"
#include "presenters/views/ItemDialogs.h"
#include "services/CommandLineParser.h"

#include <algorithm>
#include <sys/stat.h>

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
                                              "clipboard",
                                              "close"};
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

bool IsFolder(const std::string& pPath) {
  struct stat info {};
  return ::stat(pPath.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string WithTrailingDelimiter(std::string pPath) {
  if (pPath.empty() || pPath.back() != '/')
    pPath += '/';
  return pPath;
}

/// Path identity: letter case counts, the trailing delimiter does not.
void AddFolder(std::vector<std::string>& pFolders, std::string pFolder) {
  pFolder = WithTrailingDelimiter(std::move(pFolder));
  if (std::find(pFolders.begin(), pFolders.end(), pFolder) == pFolders.end())
    pFolders.push_back(std::move(pFolder));
}

void AddPattern(std::vector<std::string>& pPatterns, const std::string& pPattern) {
  const std::string_view key = Trim(pPattern);
  const bool known = std::any_of(pPatterns.begin(), pPatterns.end(),
                                 [&](const std::string& p) { return SameText(Trim(p), key); });
  if (!known)
    pPatterns.push_back(pPattern);
}

} // namespace

TStartArguments ProcessCommandLineArguments(const std::vector<std::string>& pTokens) {
  TStartArguments arguments;
  for (size_t i = 0; i < pTokens.size(); ++i) {
    const std::string& token = pTokens[i];
    if (token.empty())
      continue;
    if (TVellCommandLineParser::IsSwitchToken(token)) {
      if (SameText(TVellCommandLineParser::RemoveSwitchIndicator(token), "SEARCHTEXT") &&
          i + 1 < pTokens.size()) {
        arguments.SearchText = pTokens[++i];
        arguments.HasArguments = true;
      }
      continue;
    }
    arguments.HasArguments = true;
    if (token.front() == '/') {
      if (IsFolder(token)) {
        AddFolder(arguments.Folders, token);
      } else {
        // A file, or a path that does not exist: its folder is searched
        // for the path itself.
        if (struct stat info {}; ::lstat(token.c_str(), &info) != 0)
          arguments.MissingPaths.push_back(token);
        const size_t slash = token.rfind('/');
        AddFolder(arguments.Folders, token.substr(0, slash + 1));
        AddPattern(arguments.Patterns, token);
      }
      continue;
    }
    AddPattern(arguments.Patterns, token);
  }
  return arguments;
}

} // namespace norvane
