// The archive side of the file-operation component: packs files, links and
// folder trees into a ZIP archive (libzip) and proves the result by reading
// every new entry back against its source's CRC-32 before anything counts
// as done, and unpacks an archive into a folder without letting an entry
// name or a link inside the archive lead the writes out of that folder.
// Blocking; every routine may run on any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace norvane::detail {

/// The outcome of one packed item or of one unpacked archive.
struct TZipOutcome {
  uint32_t ErrorCode = 0;
  std::string ErrorText;
  bool Failed() const noexcept { return ErrorCode != 0; }
};

/// Polled between entries; true stops the work (ERROR_CANCELLED).
using TZipCancelled = std::function<bool()>;

/// Adds each of pItems (absolute paths) to the archive pZipPath under its own
/// name, folders with everything below them (links stored as links, never
/// followed). A missing archive is created; an existing one keeps its
/// entries, and libzip writes the new archive beside it and renames it over
/// the old one only when complete. An entry name already in the archive
/// fails its item with ERROR_ALREADY_EXISTS unless pReplace. After writing,
/// every entry added is read back and compared (size and CRC-32 of the
/// decompressed data) with its source; an item counts as done only then.
/// One outcome per item, in order. Raises EOSError when the archive cannot
/// be opened, written or read back: then no item is done, and an archive
/// this call created is removed again. A missing folder of the archive
/// raises EVistrelError 1013 with the text of the failed creation.
std::vector<TZipOutcome> AddToZipArchive(const std::string& pZipPath,
                                         const std::vector<std::string>& pItems, bool pReplace,
                                         const TZipCancelled& pCancelled);

/// What unpacking does with a file that exists already; zcAsk asks the
/// question given to ExtractZipArchive for each.
enum class TZipCollision : uint8_t { zcFail, zcReplace, zcKeepNewer, zcAsk };

/// The answer for one entry whose name is taken.
enum class TZipEntryAction : uint8_t { zaReplace, zaSkip, zaRename, zaFail };
struct TZipEntryAnswer {
  TZipEntryAction Action = TZipEntryAction::zaFail;
  /// The name the entry takes in its folder instead (zaRename).
  std::string NewName;
};
/// Asked (zcAsk) for an entry whose name is taken: the path it would take,
/// the entry's size and last-write time (FILETIME ticks). May raise (a
/// cancel): the unpacking stops there.
using TZipCollisionQuestion = std::function<TZipEntryAnswer(
    const std::string& pTarget, uint64_t pEntrySize, int64_t pEntryLastWrite)>;

/// Unpacks every entry of pZipPath into the existing folder pFolder, with
/// the entries' modes and times. Entry names are taken apart at "/" (and
/// "\"): an absolute name, an empty, "." or ".." component fails that entry;
/// folders are entered without following links, so a link unpacked from the
/// archive never carries a later entry outside pFolder. Files are created
/// exclusively (a link in the way is never written through). The first
/// failure is the outcome; the other entries are still unpacked. Raises
/// EOSError when the archive cannot be read.
TZipOutcome ExtractZipArchive(const std::string& pZipPath, const std::string& pFolder,
                              TZipCollision pCollision, const TZipCancelled& pCancelled,
                              const TZipCollisionQuestion& pAsk = {});

} // namespace norvane::detail
