#include "integrations/TextLines.h"

#include "platform/Env.h"
#include "platform/Exceptions.h"
#include "platform/Windows1252.h"

#include <QRegularExpression>
#include <QStringDecoder>

#include <algorithm>
#include <utility>

TTextLineReader::TTextLineReader(const QString& path) : m_file(path) {
  if (!m_file.open(QIODevice::ReadOnly))
    throw EFileError(QStringLiteral("Cannot open file \"%1\". %2").arg(path, m_file.errorString()));
  m_size = m_file.size();
  if (m_file.peek(3) == QByteArray("\xEF\xBB\xBF")) m_start = 3;
  // Pieces end at a line end, so no UTF-8 sequence is split between two. The whole
  // file is read, so that this pass has its digest too.
  Rewind();
  for (QByteArray piece = nextPiece(); !piece.isEmpty(); piece = nextPiece()) {
    if (!m_utf8) continue;
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = utf8.decode(piece);  // the decoding happens on conversion
    if (utf8.hasError()) m_utf8 = false;
  }
  Rewind();
}

void TTextLineReader::Rewind() {
  // The byte-order mark is read (for the digest), not given.
  m_hash.reset();
  m_hashed = false;
  const QByteArray mark = m_file.seek(0) ? m_file.read(m_start) : QByteArray();
  if (mark.size() != m_start) throw EFileError(QStringLiteral("Cannot read file \"%1\"").arg(m_file.fileName()));
  m_hash.addData(mark);
  m_position = m_start;
  m_carry.clear();
  m_lines.clear();
  m_next = 0;
  m_pieceStart = m_start;
  m_pieceBytes = 0;
}

int64_t TTextLineReader::Position() const {
  if (m_lines.isEmpty()) return m_pieceStart + m_pieceBytes;
  return m_pieceStart + m_pieceBytes * m_next / m_lines.size();
}

QByteArray TTextLineReader::nextPiece() {
  QByteArray piece = std::move(m_carry);
  m_carry = QByteArray();
  for (;;) {
    // Read straight in after what is carried over: no copy of the piece.
    const qsizetype had = piece.size();
    piece.resize(had + PieceSize);
    const qint64 got = m_file.read(piece.data() + had, PieceSize);
    piece.resize(had + std::max<qint64>(got, 0));
    if (got <= 0 && m_file.error() != QFileDevice::NoError)
      throw EFileError(QStringLiteral("Cannot read file \"%1\". %2").arg(m_file.fileName(), m_file.errorString()));
    m_position += std::max<qint64>(got, 0);
    if (got > 0) m_hash.addData(QByteArrayView(piece.constData() + had, got));
    if (got <= 0) {
      // The end: whatever is left.
      if (!m_hashed) m_digest = m_hash.result().toHex();
      m_hashed = true;
      return piece;
    }
    // Cut after the last LF, or after the last CR that is not the piece's last byte
    // (an LF may follow it in the next read).
    qsizetype cut = piece.lastIndexOf('\n');
    const qsizetype cr = piece.lastIndexOf('\r');
    if (cr > cut && cr + 1 < piece.size()) cut = cr;
    if (cut >= 0) {
      m_carry = piece.mid(cut + 1);
      piece.truncate(cut + 1);
      return piece;
    }
  }
}

bool TTextLineReader::Next(QString& line) {
  while (m_next >= m_lines.size()) {
    m_pieceStart += m_pieceBytes;
    const QByteArray piece = nextPiece();
    m_pieceBytes = piece.size();
    m_lines.clear();
    m_next = 0;
    if (piece.isEmpty()) return false;
    static const QRegularExpression lineEnd(QStringLiteral("\r\n|\r|\n"));
    const QString text = m_utf8 ? QString::fromUtf8(piece) : Windows1252::decode(piece);
    m_lines = text.split(lineEnd);
    if (m_lines.last().isEmpty()) m_lines.removeLast();  // after the piece's last line end
    m_next = 0;
  }
  line = m_lines[m_next++];
  return true;
}
