#pragma once
// A written word-processing document read back by python-docx
// (fixtures/read-docx.py gives what it prints), and the pieces of a package the tests
// compare as bytes.

#include "platform/testsupport/TestSupport.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>

#include <gtest/gtest.h>

namespace docxreadback {

// The first python3 that can import docx (Debian's; another on PATH may lack it).
inline QString pythonWithDocx() {
  for (const QString& candidate : {QStringLiteral("/usr/bin/python3"), QStringLiteral("python3")}) {
    QProcess probe;
    probe.start(candidate, {QStringLiteral("-c"), QStringLiteral("import docx")});
    if (probe.waitForFinished(60000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0) return candidate;
  }
  return QString();
}

// What read-docx.py prints of the document, as JSON.
inline QJsonObject readBack(const QString& document) {
  const QString python = pythonWithDocx();
  EXPECT_FALSE(python.isEmpty()) << "no python3 with python-docx (scripts/install-deps installs python3-docx)";
  QProcess reader;
  reader.start(python, {testsupport::fixturePath(QStringLiteral("integrations"), QStringLiteral("read-docx.py")), document});
  EXPECT_TRUE(reader.waitForFinished(120000));
  EXPECT_EQ(reader.exitCode(), 0) << reader.readAllStandardError().toStdString();
  return QJsonDocument::fromJson(reader.readAllStandardOutput()).object();
}

// The start tag of a main part's root element (after the XML declaration).
inline QByteArray rootStartTag(const QByteArray& xml) {
  const qsizetype from = xml.indexOf("<w:document");
  return xml.mid(from, xml.indexOf('>', from) - from + 1);
}

}  // namespace docxreadback
