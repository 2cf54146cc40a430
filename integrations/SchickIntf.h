#pragma once
// The x-ray program link: what the program asks of the intra-oral x-ray imaging
// program, whichever way it reaches it (SchickCDR: a DDE conversation, SchickCDR2:
// automation), and how the way is chosen per workstation (SchickCDRFactory).

#include "platform/Exceptions.h"
#include "platform/SysUtils.h"

#include <QString>

#include <cstdint>

// The link's own failures (message only).
ARVALE_DECLARE_EXCEPTION(ESchickError, Exception);

enum TSchickLink { slNone = 0, slDDE = 1, slAutomation = 2 };

// The name of the value ("slNone", "slDDE", "slAutomation").
QString SchickLinkName(TSchickLink link);

class IXRayLink {
public:
  virtual ~IXRayLink() = default;
  // Opens the x-ray program on the patient for a new examination; `date` is the
  // current course's date, 0 without a course.
  virtual void NewExam(const QString& forename, const QString& surname, TDateTime date, int32_t patientNumber) = 0;
  // Opens the x-ray program on the patient's examinations.
  virtual void ReadExam(const QString& forename, const QString& surname, TDateTime date, int32_t patientNumber) = 0;
};
