#pragma once
// The memory manager's figures for the status bar of a developer who switched
// memory logging on: a count of blocks and a count of bytes.
//
// glibc's allocator (mallinfo2) counts the bytes handed out but not the blocks in
// use: the block figure is the number of free chunks it keeps plus the number of
// blocks it mapped separately (large allocations). It moves as the program
// allocates and frees, which is what the display is for.

#include <QString>

#include <cstdint>
#include <functional>

struct TMemoryFigures {
  int32_t Blocks = 0;
  int32_t Bytes = 0;
  friend bool operator==(const TMemoryFigures&, const TMemoryFigures&) = default;
};

namespace MemLogging {

// The current figures, through the reader (default: mallinfo2), each clamped to
// 32 bits.
TMemoryFigures Read();
using TReader = std::function<TMemoryFigures()>;
// Replaces the reader (tests); an empty one restores mallinfo2. Answers the previous.
TReader SetReader(TReader reader);

}  // namespace MemLogging

// Reads the figures; when either differs from the stored pair, stores both and, when
// `show` is given, shows Format("%d blocks %d bytes", blocks, bytes) through it.
// True when they changed.
bool ShowMemoryFigures(TMemoryFigures& figures, const std::function<void(const QString&)>& show);
