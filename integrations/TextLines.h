#pragma once
// A text file read line by line in pieces, so that a large patient list is never held
// whole: decoded as ReadFileText decodes the whole file (UTF-8 when every byte of it is
// valid UTF-8, a byte-order mark dropped; else Windows-1252), lines ending in CR LF, LF
// or CR, an empty text after the last line end being no line. Each pass through the
// file takes the SHA-256 of the bytes it read, so that passes that read other bytes
// (the file changed between them) are told apart.

#include <QCryptographicHash>
#include <QFile>
#include <QString>
#include <QStringList>

#include <cstdint>

class TTextLineReader {
public:
  // Opens the file and reads it through once to choose its encoding (EFileError when
  // it cannot be read).
  explicit TTextLineReader(const QString& path);

  // The next line; false after the last.
  bool Next(QString& line);
  // Back to the first line.
  void Rewind();
  // The SHA-256 (64 lower-case hexadecimal digits) of the bytes the last pass that read
  // to the end read, the byte-order mark included (the opening read is one).
  QByteArray Digest() const { return m_digest; }
  // About how many bytes the lines given so far took (exact at each piece's end), and
  // the file's size.
  int64_t Position() const;
  int64_t Size() const { return m_size; }

  // The bytes a piece is read in (a longer line is read whole).
  static constexpr int64_t PieceSize = 1 << 20;

private:
  // The next piece of whole lines (the last may be unterminated); empty at the end.
  QByteArray nextPiece();

  QFile m_file;
  int64_t m_size = 0;
  int64_t m_position = 0;
  int64_t m_start = 0;  // after a byte-order mark
  bool m_utf8 = true;
  QByteArray m_carry;  // bytes read past the last line end of a piece
  QCryptographicHash m_hash{QCryptographicHash::Sha256};
  QByteArray m_digest;     // of the last pass that read to the end
  bool m_hashed = false;   // this pass has
  QStringList m_lines;  // of the current piece
  qsizetype m_next = 0;
  int64_t m_pieceStart = 0;
  int64_t m_pieceBytes = 0;
};
