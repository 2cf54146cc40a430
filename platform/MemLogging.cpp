/*
 * Takes the allocator's figures, or those of a replacement reader, and passes them on for display
 * only when they have changed.
 */
#include "platform/MemLogging.h"

#include "platform/SysUtils.h"

#include <malloc.h>

#include <algorithm>
#include <limits>
#include <mutex>

namespace {

std::mutex g_mutex;
MemLogging::TReader g_reader;

// 3000000000 becomes 2147483647 instead of wrapping to a negative number.
int32_t clamp32(size_t value) {
  return int32_t(std::min<size_t>(value, size_t(std::numeric_limits<int32_t>::max())));
}

TMemoryFigures readMallinfo() {
  const struct mallinfo2 info = mallinfo2();
  return {clamp32(info.ordblks + info.smblks + info.hblks), clamp32(info.uordblks + info.hblkhd)};
}

}  // namespace

namespace MemLogging {

TMemoryFigures Read() {
  TReader reader;
  {
    // The reader is copied under the lock and called outside it, so it may itself call SetReader
    // without deadlock.
    std::lock_guard lock(g_mutex);
    reader = g_reader;
  }
  return reader ? reader() : readMallinfo();
}

TReader SetReader(TReader reader) {
  std::lock_guard lock(g_mutex);
  std::swap(g_reader, reader);
  return reader;
}

}  // namespace MemLogging

bool ShowMemoryFigures(TMemoryFigures& figures, const std::function<void(const QString&)>& show) {
  const TMemoryFigures now = MemLogging::Read();
  if (now == figures) return false;
  figures = now;
  if (show) show(Format(u"%d blocks %d bytes", {now.Blocks, now.Bytes}));
  return true;
}
