// norvane-find: fills roots through the roots registry, as the program does,
// and either prints every entry of their indexes or runs one search over them
// with a query in the program's own query language, one full path per line
// (sorted; --count: only their number; --relative: the path inside the index
// root that serves the argument - inside the volume for an image, a folder
// of an image and a volume's mount point, inside the folder for any other
// folder).
// A tool for tests, benchmarks and trying queries without a window: the
// comparison tests read its output, and --stats gives the fill and search
// figures.
//
//   norvane-find ROOT... [--query TEXT] [--content TEXT]
//                [--files-only|--folders-only] [--no-subfolders]
//                [--relative] [--count] [--stats] [--during-fill]
//
// ROOT is an NTFS mount point, "vdisk:" followed by an NTFS image or an
// unmounted device, a folder inside either, any folder, or a share
// ("\\server\share\folder", "smb://server[:port]/share/folder", its password
// from the secret service). Without --query and --content every entry is
// listed (the flags still filter); with them
// the search service runs the AND of both over the roots, after their fills
// (--during-fill: at once, so that the search waits for or follows the
// fills, as when the user types while the index fills). As in the window,
// content is read only from the file types of the settings' content list
// unless the query names file types: "ext:*." reads the files without an
// extension, "ext:*.*;*." every file. Exit status 0 on
// success, 1 when a root did not fill, a fill could not read part of its
// root (an unreadable sub-folder), the search reported scan errors or names
// it could not check (all on stderr), 2 on bad arguments or a query that
// does not parse.
#include "concurrency/Validators.h"
#include "foundation/ByteOrderSort.h"
#include "foundation/Product.h"
#include "foundation/StringUtils.h"
#include "model/ModelServices.h"
#include "model/roots/Root.h"
#include "model/search/Lists.h"
#include "model/search/SearchInterfaces.h"
#include "ntfs/IndexListing.h"
#include "ntfs/MftResultItems.h"
#include "ntfs/NtfsInterfaces.h"
#include "ntfs/NtfsServices.h"
#include "ntfs/Roots.h"
#include "platform/MemoryPages.h"
#include "platform/Threads.h"
#include "search/Expressions.h"
#include "search/ExpressionsColumns.h"
#include "search/MatchPaths.h"
#include "search/MftSearch.h"
#include "search/QueryParser.h"
#include "search/QuerySyntax.h"
#include "search/SearchInterfaces.h"
#include "search/SearchOptions.h"
#include "search/SearchServices.h"
#include "services/GlobalContainer.h"
#include "services/Localization.h"
#include "services/MessageManager.h"
#include "settings/FileTypeGroups.h"
#include "settings/GlobalOptions.h"
#include "settings/GlobalOptionsCommon.h"
#include "settings/Options.h"
#include "sources/SourcesServices.h"
#include "sources/network/NetworkEnumerators.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fmt/format.h>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using namespace norvane;

constexpr std::string_view cUsage =
    "usage: norvane-find ROOT... [--query TEXT] [--content TEXT]\n"
    "                    [--files-only|--folders-only] [--no-subfolders]\n"
    "                    [--relative] [--count] [--stats] [--during-fill]\n";

/// A search does not normally take long; this only ends a run that hangs.
constexpr uint64_t cSearchTimeoutMs = 30 * 60 * 1000;

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define NORVANE_FIND_LEAK_CHECKED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define NORVANE_FIND_LEAK_CHECKED 1
#endif
/// Whether the program frees what it made before it ends. A run ends right
/// after its output: freeing an index of a million entries entry by entry
/// costs milliseconds that the system spends far less on when it takes the
/// whole address space back. Builds that check for leaks free everything,
/// so that a leak still shows.
#ifdef NORVANE_FIND_LEAK_CHECKED
constexpr bool cFreeAtExit = true;
#else
constexpr bool cFreeAtExit = false;
#endif

struct TArguments {
  std::vector<std::string> Roots;
  std::optional<std::string> Query;
  std::optional<std::string> Content;
  bool FilesOnly = false;
  bool FoldersOnly = false;
  bool NoSubfolders = false;
  bool Relative = false;
  bool Count = false;
  bool Stats = false;
  /// Start the search while the roots fill, as the search box does when
  /// the user types at once (the search waits or follows the fill).
  bool DuringFill = false;
  bool Help = false;

