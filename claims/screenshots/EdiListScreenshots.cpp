// Pictures of the EDI administration lists and the eDental windows over a sample data
// file: "DPD Bulletins" with a bulletin selected, "EDI Response Message Error Codes",
// "EDI Transmissions" (all), "Claims" with every kind of open claim, "Schedules",
// "eDental NHS Fee Scales" and the send-to-support form.

#include "claims/DpdBulletinFrm.h"
#include "claims/DpdRMUFrm.h"
#include "claims/EdiTransmissionsFrm.h"
#include "claims/eDentalClaimsFrm.h"
#include "claims/eDentalFeeScalesFrm.h"
#include "claims/eDentalSchedulesFrm.h"
#include "claims/eDentalSendToArvaleSupportFrm.h"
#include "dataserver/TarvisServer.h"
#include "model/Courses.h"
#include "model/DentalPatient.h"
#include "model/claims/DpdResponse.h"
#include "model/claims/EdiTransmission.h"
#include "model/claims/ScheduleInfo.h"
#include "model/eDentalUtils.h"
#include "model/testsupport/FakeMediator.h"
#include "model/testsupport/FakePricingServices.h"
#include "model/testsupport/StubeDentalServices.h"
#include "ui/Pictures.h"

#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QTableView>
#include <QTreeWidget>

#include <limits>

