// The file managers' ways of running our menu files, for tests: each form
// of a verb (Dolphin's service menu, the Nautilus script, the Nemo action,
// the Thunar action) run as its file manager runs it with selected paths:
// the Desktop Entry rules read back for Exec lines, %-codes as Thunar and
// Nemo read them, the shell's word splitting where they use it.
#pragma once

#include "settings/FileManagerMenus.h"

#include <pugixml.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace norvane::test {

inline std::string ReadWholeFile(const std::filesystem::path& pPath) {
  std::ifstream in(pPath, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

/// Runs argv, waits for it, returns its exit status (-1 when not started).
inline int RunProgram(const std::vector<std::string>& pArgv, const std::filesystem::path& pWorkingDir = {}) {
  pid_t pid = ::fork();
  if (pid < 0)
    return -1;
  if (pid == 0) {
    if (!pWorkingDir.empty() && ::chdir(pWorkingDir.c_str()) != 0)
      ::_exit(126);
    std::vector<char*> argv;
    for (const std::string& argument : pArgv)
      argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/// The Desktop Entry rules read back: the value's escapes, then the Exec
/// line's quoting, with %F as each path and %% as "%".
inline std::vector<std::string> ExpandDesktopExec(std::string_view pValue,
                                           const std::vector<std::string>& pPaths) {
  std::string text;
  for (size_t i = 0; i < pValue.size(); ++i) {
    if (pValue[i] == '\\' && i + 1 < pValue.size()) {
      const char c = pValue[++i];
      text += c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c == 's' ? ' ' : c;
    } else {
      text += pValue[i];
    }
  }
  std::vector<std::string> argv;
  std::string current;
  bool inArgument = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ' ') {
      if (inArgument)
        argv.push_back(current);
      current.clear();
      inArgument = false;
    } else if (c == '"') {
      inArgument = true;
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\' && i + 1 < text.size())
          ++i;
        current += text[i];
      }
    } else {
      inArgument = true;
      current += c;
    }
  }
  if (inArgument)
    argv.push_back(current);
  std::vector<std::string> result;
  for (const std::string& argument : argv) {
    if (argument == "%F") {
      result.insert(result.end(), pPaths.begin(), pPaths.end());
      continue;
    }
    std::string plain;
    for (size_t i = 0; i < argument.size(); ++i) {
      plain += argument[i];
      if (argument[i] == '%' && i + 1 < argument.size() && argument[i + 1] == '%')
        ++i;
    }
    result.push_back(plain);
  }
  return result;
}

/// What Thunar and Nemo do: %F becomes each path in single quotes, and the
/// command goes through the shell's word splitting.
inline std::string ShellCommandWithPaths(std::string_view pCommand,
                                  const std::vector<std::string>& pPaths) {
  std::string quoted;
  for (const std::string& path : pPaths)
    quoted += (quoted.empty() ? "" : " ") + ShellQuote(path);
  std::string command(pCommand);
  const size_t at = command.rfind("%F");
  command.replace(at, 2, quoted);
  return command;
}

/// A command's %-codes as Thunar and Nemo read them before they put the
/// paths in: "%%" is "%", "%F" stays for the paths, and any other code
/// stands for a text of their own (here: dropped), so an undoubled "%" of
/// the program path breaks it.
inline std::string Unpercent(std::string_view pCommand) {
  std::string result;
  for (size_t i = 0; i < pCommand.size(); ++i) {
    if (pCommand[i] != '%' || i + 1 == pCommand.size()) {
      result += pCommand[i];
      continue;
    }
    const char code = pCommand[++i];
    if (code == '%')
      result += '%';
    else if (code == 'F')
      result += "%F";
  }
  return result;
}

/// The last value of pKey in the file (for Dolphin: the action's own).
inline std::string KeyOf(const std::string& pText, const std::string& pKey) {
  std::istringstream lines(pText);
  std::string value;
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(pKey + "=", 0) == 0)
      value = line.substr(pKey.size() + 1);
  return value;
}

/// A menu form of a verb: its file manager's name, and the run with the
/// selected paths (the exit status; -1 when its file is not as expected).
struct TFileManagerForm {
  std::string Name;
  std::function<int(const std::vector<std::string>&)> Run;
};

/// The four forms of pVerb as written into pFolders; the Nautilus script
/// runs in pWorkingDir (its shown folder).
inline std::vector<TFileManagerForm> FileManagerForms(const TFileManagerFolders& pFolders,
                                                      const TFileManagerVerb& pVerb,
                                                      const std::filesystem::path& pWorkingDir) {
  const std::string thunarFile = ThunarActionsPath(pFolders);
  const std::vector<std::string> files = FileManagerVerbFiles(pFolders, pVerb);
  const auto dolphin = [=](const std::vector<std::string>& pPaths) {
    return RunProgram(ExpandDesktopExec(KeyOf(ReadWholeFile(files[0]), "Exec"), pPaths));
  };
  const auto nautilus = [=](const std::vector<std::string>& pPaths) {
    std::vector<std::string> script{files[1]};
    script.insert(script.end(), pPaths.begin(), pPaths.end());
    return RunProgram(script, pWorkingDir);
  };
  const auto nemo = [=](const std::vector<std::string>& pPaths) {
    // A key-file value; its "%%" is "%" once the paths are in.
    const std::string value = KeyOf(ReadWholeFile(files[2]), "Exec");
    std::string command;
    for (size_t i = 0; i < value.size(); ++i) {
      if (value[i] == '\\' && i + 1 < value.size()) {
        const char c = value[++i];
        command += c == 'n' ? '\n' : c == 't' ? '\t' : c == 's' ? ' ' : c;
      } else {
        command += value[i];
      }
    }
    return RunProgram({"/bin/sh", "-c", ShellCommandWithPaths(Unpercent(command), pPaths)});
  };
  const auto thunar = [=](const std::vector<std::string>& pPaths) {
    pugi::xml_document document;
    if (!document.load_file(thunarFile.c_str()))
      return -1;
    pugi::xml_node action = document.child("actions").find_child([&](pugi::xml_node pNode) {
      return std::string(pNode.child_value("unique-id")) == "norvane-" + pVerb.Id;
    });
    if (!action || std::string(action.child_value("name")) != pVerb.Caption)
      return -1;
    return RunProgram(
        {"/bin/sh", "-c", ShellCommandWithPaths(Unpercent(action.child_value("command")), pPaths)});
  };
  return {{"Dolphin", dolphin}, {"Nautilus", nautilus}, {"Nemo", nemo}, {"Thunar", thunar}};
}

} // namespace norvane::test