  bool Searching() const { return Query.has_value() || Content.has_value(); }
};

bool UsageError(const std::string& pMessage) {
  std::fprintf(stderr, "norvane-find: %s\n%s", pMessage.c_str(), cUsage.data());
  return false;
}

/// False with the message written when the arguments are not usable.
/// "--query TEXT" and "--query=TEXT" are both understood; after "--" every
/// argument is a root.
bool ParseArguments(int pArgc, char** pArgv, TArguments& pArguments) {
  bool onlyRoots = false;
  for (int i = 1; i < pArgc; ++i) {
    const std::string_view arg = pArgv[i];
    if (onlyRoots || !arg.starts_with("-")) {
      if (arg.empty())
        return UsageError("a root must not be empty");
      pArguments.Roots.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      onlyRoots = true;
      continue;
    }
    // The options with a value.
    std::optional<std::string>* valued = nullptr;
    std::string_view name = arg;
    std::optional<std::string_view> inlineValue;
    if (size_t equals = arg.find('='); equals != std::string_view::npos) {
      name = arg.substr(0, equals);
      inlineValue = arg.substr(equals + 1);
    }
    if (name == "--query")
      valued = &pArguments.Query;
    else if (name == "--content")
      valued = &pArguments.Content;
    if (valued) {
      if (valued->has_value())
        return UsageError(fmt::format("{} given twice", name));
      if (inlineValue) {
        *valued = std::string(*inlineValue);
      } else if (i + 1 < pArgc) {
        *valued = std::string(pArgv[++i]);
      } else {
        return UsageError(fmt::format("{} needs a text", name));
      }
      continue;
    }
    if (inlineValue)
      return UsageError(fmt::format("option '{}' takes no value", name));
    if (arg == "--files-only")
      pArguments.FilesOnly = true;
    else if (arg == "--folders-only")
      pArguments.FoldersOnly = true;
    else if (arg == "--no-subfolders")
      pArguments.NoSubfolders = true;
    else if (arg == "--relative")
      pArguments.Relative = true;
    else if (arg == "--count")
      pArguments.Count = true;
    else if (arg == "--stats")
      pArguments.Stats = true;
    else if (arg == "--during-fill")
      pArguments.DuringFill = true;
    else if (arg == "--help" || arg == "-h") {
      pArguments.Help = true;
      return true;
    } else
      return UsageError(fmt::format("unknown option '{}'", arg));
  }
  if (pArguments.FilesOnly && pArguments.FoldersOnly)
    return UsageError("--files-only and --folders-only exclude each other");
  if (pArguments.Roots.empty())
    return UsageError("no root given");
  return true;
}

/// An absolute form of a root argument: relative folders and "vdisk:"
/// images are taken from the current folder; shares ("\\server\share",
/// "smb://server/share") and other prefixes stay.
std::string AbsoluteRoot(const std::string& pRoot) {
  constexpr std::string_view vdisk = "vdisk:";
  std::error_code error;
  if (ParseSmbPath(pRoot))
    return pRoot;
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
  return FormatWithThousands(pValue, ",");
}

double FractionalMillisecondsSince(std::chrono::steady_clock::time_point pStart) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - pStart)
      .count();
}

int64_t MillisecondsSince(std::chrono::steady_clock::time_point pStart) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               pStart)
      .count();
}

/// One root argument with its filled index.
struct TFilledRoot {
  std::string Argument;
  /// The absolute path without trailing "/".
  std::string Path;
  std::shared_ptr<IMftRoot> Root;
  std::chrono::steady_clock::time_point Started;
  int64_t FillMs = 0;
};

/// Makes the root of one argument (or finds it registered) and starts its
/// fill when it has none; false with the error written.
bool StartRoot(TMftRoots& pRoots, const std::string& pArgument, TFilledRoot& pFilled) {
  pFilled.Argument = pArgument;
  pFilled.Path = WithoutTrailingSlash(AbsoluteRoot(pArgument));
  std::shared_ptr<IHierarchicalRoot> root = pRoots.CreateRootIfNotExists(pFilled.Path, true);
  auto mft = std::dynamic_pointer_cast<IMftRoot>(root);
  if (!mft) {
    std::fprintf(stderr, "norvane-find: %s: the root of this path is no index (%s)\n",
                 pArgument.c_str(), root ? root->GetRootClassName().c_str() : "none");
    return false;
  }
  pFilled.Root = mft;
  pFilled.Started = std::chrono::steady_clock::now();
  if (!mft->GetRootState().Contains(TRootState::rsScanFinished))
    mft->Scan();
  return true;
}

