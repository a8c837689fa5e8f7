// A real smbd for the share tests: started once per test program from a
// private smb.conf on 127.0.0.1 and a free unprivileged port, with the
// shares "Data" (a small tree), "Work" (writable, empty), "hidden$" and
// "C$" and a test user "tester"
// (mapped to the account that runs the tests) with a password; smbclient
// is the reference lister. The password reaches the program only through
// its credential store.
#pragma once

#include "tests/sources/NetworkServerSupport.h"

#include <map>
#include <optional>
#include <pwd.h>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>

namespace norvane::smbtest {

namespace fs = std::filesystem;
using nettest::Quoted;
using nettest::RunTool;

// Runs a throwaway SMB server and offers a second client to check the program's results against.
// TSmbd::Start lays out the folders, writes smb.conf, adds the user's password and then calls
// Launch; the order matters because smbpasswd and smbd both work from that configuration.
// ReferenceShares, ReferenceTree, Fetch and Smbclient run smbclient on the same port with the
// password in fPassword, which ChangePassword keeps in step with the server. Stop leaves the
// folder in place, so Launch can follow it, and the destructor removes it.
inline constexpr const char* cUser = "tester";
// Just the default: a server may be built with another one, so Password() tells what it takes.
inline constexpr const char* cPassword = "pw-Tester-1";

/// Path inside the share ("sub/b.log"), size and folder flag.
using TListing = std::set<std::tuple<std::string, int64_t, bool>>;

// An instance has its own folder, port and process, so two servers can run side by side on one
// host, told apart by port.
class TSmbd {
public:
  /// The test user's password on this server.
  explicit TSmbd(std::string pPassword = cPassword) : fPassword(std::move(pPassword)) {}

  bool Start() {
    fFolder = nettest::PrivateFolder("smbd");
    // Every directory smbd writes to is placed in the private folder, so that an ordinary account
    // can run it. "data" is not in the list because MakeTree creates it.
    for (const char* folder :
         {"lock", "state", "cache", "private", "pid", "ncalrpc", "log", "hidden", "c", "work"})
      fs::create_directories(fFolder / folder);
    MakeTree();
    fPort = test::FreeLoopbackPort();
    // Null when the user id has no account entry. The result lives in static storage that a later
    // lookup may overwrite, so the name is copied below.
    const passwd* account = ::getpwuid(::getuid());
    if (!account) {
      fProblem = "the account running the tests has no name";
      return false;
    }
    const std::string unixUser = account->pw_name;
    const fs::path& f = fFolder;
    // The format is "unix name = client name". Without root, smbd cannot switch to another user,
    // so "tester" has to become the account it already runs as.
    nettest::WriteText(f / "users.map", unixUser + " = " + cUser + "\n");
    // "map to guest = never" makes a wrong password fail instead of opening a guest session, and
    // without NetBIOS smbd needs just the one port.
    nettest::WriteText(
        Config(), "[global]\n  server role = standalone server\n  workgroup = NVTEST\n"
                  "  smb ports = " +
                      std::to_string(fPort) +
                      "\n"
                      "  interfaces = 127.0.0.1\n  bind interfaces only = yes\n"
                      "  disable netbios = yes\n  map to guest = never\n  load printers = no\n"
                      "  printing = bsd\n  printcap name = /dev/null\n  disable spoolss = yes\n"
                      "  lock directory = " +
                      (f / "lock").string() +
                      "\n"
                      "  state directory = " +
                      (f / "state").string() +
                      "\n"
                      "  cache directory = " +
                      (f / "cache").string() +
                      "\n"
                      "  private dir = " +
                      (f / "private").string() +
                      "\n"
                      "  pid directory = " +
                      (f / "pid").string() +
                      "\n"
                      "  ncalrpc dir = " +
                      (f / "ncalrpc").string() +
                      "\n"
                      "  log file = " +
                      (f / "log" / "smbd.log").string() +
                      "\n"
                      "  passdb backend = tdbsam:" +
                      (f / "private" / "passdb.tdb").string() +
                      "\n"
                      "  username map = " +
                      (f / "users.map").string() +
                      "\n"
                      "[Data]\n  path = " +
                      Data().string() +
                      "\n  read only = yes\n"
                      "[Work]\n  path = " +
                      Work().string() +
                      "\n  read only = no\n"
                      "[hidden$]\n  path = " +
                      (f / "hidden").string() +
                      "\n  read only = yes\n"
                      "[C$]\n  path = " +
                      (f / "c").string() + "\n  read only = yes\n");
    // -s reads the password twice from standard input, hence the two lines printed. It is stored
    // under the Unix name, since the map turns "tester" into that name at sign-in.
    const nettest::TToolRun password =
        RunTool("printf '%s\\n%s\\n' " + Quoted(fPassword) + " " + Quoted(fPassword) +
                " | smbpasswd -c " + Quoted(Config().string()) + " -s -a " + Quoted(unixUser));
    if (password.ExitCode != 0) {
      fProblem = "smbpasswd cannot add the test user: " + password.Output;
      return false;
    }
    return Launch();
  }
  // Works from the files on disk alone, so after Stop it brings the server back with the same
  // port, shares and password.
  bool Launch() {
    if (fProcess.Start({"smbd", "--foreground", "--no-process-group", "--debug-stdout", "-s",
                        Config().string()},
                       fFolder / "smbd.out", fPort))
      return true;
    std::ifstream in(fFolder / "smbd.out");
    fProblem = "smbd did not start: " + std::string(std::istreambuf_iterator<char>(in), {});
    return false;
  }
  /// Gives the test user another password (smbpasswd); false on failure.
  bool ChangePassword(const std::string& pPassword) {
    const passwd* account = ::getpwuid(::getuid());
    if (!account ||
        RunTool("printf '%s\\n%s\\n' " + Quoted(pPassword) + " " + Quoted(pPassword) +
                " | smbpasswd -c " + Quoted(Config().string()) + " -s " + Quoted(account->pw_name))
                .ExitCode != 0)
      return false;
    // Set once smbpasswd has succeeded; after a failure the smbclient helpers go on with the
    // password the server still takes.
    fPassword = pPassword;
    return true;
  }
  const std::string& Password() const { return fPassword; }

