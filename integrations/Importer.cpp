#include "integrations/Importer.h"

#include "integrations/ImportProgress.h"
#include "mediator/UpdateBracket.h"
#include "model/decl/TarvisServerIntf.h"
#include "platform/AppPaths.h"
#include "platform/AtomicFile.h"
#include "platform/Exceptions.h"
#include "platform/SysUtils.h"
#include "platform/UserInteraction.h"
#include "store/DataFile.h"

#include <QWidget>

#include <exception>
#include <optional>

namespace {

// Records of the import object file carry this format byte: below 16, no checksum.
constexpr uint8_t ObjectRecordFormat = 1;
// Records go to the file in blocks of about this size.
constexpr qsizetype WriteBlockSize = 1 << 20;
// The progress window is repainted after every so many objects.
constexpr int32_t RepaintEvery = 16;

void showMessage(const QString& text) {
  UserInteraction::messageBox(text, QString(), MessageKind::Information, MessageButton::Ok);
}

}  // namespace

TImporter::TImporter(QString sourcePath) : m_sourcePath(std::move(sourcePath)) {}

TImporter::~TImporter() = default;

QString TImporter::DoneName(const QString& objectFileName) { return objectFileName; }

QString TImporter::ObjectFilePath() { return AppPaths::inBase(QStringLiteral("Import.str")); }

void TImporter::Execute() {
  // The streams live for this run only.
  struct Streams {
    TImporter& importer;
    explicit Streams(TImporter& owner) : importer(owner) {
      importer.m_readBuffer = std::make_unique<QBuffer>();
      importer.m_readBuffer->open(QIODevice::ReadWrite);
      importer.m_recordBuffer = std::make_unique<QBuffer>();
      importer.m_recordBuffer->open(QIODevice::ReadWrite);
    }
    ~Streams() {
      importer.m_objectFile = {};
      importer.m_recordBuffer.reset();
      importer.m_readBuffer.reset();
    }
  } streams(*this);

  // "Import.str" is written to a temporary file and put in place when the run ends,
  // on every path: the records written before an error stay, and a run cut short
  // (a kill) leaves the previous file whole. A failure of the file itself leaves the
  // previous file and goes on to the caller.
  const QString path = ObjectFilePath();
  // Earlier runs that were killed left their temporaries beside it.
  AtomicFile::removeLeftOvers(path);
  std::exception_ptr failure;
  AtomicFile::writeWith(path, [&](const AtomicFile::Append& append) {
    const QByteArray header = TDataFileHeader::fresh().encode();
    append(header.constData(), size_t(header.size()));
    // Records are gathered and written a block at a time: a write to the file for each
    // record would cost a system call each.
    QByteArray pending;
    bool fileFailed = false;
    auto flush = [&] {
      if (pending.isEmpty()) return;
      try {
        append(pending.constData(), size_t(pending.size()));
      } catch (...) {
        fileFailed = true;
        throw;
      }
      pending.clear();
    };
    m_objectFile = [&](const char* data, size_t size) {
      pending.append(data, qsizetype(size));
      if (pending.size() >= WriteBlockSize) flush();
    };
    try {
      runFramed();
    } catch (...) {
      if (fileFailed) throw;
      failure = std::current_exception();
    }
    m_objectFile = {};
    flush();  // the records written before an error too
  });
  if (failure) std::rethrow_exception(failure);
  showMessage(Format(u"Data read into %s", {DoneName(path)}));
}

void TImporter::runFramed() {
  // The windows come back on every way out.
  struct Windows {
    TImporter& importer;
    ~Windows() {
      importer.m_progressForm.reset();
      if (importer.m_mainWindow) importer.m_mainWindow->setEnabled(true);
    }
  } windows{*this};
  if (m_mainWindow) m_mainWindow->setEnabled(false);

  m_progressForm = m_progressClock ? std::make_unique<TImportProgressForm>(nullptr, m_progressClock)
                                   : std::make_unique<TImportProgressForm>(nullptr);
  m_progressForm->setWindowTitle(QStringLiteral("Importing Data"));
  m_progressForm->show();
  m_progressForm->PaintNow();
  if (m_mainWindow) m_mainWindow->repaint();
  if (m_onProgressShown) m_onProgressShown(*m_progressForm);

  std::optional<UpdateBracket> bracket;
  if (BracketsImport())
    if (const auto server = DataServer()) bracket.emplace(*server);
  DoImport();
  m_progressForm->hide();
  if (m_progressForm->Cancelled()) showMessage(QStringLiteral("Import cancelled"));
  if (bracket) bracket->End();
  Stored();
}

void TImporter::WriteObject(IDataObject& object) {
  QBuffer& buffer = *m_recordBuffer;
  buffer.seek(TBlockHeader::Size);
  if (object.GetRevision() == 0) object.IncRevision();
  object.SaveToStream(buffer);
  const qint64 recordLength = buffer.pos();
  if (recordLength > INT32_MAX) throw EArvaleError(Format(u"%s is too large to import", {object.GetClassName()}));

  TBlockHeader header;
  header.Free = 0;
  header.Reserved = 0;
  header.Format = ObjectRecordFormat;
  header.BlockSize = static_cast<int32_t>(recordLength);
  header.DataLength = static_cast<int32_t>(recordLength - TBlockHeader::Size);
  header.Created = Now();
  header.Modified = header.Created;
  char bytes[TBlockHeader::Size];
  header.encode(bytes);
  buffer.seek(0);
  buffer.write(bytes, TBlockHeader::Size);
  // The buffer is reused without being cut: only this record's bytes are copied.
  m_objectFile(buffer.data().constData(), static_cast<size_t>(recordLength));
}

void TImporter::RecordObject(const QString& className, bool saved) {
  m_progressForm->RecordObject(className, saved);
  if (++m_objectCounter % RepaintEvery == 0) m_progressForm->Repaint();
}
