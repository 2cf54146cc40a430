#pragma once
// The GP17 claim interchange: UNB when the builder is made, one claim message (UNH to
// UNT) per completed NHS course, UNZ once when the file is saved. claims/FORMAT.md
// gives the segments and their fields.

#include "claims/Edifact.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

class ICoursePricing;
class TEdiCharting;
class TEdiTreatments;

class TGP17EdiBuilder : public TEdifactBuilder, public virtual IGP17Builder {
public:
  // Writes UNB at once, dated with the clock's Now(). The sender is the site number
  // trimmed, cut to 5 characters or left-padded with "0" to 5.
  TGP17EdiBuilder(std::shared_ptr<IEdiErrorLogger> errorLogger, bool testFlag, int32_t interchangeNumber,
                  const QString& siteNumber);

  int32_t MessageCount() const override { return TEdiBuilder::MessageCount(); }
  // One claim message. The course's submission count is raised first (a new EDI
  // reference after the tenth) and stays raised when the claim fails: the caller
  // stores the course only after a built claim.
  bool BuildCourse(const std::shared_ptr<IDentalPatient>& patient, const std::shared_ptr<ITreatmentCourse>& course,
                   int32_t listNumber, int32_t ediPin) override;

  // The field rules, open for the tests.
  static QString Sender(const QString& siteNumber);
  // Surname and previous surname: the part after a "Smith-" prefix, its first 14
  // characters, letters only.
  static QString ClaimSurname(const QString& surname);
  // The trimmed forename's first 14 characters, then its letters up to the first
  // blank: "Mary Ann" gives "Mary", "Mary-Ann" gives "MaryAnn".
  static QString ClaimForename(const QString& forename);
  // Five address lines: split at CR LF, CR or LF, leading blank lines dropped, padded
  // with empty lines, later lines ignored, each cut to 32 characters.
  static QStringList AddressLines(const QString& address);
  // Letters and digits only, written as the outward code left-aligned in four
  // characters and the inward code ("ze1 0aa", "G1  1AB", "EC1A1BB"), upper-cased
  // when written; empty for a postcode without any. EEdiValidationError for one that is not a postcode.
  static QString ClaimPostcode(const QString& postcode);
  // The observation lines: trimmed, wrapped at 65 columns, the first 10, each cut to 65.
  static QStringList ObservationLines(const QString& observations);

protected:
  void Finish() override;

private:
  void buildMessage(IDentalPatient& patient, ITreatmentCourse& course, int32_t listNumber, int32_t ediPin);
  void writePatient(IDentalPatient& patient);
  void writeDates(ITreatmentCourse& course);
  void writeCharges(IDentalPatient& patient, ITreatmentCourse& course, ICoursePricing& pricing);
  void writeTreatments(const QString& tag, TEdiTreatments& items);
  void writeCharting(TEdiCharting& charting);
  void writeObservations(const QString& observations);

  int32_t m_interchangeNumber;
};
