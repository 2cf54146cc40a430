/*
 * Turns texts, templates and exceptions into dated lines, and reports exceptions to the user. The
 * other logging functions build a text and pass it to WriteAppLog, which alone writes the file.
 * ShowAndLogException logs first and then opens the box, unless the thread's list of shown
 * messages already holds the text. That list and the nesting depth belong to one thread, while the
 * file lock is shared by the process.
 */
#include "platform/TextLog.h"

#include "platform/AppPaths.h"
#include "platform/CSIntf.h"
#include "platform/Exceptions.h"

#include <QFile>
#include <QStringList>

#include <cxxabi.h>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <typeinfo>

namespace {

// The log's appends go one at a time; the nesting depth is per thread, so that one
// thread's logging never silences another's.
std::mutex& appLogMutex() {
  static std::mutex mutex;
  return mutex;
}
thread_local int appLogNesting = 0;

// Compared with "greater than": calls arriving at depth 0, 1 and 2 write, one arriving at depth 3
// returns.
constexpr int MaxAppLogNesting = 2;

struct NestingGuard {
  NestingGuard() { ++appLogNesting; }
  ~NestingGuard() { --appLogNesting; }
};

// The demangler allocates its result with malloc, hence std::free. A name it cannot decode is
// returned still mangled.
QString demangled(const char* name) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> text(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
  return QString::fromUtf8(status == 0 && text ? text.get() : name);
}

}  // namespace

// ---------------------------------------------------------------------------------
// Text log

QString AppLogFileName() { return AppPaths::inBase(QStringLiteral("TarvisLog.txt")); }

void WriteAppLog(const QString& text) {
  if (appLogNesting > MaxAppLogNesting) return;
  NestingGuard nesting;
  try {
    const QString line = FormatDateTime(u"ddd dd-mmm-yyyy hh:nn am/pm", Now()) + u' ' + text + u'\n';
    const QByteArray bytes = line.toUtf8();
    QString failure;
    {
      std::lock_guard<std::mutex> lock(appLogMutex());
      QFile file(AppLogFileName());
      // A failed open or write drops the line: the log never makes its caller fail.
      if (!file.open(QIODevice::WriteOnly | QIODevice::Append) || file.write(bytes) != bytes.size() ||
          !file.flush())
        failure = file.errorString();
    }
    // Reported only after the lock is released: std::mutex is not recursive, so a report that led
    // back into WriteAppLog would deadlock.
    if (!failure.isEmpty())
      CodeSite().LogError(QStringLiteral("Text log %1 not written (%2): %3").arg(AppLogFileName(), failure, text));
  } catch (...) {
  }
}

void WriteAppLogFormat(QStringView format, FormatArgs args) {
  QString text;
  // On failure both texts go into one arg() call, which substitutes in a single pass, so a "%2"
  // inside the template stays as written.
  try {
    text = Format(format, args);
  } catch (const std::exception& e) {
    // A template that does not fit its values still leaves a trace.
    text = QStringLiteral("%1 [%2]").arg(format, QString::fromUtf8(e.what()));
  }
  WriteAppLog(text);
}

void WriteAppLogFormat(QStringView format, std::initializer_list<FormatArg> args) {
  WriteAppLogFormat(format, FormatArgs(args.begin(), args.size()));
}

QString ExceptionClassName(const std::exception& e) {
  if (const auto* own = dynamic_cast<const Exception*>(&e)) return QString::fromLatin1(own->className());
  return demangled(typeid(e).name());
}

QString ExceptionMessage(const std::exception& e) {
  if (const auto* own = dynamic_cast<const Exception*>(&e)) return own->message();
  return QString::fromUtf8(e.what());
}

void WriteAppLogException(const std::exception& e) {
  try {
    WriteAppLog(Format(u"%s (%s)", {ExceptionMessage(e), ExceptionClassName(e)}));
  } catch (...) {
  }
}

namespace {
// The messages shown while a TReportEachMessageOnce lives (its depth counted).
thread_local int reportOnceDepth = 0;
thread_local QStringList shownOnce;
}  // namespace

TReportEachMessageOnce::TReportEachMessageOnce() { ++reportOnceDepth; }

TReportEachMessageOnce::~TReportEachMessageOnce() {
  // With two nested objects the inner one brings the depth from 2 to 1 and the list stays; only
  // the outermost clears it.
  if (--reportOnceDepth == 0) shownOnce.clear();
}

void ShowAndLogException(const std::exception& e, MessageKind kind) {
  try {
    WriteAppLogException(e);
    const QString message = ExceptionMessage(e);
    if (reportOnceDepth > 0) {
      if (shownOnce.contains(message)) return;
      // Noted before the box opens, so the same text reported on this thread while the box is
      // still up is not shown again.
      shownOnce << message;
    }
    UserInteraction::messageBox(message, QString(), kind, MessageButton::Ok);
  } catch (...) {
  }
}
