// The name scan of the index walk (see NameScan.h).
#include "search/detail/NameScan.h"

#include "foundation/AsciiText.h"
#include "foundation/FileMask.h"
#include "foundation/RegExMatcher.h"
#include "ntfs/detail/NameFilter.h"
#include "search/Expressions.h"

#include <algorithm>
#include <array>
#include <new>

namespace norvane::detail {

namespace {

/// Text shorter than this is found in so many names (and in the numbers
/// between them) that reading the chunks would not spare the tests.
constexpr size_t cShortestText = 2;
/// Bytes of a chunk searched at a time, and how far ahead of the search
/// the chunk's lines are asked for.
constexpr size_t cScanWindow = 2048;
constexpr size_t cScanAhead = 8192;

bool StartsWithFolding(const uint8_t* pName, uint64_t pLength) noexcept {
  if (pLength < 2)
    return false;
  for (const auto& pair : cFoldsToAsciiPairs)
    if (pName[0] == pair[0] && pName[1] == pair[1])
      return true;
  return false;
}

/// Whether a chunk's name filter can rule pRequirement out.
bool Filterable(const TNameRequirement& pRequirement) noexcept {
  if (!pRequirement.AnyOf.empty())
    return std::all_of(pRequirement.AnyOf.begin(), pRequirement.AnyOf.end(), Filterable);
  return pRequirement.Text.size() >= TNameFilter::cShortestText;
}

/// Whether some name of the chunk of pFilter may meet pRequirement.
bool MayMeet(const uint64_t* pFilter, const TNameRequirement& pRequirement) noexcept {
  if (!pRequirement.AnyOf.empty())
    return std::any_of(pRequirement.AnyOf.begin(), pRequirement.AnyOf.end(),
                       [&](const TNameRequirement& pPart) { return MayMeet(pFilter, pPart); });
  return TNameFilter::MayHold(pFilter, pRequirement.Text);
}

/// The bits of a chunk with neither candidates nor decided records, of
/// any size.
constexpr std::array<uint64_t, 2 * (((TEntryArena::cMaxChunkSize >> TNameScan::cSlotBits) >> 6) + 1)>
    cNoCandidates{};

bool AnyDecides(const TNameRequirement& pRequirement) noexcept {
  if (pRequirement.Decides)
    return true;
  for (const TNameRequirement& part : pRequirement.AnyOf)
    if (AnyDecides(part))
      return true;
  return false;
}

} // namespace

TNameRequirement TNameRequirement::Of(const TNameTest& pTest) {
  TNameRequirement requirement;
  if (!pTest.AnyOf.empty()) {
    // Every branch must tell what a name that passes it holds; a negated
    // one passes names that hold nothing in particular.
    for (const TNameTest& branch : pTest.AnyOf) {
      TNameRequirement part = branch.Negated ? TNameRequirement{} : Of(branch);
      if (part.Empty())
        return {};
      requirement.AnyOf.push_back(std::move(part));
    }
    return requirement;
  }
  if (pTest.Mask) {
    const std::string_view text = pTest.Mask->RequiredAsciiText();
    if (text.size() >= cShortestText) {
      requirement.Text = text;
      // Negated or not, the walk knows the test's answer for such a name.
      requirement.Decides = pTest.Mask->RequiredTextDecides();
    }
    return requirement;
  }
  if (!pTest.RegEx)
    return requirement;
  const TRegExLiterals& literals = pTest.RegEx->Literals();
  if (literals.Text.size() >= cShortestText)
    requirement.Text = literals.Text;
  if (literals.HasFirstBytes) {
    requirement.HasFirstBytes = true;
    requirement.FirstBytes = literals.FirstBytes;
  }
  return requirement;
}

std::unique_ptr<TNameScan> TNameScan::Create(const TEntrySnapshot& pSnapshot,
                                             TNameRequirement pRequirement) {
  const std::shared_ptr<const TEntryArena>& arena = pSnapshot.GetStorage();
  if (!arena || pRequirement.Empty())
    return nullptr;
  const TArenaExtent& extent = pSnapshot.GetExtent();
  size_t records = 0;
  for (uint32_t chunk = 0; chunk < extent.Chunks; ++chunk)
    records += arena->GetChunkRecords(chunk, extent).Count;
  // Reading every record pays when the snapshot lists a good part of them
  // (a whole table; what changes and removals left behind is at most about
  // as much again).
  if (pSnapshot.GetEntryCount() * 4 < records)
    return nullptr;
  return std::make_unique<TNameScan>(arena, extent, std::move(pRequirement));
}

TNameScan::TNameScan(std::shared_ptr<const TEntryArena> pArena, TArenaExtent pExtent,
                     TNameRequirement pRequirement)
    : fArena(std::move(pArena)), fExtent(pExtent), fRequirement(std::move(pRequirement)),
      fStates(new std::atomic<uint8_t>[fExtent.Chunks]),
      fBits(new std::unique_ptr<uint64_t[]>[fExtent.Chunks]),
      fView(new const uint64_t*[fExtent.Chunks]()), fUsed(new uint32_t[fExtent.Chunks]()),
      fDecides(AnyDecides(fRequirement)), fFiltered(Filterable(fRequirement)) {
  // The chunks whose filters rule the requirement out are done with before
  // the walk begins (a few bits read per chunk); when that is all of them,
  // the walk has nothing to read.
  uint32_t ruledOut = 0;
  for (uint32_t chunk = 0; chunk < fExtent.Chunks; ++chunk) {
    fStates[chunk].store(csNew, std::memory_order_relaxed);
    if (!fFiltered)
      continue;
    const uint64_t* const filter = fArena->NameFilter(chunk, fExtent);
    if (filter && !MayMeet(filter, fRequirement)) {
      fView[chunk] = cNoCandidates.data();
      fUsed[chunk] = fArena->GetChunkRecords(chunk, fExtent).Used;
      fStates[chunk].store(csDone, std::memory_order_relaxed);
      ++ruledOut;
    }
  }
  // The chunk being filled has no filter: read now, it may hold no
  // candidate either.
  if (fFiltered && fExtent.Chunks > 0 && ruledOut + 1 == fExtent.Chunks &&
      fExtent.WritingChunk < fExtent.Chunks) {
    if (const uint64_t* bits = Candidates(fExtent.WritingChunk)) {
      const size_t words = CandidateWords(fUsed[fExtent.WritingChunk]);
      if (std::all_of(bits, bits + words, [](uint64_t pWord) { return pWord == 0; }))
        ++ruledOut;
    }
  }
  fNothingPasses = fExtent.Chunks > 0 && ruledOut == fExtent.Chunks;
}

TNameScan::~TNameScan() = default;

const uint64_t* TNameScan::Candidates(uint32_t pChunk) {
  std::atomic<uint8_t>& state = fStates[pChunk];
  uint8_t seen = state.load(std::memory_order_acquire);
  if (seen == csDone)
    return fView[pChunk];
  if (seen != csNew || !state.compare_exchange_strong(seen, csScanning, std::memory_order_acq_rel))
    return nullptr;
  // (The chunks the filters rule out were done with at construction.)
  const TChunkRecords records = fArena->GetChunkRecords(pChunk, fExtent);
  const size_t words = CandidateWords(records.Used);
  std::unique_ptr<uint64_t[]> bits(new (std::nothrow) uint64_t[fDecides ? 2 * words : words]());
  if (!bits)
    return nullptr; // left "scanning": every walker tests this chunk's names itself
  ScanChunk(records, fRequirement, bits.get(), fDecides ? bits.get() + words : nullptr);
  fBits[pChunk] = std::move(bits);
  fView[pChunk] = fBits[pChunk].get();
  fUsed[pChunk] = records.Used;
  state.store(csDone, std::memory_order_release);
  return fView[pChunk];
}

void TNameScan::ScanChunk(const TChunkRecords& pRecords, const TNameRequirement& pRequirement,
                          uint64_t* pBits, uint64_t* pDecided) noexcept {
  if (pRecords.Count == 0)
    return;
  if (!pRequirement.AnyOf.empty()) {
    // A branch that passes makes the whole pass.
    for (const TNameRequirement& part : pRequirement.AnyOf)
      ScanChunk(pRecords, part, pBits, pDecided);
    return;
  }
  const uint8_t* const base = pRecords.Base;
  auto mark = [&](uint32_t pStart) {
    const uint32_t slot = pStart >> cSlotBits;
    pBits[slot >> 6] |= uint64_t{1} << (slot & 63);
  };
  auto slotOfItsOwn = [&](uint32_t pRecord) {
    const uint32_t slot = pRecords.Start(pRecord) >> cSlotBits;
    return (pRecord == 0 || pRecords.Start(pRecord - 1) >> cSlotBits != slot) &&
           (pRecord + 1 >= pRecords.Count || pRecords.Start(pRecord + 1) >> cSlotBits != slot);
  };
  auto firstPasses = [&](uint32_t pStart) {
    if (!pRequirement.HasFirstBytes)
      return true;
    const uint8_t* name = base + pStart;
    const uint64_t length = TEntryArena::ReadVarint(name);
    return length > 0 && (pRequirement.FirstBytes[name[0]] ||
                          (pRecords.Folding && StartsWithFolding(name, length)));
  };
  if (pRequirement.Text.empty()) {
    for (uint32_t record = 0; record < pRecords.Count; ++record)
      if (firstPasses(pRecords.Start(record)))
        mark(pRecords.Start(record));
    return;
  }
  // The chunk's bytes as one text: each place found is mapped to its
  // record, and counts only inside that record's name. Where no name holds
  // a character that folds to ASCII, the text alone is looked for.
  // Each place found is looked up in the chunk's starts, which lie apart
  // from the bytes searched: asked for at once, they arrive while the
  // search runs.
  for (const uint8_t* start = pRecords.StartsEnd - 2 * size_t{pRecords.Count};
       start < pRecords.StartsEnd; start += 64)
    PrefetchLine(start);
  const std::string_view text(reinterpret_cast<const char*>(base), pRecords.Used);
  const std::string_view needle = pRequirement.Text;
  size_t from = TEntryArena::FirstRecordOffset();
  uint32_t record = 0;
  // The bytes are searched a window at a time, the lines of the windows
  // after it asked for meanwhile: the search waits for memory otherwise,
  // as the processor's own fetching ahead stops at each page.
  size_t asked = from & ~size_t{63};
  for (;;) {
    asked = std::max(asked, from & ~size_t{63});
    for (const size_t ahead = std::min<size_t>(from + cScanAhead, pRecords.Used); asked < ahead;
         asked += 64)
      PrefetchLine(base + asked);
    // A match that begins in the window lies in it and the needle's length
    // after it.
    const size_t windowEnd = std::min<size_t>(from + cScanWindow, pRecords.Used);
    const std::string_view window =
        text.substr(0, std::min<size_t>(pRecords.Used, windowEnd + needle.size() - 1));
    const size_t found = pRecords.Folding ? FindAsciiFoldedOrFolding(window, needle, from)
                                          : FindAsciiFolded(window, needle, from);
    if (found == std::string_view::npos) {
      if (windowEnd >= pRecords.Used)
        break;
      from = windowEnd;
      continue;
    }
    record = pRecords.RecordAt(static_cast<uint32_t>(found), record);
    const uint32_t start = pRecords.Start(record);
    const uint8_t* name = base + start;
    const uint64_t length = TEntryArena::ReadVarint(name);
    const auto nameStart = static_cast<size_t>(name - base);
    const size_t nameEnd = nameStart + static_cast<size_t>(length);
    if (found < nameStart) {
      from = nameStart; // in the name's length
    } else if (found < nameEnd) {
      if (firstPasses(start)) {
        mark(start);
        // The text itself in the name (not a character that folds to
        // ASCII), and no other record's bit to mislead.
        if (pDecided && pRequirement.Decides && found + needle.size() <= nameEnd &&
            AsciiFoldedAt(text, found, needle) && slotOfItsOwn(record)) {
          const uint32_t slot = start >> cSlotBits;
          pDecided[slot >> 6] |= uint64_t{1} << (slot & 63);
        }
      }
      from = nameEnd;
    } else {
      // In the numbers after the name.
      from = record + 1 < pRecords.Count ? pRecords.Start(record + 1) : pRecords.Used;
    }
  }
}

} // namespace norvane::detail
