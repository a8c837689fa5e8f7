// The name scan of the index walk: which records of a table snapshot's
// storage may pass the walk's name test, found by reading each storage chunk
// as one run of bytes (names and the numbers between them) for the text that
// every passing name must hold, instead of testing name after name. The walk
// then tests only the names of the records found; every other entry is
// decided by a bit. Used by search/SearchWorkItems.
#pragma once

#include "ntfs/IndexTables.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

struct TNameTest;

namespace detail {

/// What a name must have to pass a name test (the others fail it): the
/// required text (lower-case ASCII, found with ASCII letter case ignored,
/// or a character that folds to ASCII anywhere in the name), and, when
/// FirstBytes is set, a first byte among those marked (or a first character
/// that folds to ASCII). Plain value.
struct TNameRequirement {
  std::string Text;
  bool HasFirstBytes = false;
  std::array<bool, 256> FirstBytes{};
  /// A name whose own bytes hold Text (ASCII letter case ignored) passes
  /// the test: the scan then decides it, and the walk tests it no more.
  bool Decides = false;
  /// Requirements of which a name must meet one (the branches of an OR);
  /// the fields above are then unused.
  std::vector<TNameRequirement> AnyOf;

  bool Empty() const noexcept { return Text.empty() && !HasFirstBytes && AnyOf.empty(); }
  /// What pTest's mask or regular expression requires; Empty when it gives
  /// nothing worth a scan (no text of two bytes or more, no first bytes).
  static TNameRequirement Of(const TNameTest& pTest);
};

/// The candidates of one snapshot's storage for one requirement, chunk by
/// chunk on first use. Thread-safe: any thread of the walk asks; a chunk is
/// scanned once, by the first that asks.
class TNameScan {
public:
  /// The scan of pSnapshot's storage for pRequirement (not Empty); nullptr
  /// when the snapshot holds too small a part of its storage for reading
  /// all of it to pay (a few folders' lists).
  static std::unique_ptr<TNameScan> Create(const TEntrySnapshot& pSnapshot,
                                           TNameRequirement pRequirement);
  TNameScan(std::shared_ptr<const TEntryArena> pArena, TArenaExtent pExtent,
            TNameRequirement pRequirement);
  ~TNameScan();
  TNameScan(const TNameScan&) = delete;
  TNameScan& operator=(const TNameScan&) = delete;

  /// The candidates of chunk pChunk (of the snapshot's extent): none when
  /// the chunk's name filter says no name of it can hold the required text
  /// (its names are not read), else one bit per
  /// 16 bytes of the chunk (a slot), set for the slot of each record whose
  /// name may pass, so that the bits of a large table stay in the
  /// processor's cache; a record that shares its slot with a candidate is
  /// taken for one (its name is then tested). nullptr while another thread
  /// scans the chunk (then the caller tests the name itself). Thread-safe.
  const uint64_t* Candidates(uint32_t pChunk);
  /// Whether the record at pRef is a candidate, by pCandidates of its chunk
  /// (or decided, by Decided's bits).
  static bool IsCandidate(const uint64_t* pCandidates, TEntryRef pRef) noexcept {
    const uint32_t slot = (pRef & (TEntryArena::cMaxChunkSize - 1)) >> cSlotBits;
    return ((pCandidates[slot >> 6] >> (slot & 63)) & 1) != 0;
  }
  /// The records of chunk pChunk that the scan decided pass (Decides):
  /// bits as Candidates', set only for the slot of a record that shares
  /// it with no other. Valid once Candidates gave the chunk's; nullptr
  /// when the requirement decides nothing. Thread-safe.
  const uint64_t* Decided(uint32_t pChunk) const noexcept {
    return fDecides ? fView[pChunk] + CandidateWords(fUsed[pChunk]) : nullptr;
  }
  /// No record of the snapshot's storage can pass: every chunk's name
  /// filter rules the requirement out. Thread-safe.
  bool NothingPasses() const noexcept { return fNothingPasses; }
  /// Bytes of a chunk per candidate bit are 1 << cSlotBits.
  static constexpr uint32_t cSlotBits = 4;
  /// Words of the candidates of a chunk of pUsed bytes.
  static size_t CandidateWords(uint32_t pUsed) noexcept { return ((pUsed >> cSlotBits) >> 6) + 1; }

  /// The candidates of one chunk's records, written to pBits (CandidateWords
  /// zeroed words), and those decided to pass to pDecided (as many, or
  /// nullptr). For tests and the scan.
  static void ScanChunk(const TChunkRecords& pRecords, const TNameRequirement& pRequirement,
                        uint64_t* pBits, uint64_t* pDecided = nullptr) noexcept;

private:
  enum TState : uint8_t { csNew, csScanning, csDone };

  const std::shared_ptr<const TEntryArena> fArena;
  const TArenaExtent fExtent;
  const TNameRequirement fRequirement;
  std::unique_ptr<std::atomic<uint8_t>[]> fStates;
  /// Written by the thread that scans the chunk, before its state is csDone.
  /// The decided bits follow the candidates in the same words; a chunk
  /// whose name filter rules the requirement out is not read and shares
  /// words without a bit.
  std::unique_ptr<std::unique_ptr<uint64_t[]>[]> fBits;
  std::unique_ptr<const uint64_t*[]> fView;
  /// The bytes used of each chunk, as the scan read them.
  std::unique_ptr<uint32_t[]> fUsed;
  /// Some part of the requirement decides.
  const bool fDecides;
  /// The requirement may rule chunks out by their name filters (every
  /// branch requires a text of three characters or more).
  const bool fFiltered;
  /// Set at construction: every chunk was ruled out by its filter.
  bool fNothingPasses = false;
};

} // namespace detail
} // namespace norvane
