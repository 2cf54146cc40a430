/*
 * Passes text to a callback, testing first because an empty std::function throws.
 */
#include "claims/Logger.h"

TLogger::TLogger(TLogCallback log) : m_log(std::move(log)) {}

TLogger::~TLogger() = default;

void TLogger::Log(const QString& text) const {
  if (m_log)
    m_log(text);
}
