// The shared declarations: enumerations and their texts, EDI support, the eDental
// treatment line, the patient-observer adapter, schedules and the process-wide
// references.

#include "model/decl/DentalIntf.h"
#include "model/decl/EdiExceptions.h"
#include "model/decl/eDentalIntf.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Checks the shared declarations one group at a time: the texts and stored names of the
// enumerations, the EDI getter, the splitting and totalling of a treatment line, the observer
// adapter, the schedule's nested lists and the release of the process-wide references. The EDI
// object and the dental references outlive a test, so the tests that set them also clear them
// again. Interface references are built on unrelated owner objects; the tests compare, pass on or
// release them but make no call through them.
TEST(DentalIntf, DisplayTexts) {
  EXPECT_EQ(PaymentTypeText(TPaymentType::ptCash), "Cash");
  EXPECT_EQ(PaymentTypeText(TPaymentType::ptSwitch), "Debit Card");
  EXPECT_EQ(PaymentTypeText(TPaymentType::ptStandingOrder), "StandingOrder");
  EXPECT_EQ(PaymentTypeText(TPaymentType::ptOther), "Other");
  EXPECT_EQ(TransmissionStatusText(TTransmissionStatus::tsPrepared), "Waiting in Outbox");
  EXPECT_EQ(TransmissionStatusText(TTransmissionStatus::tsClosed), "Completed");
  EXPECT_EQ(TransmissionStatusText(TTransmissionStatus::tsRejected), "Rejected by DPD");
  // A damaged stored value shows nothing rather than reading past the table.
  EXPECT_EQ(PaymentTypeText(static_cast<TPaymentType>(10)), QString());
  // Far beyond the seven status names, while the payment value 10 above is the first one past
  // ptOther, whose ordinal is 9.
  EXPECT_EQ(TransmissionStatusText(static_cast<TTransmissionStatus>(200)), QString());
}

// Reads the names by ordinal from 0 to Count() - 1, so the position of a name in the result is its
// ordinal.
template <class E>
QList<QByteArray> valueNames() {
  QList<QByteArray> names;
  const TEnumInfo& info = EnumInfoOf<E>();
  for (int i = 0; i < info.Count(); ++i) names.append(info.Name(i));
  return names;
}

// Whole lists are compared, so a value that is renamed, moved, added or dropped fails here.
TEST(DentalIntf, StoredValueNamesInOrder) {
  EXPECT_EQ(valueNames<TPaymentType>(),
            (QList<QByteArray>{"ptCash", "ptCheque", "ptCreditCard", "ptSwitch", "ptStandingOrder",
                               "ptDirectDebit", "ptVoucher", "ptAdjustment", "ptRefund", "ptOther"}));
  EXPECT_EQ(valueNames<TPatientType>(),
            (QList<QByteArray>{"ptNHS", "ptDenplan", "ptBUPA", "ptPrivate", "ptHDP"}));
  EXPECT_EQ(valueNames<TDentalState>(),
            (QList<QByteArray>{"dsRecall", "dsHygienistRecall", "dsMedicalAlert"}));
  EXPECT_EQ(valueNames<TPatientStatus>(),
            (QList<QByteArray>{"stNone", "stNormal", "stCapitation", "stContinuingCare",
                               "stCareOfAnotherGDP", "stOccasionalTreatment", "stReferral",
                               "stNotReaccepted", "stDeceased"}));
  EXPECT_EQ(valueNames<TPreventativeCareOption>(),
            (QList<QByteArray>{"pcSmokingCessation", "pcOralCancerScreening", "pcOralHygieneInfo"}));
  EXPECT_EQ(valueNames<TTransmissionStatus>(),
            (QList<QByteArray>{"tsPrepared", "tsSent", "tsDelivered", "tsAcknowledged", "tsClosed",
                               "tsDeliveryFailed", "tsRejected"}));
  EXPECT_EQ(EnumInfoOf<TTransmissionStatus>().TypeName(), "TTransmissionStatus");
  // A name of another enumeration with the same prefix is not a value of this one.
  EXPECT_EQ(EnumInfoOf<TPaymentType>().Ordinal("ptNHS"), -1);
  // Names are looked up without regard to letter case; dsMedicalAlert is the third name, hence 2.
  EXPECT_EQ(EnumInfoOf<TDentalState>().Ordinal("DSMEDICALALERT"), 2);
}

