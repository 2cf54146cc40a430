/*
 * Unpacks a zip package into a list of named byte arrays and packs such a list into a new zip,
 * with libzip working on memory buffers in both directions. ReadFile checks the size and hands the
 * bytes to Read; Find and Replace then work on the inflated parts, and Write builds a fresh
 * archive from them. Errors leave as EComError, and much of the code's order follows from libzip's
 * rules on who frees a source.
 */
#include "integrations/DocxPackage.h"

#include "platform/JsonInterop.h"
#include "platform/SysUtils.h"

#include <QFile>

#include <zip.h>

#include <memory>

namespace {

// The first bytes of a compound file (Word 97-2003 .doc and .dot).
constexpr char CompoundFileMagic[] = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
// A part's buffer grows by this much before a read and is cut back to what arrived.
constexpr int64_t ReadChunk = 64 * 1024;

[[noreturn]] void fail(const QString& fileName, const QString& reason) {
  throw EComError(DocxFileError(fileName, reason));
}

QString zipMessage(zip_error_t* error) { return QString::fromUtf8(zip_error_strerror(error)); }

// Discarding closes an archive without writing anything back, which suits one opened for reading.
struct ZipCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// Takes off a single leading slash, so "/word/document.xml" finds the entry "word/document.xml".
QString normalised(QString name) {
  if (name.startsWith(u'/')) name.remove(0, 1);
  return name;
}

}  // namespace

QString DocxFileError(const QString& fileName, const QString& reason) {
  return Format(u"The file \"%s\" cannot be used: %s", {fileName, reason});
}

TDocxPackage TDocxPackage::Read(const QByteArray& bytes, const QString& fileName) {
  // The length 8 leaves out the literal's closing zero byte. This test comes first so that the
  // user is told how to convert an old file instead of that it is no zip.
  if (bytes.startsWith(QByteArray(CompoundFileMagic, 8)))
    fail(fileName, QStringLiteral("it is a Word 97-2003 file; open it in Word and save it as a Word Template (.dotx)"));
  zip_error_t error;
  zip_error_init(&error);
  // The 0 tells libzip not to free the buffer. It is not copied, so bytes must stay unchanged
  // until the archive is closed at the end of this method.
  zip_source_t* source = zip_source_buffer_create(bytes.constData(), static_cast<zip_uint64_t>(bytes.size()), 0, &error);
  if (!source) {
    QString message = zipMessage(&error);
    zip_error_fini(&error);
    fail(fileName, message);
  }
  // On success the archive owns the source and frees it with itself; on failure the source is
  // still ours, hence the zip_source_free below.
  std::unique_ptr<zip_t, ZipCloser> archive(zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error));
  if (!archive) {
    zip_source_free(source);
    zip_error_fini(&error);
    fail(fileName, QStringLiteral("it is not a Word document (not a zip package)"));
  }
  zip_error_fini(&error);

  TDocxPackage package;
  package.m_fileName = fileName;
  zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  if (count > MaxParts) fail(fileName, QStringLiteral("it has too many parts"));
  int64_t total = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
    if (!name) fail(fileName, zipMessage(zip_get_error(archive.get())));
    TDocxPart part;
    part.name = QString::fromUtf8(name);
    if (part.name.endsWith(u'/')) {
      package.m_parts.push_back(std::move(part));  // a folder entry, kept as it is
      continue;
    }
    std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(archive.get(), static_cast<zip_uint64_t>(i), 0));
    if (!file) fail(fileName, Format(u"part %s: %s", {part.name, zipMessage(zip_get_error(archive.get()))}));
    // A part of 100000 bytes comes as reads of 65536, 34464 and 0. The last, empty read is needed:
    // libzip compares the checksum when it reaches the end, so stopping earlier would miss a
    // damaged part. The size caps are tested after each chunk, so a part that inflates enormously
    // is dropped at most one chunk past a cap.
    for (;;) {
      qsizetype at = part.data.size();
      part.data.resize(at + ReadChunk);
      zip_int64_t got = zip_fread(file.get(), part.data.data() + at, static_cast<zip_uint64_t>(ReadChunk));
      if (got < 0) fail(fileName, Format(u"part %s: %s", {part.name, zipMessage(zip_file_get_error(file.get()))}));
      part.data.resize(at + got);
      total += got;
      if (part.data.size() > MaxPartSize || total > MaxTotalSize)
        fail(fileName, Format(u"part %s is too large", {part.name}));
      if (got == 0) break;
    }
    package.m_parts.push_back(std::move(part));
  }
  return package;
}

