// The EDIFACT reader over any bytes: every segment read element by element and
// component by component in rising order, in falling order and far past its end;
// segments found by tag; the header's date and time and the interchange number.
// Only the program's own exceptions may come out.
#include "FuzzSupport.h"

#include "claims/EdiUtils.h"
#include "claims/EdifactParser.h"

#include <climits>
#include <cstddef>
#include <cstdint>

namespace {

// Reads every element and component of the current segment in rising order (as the
// message handlers do), then the same values back in falling order.
void walkSegment(TEdifactParser& parser) {
  int elements = 0;
  for (int e = 0; e < 64; ++e) {
    (void)parser.GetValue(e, 0);
    if (parser.ElementMissing()) break;
    elements = e + 1;
    for (int c = 1; c < 16; ++c) {
      (void)parser.GetValue(e, c);
      if (parser.ComponentMissing()) break;
    }
  }
  for (int e = elements; e >= 0; --e)
    for (int c = 2; c >= 0; --c) (void)parser.GetValue(e, c);
  (void)parser.GetValue(INT_MAX, 0);
  (void)parser.GetValue(0, INT_MAX);
  (void)parser.GetValue(INT_MAX, INT_MAX);
  (void)parser.GetValue(-1, 0);
  (void)parser.GetValue(1, -1);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    TEdifactParser parser(fuzzsupport::view(data, size), QStringLiteral("fuzz.rcv"));
    for (int s = 0; s < parser.SegmentCount(); ++s) {
      parser.SetSegmentIndex(s);
      walkSegment(parser);
      const QString tag = parser.GetValue(0, 0);
      if (!parser.FindSegment(tag)) std::abort();  // the current segment has its own tag
      if (parser.SegmentIndex() != s) std::abort();
    }
    for (const char* tag : {"UNB", "UNH", "UNT"}) {
      parser.SetSegmentIndex(0);
      (void)parser.FindSegment(QString::fromLatin1(tag));
    }
    parser.SetSegmentIndex(0);
    try {
      (void)TEdiUtils::UnbDateTime(parser.GetValue(4, 0), parser.GetValue(4, 1));
    } catch (const Exception&) {
    }
    (void)TEdiUtils::InterchangeNumber(parser);
  } catch (const Exception&) {
  }
  return 0;
}
