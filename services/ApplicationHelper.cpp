#include "services/ApplicationHelper.h"

#include "foundation/StringUtils.h"

#include <fstream>
#include <iterator>

namespace norvane {

std::vector<std::string> TApplicationHelper::GetCommandLineArguments() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  std::string raw((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::string> arguments;
  size_t start = 0;
  bool first = true;
  while (start < raw.size()) {
    size_t end = raw.find('\0', start);
    if (end == std::string::npos)
      end = raw.size();
    if (!first)
      arguments.emplace_back(raw, start, end - start);
    first = false;
    start = end + 1;
  }
  return arguments;
}

std::string TApplicationHelper::JoinArguments(const std::vector<std::string>& pArguments) {
  std::string line;
  for (const std::string& argument : pArguments) {
    if (!line.empty())
      line += ' ';
    bool quote = argument.empty() || argument.find_first_of(" \t\"") != std::string::npos;
    if (!quote) {
      line += argument;
      continue;
    }
    line += '"';
    for (char c : argument) {
      if (c == '"')
        line += '"';
      line += c;
    }
    line += '"';
  }
  return line;
}

std::string TApplicationHelper::GetCommandLineWithoutExe() {
  return std::string(Trim(JoinArguments(GetCommandLineArguments())));
}

std::string TApplicationHelper::CommandLineWithoutExe(std::string_view pCommandLine) {
  std::string_view text = Trim(pCommandLine);
  std::string_view rest;
  if (!text.empty() && text.front() == '"') {
    size_t closing = text.find('"', 1);
    rest = closing == std::string_view::npos ? std::string_view() : text.substr(closing + 1);
  } else {
    size_t blank = text.find(' ');
    rest = blank == std::string_view::npos ? std::string_view() : text.substr(blank);
  }
  return std::string(Trim(rest));
}

} // namespace norvane
