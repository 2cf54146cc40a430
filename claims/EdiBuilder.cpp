/*
 * Collects claims in one memory buffer whose write position marks where the next claim begins. A
 * derived builder runs each claim through BuildGuarded, which keeps the claim's bytes and counts
 * it, or cuts them off again when it throws. SaveToFile closes the output through Finish and hands
 * the whole buffer to AtomicFile, so claims belong before the first save: a later one would land
 * behind the closing text.
 */
#include "claims/EdiBuilder.h"

#include "claims/EdiErrorLogger.h"
#include "model/DentalPatient.h"
#include "model/decl/EdiExceptions.h"
#include "model/decl/TreatmentCourseIntf.h"
#include "model/eDentalUtils.h"
#include "platform/AtomicFile.h"

namespace {

// 110 years of 365.25 days.
constexpr double OldestAgeInDays = 40177.5;

}  // namespace

TEdiBuilder::TEdiBuilder(std::shared_ptr<IEdiErrorLogger> errorLogger) : m_errorLogger(std::move(errorLogger)) {}

TEdiBuilder::~TEdiBuilder() = default;

QBuffer& TEdiBuilder::GetStream() {
  if (!m_output) {
    m_output = CreateStream();
    m_output->open(QIODevice::ReadWrite);
  }
  return *m_output;
}

std::unique_ptr<QBuffer> TEdiBuilder::CreateStream() { return std::make_unique<QBuffer>(); }

void TEdiBuilder::SaveToFile(const QString& path) {
  // The flag is set only after Finish returns, so a Finish that throws leaves the builder
  // unfinished and no file is written.
  if (!m_finished) {
    Finish();
    m_finished = true;
  }
  WriteFile(path);
}

void TEdiBuilder::WriteFile(const QString& path) { AtomicFile::write(path, GetStream().data(), m_env); }

QByteArray TEdiBuilder::GetText() {
  QBuffer& output = GetStream();
  // Stops at the write position, while WriteFile takes the whole buffer; the two differ when the
  // position has been moved back.
  return output.data().left(output.pos());
}

void TEdiBuilder::Check(bool condition, const QString& message) {
  if (!condition) throw EEdiValidationError(message);
}

void TEdiBuilder::CheckNotEmpty(const QString& text, const QString& message) { Check(!text.trimmed().isEmpty(), message); }

void TEdiBuilder::CheckFmt(bool condition, QStringView format, std::initializer_list<FormatArg> args) {
  if (!condition) throw EEdiValidationError(Format(format, args));
}

void TEdiBuilder::DecMessageCount() {
  if (m_messageCount > 0) --m_messageCount;
}

bool TEdiBuilder::BuildGuarded(const std::shared_ptr<IDentalPatient>& patient,
                               const std::shared_ptr<ITreatmentCourse>& course, const std::function<void()>& build) {
  QBuffer& output = GetStream();
  const qint64 start = output.pos();
  const auto cutBack = [&output, start] {
    // Shortening the byte array does not move the device's position, hence the seek. With a start
    // of 500 and a failure at 620, bytes 500 to 619 go and the next claim is written at 500.
    output.buffer().truncate(start);
    output.seek(start);
  };
  try {
    build();
  } catch (const Exception& e) {
    // Cut back before logging, so the output is already restored should the logger itself throw.
    cutBack();
    m_errorLogger->LogCourseError(e.message(), patient, course);
    return false;
  } catch (...) {
    cutBack();
    throw;
  }
  IncMessageCount();
  return true;
}

void TEdiBuilder::ValidatePatient(const IDentalPatient& patient, const ITreatmentCourse& course) {
  CheckNotEmpty(patient.GetSurname(), QStringLiteral("surname missing"));
  CheckNotEmpty(patient.GetForename(), QStringLiteral("first name missing"));
  CheckNotEmpty(patient.GetAddress(), QStringLiteral("address missing"));
  const TDateTime born = patient.GetDOB();
  Check(born > 0, QStringLiteral("date of birth missing"));
  const TDateTime today = Date();
  Check(born < today, QStringLiteral("date of birth is in the future"));
  // With whole days, a difference of 40177 passes and 40178 is refused.
  Check(today - born < OldestAgeInDays, QStringLiteral("patient is over 110 years old"));
  const QString chiNumber = patient.GetChiNumber();
  const bool hasChiNumber = !chiNumber.trimmed().isEmpty();
  Check(hasChiNumber || !patient.GetChiSearchRef().trimmed().isEmpty(),
        QStringLiteral("CHI Number must be supplied or a CHI search performed that returned no result."));
  // A CHI number that is present is checked even when a search reference exists too; the reference
  // counts only in place of a blank number.
  if (hasChiNumber) TeDentalUtils::CheckChiNumber<EEdiValidationError>(chiNumber, patient.GetSex());
  const TExemptionType exemption = course.GetExemption();
  Check(patient.GetSex() == sexFemale || (exemption != etExpectingBaby && exemption != etNursingBaby),
        QStringLiteral("males can be neither pregnant nor nursing mothers"));
}
