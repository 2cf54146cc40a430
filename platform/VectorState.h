#pragma once
// The processor's vector registers after a library left the upper halves of its
// wide (AVX) registers in use. On x86-64 every SSE instruction that follows pays for
// that state until a VZEROUPPER clears it. Qt 6.4's string hash (every QHash or
// QSet lookup by a QString) leaves them so, and a loop of plain copies afterwards
// ran 15 times slower (a key query's rows: 125 ns a row instead of 8). Hot loops
// call this once before they start; it does nothing on a processor without AVX.

namespace VectorState {

void ClearUpperHalves();

}  // namespace VectorState