/// Waits for the fill of a started root; false with the error written.
bool FinishRoot(TFilledRoot& pFilled, bool pStats) {
  IMftRoot& mft = *pFilled.Root;
  mft.WaitForScan();
  pFilled.FillMs = MillisecondsSince(pFilled.Started);
  const std::string error = mft.GetLastFillError();
  if (!error.empty()) {
    std::fprintf(stderr, "norvane-find: %s: %s\n", pFilled.Argument.c_str(), error.c_str());
    return false;
  }
  if (!mft.GetRootState().Contains(TRootState::rsScanFinished)) {
    std::fprintf(stderr, "norvane-find: %s: the fill did not finish\n", pFilled.Argument.c_str());
    return false;
  }
  const TMftFillStatistics stats = mft.GetFillStatistics();
  if (stats.DurationMs > 0)
    pFilled.FillMs = stats.DurationMs;
  if (pStats) {
    const double perEntry = stats.Entries > 0 ? static_cast<double>(stats.IndexMemoryBytes) /
                                                    static_cast<double>(stats.Entries)
                                              : 0.0;
    const double perSecond = pFilled.FillMs > 0 ? static_cast<double>(stats.RecordsRead) * 1000.0 /
                                                      static_cast<double>(pFilled.FillMs)
                                                : 0.0;
    std::fprintf(stderr,
                 "%s: fill time %s ms; records read %s (torn %s, skipped %s); entries %s "
                 "(unreachable %s); index memory %s bytes (%.1f bytes per entry); %.0f records/s\n",
                 WithoutTrailingSlash(mft.GetPath()).c_str(), Thousands(pFilled.FillMs).c_str(),
                 Thousands(stats.RecordsRead).c_str(), Thousands(stats.TornRecords).c_str(),
                 Thousands(stats.SkippedRecords).c_str(), Thousands(stats.Entries).c_str(),
                 Thousands(stats.Unreachable).c_str(), Thousands(stats.IndexMemoryBytes).c_str(),
                 perEntry, perSecond);
  }
  return true;
}

/// One root argument's listing: the walk over its index in path order and
/// the part of it that the flags let through, one line at a time.
class TRootListing {
public:
  /// Makes the walk of the filled root (its tables are snapshotted now) and
  /// writes its counts with --stats.
  TRootListing(const TFilledRoot& pFilled, const TArguments& pArguments)
      : fArguments(pArguments),
        fWalk(*pFilled.Root, static_cast<unsigned>(std::max(1, ProcessorCount()))) {
    IMftRoot& mft = *pFilled.Root;
    const std::string rootPath = WithoutTrailingSlash(mft.GetPath());
    // A path below the root lists what lies below it (not the folder
    // itself, as a root's listing does not hold the root).
    if (pFilled.Path != rootPath && pFilled.Path.size() > rootPath.size() + 1)
      fBelow = pFilled.Path.substr(rootPath.size() + 1) + "/";
    fPrefix = pArguments.Relative ? std::string() : rootPath == "/" ? "/" : rootPath + "/";
    if (pArguments.Stats) {
      const TIndexListingCounts& counts = fWalk.Counts();
      std::fprintf(stderr, "%s: listed entries %s (files %s, folders %s, unreachable %s)\n",
                   rootPath.c_str(), Thousands(counts.Entries).c_str(),
                   Thousands(counts.Files).c_str(), Thousands(counts.Folders).c_str(),
                   Thousands(counts.Unreachable).c_str());
    }
  }

  /// Writes every line of the root (before any Advance) to standard output,
  /// or counts them only; the number of lines. The folders are sorted and
  /// their lines made on every processor.
  size_t WriteAll(bool pCount) {
    TListingLines lines;
    lines.Prefix = fPrefix;
    lines.Below = fBelow;
    lines.FilesOnly = fArguments.FilesOnly;
    lines.FoldersOnly = fArguments.FoldersOnly;
    lines.NoSubfolders = fArguments.NoSubfolders;
    lines.CountOnly = pCount;
    return fWalk.WriteLines(lines, static_cast<unsigned>(std::max(1, ProcessorCount())),
                            [](std::string_view pBlock) {
                              std::fwrite(pBlock.data(), 1, pBlock.size(), stdout);
                            });
  }

