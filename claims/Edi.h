#pragma once
// Where the EDI files live and how a new outgoing claim file is named: the EDI folder
// and its Outbox (TDpdUtils' one name of the folder tree), "A0DPD%.3d.snd" of the EDI
// file number for EDIFACT claims and "eDental-%.8d.json" of the transmission serial
// number for eDental ones. Main thread only (it takes a running number).

#include "model/decl/EdiIntf.h"

class TEdi : public IEdi {
public:
  // The names "A0DPD000.snd" to "A0DPD999.snd" a file number can give.
  static constexpr int32_t EdifactNameCount = 1000;

  // The Outbox (made with its parents when missing; EInOutError, and no number taken,
  // when it cannot be made), then the next EDI file number for every transport, then
  // the name. A path that exists is never answered: an EDIFACT name still waiting in
  // the Outbox is passed over for the next number (the numbers passed over stay
  // used), EEdiError when all of its names are waiting; an eDental file of the serial
  // number that is waiting raises EEdiError naming it, before a number is taken.
  void NewOutboxFile(TEdiTransport transport, int32_t serialNo, QString& path, int32_t& fileNumber) override;
  // The EDI folder (an existing one of any case, else "EDI" in the base folder), with
  // a final '/'; it is not made here.
  void EdiFolder(QString& path) override;
  // The name, or the name with BuildingSuffix, in the Outbox (not made here).
  bool IsWaitingInOutbox(const QString& fileName) override;

  // What a build appends to a claim file's name until the file is whole and its
  // courses are marked (claims/FORMAT.md).
  static constexpr char16_t BuildingSuffix[] = u".part";

  // "A0DPD%.3d.snd" of the file number modulo 1000 (a negative number counted up from
  // 1000).
  static QString EdifactFileName(int32_t fileNumber);
  // "eDental-%.8d.json" of the serial number.
  static QString EDentalFileName(int32_t serialNo);
};

// Makes the process's EDI folder object and hands it to SetEdiSupport. Both programs
// call it at start-up, before any window asks for it.
void RegisterEdiSupport();
