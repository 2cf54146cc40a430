// arvale-price: prices one course with the legacy NHS rules engine against one
// fee-scale file and prints the result as JSON (tools/pricer/FORMAT.md).
//
//   arvale-price COURSE.json FEEFILE

#include "tools/pricer/Pricer.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>

#include <cstdio>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments().mid(1);
  if (args.size() != 2) {
    std::fputs("usage: arvale-price COURSE.json FEEFILE\n", stderr);
    return 2;
  }
  QFile course(args[0]);
  if (!course.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "arvale-price: %s: %s\n", qPrintable(args[0]), qPrintable(course.errorString()));
    return 2;
  }
  const TPricerOutcome outcome = PriceCourseJson(course.readAll(), args[1]);
  std::fputs(outcome.Err.c_str(), stderr);
  std::fputs(outcome.Out.c_str(), stdout);
  return outcome.ExitCode;
}