  /// The text every line of this root begins with.
  const std::string& Prefix() const noexcept { return fPrefix; }
  /// The current line after the prefix; valid until the next Advance.
  std::string_view Rest() const noexcept { return fRest; }
  /// Moves to the next line; false after the last.
  bool Advance() {
    for (std::string_view relative; fWalk.Next(relative);) {
      if (!fBelow.empty() && !(relative.starts_with(fBelow) && relative.size() > fBelow.size()))
        continue;
      if (fArguments.FilesOnly || fArguments.FoldersOnly) {
        const bool folder = fWalk.Entry().IsFolder();
        if ((fArguments.FilesOnly && folder) || (fArguments.FoldersOnly && !folder))
          continue;
      }
      if (fArguments.NoSubfolders &&
          relative.substr(fBelow.size()).find('/') != std::string_view::npos)
        continue;
      fRest = relative;
      return true;
    }
    return false;
  }

private:
  const TArguments& fArguments;
  TIndexPathWalk fWalk;
  std::string fPrefix;
  std::string fBelow;
  std::string_view fRest;
};

/// pPrefixA + pRestA orders before pPrefixB + pRestB (byte order).
bool JoinedLess(std::string_view pPrefixA, std::string_view pRestA, std::string_view pPrefixB,
                std::string_view pRestB) {
  // The pieces are compared where they overlap, without joining them.
  size_t a = 0, b = 0; // positions in the joined texts
  const size_t lengthA = pPrefixA.size() + pRestA.size();
  const size_t lengthB = pPrefixB.size() + pRestB.size();
  while (a < lengthA && b < lengthB) {
    const std::string_view pieceA =
        a < pPrefixA.size() ? pPrefixA.substr(a) : pRestA.substr(a - pPrefixA.size());
    const std::string_view pieceB =
        b < pPrefixB.size() ? pPrefixB.substr(b) : pRestB.substr(b - pPrefixB.size());
    const size_t step = std::min(pieceA.size(), pieceB.size());
    if (const int order = pieceA.substr(0, step).compare(pieceB.substr(0, step)); order != 0)
      return order < 0;
    a += step;
    b += step;
  }
  return lengthA - a < lengthB - b;
}

/// Prints the lines of all roots as one list sorted in byte order, each line
/// once (an entry of two overlapping roots, a path that a damaged volume
/// holds twice); with pCount only their number. Each root's walk comes in
/// order already: the roots' lines are merged as they come. The number of
/// lines.
size_t PrintListing(std::vector<std::unique_ptr<TRootListing>>& pRoots, bool pCount) {
  if (pRoots.size() == 1) {
    // Nothing to merge: the root's walk writes its lines itself.
    const size_t total = pRoots.front()->WriteAll(pCount);
    if (pCount)
      std::printf("%zu\n", total);
    std::fflush(stdout);
    return total;
  }
  std::vector<TRootListing*> open;
  for (const auto& root : pRoots)
    if (root->Advance())
      open.push_back(root.get());
  size_t total = 0;
  // The lines go straight into out; the last one printed is its tail (from
  // lastStart), to drop its repeats. A count keeps only that line.
  std::string out;
  size_t lastStart = 0;
  bool any = false;
  constexpr size_t cFlushSize = size_t{1} << 20;
  if (!pCount) {
    // A count writes no lines: its start does not fault in the buffer.
    out.reserve(cFlushSize + 4096);
    PrefaultMemory(out.data(), out.capacity());
  }
  while (!open.empty()) {
    size_t next = 0;
    for (size_t i = 1; i < open.size(); ++i)
      if (JoinedLess(open[i]->Prefix(), open[i]->Rest(), open[next]->Prefix(), open[next]->Rest()))
        next = i;
    TRootListing& root = *open[next];
    const std::string_view prefix = root.Prefix();
    const std::string_view rest = root.Rest();
    bool repeated = false;
    if (any) {
      const std::string_view last =
          std::string_view(out).substr(lastStart, out.size() - 1 - lastStart);
      repeated = last.size() == prefix.size() + rest.size() && last.ends_with(rest) &&
                 last.starts_with(prefix);
    }
    if (!repeated) {
      ++total;
      any = true;
      if (pCount) {
        out.clear();
      } else if (out.size() >= cFlushSize) {
        std::fwrite(out.data(), 1, out.size(), stdout);
        out.clear();
      }
      lastStart = out.size();
      out += prefix;
      out += rest;
      out += '\n';
    }
    if (!root.Advance())
      open.erase(open.begin() + static_cast<ptrdiff_t>(next));
  }
  if (pCount)
    std::printf("%zu\n", total);
  else
    std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  return total;
}

