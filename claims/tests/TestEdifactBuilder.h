#pragma once
// A small claim builder for the tests: one "TST" segment per course from the course's
// observations, "UNZ" with the message count as its closing, and the protected
// writer operations opened up for the tests.

#include "claims/Edifact.h"
#include "claims/EdiErrorLogger.h"
#include "model/decl/TreatmentCourseIntf.h"

#include <functional>

class TTestEdifactBuilder : public TEdifactBuilder, public virtual IGP17Builder {
public:
  explicit TTestEdifactBuilder(std::shared_ptr<IEdiErrorLogger> logger = std::make_shared<TEdiErrorLogger>())
      : TEdifactBuilder(std::move(logger)) {}

  int32_t MessageCount() const override { return TEdiBuilder::MessageCount(); }
  // Writes TST+<observations>'; a course whose observations are "fail" raises
  // EEdiValidationError "bad course" half-way, after "TST+"; `raiseOther`, when set,
  // is called there instead.
  bool BuildCourse(const std::shared_ptr<IDentalPatient>& patient, const std::shared_ptr<ITreatmentCourse>& course,
                   int32_t, int32_t) override {
    return BuildGuarded(patient, course, [&] {
      BeginSegment(QStringLiteral("TST"));
      if (raiseOther) raiseOther();
      Check(course->GetObservations() != u"fail", QStringLiteral("bad course"));
      WriteEscaped(course->GetObservations());
      EndSegment();
    });
  }

  using TEdifactBuilder::BeginSegment;
  using TEdifactBuilder::CheckFmt;
  using TEdifactBuilder::DecMessageCount;
  using TEdifactBuilder::ElementSeparator;
  using TEdifactBuilder::EndSegment;
  using TEdifactBuilder::IncMessageCount;
  using TEdifactBuilder::ResetSegmentCount;
  using TEdifactBuilder::Write;
  using TEdifactBuilder::WriteEscaped;
  using TEdifactBuilder::WriteFmt;

  int finishes = 0;
  std::function<void()> raiseOther;

protected:
  void Finish() override {
    ++finishes;
    BeginSegment(QStringLiteral("UNZ"));
    WriteFmt(u"%d'", {MessageCount()});
  }
};
