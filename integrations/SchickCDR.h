#pragma once
// The x-ray program reached by a DDE conversation (platform/DdeConversation.h): each
// button press pokes one fixed-width record of the patient to the item "NewExam" or
// "ReadExam" of the service "SchickCDR", topic "Xrays", starting the program from its
// App Paths entry when it does not answer.

#include "integrations/SchickIntf.h"

#include <QByteArray>

// The record poked to the program: 241 single-byte characters then a NUL; every
// position without content a blank. Texts are left-aligned and cut to their field;
// a character without a Windows-1252 form is written as "?".
namespace SchickRecord {
inline constexpr int Size = 242;
inline constexpr int SurnameAt = 0, SurnameLength = 40;
inline constexpr int ForenameAt = 40, ForenameLength = 40;
inline constexpr int NumberAt = 80, NumberLength = 20;     // the patient number in decimal
inline constexpr int DateAt = 100, DateLength = 6;         // the course date "MMDDYY"
inline constexpr int NulAt = 241;

// The record; the date field stays blank when `date` is 0.
QByteArray Build(const QString& surname, const QString& forename, int32_t patientNumber, TDateTime date);
}  // namespace SchickRecord

class TSchickCDR : public IXRayLink {
public:
  // Reads the program's path: the default value of the machine's App Paths key
  // "NCDR.EXE", or of "CDR.EXE" when that key cannot be opened.
  TSchickCDR();

  // The program started when the service does not answer (empty: none found).
  QString ServiceApplication() const { return m_serviceApplication; }
  // How long a conversation waits for a program it started, and for each answer.
  void SetWaits(int startWaitMs, int replyWaitMs);

  void NewExam(const QString& forename, const QString& surname, TDateTime date, int32_t patientNumber) override;
  void ReadExam(const QString& forename, const QString& surname, TDateTime date, int32_t patientNumber) override;

private:
  // One conversation: open, poke the record to the item, close. ESchickError when it
  // cannot be opened or the poke fails; every error is logged and raised again.
  void Exchange(const QString& item, const QString& forename, const QString& surname, TDateTime date,
                int32_t patientNumber);

  QString m_serviceApplication;
  int m_startWaitMs;
  int m_replyWaitMs;
};