/// The parser of the main search box: the full language with bare words also
/// read as extension, size, date or one of the settings' file groups.
TDSMExpressionParser MainParser() {
  TGrammarSettings settings = TGrammarSettings::Default();
  settings.UseAdditionalSyntax = true;
  settings.LanguageProcessing = true;
  settings.SupportBrackets = true;
  TVellGlobalContainer& container = TVellGlobalContainer::Global();
  if (container.IsRegistered<IFileTypeGroupsProvider>())
    if (auto provider = container.Resolve<IFileTypeGroupsProvider>())
      settings.AvailableFileGroups = provider->GetFileTypes();
  return TDSMExpressionParser(settings);
}

/// The tree of one query option; false with the parser's message written.
/// Hints that do not stop the parse are written as warnings.
bool ParseQuery(const IExpressionParser& pParser, std::string_view pOption,
                const std::string& pText, std::shared_ptr<IExpression>& pTree) {
  const TQueryParseResult result = pParser.TryParse(pText);
  for (const TQueryDiagnostic& diagnostic : result.Diagnostics) {
    std::string line =
        fmt::format("norvane-find: {}{}: {}", pOption,
                    diagnostic.Position > 0 ? fmt::format(" (character {})", diagnostic.Position)
                                            : std::string(),
                    diagnostic.Message);
    if (!diagnostic.Detail.empty())
      line += " (" + diagnostic.Detail + ")";
    if (!result.Failed)
      line = "warning: " + line;
    std::fprintf(stderr, "%s\n", line.c_str());
  }
  if (result.Failed) {
    if (result.Diagnostics.empty())
      std::fprintf(stderr, "norvane-find: %s: the query cannot be parsed\n", pOption.data());
    return false;
  }
  pTree = result.Expression;
  return true;
}

/// Writes one scan error as "norvane-find: scan error: PATH: TEXT", each
/// line once: a root's errors also reach the search's list.
void PrintScanError(const std::shared_ptr<IHierarchicalObject>& pItem) {
  static std::set<std::string> printed;
  const std::string text =
      pItem ? pItem->GetFormattedString(MetaDataColumn(TViewType::vt_Error)) : "";
  const std::string line =
      fmt::format("norvane-find: scan error: {}{}{}\n",
                  pItem ? pItem->GetFullPath() : "(unknown item)", text.empty() ? "" : ": ", text);
  if (printed.insert(line).second)
    std::fputs(line.c_str(), stderr);
}

/// Writes what the fills of the roots could not read (an unreadable
/// sub-folder of a walked folder, as find reports it); whether there was
/// anything. After the listing or the search, so that a fill that ran under
/// the search is complete.
bool PrintRootScanErrors(const std::vector<TFilledRoot>& pRoots) {
  bool any = false;
  for (const TFilledRoot& root : pRoots)
    for (const std::shared_ptr<IHierarchicalObject>& item : root.Root->GetScanErrors()) {
      any = true;
      PrintScanError(item);
    }
  return any;
}

/// The search service of the program, as the search box reaches it.
std::shared_ptr<TMftSearch> ResolveSearch() {
  return std::dynamic_pointer_cast<TMftSearch>(TMftSearch::Instance());
}

