#pragma once
// The program's own text log, and how it and the exception handler name an exception.

#include "platform/SysUtils.h"
#include "platform/UserInteraction.h"

#include <QString>
#include <QStringView>

#include <exception>

// ---------------------------------------------------------------------------------
// The text log: "TarvisLog.txt" in the base folder (FORMAT-TextLog.md). Writing to it
// never makes the caller fail: a line that cannot be written is dropped.

// The log file's path.
QString AppLogFileName();

// Appends "<ddd dd-mmm-yyyy hh:nn am/pm> <text>" as one line. A call made while the
// same thread is already three calls deep in the log writes nothing. Safe from any
// thread: lines of different threads never mix. A line that cannot be written is
// noted in the debug log instead.
void WriteAppLog(const QString& text);
void WriteAppLogFormat(QStringView format, FormatArgs args);
void WriteAppLogFormat(QStringView format, std::initializer_list<FormatArg> args);
// Logs "%s (%s)" with the exception's message and class name.
void WriteAppLogException(const std::exception& e);

// The class name that the log and the exception handler report for an exception.
QString ExceptionClassName(const std::exception& e);
// The exception's message (the program's own exceptions keep it as text).
QString ExceptionMessage(const std::exception& e);

// Logs the exception, then shows its message in a message box of the given kind with
// an OK button. Never raises.
void ShowAndLogException(const std::exception& e, MessageKind kind);

// While one lives on the thread, ShowAndLogException shows each message once (every
// report is still logged): one action that meets the same fault in several places
// (a course made current: its pricing engine, then each page showing it) says so once.
class TReportEachMessageOnce {
public:
  TReportEachMessageOnce();
  ~TReportEachMessageOnce();
  TReportEachMessageOnce(const TReportEachMessageOnce&) = delete;
  TReportEachMessageOnce& operator=(const TReportEachMessageOnce&) = delete;
};
