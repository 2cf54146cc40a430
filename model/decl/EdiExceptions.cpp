/*
 * Keeps one process-wide shared reference that a setter replaces and a getter hands out, raising
 * an error instead of answering null.
 */
#include "model/decl/EdiExceptions.h"

namespace {

// Released when the process ends.
std::shared_ptr<IEdi>& ediSupport() {
  static std::shared_ptr<IEdi> instance;
  return instance;
}

}  // namespace

void SetEdiSupport(std::shared_ptr<IEdi> edi) { ediSupport() = std::move(edi); }

std::shared_ptr<IEdi> GetEdiSupport() {
  if (!ediSupport()) throw EEdiError(QStringLiteral("Edi support object does not exist"));
  return ediSupport();
}
