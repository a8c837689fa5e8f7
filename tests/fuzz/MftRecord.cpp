// Feeds arbitrary bytes to the FILE record parser as the fill and the
// single-record reads use it: header checks, fix-up, the attribute walk with
// and without DOS names, the per-name entries and the merge of a record into
// another. Any read outside the buffer, hang or broken invariant is a finding.
#include "ntfs/MftRecords.h"

#include "foundation/PathRules.h"
#include "platform/NtfsLayout.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace norvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t pSize) {
  // An exact-size copy, so that AddressSanitizer sees every byte read past it.
  std::vector<uint8_t> record(pData, pData + pSize);
  std::span<uint8_t> bytes(record.data(), record.size());

  FILE_RECORD_HEADER header;
  const bool hasHeader = FILE_RECORD_HEADER::Read(bytes, header);
  const bool existing = FILE_RECORD_HEADER::IsExistingFileRecord(bytes);
  if (existing && !hasHeader)
    std::abort();
  (void)FILE_RECORD_HEADER::HasStandardAttribute(bytes);
  (void)FILE_RECORD_HEADER::FixupMFT(bytes);

  // What the general attribute walk finds, up to the first type code the
  // parser does not read past (0xC0 is the last it handles).
  bool walkMalformed = false;
  bool walkHandles = false;
  {
    TNtfsAttributeWalk walk(bytes);
    for (TNtfsAttribute attribute; walk.Next(attribute);) {
      if (attribute.Type > cMftTypeReparsePoint)
        break;
      for (const uint32_t code : {0x10u, 0x20u, 0x30u, 0x80u, 0xC0u})
        walkHandles = walkHandles || attribute.Type == code;
    }
    walkMalformed = walk.Malformed();
  }

  TMultiMftItemData merged;
  for (const bool skipDosNames : {true, false}) {
    TMultiMftItemData item;
    item.Reset();
    // The parser's own walk meets the attributes the general one does and
    // ends where it ends.
    if (item.ProcessFileRecord(bytes, 42, skipDosNames) != walkHandles)
      std::abort();
    if (walkMalformed && !item.MalformedRecord)
      std::abort();
    if (item.NumberOfHardlinks < 0 ||
        static_cast<size_t>(item.NumberOfHardlinks) > item.MftUniqueHardlinkData.size())
      std::abort();
    for (const auto& name : item.Names()) {
      if (skipDosNames && name.DOSName)
        std::abort();
      // Whatever the record holds, its names can be joined into a path.
      if (!IsNativeName(name.Name))
        std::abort();
    }
    for (int i = -1; i <= item.NumberOfHardlinks; ++i) {
      TMftItemData entry;
      item.GetItemEntry(i, entry);
      // The fill's form moves the name out: the same entry, the slot's old
      // name left behind.
      TMultiMftItemData taking = item;
      TMftItemData taken;
      taken.MftHardlinkData.MftUniqueHardlinkData.Name = "slot";
      taking.TakeItemEntry(i, taken);
      const bool valid = i >= 0 && i < item.NumberOfHardlinks;
      if (valid && (!(taken == entry) ||
                    taking.MftUniqueHardlinkData[static_cast<size_t>(i)].Name != "slot"))
        std::abort();
      if (!valid && taken.MftHardlinkData.MftUniqueHardlinkData.Name != "slot")
        std::abort();
    }
    const int first = item.GetFirstNonDOSNamePosition();
    if (first < 0 || (item.NumberOfHardlinks > 0 && first >= item.NumberOfHardlinks))
      std::abort();
    // Parse the same bytes twice into one item after a Reset: stale entries
    // kept as storage must not leak into the valid names.
    TMultiMftItemData again = item;
    again.Reset();
    (void)again.ProcessFileRecord(bytes, 42, skipDosNames);
    if (again.NumberOfHardlinks != item.NumberOfHardlinks)
      std::abort();
    for (const uint32_t code : {0x10u, 0x30u, 0x80u})
      if (item.MftEntryAttributes.Contains(code))
        merged.AssignMftAttributeData(item, code);
    merged.NumberOfHardlinks += item.NumberOfHardlinks;
    if (static_cast<size_t>(merged.NumberOfHardlinks) != merged.MftUniqueHardlinkData.size())
      std::abort();
  }
  return 0;
}