/// Runs one search to its end, counts its matches in pCount and, with
/// pPaths, adds their full paths;
/// false with the reason written. The search may wait in ssInitializing
/// while an index of its paths fills and restart itself when the fill ends;
/// it is done when it has settled in ssFinished. ssDiscarded means it found
/// no index root for the paths.
bool RunSearch(TMftSearch& pSearch, const std::shared_ptr<IMftSearchOptions>& pOptions,
               TMatchPaths* pPaths, size_t& pCount, double& pSearchMs) {
  const auto started = std::chrono::steady_clock::now();
  pSearch.Start(pOptions);
  const bool settled = pSearch.WaitUntilSettled(cSearchTimeoutMs);
  pSearchMs = FractionalMillisecondsSince(started);
  const TSearchState state = pSearch.GetSearchState();
  if (!settled || state != TSearchState::ssFinished) {
    std::fprintf(stderr, "norvane-find: the search did not finish (%s, state %s)%s\n",
                 settled ? "settled" : "timed out", std::string(EnumIdentifier(state)).c_str(),
                 state == TSearchState::ssDiscarded ? ": no index root for the given paths" : "");
    pSearch.Discard();
    return false;
  }
  CollectMatches(*pSearch.GetMainResultList(), pPaths, pCount);
  bool clean = true;
  if (auto errors = pSearch.GetErrorList())
    for (const auto& item : errors->ToArray()) {
      clean = false;
      PrintScanError(item);
    }
  // Names a regular expression gave up on are neither listed nor known not
  // to match: the listing is incomplete.
  if (const int64_t unchecked = pSearch.GetUncheckedNamesCount(); unchecked > 0) {
    clean = false;
    std::fprintf(stderr, "norvane-find: %s\n", UncheckedNamesText(unchecked).c_str());
  }
  return clean;
}

/// The path of a match inside the index root of the argument it lies in (as
/// the listing prints it, so that matches of several folders of one volume
/// stay apart), or the path itself when none.
std::string RelativeTo(const std::vector<TFilledRoot>& pRoots, const std::string& pPath) {
  size_t best = 0;
  for (const TFilledRoot& root : pRoots) {
    const std::string rootPath = WithoutTrailingSlash(root.Root->GetPath());
    const std::string prefix = rootPath == "/" ? "/" : rootPath + "/";
    if (pPath.starts_with(prefix) && prefix.size() > best)
      best = prefix.size();
  }
  return best > 0 ? pPath.substr(best) : pPath;
}