  // smbd forks a process for each connection, and these can outlive the one that was started, so
  // processes naming the folder are ended too. The trailing slash tells the folder from another
  // whose name merely begins the same.
  void Stop() {
    fProcess.Stop();
    nettest::KillProcessesNaming(fFolder.string() + "/");
  }
  ~TSmbd() {
    // The processes end first, so that none still writes into the folder while it is removed.
    Stop();
    std::error_code error;
    fs::remove_all(fFolder, error);
  }

  int Port() const { return fPort; }
  // Read only over SMB, but a test can change the files here on disk.
  fs::path Data() const { return fFolder / "data"; }
  /// The folder of the writable share "Work".
  fs::path Work() const { return fFolder / "work"; }
  fs::path Config() const { return fFolder / "smb.conf"; }
  const std::string& Problem() const { return fProblem; }
  /// "smb://127.0.0.1:PORT".
  std::string Url() const { return "smb://127.0.0.1:" + std::to_string(fPort); }

  /// The share names `smbclient -L` lists, IPC shares left out.
  std::set<std::string> ReferenceShares() const {
    std::set<std::string> shares;
    std::istringstream lines(RunTool("smbclient -g -L //127.0.0.1 -p " + std::to_string(fPort) +
                                     " -U " + Quoted(std::string(cUser) + "%" + fPassword))
                                 .Output);
    for (std::string line; std::getline(lines, line);) {
      const size_t bar = line.find('|');
      // A line without a bar is a message, not a share; if smbclient fails, the set stays empty.
      if (bar == std::string::npos)
        continue;
      const std::string type = line.substr(0, bar);
      // For "Disk|Data|" bar is 4 and end is 9, so four characters from position 5 give "Data".
      // Without a second bar the count is huge and substr stops at the end of the line.
      const size_t end = line.find('|', bar + 1);
      if (type == "Disk" || type == "Printer")
        shares.insert(line.substr(bar + 1, end - bar - 1));
    }
    return shares;
  }

