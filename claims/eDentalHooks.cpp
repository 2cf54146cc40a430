/*
 * Holds each hook as a function-local static, shared by all callers.
 */
#include "claims/eDentalHooks.h"

TTextReceiverHook& ScheduleStatusReceiver() {
  static TTextReceiverHook hook;
  return hook;
}

TTextReceiverHook& EdiSendRecvLogReceiver() {
  static TTextReceiverHook hook;
  return hook;
}
