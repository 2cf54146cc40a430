#pragma once
// GP17 forms printed to PDF for the independent checker (gp17_check.py): a full A4
// page at 300 dpi, 300/25.4 pixels per millimetre, offsets 0, so that device pixels
// are millimetres from the paper's edge.

#include "claims/GP17Intf.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>

#include <functional>

namespace gp17test {

inline const TPrinterScaling PdfScaling{0, 0, 300 / 25.4, 300 / 25.4};

inline void PrintToPdf(const QString& path, const std::function<void(QPainter&)>& draw) {
  QPdfWriter writer(path);
  writer.setResolution(300);
  writer.setPageSize(QPageSize(QPageSize::A4));
  writer.setPageMargins(QMarginsF(0, 0, 0, 0));
  QPainter painter(&writer);
  painter.setPen(Qt::black);
  draw(painter);
}

inline QString RunTool(const QString& program, const QStringList& arguments, int* exitCode = nullptr) {
  QProcess process;
  process.start(program, arguments);
  process.waitForFinished(120000);
  if (exitCode) *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  return QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
}

// The text is drawn in Liberation Sans, the font the checker's tolerances assume.
inline bool UsesLiberationSans(const QString& pdf) {
  return RunTool(QStringLiteral("pdffonts"), {pdf}).contains(QStringLiteral("LiberationSans"));
}

// The checker's faults, one a line; empty when the PDF holds what is expected.
inline QString Check(const QString& pdf, const QJsonObject& expect) {
  const QString json = pdf + QStringLiteral(".json");
  QFile file(json);
  if (!file.open(QIODevice::WriteOnly)) return QStringLiteral("cannot write ") + json;
  file.write(QJsonDocument(expect).toJson());
  file.close();
  int exitCode = -1;
  const QString out = RunTool(QStringLiteral("python3"),
                              {QStringLiteral(ARVALE_SOURCE_DIR "/claims/tests/gp17_check.py"), pdf, json}, &exitCode);
  return exitCode == 0 ? QString() : out + QStringLiteral("(exit %1)").arg(exitCode);
}

}  // namespace gp17test