/// Prints the matches sorted, repeated ones too, so that an item the search
/// listed twice shows; with pCount only their number.
void PrintMatches(const TMatchPaths& pPaths, size_t pCount, bool pCountOnly) {
  if (pCountOnly) {
    std::printf("%zu\n", pCount);
    std::fflush(stdout);
    return;
  }
  std::vector<std::string_view> lines = pPaths.Views();
  SortByteOrder(std::span<std::string_view>(lines));
  std::string out;
  for (const std::string_view line : lines) {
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

/// What a run makes that lives until the program ends: freed at the end, or
/// left to the system (cFreeAtExit).
struct TRunKept {
  std::vector<std::unique_ptr<TRootListing>> Listings;
};

/// Everything after start-up; the exit status.
int Run(const TArguments& pArguments, TRunKept& pKept) {
  // Parse first: a query that does not parse needs no fill.
  std::shared_ptr<IExpression> expression;
  if (pArguments.Searching()) {
    std::shared_ptr<IExpression> query;
    std::shared_ptr<IExpression> content;
    if (pArguments.Query && !ParseQuery(MainParser(), "--query", *pArguments.Query, query))
      return 2;
    if (pArguments.Content &&
        !ParseQuery(TExpressionParser(std::make_shared<TContentLexerGrammar>()), "--content",
                    *pArguments.Content, content))
      return 2;
    expression = TDSMParserSyntax::AndFunction(query, content);
    if (!expression) {
      std::fprintf(stderr, "norvane-find: the query holds no condition\n");
      return 2;
    }
  }

  int status = 0;
  std::shared_ptr<TMftRoots> registry = TMftRoots::Instance();
  std::vector<TFilledRoot> roots;
  for (const std::string& argument : pArguments.Roots) {
    try {
      TFilledRoot root;
      if (!StartRoot(*registry, argument, root))
        status = 1;
      else if (pArguments.DuringFill || FinishRoot(root, pArguments.Stats))
        roots.push_back(std::move(root));
      else
        status = 1;
    } catch (const std::exception& error) {
      std::fprintf(stderr, "norvane-find: %s: %s\n", argument.c_str(), error.what());
      status = 1;
    }
  }

  if (!pArguments.Searching()) {
    std::vector<std::unique_ptr<TRootListing>>& listed = pKept.Listings;
    std::chrono::steady_clock::time_point started;
    for (TFilledRoot& root : roots)
      if (!pArguments.DuringFill || FinishRoot(root, pArguments.Stats)) {
        if (listed.empty())
          started = std::chrono::steady_clock::now();
        listed.push_back(std::make_unique<TRootListing>(root, pArguments));
      } else {
        status = 1;
      }
    const size_t lines = PrintListing(listed, pArguments.Count);
    if (pArguments.Stats)
      std::fprintf(stderr, "listing: %s lines in %.1f ms\n",
                   Thousands(static_cast<int64_t>(lines)).c_str(),
                   listed.empty() ? 0.0 : FractionalMillisecondsSince(started));
    if (PrintRootScanErrors(roots))
      status = 1;
    return status;
  }
  if (status != 0)
    return status; // a search over part of the roots would look complete

  std::shared_ptr<TMftSearch> search = ResolveSearch();
  if (!search) {
    std::fprintf(stderr, "norvane-find: no search service is registered\n");
    return 1;
  }
  TSearchFlags flags;
  if (!pArguments.FoldersOnly)
    flags.Include(TSearchFlag::Includefiles);
  if (!pArguments.FilesOnly)
    flags.Include(TSearchFlag::IncludeFolders);
  if (pArguments.NoSubfolders)
    flags.Include(TSearchFlag::ExcludeSubfolders);
  std::vector<std::string> paths;
  for (const TFilledRoot& root : roots)
    paths.push_back(root.Path);
  const auto options = TMftSearchOptions::ForPaths(expression, paths, flags);

  TMatchPaths matches;
  if (pArguments.Relative)
    matches = TMatchPaths([&roots](const std::string& pPath) { return RelativeTo(roots, pPath); });
  size_t matchCount = 0;
  double searchMs = 0;
  // A count needs no paths: they are built only for lines that are printed.
  if (!RunSearch(*search, options, pArguments.Count ? nullptr : &matches, matchCount, searchMs))
    status = 1;
  // With --during-fill the fills ran under the search; their end is known
  // only now.
  if (pArguments.DuringFill)
    for (TFilledRoot& root : roots)
      if (!FinishRoot(root, pArguments.Stats))
        status = 1;
  if (PrintRootScanErrors(roots))
    status = 1;
  PrintMatches(matches, matchCount, pArguments.Count);
  if (pArguments.Stats) {
    int64_t fillMs = 0;
    for (const TFilledRoot& root : roots)
      fillMs += root.FillMs;
    std::fprintf(stderr,
                 "search: %s; fill time %s ms; search time %.1f ms; entries visited %s; "
                 "matches %s\n",
                 expression->ToInvariantString().c_str(), Thousands(fillMs).c_str(), searchMs,
                 Thousands(search->GetSearchedItemsCount()).c_str(),
                 Thousands(static_cast<int64_t>(matchCount)).c_str());
  }
  // The search keeps no work running past the end of the program.
  search->Discard();
  return status;
}

} // namespace

int main(int pArgc, char** pArgv) {
  TArguments arguments;
  if (!ParseArguments(pArgc, pArgv, arguments))
    return 2;
  if (arguments.Help) {
    std::fputs(cUsage.data(), stdout);
    return 0;
  }

  // The program's start-up without its windows: diagnostics, identity, the
  // settings (fill threads, estimated counts, file groups) and the
  // registrations.
  InstallMessageSink();
  AssignProductInfo("Norvane", "", false, "NRV", 0);
  TVELLCommonGlobalOptions::InitializeNoGUIMode({"-NOGUI"});
  RegisterSettingsClasses();
  TVellGlobalContainer& container = TVellGlobalContainer::Global();
  RegisterServicesServices(container);
  RegisterSettingsServices(container);
  RegisterModelServices(container);
  RegisterSourcesServices(container);
  RegisterNtfsServices(container); // after the sources: its enumerator is asked first
  RegisterSearchServices(container);
  container.Build();
  TGlobalOptions::GetInstance();

  int status = 2;
  TRunKept kept;
  try {
    status = Run(arguments, kept);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "norvane-find: %s\n", error.what());
    status = 1;
  }
  // Output that did not reach its file (a full disk) fails the run.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "norvane-find: the output could not be written: %s\n",
                 std::strerror(errno));
    status = 1;
  }
  if (!cFreeAtExit) {
    // Nothing is left to write (every C stream flushed, a log file's too);
    // threads still running are not asked to end.
    std::fflush(nullptr);
    std::_Exit(status);
  }
  kept.Listings.clear();
  TMftRoots::FreeInstance();
  TGlobalOptions::FreeInstance();
  return status;
}
