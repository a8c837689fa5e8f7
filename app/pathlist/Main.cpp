// norvane-pathlist: the step between a file manager's menu entry and a verb
// that hands its paths over in a path list ("/IMPORT"). The file manager
// passes the selection as separate arguments; this writes them into a new
// private list file and runs the program with that file in their place.
//
//   norvane-pathlist PROGRAM ARGUMENT... -- PATH...
//
// Without a list (no $XDG_RUNTIME_DIR, a path with a line break, no paths)
// nothing is started and the exit status is 1; a program that cannot be
// run leaves no list behind (status 127).
#include "settings/FileManagerMenus.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  using namespace norvane;
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const auto separator = std::find(arguments.begin(), arguments.end(), "--");
  if (separator == arguments.end() || separator == arguments.begin()) {
    std::fputs("usage: norvane-pathlist PROGRAM ARGUMENT... -- PATH...\n", stderr);
    return 2;
  }
  TFileManagerVerb verb;
  verb.Arguments.assign(arguments.begin() + 1, separator);
  const std::vector<std::string> paths(separator + 1, arguments.end());
  std::vector<std::string> command;
  try {
    command = FileManagerVerbArgv(arguments.front(), verb, paths, PathListFolder());
  } catch (const EFileManagerMenuError& error) {
    std::fprintf(stderr, "norvane-pathlist: %s\n", error.what());
    return 1;
  }
  std::vector<char*> execArgv;
  for (std::string& argument : command)
    execArgv.push_back(argument.data());
  execArgv.push_back(nullptr);
  ::execv(execArgv.front(), execArgv.data());
  const int failure = errno;
  // Nobody will read the list.
  if (std::find(verb.Arguments.begin(), verb.Arguments.end(), std::string(cPathListSwitch)) !=
      verb.Arguments.end())
    ::unlink(command.back().c_str());
  std::fprintf(stderr, "norvane-pathlist: cannot run %s: %s\n", command.front().c_str(),
               std::strerror(failure));
  return 127;
}
