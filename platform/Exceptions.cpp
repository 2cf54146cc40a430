/*
 * Keeps each message as QString and as UTF-8, so that what() returns a pointer without converting.
 */
#include "platform/Exceptions.h"

Exception::Exception(QString message)
    : m_message(std::move(message)), m_utf8(m_message.toStdString()) {}

Exception::~Exception() = default;

void Exception::setMessage(const QString& message) {
  m_message = message;
  m_utf8 = message.toStdString();
}

void Abort() { throw EAbort(); }