// Clears the process-wide object first, so the result does not depend on which test ran earlier,
// and clears it again once the getter has been checked.
TEST(EdiSupport, MissingObjectRaisesThenTheSetOneIsReturned) {
  SetEdiSupport(nullptr);
  try {
    GetEdiSupport();
    FAIL() << "no error";
  } catch (const EEdiError& e) {
    EXPECT_EQ(e.message(), "Edi support object does not exist");
    EXPECT_STREQ(e.className(), "EEdiError");
  }
  auto owner = std::make_shared<int>(1);
  // The aliasing constructor shares ownership of the int but holds its address as an IEdi pointer.
  // That is enough to compare references; a call through it would be undefined.
  std::shared_ptr<IEdi> edi(owner, reinterpret_cast<IEdi*>(owner.get()));
  SetEdiSupport(edi);
  EXPECT_EQ(GetEdiSupport(), edi);
  SetEdiSupport(nullptr);

  EEdiValidationError validation(QStringLiteral("bad claim"));
  // Asking through a base reference shows that className is answered by the actual object, not by
  // the static type.
  const EEdiError& asBase = validation;
  EXPECT_STREQ(asBase.className(), "EEdiValidationError");
}

// A six-digit code is split into a four-digit code and a two-digit qualifier, and the stored
// qualifier is then ignored: 123456 with 3 stored gives 1234 and 56, and 000107 gives 0001 and 7.
// A four-digit or empty code comes back as it is, together with the stored qualifier.
TEST(eDentalTreatment, CodeAndQualifier) {
  const struct {
    const char* code;
    std::int32_t stored;
    const char* expectedCode;
    std::int32_t expectedQualifier;
  } good[] = {
      {"123456", 3, "1234", 56},
      {"000107", 0, "0001", 7},
      {"1011", 3, "1011", 3},
      {"", 2, "", 2},
  };
  for (const auto& c : good) {
    TeDentalTreatment line;
    line.Code = QString::fromLatin1(c.code);
    line.Qualifier = c.stored;
    QString code;
    // No row expects -1, so an output that was not written shows up.
    std::int32_t qualifier = -1;
    line.GetCodeAndQualifier(code, qualifier);
    EXPECT_EQ(code, QString::fromLatin1(c.expectedCode)) << c.code;
    EXPECT_EQ(qualifier, c.expectedQualifier) << c.code;
  }
  // Five digits, a letter, seven digits and an inner blank. The last has six characters, so the
  // length alone does not decide.
  for (const char* bad : {"12345", "12a456", "1234567", "12 456"}) {
    TeDentalTreatment line;
    line.Code = QString::fromLatin1(bad);
    QString code;
    std::int32_t qualifier = 0;
    try {
      line.GetCodeAndQualifier(code, qualifier);
      // ADD_FAILURE lets the loop go on to the remaining codes, where FAIL would leave the test.
      ADD_FAILURE() << bad << " accepted";
    } catch (const EArvaleError& e) {
      EXPECT_EQ(e.message(),
                QStringLiteral("\"%1\" is not a valid 6 digit discretionary treatment code")
                    .arg(QString::fromLatin1(bad)));
    }
  }
}

// Counts and amounts add up over the calls: 2 + 1 + 1 = 4 and 10.5 + 4.25 + 0.25 = 15. Teeth
// outside 8 to 95 are passed over without an error, and tooth 8, given twice, is listed once.
TEST(eDentalTreatment, AddTreatmentTotalsMarksTeethEightToNinetyFive) {
  TeDentalTreatment line;
  const int first[] = {7, 96, 8};
  line.AddTreatmentTotals(2, first, 10.5);
  const int second[] = {95, 8, -1, 1000};
  line.AddTreatmentTotals(1, second, 4.25);
  // A call without teeth still adds its count and amount.
  line.AddTreatmentTotals(1, {}, 0.25);
  EXPECT_EQ(line.Qualifier, 4);
  EXPECT_DOUBLE_EQ(line.Amount, 15.0);
  EXPECT_EQ(line.Teeth(), (QList<int>{8, 95}));
  EXPECT_FALSE(line.HasTooth(7));
  EXPECT_FALSE(line.HasTooth(96));
}