namespace {

// Fills a data file with sample bulletins, response codes, transmissions, claims and schedules,
// then opens the administration windows over it one after another and saves their pictures.
// SaveEdiListPictures installs the data server and a fake mediator as globals before storeSample
// runs, because the forms are given neither of them as arguments. The classes here stand behind
// that mediator: one reads the claim courses from the data file, the others supply fee scales from
// memory. The result is true only if the pictures were all saved, and the globals are changed back
// once the last form has closed.
class PictureServices : public testsupport::TStubeDentalServices {
public:
  void GetClaimCourses(std::shared_ptr<IRawKeyData>& rows) override {
    // The two lists are the lower and upper ends of a three-part key. They are set wide, with a
    // status from 0 to 100 and a sent date up to 1e10, so that the claims of storeSample fall
    // inside whatever their status.
    rows = DataServer()->QueryRawKeyData(QStringLiteral("CourseByEdiStatusSentDate"), {0, 0.0, 0},
                                         {100, 1e10, std::numeric_limits<int32_t>::max()}, -1, 0);
  }
};

// The items are built once in the constructor and not changed afterwards, so a reference from
// GetItem stays good as long as the scale itself lives.
class PictureFeeScale : public INhsFeeScale {
public:
  PictureFeeScale() {
    const char* const items[][2] = {{"0101", "Clinical examination and report"},
                                    {"0111", "Full case assessment"},
                                    {"0201", "Intra-oral radiograph, per film"},
                                    {"1001", "Scale and polish, one visit"},
                                    {"1401", "Amalgam filling, one surface"},
                                    {"1402", "Amalgam filling, two surfaces"},
                                    {"1411", "Composite filling in an anterior tooth"},
                                    {"1501", "Root canal treatment, incisor or canine"},
                                    {"2101", "Extraction of one tooth"},
                                    {"2701", "Full upper or lower acrylic denture"}};
    // Each fee follows from the one before, so the rows differ without a table of prices: 8.2,
    // then 8.2 * 1.7 + 3.15 = 17.09, then 32.203. Nothing is rounded here. The second amount is 80
    // percent of the first, 6.56 for the first item.
    double fee = 8.2;
    for (const auto& item : items) {
      m_items.emplace_back(QString::fromLatin1(item[0]), QString::fromLatin1(item[1]), fee, fee * 0.8);
      fee = fee * 1.7 + 3.15;
    }
  }
  int32_t ItemCount() const override { return int32_t(m_items.size()); }
  // at() throws std::out_of_range for an index past the end, and for a negative one too, since the
  // cast turns it into a huge number.
  const TNhsFeeItem& GetItem(int32_t index) const override { return m_items.at(size_t(index)); }

private:
  std::vector<TNhsFeeItem> m_items;
};

class PicturePricing : public testsupport::FakePricingServices {
public:
  QList<TDateTime> GetFeeScaleDates() override {
    return {EncodeDate(2024, 4, 1), EncodeDate(2023, 4, 1), EncodeDate(2022, 10, 1)};
  }
  // The date is ignored: whichever of the three dates is asked for, a new scale with the same ten
  // items comes back.
  std::shared_ptr<INhsFeeScale> GetFeeScale(TDateTime) override { return std::make_shared<PictureFeeScale>(); }
};

// Times given relative to now keep the transmissions and claims recent whenever the pictures are
// made; the bulletins and the received schedules have fixed dates in 2024.
void storeSample(ITarvisServer& server, TDateTime now) {
  const auto bulletin = [&](TDateTime time, const char* file, const QStringList& lines) {
    auto b = std::make_shared<TDpdBulletin>();
    b->SetTransmissionTime(time);
    b->SetFileNameOnly(QString::fromLatin1(file));
    for (const QString& line : lines) b->GetLines().Add(line);
    server.Save(b, false);
  };
  bulletin(EncodeDate(2024, 1, 8), "A0DPD471.rcv", {"Claims for January will be paid on 31 January.", "Thank you."});
  bulletin(EncodeDate(2024, 2, 12), "A0DPD502.rcv", {"New fee scale from 1 April 2024.", "",
                                                     "The fee scale for treatment accepted on or after",
                                                     "1 April 2024 is attached to this bulletin."});
  bulletin(EncodeDate(2024, 3, 4), "A0DPD533.rcv", {"Service closed on Saturday 9 March for upgrades."});

  // The codes share one table object, saved once after the last code is in, while each bulletin
  // above is an object of its own.
  auto table = std::make_shared<TDpdRMUTable>();
  const auto code = [&](const char* c, const QStringList& lines) {
    TStringList list;
    for (const QString& line : lines) list.Add(line);
    table->SetCode(QString::fromLatin1(c), list);
  };
  code("E000101", {"Patient's CHI number not found.", "Check the number with the patient."});
  code("E000207", {"Date of acceptance is after the date of completion."});
  code("E000511", {"Claim already accepted for payment."});
  code("E000630", {"Dentist list number not recognised.", "Check the dentist's list number",
                   "in the staff details."});
  server.Save(table, false);

  const auto transmission = [&](int32_t serial, TTransmissionStatus status, TDateTime prepared, TDateTime sent,
                                int32_t courses) {
    auto t = std::make_shared<TEdiTransmission>();
    // The second number is the serial less 721 and also names the file, padded to three digits:
    // serial 1203 gives 482 and A0DPD482.snd.
    t->Prepare(serial, serial - 721, Format(u"EDI/Outbox/A0DPD%.3d.snd", {serial - 721}));
    t->SetStatus(status);
    t->SetPreparationTime(prepared);
    t->SetTransmissionTime(sent);
    t->SetCourseCount(courses);
    server.Save(t, false);
  };
  // Times count in days, so now - 40 is forty days ago and the added 0.01 puts the sending 14.4
  // minutes after the preparation.
  transmission(1203, TTransmissionStatus::tsClosed, now - 40, now - 40 + 0.01, 12);
  transmission(1204, TTransmissionStatus::tsAcknowledged, now - 26, now - 26 + 0.01, 8);
  transmission(1205, TTransmissionStatus::tsRejected, now - 12, now - 12 + 0.01, 3);
  transmission(1206, TTransmissionStatus::tsSent, now - 2, now - 2 + 0.01, 5);
  // Prepared 2.4 hours ago and not sent yet, which the transmission time of 0 stands for.
  transmission(1207, TTransmissionStatus::tsPrepared, now - 0.1, 0, 4);

  struct Claim {
    int32_t code;
    const char* forename;
    const char* surname;
    TEdiStatus status;
    bool corrected;
    bool expired;
  };
  // The rows pair the statuses with the corrected and expired flags, so that the claims window has
  // different cases to show. Only the second row is expired.
  const Claim claims[] = {{1042, "Jean", "Fraser", esDeliveryFailed, true, false},
                          {1187, "Anne", "O'Neil", esDeliveryFailed, true, true},
                          {2301, "Ian", "McLeod", esRejectedByBoard, false, false},
                          {2315, "Morag", "Stewart", esRejectedByBoard, true, false},
                          {2420, "Calum", "Ross", esSent, true, false},
                          {2533, "Eilidh", "Grant", esAcknowledged, true, false}};
  int n = 0;
  for (const Claim& c : claims) {
    // The result of the cast is used without a test, so the factory has to hand out TDentalPatient
    // objects.
    auto patient = std::dynamic_pointer_cast<TDentalPatient>(DentalFactory()->NewPatient());
    patient->SetCode(c.code);
    patient->SetForename(QString::fromUtf8(c.forename));
    patient->SetSurname(QString::fromUtf8(c.surname));
    server.Save(patient, false);
    auto courses = std::make_shared<TCourses>();
    // The courses point to their patient by ID, so the patient is made and saved before them.
    courses->SetPatientID(patient->GetID());
    const auto course = courses->AddCourse();
    // The counter n keeps the claims apart: course dates run from 10 to 15 January and references
    // from 18300 to 18305.
    course->SetDate(EncodeDate(2024, 1, 10 + n));
    course->SetSendGP17(true);
    course->SetEDIRef(18300 + n);
    course->SetEdiStatus(c.status);
    // Sent times step by 0.37 of a day, from five days ago for the first claim to 3.15 days ago
    // for the sixth, so no two are equal.
    course->SetEdiSentDate(now - 5 + n * 0.37);
    course->SetErrorsCorrected(c.corrected);
    // The status set above is passed again, so the expired claim stays at esDeliveryFailed and
    // gains the text.
    if (c.expired) course->SetEdiResult(c.status, QStringLiteral("timed out"), true);
    server.Save(courses, false);
    ++n;
  }

  auto received = NewScheduleInfo(TeDentalUtils::NewTransactionId(), 600, EncodeDate(2024, 2, 2) + 0.4);
  received->SetDate(EncodeDate(2024, 1, 31));
  received->SetReceived(EncodeDate(2024, 2, 2) + 0.41);
  received->SetNumberOfItems(42);
  received->SetReportFileName(QStringLiteral("EDI/Reports/Schedule 2024-01.html"));
  // The next schedule refers to this one by ID as the schedule already held, so this one has to
  // exist first. Both are dated 31 January and have 42 items.
  server.SaveDirect(received, false);
  auto duplicate = NewScheduleInfo(TeDentalUtils::NewTransactionId(), 600, EncodeDate(2024, 2, 5) + 0.4);
  duplicate->SetDate(EncodeDate(2024, 1, 31));
  duplicate->SetReceived(EncodeDate(2024, 2, 5) + 0.41);
  duplicate->SetNumberOfItems(42);
  duplicate->SetExistingScheduleId(received->GetID());
  duplicate->AddError(QStringLiteral("E000900. Schedule already issued\r\nUse the schedule of 02-Feb-2024"));
  server.SaveDirect(duplicate, false);
  auto expired = NewScheduleInfo(TeDentalUtils::NewTransactionId(), 600, now - 3);
  // The expiry is 600 seconds after the request, written as a fraction of a day. With the request
  // three days old, it has long passed.
  expired->SetSttlExpiry(now - 3 + 600.0 / 86400);
  server.SaveDirect(expired, false);
  // Requested 86.4 seconds before now, with no receipt, error or expiry set here, so it stands for
  // a request still waiting.
  server.SaveDirect(NewScheduleInfo(TeDentalUtils::NewTransactionId(), 600, now - 0.001), false);
}

}  // namespace

