// norvane-find: fills roots through the roots registry, as the program does,
// and prints every entry of their indexes, one full path per line. A tool for
// tests and benchmarks (no user interface): the comparison tests read its
// listing, and --stats gives the fill figures the fill bench measures.
//
//   norvane-find ROOT... [--relative] [--stats]
//
// ROOT is an NTFS mount point, "vdisk:" followed by an NTFS image or an
// unmounted device, or any folder. Exit status 0 when every root filled, 1
// when one failed (its error on stderr), 2 on bad arguments.
#include "foundation/Product.h"
#include "model/ModelServices.h"
#include "model/roots/Root.h"
#include "ntfs/IndexListing.h"
#include "ntfs/NtfsInterfaces.h"
#include "ntfs/NtfsServices.h"
#include "ntfs/Roots.h"
#include "services/GlobalContainer.h"
#include "services/MessageManager.h"
#include "settings/GlobalOptions.h"
#include "settings/GlobalOptionsCommon.h"
#include "settings/Options.h"
#include "sources/SourcesServices.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fmt/format.h>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace norvane;

constexpr std::string_view cUsage = "usage: norvane-find ROOT... [--relative] [--stats]\n";

struct TOptions {
  std::vector<std::string> Roots;
  bool Relative = false;
  bool Stats = false;
};

/// False with the message written when the arguments are not usable.
bool ParseArguments(int pArgc, char** pArgv, TOptions& pOptions, bool& pHelp) {
  bool onlyRoots = false;
  for (int i = 1; i < pArgc; ++i) {
    const std::string_view arg = pArgv[i];
    if (!onlyRoots && arg == "--") {
      onlyRoots = true;
    } else if (!onlyRoots && arg == "--relative") {
      pOptions.Relative = true;
    } else if (!onlyRoots && arg == "--stats") {
      pOptions.Stats = true;
    } else if (!onlyRoots && (arg == "--help" || arg == "-h")) {
      pHelp = true;
      return true;
    } else if (!onlyRoots && arg.starts_with("-")) {
      std::fprintf(stderr, "norvane-find: unknown option '%s'\n%s", pArgv[i], cUsage.data());
      return false;
    } else if (arg.empty()) {
      std::fprintf(stderr, "norvane-find: a root must not be empty\n%s", cUsage.data());
      return false;
    } else {
      pOptions.Roots.emplace_back(arg);
    }
  }
  if (pOptions.Roots.empty()) {
    std::fprintf(stderr, "norvane-find: no root given\n%s", cUsage.data());
    return false;
  }
  return true;
}

/// An absolute form of a root argument: relative folders and "vdisk:"
/// images are taken from the current folder; other prefixes stay.
std::string AbsoluteRoot(const std::string& pRoot) {
  constexpr std::string_view vdisk = "vdisk:";
  std::error_code error;
  if (pRoot.starts_with(vdisk) && pRoot.size() > vdisk.size() && pRoot[vdisk.size()] != '/')
    return std::string(vdisk) +
           std::filesystem::absolute(pRoot.substr(vdisk.size()), error).lexically_normal().string();
  if (pRoot.front() != '/' && pRoot.find(':') == std::string::npos)
    return std::filesystem::absolute(pRoot, error).lexically_normal().string();
  return pRoot;
}

std::string WithoutTrailingSlash(std::string pPath) {
  while (pPath.size() > 1 && pPath.back() == '/')
    pPath.pop_back();
  return pPath;
}

std::string Thousands(int64_t pValue) {
  return fmt::format(std::locale::classic(), "{}", pValue);
}

