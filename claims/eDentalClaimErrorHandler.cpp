/*
 * Turns an acknowledgement that names a transaction into a failed delivery on the stored course.
 * The transaction text becomes an index key, the index row gives the object holding the patient's
 * courses, and the course found in it is changed and saved with that object.
 */
#include "claims/eDentalClaimErrorHandler.h"

#include "model/decl/CoursesIntf.h"
#include "model/decl/TarvisServerIntf.h"
#include "model/decl/TreatmentCourseIntf.h"
#include "model/eDentalUtils.h"
#include "platform/CSIntf.h"
#include "platform/Exceptions.h"
#include "platform/SysUtils.h"
#include "platform/Windows1252.h"

bool TClaimErrorHandler::HandleAcknowledge(const QString& transactionId, int32_t, const QString& description,
                                           const QString& details) {
  CodeSite().LogText(Format(u"Checking claim for Acknowledge message with transaction ID %s", {transactionId}));
  QByteArray stored;
  // Text that does not parse, or parses to nothing, ends here before a server is needed.
  if (!TeDentalUtils::TryTransactionIdFromText(transactionId, stored) || stored.isEmpty()) return false;
  const std::shared_ptr<ITarvisServer> server = TarvisServer();
  if (!server) throw EArvaleError(QStringLiteral("No data server is connected"));
  // The index is searched by text, so the identifier's bytes are turned into characters; the same
  // key as both bounds asks for exact matches.
  const QString key = Windows1252::decode(stored);
  const std::shared_ptr<IRawKeyData> rows =
      server->QueryRawKeyData(QStringLiteral("CourseByTransactionId"), {key}, {key}, -1, 0);
  if (rows->GetCount() == 0) return false;
  CodeSite().LogText(QStringLiteral("Found claim with transaction ID, updating"));
  rows->SetPosition(0);
  const auto container = std::dynamic_pointer_cast<ICourses>(server->Get(rows->GetObjectID()));
  const std::shared_ptr<ITreatmentCourse> course = container ? container->FindCourseByTransactionId(transactionId) : nullptr;
  if (!course) return false;
  CodeSite().LogText(Format(u"Found course %d (%d) by transaction ID, updating", {course->GetID(), course->GetEDIRef()}));
  course->SetEdiResult(esDeliveryFailed, Format(u"Claimed but in exception: %s\r\n\r\n%s", {description, details}), false);
  // The container is saved, not the course alone.
  server->SaveDirect(container, true);
  return true;
}
