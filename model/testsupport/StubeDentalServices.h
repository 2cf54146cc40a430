#pragma once
// eDental services for tests that need only some operations: each operation notes its
// name in `calls` and does nothing else; a test's own fake overrides what it answers.

#include "model/decl/eDentalIntf.h"

#include <QStringList>

namespace testsupport {

class TStubeDentalServices : public IeDentalServices {
public:
  QStringList calls;

  void Start() override { calls << QStringLiteral("Start"); }
  void HandleResponse(const QString&, const TJsonValue&) override { calls << QStringLiteral("HandleResponse"); }
  void SearchPatient(int32_t, const QString&, std::shared_ptr<IPatientSearchResult>&, const TDentist&, TDateTime,
                     TSex, const QString&, const QString&, const QString&, const QString&) override {
    calls << QStringLiteral("SearchPatient");
  }
  void SendClaimFile(const QString&) override { calls << QStringLiteral("SendClaimFile"); }
  void SendClaim(const QString&) override { calls << QStringLiteral("SendClaim"); }
  void RequestSchedule(std::shared_ptr<IScheduleInfo>&) override { calls << QStringLiteral("RequestSchedule"); }
  void Probe() override { calls << QStringLiteral("Probe"); }
  void GetClaimCourses(std::shared_ptr<IRawKeyData>&) override { calls << QStringLiteral("GetClaimCourses"); }
  void SendClaimsToSupport(const std::shared_ptr<IDentalPatient>&, const std::shared_ptr<ITreatmentCourse>&,
                           const QString&, const QString&, const QString&, const QString&, const QString&) override {
    calls << QStringLiteral("SendClaimsToSupport");
  }
  void StartCheckingFeeFiles() override { calls << QStringLiteral("StartCheckingFeeFiles"); }
};

}  // namespace testsupport