  /// Runs smbclient on pShare as the test user with the commands pCommands
  /// (";"-separated); its exit code and output.
  nettest::TToolRun Smbclient(const std::string& pShare, const std::string& pCommands) const {
    return RunTool("smbclient //127.0.0.1/" + Quoted(pShare) + " -p " + std::to_string(fPort) +
                   " -U " + Quoted(std::string(cUser) + "%" + fPassword) + " -c " +
                   Quoted(pCommands) + " 2>&1");
  }
  /// The content of pPath (below the share) as smbclient fetches it;
  /// nullopt when it cannot (it is not there).
  std::optional<std::string> Fetch(const std::string& pShare, const std::string& pPath) const {
    // The local name is the same for every call, so the old copy is removed first; otherwise a
    // failed fetch could return the content of the one before.
    const fs::path local = fFolder / "fetched";
    std::error_code ignored;
    fs::remove(local, ignored);
    std::string remote = pPath;
    // smbclient separates folders with backslashes, so "sub/b.log" is asked for as "sub\b.log".
    for (char& c : remote)
      if (c == '/')
        c = '\\';
    if (Smbclient(pShare, "get \"" + remote + "\" \"" + local.string() + "\"").ExitCode != 0 ||
        !fs::exists(local))
      return std::nullopt;
    std::ifstream in(local, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  /// What `smbclient -c 'recurse; ls'` lists of the share below pFolder.
  TListing ReferenceTree(const std::string& pShare) const {
    const nettest::TToolRun run =
        RunTool("smbclient //127.0.0.1/" + Quoted(pShare) + " -p " + std::to_string(fPort) +
                " -U " + Quoted(std::string(cUser) + "%" + fPassword) + " -c 'recurse; ls'");
    TListing listing;
    // Matches two blanks, the name, the attribute letters, the size and the date. The name is
    // matched lazily up to the blanks before the letters, so "with space.txt" stays whole, with
    // "A" and 9 after it.
    static const std::regex cEntry(
        R"(^  (.*?)\s+([A-Z]*)\s+(\d+)\s+\w{3} \w{3} [ \d]\d \d\d:\d\d:\d\d \d{4}$)");
    std::string folder;
    std::istringstream lines(run.Output);
    for (std::string line; std::getline(lines, line);) {
      // With recurse, a line such as "\deep\er" stands before the entries of that folder. It
      // becomes "deep/er" and applies until the next one; the entries of the share's root come
      // first, with folder still empty.
      if (line.starts_with("\\")) {
        folder = line.substr(1);
        for (char& c : folder)
          if (c == '\\')
            c = '/';
        continue;
      }
      std::smatch match;
      // Drops blank lines and the closing line about free blocks.
      if (!std::regex_match(line, match, cEntry))
        continue;
      const std::string name = match[1];
      if (name == "." || name == "..")
        continue;
      const bool isFolder = match[2].str().find('D') != std::string::npos;
      // Under "deep/er", x.txt is kept as "deep/er/x.txt" with size 7. A folder gets size 0
      // whatever smbclient prints, so a listing compared with this one must do the same.
      listing.emplace(folder.empty() ? name : folder + "/" + name,
                      isFolder ? 0 : std::stoll(match[3]), isFolder);
    }
    return listing;
  }

private:
  void MakeTree() {
    const fs::path data = Data();
    // The last name is "Ünicöde.txt" in UTF-8. Its literal is split because "d" and "e" are hex
    // digits and would otherwise be read as part of the escape before them.
    const std::map<std::string, std::string> files = {{"a.txt", "hello"},
                                                      {"with space.txt", "two words"},
                                                      {"sub/b.log", "log line\n"},
                                                      {"sub/c.txt", "c"},
                                                      {"deep/er/x.txt", "deepest"},
                                                      {"deep/er/y.bin", std::string(3000, 'y')},
                                                      {"\xC3\x9Cnic\xC3\xB6"
                                                       "de.txt",
                                                       "u"}};
    for (const auto& [name, content] : files) {
      fs::create_directories((data / name).parent_path());
      nettest::WriteText(data / name, content);
    }
    // Made by hand, as no file in the map would bring this folder about.
    fs::create_directories(data / "empty");
  }

  std::string fPassword;
  fs::path fFolder;
  int fPort = 0;
  nettest::TServerProcess fProcess;
  std::string fProblem;
};

} // namespace norvane::smbtest
