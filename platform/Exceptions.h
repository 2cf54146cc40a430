#pragma once
// The exception hierarchy of the program: one base that carries the message as a
// QString, one class per unit. A class's name is part of what the application's
// handler logs ("%s (%s)"), so every class reports its own.

#include <QString>
#include <exception>
#include <string>

class Exception : public std::exception {
public:
  explicit Exception(QString message);
  ~Exception() override;

  const QString& message() const { return m_message; }
  void setMessage(const QString& message);

  // The class name as the program reports it ("EDataServerError").
  virtual const char* className() const { return "Exception"; }

  const char* what() const noexcept override { return m_utf8.c_str(); }

private:
  QString m_message;
  std::string m_utf8;
};

// Declares an exception class with its reported name:
//   ARVALE_DECLARE_EXCEPTION(EBTreeError, Exception)
#define ARVALE_DECLARE_EXCEPTION(Name, Base)                              \
  class Name : public Base {                                              \
  public:                                                                 \
    using Base::Base;                                                     \
    const char* className() const override { return #Name; }              \
  }

// The silent abort: ends the current operation without any message.
class EAbort : public Exception {
public:
  EAbort() : Exception(QStringLiteral("Operation aborted")) {}
  const char* className() const override { return "EAbort"; }
};

ARVALE_DECLARE_EXCEPTION(EConvertError, Exception);
ARVALE_DECLARE_EXCEPTION(EInOutError, Exception);
ARVALE_DECLARE_EXCEPTION(EStreamError, Exception);
ARVALE_DECLARE_EXCEPTION(EReadError, EStreamError);
ARVALE_DECLARE_EXCEPTION(EWriteError, EStreamError);
ARVALE_DECLARE_EXCEPTION(EFilerError, EStreamError);
ARVALE_DECLARE_EXCEPTION(EClassNotFound, EFilerError);
ARVALE_DECLARE_EXCEPTION(EInvalidOperation, Exception);
ARVALE_DECLARE_EXCEPTION(EInvalidCast, Exception);
ARVALE_DECLARE_EXCEPTION(EListError, Exception);
ARVALE_DECLARE_EXCEPTION(EOSError, Exception);
ARVALE_DECLARE_EXCEPTION(EResNotFound, Exception);

// The program's own rule violations.
ARVALE_DECLARE_EXCEPTION(EArvaleError, Exception);

// Silent abort helper.
[[noreturn]] void Abort();