/// Fills one root and adds its lines; false with the error written.
bool ListRoot(TMftRoots& pRoots, const std::string& pArgument, const TOptions& pOptions,
              std::vector<std::string>& pLines) {
  const std::string path = AbsoluteRoot(pArgument);
  std::shared_ptr<IHierarchicalRoot> root = pRoots.CreateRootIfNotExists(path, true);
  auto mft = std::dynamic_pointer_cast<IMftRoot>(root);
  if (!mft) {
    std::fprintf(stderr, "norvane-find: %s: the root of this path is no index (%s)\n",
                 pArgument.c_str(), root ? root->GetRootClassName().c_str() : "none");
    return false;
  }
  const auto started = std::chrono::steady_clock::now();
  if (!mft->GetRootState().Contains(TRootState::rsScanFinished))
    mft->Scan();
  mft->WaitForScan();
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - started)
                           .count();
  const std::string error = mft->GetLastFillError();
  if (!error.empty()) {
    std::fprintf(stderr, "norvane-find: %s: %s\n", pArgument.c_str(), error.c_str());
    return false;
  }
  if (!mft->GetRootState().Contains(TRootState::rsScanFinished)) {
    std::fprintf(stderr, "norvane-find: %s: the fill did not finish\n", pArgument.c_str());
    return false;
  }

  // A path below the root lists what lies below it (not the folder itself,
  // as a root's listing does not hold the root).
  const std::string rootPath = WithoutTrailingSlash(mft->GetPath());
  const std::string wanted = WithoutTrailingSlash(path);
  std::string below;
  if (wanted != rootPath && wanted.size() > rootPath.size() + 1)
    below = wanted.substr(rootPath.size() + 1);
  const std::string prefix = rootPath == "/" ? "/" : rootPath + "/";
  const TIndexListingCounts counts =
      ListIndexEntries(*mft, [&](const std::string& pRelative, const TMftEntryView&) {
        if (!below.empty() && !(pRelative.starts_with(below) && pRelative.size() > below.size() &&
                                pRelative[below.size()] == '/'))
          return;
        pLines.push_back(pOptions.Relative ? pRelative : prefix + pRelative);
      });

  if (pOptions.Stats) {
    const TMftFillStatistics stats = mft->GetFillStatistics();
    const int64_t duration = stats.DurationMs > 0 ? stats.DurationMs : elapsed;
    const int64_t entries = stats.Entries > 0 ? stats.Entries : counts.Entries;
    const double perEntry =
        entries > 0 ? static_cast<double>(stats.IndexMemoryBytes) / static_cast<double>(entries)
                    : 0.0;
    const double perSecond = duration > 0 ? static_cast<double>(stats.RecordsRead) * 1000.0 /
                                                static_cast<double>(duration)
                                          : 0.0;
    std::fprintf(stderr,
                 "%s: fill time %s ms; records read %s (torn %s, skipped %s); entries %s "
                 "(files %s, folders %s, unreachable %s); index memory %s bytes "
                 "(%.1f bytes per entry); %.0f records/s\n",
                 rootPath.c_str(), Thousands(duration).c_str(),
                 Thousands(stats.RecordsRead).c_str(), Thousands(stats.TornRecords).c_str(),
                 Thousands(stats.SkippedRecords).c_str(), Thousands(entries).c_str(),
                 Thousands(counts.Files).c_str(), Thousands(counts.Folders).c_str(),
                 Thousands(counts.Unreachable).c_str(), Thousands(stats.IndexMemoryBytes).c_str(),
                 perEntry, perSecond);
  }
  return true;
}

} // namespace

int main(int pArgc, char** pArgv) {
  TOptions options;
  bool help = false;
  if (!ParseArguments(pArgc, pArgv, options, help))
    return 2;
  if (help) {
    std::fputs(cUsage.data(), stdout);
    return 0;
  }

  // The program's start-up without its windows: diagnostics, identity, the
  // settings (fill threads, estimated counts) and the registrations.
  InstallMessageSink();
  AssignProductInfo("Norvane", "", false, "NRV", 0);
  TVELLCommonGlobalOptions::InitializeNoGUIMode({"-NOGUI"});
  RegisterSettingsClasses();
  TVellGlobalContainer& container = TVellGlobalContainer::Global();
  RegisterServicesServices(container);
  RegisterSettingsServices(container);
  RegisterModelServices(container);
  RegisterSourcesServices(container);
  RegisterNtfsServices(container);
  container.Build();
  TGlobalOptions::GetInstance();

  int status = 0;
  {
    std::shared_ptr<TMftRoots> roots = TMftRoots::Instance();
    std::vector<std::string> lines;
    for (const std::string& root : options.Roots) {
      try {
        if (!ListRoot(*roots, root, options, lines))
          status = 1;
      } catch (const std::exception& error) {
        std::fprintf(stderr, "norvane-find: %s: %s\n", root.c_str(), error.what());
        status = 1;
      }
    }
    std::sort(lines.begin(), lines.end());
    lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
    std::string out;
    for (const std::string& line : lines) {
      out += line;
      out += '\n';
      if (out.size() > (1 << 20)) {
        std::fwrite(out.data(), 1, out.size(), stdout);
        out.clear();
      }
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
  }
  TMftRoots::FreeInstance();
  TGlobalOptions::FreeInstance();
  return status;
}