// A picture that fails does not stop the others; it only makes the result false. The base folder
// takes the data file and the other folder takes the pictures.
bool SaveEdiListPictures(const QDir& folder, const QString& base) {
  const TDateTime now = Now();
  RegisterTarvisServerClasses();
  QDir().mkpath(QDir(base).filePath(QStringLiteral("Lists")));
  auto server = TTarvisServer::Create(QDir(base).filePath(QStringLiteral("Lists/Arvale.str")));
  SetDataServer(server);
  auto mediator = std::make_shared<testsupport::TFakeMediator>();
  mediator->eDentalServices = std::make_shared<PictureServices>();
  mediator->pricingServices = std::make_shared<PicturePricing>();
  // The mediator that was there before is kept so that it can be put back at the end.
  const auto previousMediator = SetMediator(mediator);
  storeSample(*server, now);

  bool ok = true;
  {
    TDpdBulletinForm form;
    form.List()->setCurrentIndex(form.Rows()->index(1, 0));
    // The save stands to the left of &&, so it runs even when an earlier picture has failed. With
    // ok first, one failure would skip the pictures after it.
    ok = SaveWindowPicture(form, folder.filePath(QStringLiteral("dpd-bulletins.png"))) && ok;
  }
  {
    TDpdRMUForm form;
    form.List()->setCurrentIndex(form.Rows()->index(3, 0));
    ok = SaveWindowPicture(form, folder.filePath(QStringLiteral("edi-response-codes.png"))) && ok;
  }
  {
    TEdiTransmissionsForm form(nullptr, false);
    ok = SaveWindowPicture(form, folder.filePath(QStringLiteral("edi-transmissions.png"))) && ok;
  }
  {
    TeDentalClaimsForm form;
    ok = SaveWindowPicture(form, folder.filePath(QStringLiteral("edental-claims.png"))) && ok;
  }
  {
    TeDentalSchedulesForm form;
    // No request is sent here, so the status line is written by hand, using the same now as the
    // sample data.
    form.ShowStatus(QStringLiteral("Schedule request sent on ") + FormatDateTime(u"dd-mmm-yyyy HH:nn", now));
    ok = SaveWindowPicture(form, folder.filePath(QStringLiteral("edental-schedules.png"))) && ok;
  }
  {
    TeDentalFeeScalesForm form;
    ok = SaveWindowPicture(form, folder.filePath(QStringLiteral("edental-fee-scales.png"))) && ok;
  }
  {
    TeDentalSendToArvaleSupport form;
    form.SetContactDetails(QStringLiteral("0131 496 0123"), QStringLiteral("Fiona Baird"), QString());
    form.SubjectEdit()->setText(QStringLiteral("Claim for course 3 rejected twice"));
    form.Memo()->setPlainText(QStringLiteral("Sent on Monday, rejected with E000207.\nCorrected the dates and sent "
                                             "again; rejected with the same code."));
    ok = SaveWindowPicture(form, folder.filePath(QStringLiteral("edental-send-to-support.png"))) && ok;
  }
  // Every form has been destroyed at the end of its block by now, so none is left open when the
  // mediator and the data server are taken away.
  SetMediator(previousMediator);
  SetDataServer(nullptr);
  return ok;
}
