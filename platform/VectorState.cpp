/*
 * Issues VZEROUPPER after a one-time AVX check; builds for other processors get an empty function.
 */
#include "platform/VectorState.h"

namespace VectorState {

void ClearUpperHalves() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  // Without AVX the instruction itself would fault.
  static const bool hasAvx = __builtin_cpu_supports("avx");
  if (hasAvx) asm volatile("vzeroupper" ::: "memory");
#endif
}

}  // namespace VectorState