TEST(DentalPatientObserver, CallsTheHandlerWithPatientAndKind) {
  std::vector<int> kinds;
  // The lambda writes to kinds by reference, so kinds has to be declared before the observer and
  // outlive it. A null patient and kind 0 are passed on like other values.
  TDentalPatientObserver observer([&](const std::shared_ptr<IDentalPatient>& patient, std::uint8_t kind) {
    EXPECT_EQ(patient, nullptr);
    kinds.push_back(kind);
  });
  observer.PatientChanged(nullptr, 3);
  observer.PatientChanged(nullptr, 0);
  EXPECT_EQ(kinds, (std::vector<int>{3, 0}));
  TDentalPatientObserver silent(nullptr);
  silent.PatientChanged(nullptr, 1);  // no handler: nothing happens
}

TEST(Schedule, DetailsAndItemsInOrder) {
  TSchedule schedule(QStringLiteral("T1"), 3600, 45000.5, 45001, QStringLiteral("none"));
  TScheduleDetail& detail = schedule.AddDetail(QStringLiteral("L1"), 17);
  // Keeps a reference into the list while another item is added, so the items must not move when
  // the list grows.
  TScheduleItem& first = detail.AddItem(101, QStringLiteral("0101010101"), 1.5, 2.5, 3.5);
  detail.AddItem(102, QStringLiteral("0202020202"), 0, 0, 9);
  EXPECT_EQ(first.CourseRef, 101);  // still valid after the second item
  ASSERT_EQ(detail.ItemCount(), 2);
  EXPECT_EQ(detail.GetItem(0).ChiNumber, "0101010101");
  EXPECT_DOUBLE_EQ(detail.GetItem(0).Remission, 1.5);
  EXPECT_DOUBLE_EQ(detail.GetItem(0).PatientCharge, 2.5);
  EXPECT_DOUBLE_EQ(detail.GetItem(0).Amount, 3.5);
  EXPECT_EQ(detail.GetItem(1).CourseRef, 102);
  // Index 2 is the first one past the two items; the call below tries the other end with -1.
  EXPECT_THROW(detail.GetItem(2), EListError);
  EXPECT_THROW(schedule.GetDetail(-1), EListError);
  EXPECT_EQ(schedule.GetDetail(0).ScheduleNumber, 17);
}

// Records the order in which the process-wide references are released.
struct ReleaseProbe {
  // Borrowed: the vector has to outlive the probes that point to it.
  std::vector<const char*>* log;
  const char* name;
  // Runs when the last reference to the probe goes, so the place of the name in the log is the
  // moment of release. The probe is made in place by make_shared, and no temporary adds an entry
  // of its own.
  ~ReleaseProbe() { log->push_back(name); }
};

// The returned reference shares ownership of the probe while pointing at nothing, so resetting it
// destroys the probe and writes to the log.
template <typename Interface>
std::shared_ptr<Interface> probe(std::vector<const char*>& log, const char* name) {
  auto owner = std::make_shared<ReleaseProbe>(&log, name);
  // The interfaces are only declared here; the probe only needs the reference's lifetime.
  return std::shared_ptr<Interface>(owner, static_cast<Interface*>(nullptr));
}

TEST(DentalIntf, VariablesAreReleasedInOrder) {
  std::vector<const char*> log;
  // The function returns the variable itself by reference, so it can be assigned to. The three are
  // set in the reverse of the expected release order, so a release that followed the assignments
  // would fail.
  NhsRulesObserver() = probe<ITreatmentObserver2>(log, "rules");
  CalculatorObserver() = probe<ITreatmentObserver2>(log, "calculator");
  FeeScalesManager() = probe<IFeeScalesManager>(log, "fee scales");
  ReleaseDentalVariables();
  EXPECT_EQ(log, (std::vector<const char*>{"fee scales", "calculator", "rules"}));
  EXPECT_FALSE(NhsRulesObserver());
}

}  // namespace
