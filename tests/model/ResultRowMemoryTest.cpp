// The memory that result rows are written into: pieces never overlap and
// keep what was written into them after the memory that cut them ends;
// only the last piece cut grows or shrinks in place; the shared memory is
// given back once its last piece ends.
#include "model/search/ResultBlock.h"

#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace norvane {
namespace {

/// Writes a pattern of pSeed over the whole piece.
void Fill(const TRowMemoryPiece& pPiece, uint8_t pSeed) {
  for (size_t i = 0; i < pPiece.Bytes; ++i)
    pPiece.Data[i] = static_cast<uint8_t>(pSeed + i * 7);
}

/// Whether the piece still holds Fill's pattern of pSeed.
bool Holds(const TRowMemoryPiece& pPiece, uint8_t pSeed) {
  for (size_t i = 0; i < pPiece.Bytes; ++i)
    if (pPiece.Data[i] != static_cast<uint8_t>(pSeed + i * 7))
      return false;
  return true;
}

TEST(ResultRowMemoryTest, PiecesOfEverySizeDoNotOverlapAndOutliveTheMemory) {
  // Small pieces (the heap's), pieces cut from shared memory, pieces that
  // do not fit in what is left of it, and one larger than shared memory
  // is ever cut into.
  const size_t cases[] = {1,
                          100,
                          TResultRowMemory::cSharedFrom - 1,
                          TResultRowMemory::cSharedFrom,
                          200'000,
                          300'000,
                          500'000,
                          3,
                          450'000,
                          5'000'000,
                          70'000};
  const size_t sharedBefore = TResultRowMemory::SharedBytesInUse();
  std::vector<TRowMemoryPiece> pieces;
  {
    TResultRowMemory memory;
    for (size_t bytes : cases) {
      pieces.push_back(memory.Take(bytes));
      ASSERT_GE(pieces.back().Bytes, bytes);
      ASSERT_EQ(reinterpret_cast<uintptr_t>(pieces.back().Data) % alignof(std::max_align_t), 0u)
          << bytes;
      Fill(pieces.back(), static_cast<uint8_t>(pieces.size()));
    }
    EXPECT_GT(TResultRowMemory::SharedBytesInUse(), sharedBefore);
  }
  for (size_t p = 0; p < pieces.size(); ++p)
    EXPECT_TRUE(Holds(pieces[p], static_cast<uint8_t>(p + 1))) << "piece of " << cases[p];
  pieces.clear();
  EXPECT_EQ(TResultRowMemory::SharedBytesInUse(), sharedBefore);
}

TEST(ResultRowMemoryTest, OnlyTheLastSharedPieceGrowsOrShrinksInPlace) {
  constexpr size_t cBytes = TResultRowMemory::cSharedFrom * 2;
  TResultRowMemory memory;
  TRowMemoryPiece first = memory.Take(cBytes);
  TRowMemoryPiece second = memory.Take(cBytes);
  ASSERT_EQ(second.Data, first.Data + first.Bytes) << "cut one after the other";
  Fill(first, 1);
  Fill(second, 2);
  // The first is no longer the last: it stays as it is.
  EXPECT_FALSE(memory.Extend(first, cBytes * 2));
  EXPECT_FALSE(memory.Shrink(first, 10));
  EXPECT_EQ(first.Bytes, cBytes);
  // The last grows with what it holds kept, and shrinks: the next piece
  // begins where it ends.
  ASSERT_TRUE(memory.Extend(second, cBytes + 1000));
  const size_t extended = second.Bytes;
  EXPECT_GE(extended, cBytes + 1000);
  second.Bytes = cBytes;
  EXPECT_TRUE(Holds(second, 2));
  second.Bytes = extended;
  EXPECT_FALSE(memory.Extend(second, cBytes / 2)) << "never shorter";
  ASSERT_TRUE(memory.Shrink(second, 100));
  EXPECT_LT(second.Bytes, 200u);
  const TRowMemoryPiece third = memory.Take(cBytes);
  EXPECT_EQ(third.Data, second.Data + second.Bytes);
  EXPECT_TRUE(Holds(first, 1));
  // Beyond what the shared memory holds it cannot grow; a small piece (the
  // heap's) never does.
  TRowMemoryPiece last = third;
  EXPECT_FALSE(memory.Extend(last, size_t{1} << 40));
  TRowMemoryPiece small = memory.Take(100);
  EXPECT_FALSE(memory.Extend(small, 200));
  EXPECT_FALSE(memory.Shrink(small, 50));
}

TEST(ResultRowMemoryTest, MemoryThatSharesNothingHoldsNoSharedMemory) {
  // A batch made now and then: a large piece of it would keep the rest of
  // a shared memory with it.
  const size_t sharedBefore = TResultRowMemory::SharedBytesInUse();
  TResultRowMemory memory(false);
  TRowMemoryPiece large = memory.Take(TResultRowMemory::cSharedFrom * 4);
  Fill(large, 9);
  EXPECT_EQ(TResultRowMemory::SharedBytesInUse(), sharedBefore);
  EXPECT_FALSE(memory.Extend(large, large.Bytes * 2));
  EXPECT_FALSE(memory.Shrink(large, 10));
  EXPECT_TRUE(Holds(large, 9));
}

} // namespace
} // namespace norvane
