// Word templates as the document stand-in reads and fills them: the first byte chooses
// whether the rest is a whole package, or the main part's XML put into the committed
// test template's package; then every bookmark is filled (text with every kind of
// break), a table is put at the first one, and the package is written. Only the
// program's own exceptions may come out.
#include "FuzzSupport.h"

#include "integrations/DocxPackage.h"
#include "integrations/WordDocx.h"
#include "platform/Exceptions.h"

#include <QFile>

#include <cstddef>
#include <cstdint>

namespace {

const TDocxPackage& basePackage() {
  static const TDocxPackage package = [] {
    QFile file(QStringLiteral(ARVALE_SOURCE_DIR "/integrations/tests/fixtures/estimate-template.dotx"));
    file.open(QIODevice::ReadOnly);
    return TDocxPackage::Read(file.readAll(), QStringLiteral("estimate-template.dotx"));
  }();
  return package;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  basePackage();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const QByteArray rest(reinterpret_cast<const char*>(data) + 1, static_cast<qsizetype>(size - 1));
  try {
    QByteArray bytes = rest;
    if (data[0] & 1) {
      TDocxPackage package = basePackage();
      package.Replace(QStringLiteral("word/estimate.xml"), rest);
      bytes = package.Write();
    }
    TDocxDocument document = TDocxDocument::FromTemplateBytes(bytes, QStringLiteral("fuzz.dotx"));
    const QStringList names = document.Bookmarks();
    for (const QString& name : names) {
      document.BookmarkText(name);
      document.SetBookmarkText(name, QStringLiteral("a & b\r<c>\nd\te\x01"));
    }
    if (!names.isEmpty()) document.InsertTableAtBookmark(names.front(), QStringLiteral("<w:tbl/>"));
    TDocxPackage::Read(document.Save(), QStringLiteral("written"));
  } catch (const Exception&) {
  }
  return 0;
}