TDocxPackage TDocxPackage::ReadFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) fail(path, file.errorString());
  // Tested before readAll, so that an oversized file is not loaded into memory first.
  if (file.size() > MaxTotalSize) fail(path, QStringLiteral("it is too large"));
  return Read(file.readAll(), path);
}

QByteArray TDocxPackage::Write() const {
  zip_error_t error;
  zip_error_init(&error);
  // Without a starting buffer libzip writes into memory of its own, which is read back below.
  zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (!target) {
    QString message = zipMessage(&error);
    zip_error_fini(&error);
    throw EComError(message);
  }
  zip_t* archive = zip_open_from_source(target, ZIP_TRUNCATE, &error);
  if (!archive) {
    QString message = zipMessage(&error);
    zip_source_free(target);
    zip_error_fini(&error);
    throw EComError(message);
  }
  zip_error_fini(&error);
  // Closing the archive gives up its hold on the target. This extra reference keeps the written
  // bytes alive until they are read back, and must be released on every way out.
  zip_source_keep(target);
  // Discarding drops the archive's reference and the free drops the one kept above. It throws, so
  // the callers need no return after it.
  auto abandon = [&](const QString& message) {
    zip_discard(archive);
    zip_source_free(target);
    throw EComError(message);
  };
  for (const TDocxPart& part : m_parts) {
    QByteArray name = part.name.toUtf8();
    if (part.name.endsWith(u'/')) {
      if (zip_dir_add(archive, name.constData(), ZIP_FL_ENC_UTF_8) < 0) abandon(zipMessage(zip_get_error(archive)));
      continue;
    }
    // The part's bytes stay alive in this object until zip_close has read them.
    zip_source_t* source = zip_source_buffer(archive, part.data.constData(), static_cast<zip_uint64_t>(part.data.size()), 0);
    if (!source) abandon(zipMessage(zip_get_error(archive)));
    // From here a successful add hands the source to the archive; a failed one leaves it with us,
    // so it is freed before giving up.
    zip_int64_t index = zip_file_add(archive, name.constData(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(source);
      abandon(zipMessage(zip_get_error(archive)));
    }
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0);
    // A fixed time, so that the same document gives the same bytes.
    zip_file_set_dostime(archive, static_cast<zip_uint64_t>(index), 0, (1980 - 1980) << 9 | 1 << 5 | 1, 0);
  }
  // The parts are read and compressed here, not in the loop above. A failed close leaves the
  // archive open, so abandon can still discard it.
  if (zip_close(archive) < 0) abandon(zipMessage(zip_get_error(archive)));

  QByteArray out;
  if (zip_source_open(target) < 0) {
    zip_source_free(target);
    throw EComError(QStringLiteral("the written package cannot be read back"));
  }
  // The position at the end is the size; the second seek goes back to the start for the read.
  zip_source_seek(target, 0, SEEK_END);
  zip_int64_t size = zip_source_tell(target);
  zip_source_seek(target, 0, SEEK_SET);
  out.resize(size < 0 ? 0 : size);
  zip_int64_t got = size > 0 ? zip_source_read(target, out.data(), static_cast<zip_uint64_t>(size)) : 0;
  zip_source_close(target);
  zip_source_free(target);
  // A failed read (-1), a short read and a negative size all end up here, since got then differs
  // from size.
  if (got != size) throw EComError(QStringLiteral("the written package cannot be read back"));
  return out;
}

// The first match in package order wins. The pointer leads into m_parts, so it must not be used
// after the package is gone.
const TDocxPart* TDocxPackage::Find(const QString& name) const {
  QString wanted = normalised(name);
  for (const TDocxPart& part : m_parts)
    if (part.name.compare(wanted, Qt::CaseInsensitive) == 0) return &part;
  return nullptr;
}

// Changes the bytes alone: the part keeps its place and its stored spelling, whatever case the
// caller used.
void TDocxPackage::Replace(const QString& name, const QByteArray& data) {
  QString wanted = normalised(name);
  for (TDocxPart& part : m_parts)
    if (part.name.compare(wanted, Qt::CaseInsensitive) == 0) {
      part.data = data;
      return;
    }
  throw EComError(DocxFileError(m_fileName, Format(u"it has no part %s", {name})));
}
