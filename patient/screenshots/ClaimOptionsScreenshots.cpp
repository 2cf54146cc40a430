// Draws the NHS claim options dialog's four pages for a sample course: a referred
// patient whose claim was sent and waits for its time-out, with a contribution on
// acceptance and a changed exemption on completion.

#include "patient/screenshots/ClaimOptionsScreenshots.h"

#include "model/TreatmentCourse.h"
#include "patient/NHSClaimOptionsFrm.h"
#include "ui/Pictures.h"

#include <QTabWidget>

namespace {

std::shared_ptr<TTreatmentCourse> sampleCourse() {
  auto c = std::make_shared<TTreatmentCourse>();
  c->SetNewCourseValues();
  c->SetID(3);
  c->SetDate(EncodeDate(2024, 2, 1));
  c->SetEDIRef(104233);
  for (int i = 0; i < 2; ++i) c->NextSubmission();
  c->SetTypeOfClaim(tcReferred);
  c->SetReferralReason(rrExpertise);
  c->SetArrangements(TTreatmentArrangements{taSpecialNeeds});
  c->SetXRaysAvailable(true);
  c->SetApprovalDate(EncodeDate(2024, 1, 29));
  c->SetApprovalRef(QStringLiteral("PA/2024/0117"));
  c->SetExemption(etAG3);
  c->SetAG3Amount(12.5);
  c->SetExemptionEvidence(true);
  c->SetExemptionStatusChanged(true);
  c->SetCompletionExType(etIncomeSupport);
  c->SetCompletionEvidence(true);
  c->SetCompletionForename(QStringLiteral("Robert"));
  c->SetCompletionSurname(QStringLiteral("Fraser"));
  c->SetCompletionDOB(EncodeDate(1958, 7, 14));
  c->SetCompletionNINo(QStringLiteral("AB123456C"));
  c->SetObservations(QStringLiteral("Referred for surgical extraction of 38."));
  c->SetWhyNoRadiographs(QString());
  c->SetPatientSignedOnCompletion(false);
  c->SetCompletionRepForename(QStringLiteral("Robert"));
  c->SetCompletionRepSurname(QStringLiteral("Fraser"));
  c->SetDateSignedOnAcceptance(EncodeDate(2024, 2, 1));
  c->SetDateSignedOnCompletion(EncodeDate(2024, 3, 4));
  // Sent this morning, waiting for its answer for another hour.
  c->SetEdiStatus(esSent);
  c->SetEdiSentDate(Date());
  c->SetEdiErrorString(QStringLiteral("Claim delivered to the board."));
  c->NewTransactionId();
  c->SetSttl(3600);
  return c;
}

}  // namespace

bool SaveClaimOptionsPictures(const QDir& folder) {
  bool ok = true;
  const auto course = sampleCourse();
  TNHSClaimOptionsForm form;
  form.SetCourse(course);
  const char* const names[] = {"claim-options-general.png", "claim-options-exemptions.png",
                               "claim-options-observations.png", "claim-options-signatures.png"};
  for (int page = 0; page < 4; ++page) {
    form.PageControl()->setCurrentIndex(page);
    ok = SaveWindowPicture(form, folder.filePath(QString::fromLatin1(names[page]))) && ok;
  }
  return ok;
}
