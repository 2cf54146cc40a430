#include "ui/PrintJob.h"

#include "platform/Exceptions.h"
#include "platform/SysUtils.h"

#include <QFile>
#include <QPainter>
#include <QPrinter>

void RunPrintJob(QPrinter& printer, const QString& what, const std::function<void(QPainter&)>& print) {
  const QString target = printer.outputFileName();
  const QString partial = target.isEmpty() ? QString() : target + QStringLiteral(".part");
  if (!partial.isEmpty()) {
    QFile::remove(partial);
    printer.setOutputFileName(partial);
  }
  const auto restoreName = [&] {
    if (!partial.isEmpty()) printer.setOutputFileName(target);
  };
  QPainter painter;
  if (!painter.begin(&printer)) {
    restoreName();
    QFile::remove(partial);
    throw EArvaleError(QStringLiteral("The printer could not be started"));
  }
  try {
    print(painter);
    if (!painter.end()) throw EArvaleError(Format(u"The printer could not finish %s", {what}));
  } catch (...) {
    printer.abort();
    if (painter.isActive()) painter.end();
    QFile::remove(partial);
    restoreName();
    throw;
  }
  restoreName();
  if (!partial.isEmpty()) {
    QFile::remove(target);
    if (!QFile::rename(partial, target)) {
      QFile::remove(partial);
      QString subject = what;
      if (!subject.isEmpty()) subject[0] = subject[0].toUpper();
      throw EArvaleError(Format(u"%s could not be written to %s", {subject, target}));
    }
  }
}
