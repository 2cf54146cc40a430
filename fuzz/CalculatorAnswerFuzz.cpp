// Answers of the JSON services component over arbitrary bytes. The first byte picks
// the pricing service that asks (pricing of each kind, a re-price, a fee-code
// look-up, the missing fee files, a cache update, the fee-scale dates, a fee scale);
// the rest is the component's answer text. Whatever the answer, only the program's
// own exceptions may come out: a member of the wrong type reads as missing, never as a
// JSON library exception. The whole input is also read as frames from the component,
// which must be taken whole, wait for more, or be refused, never read past.
#include "FuzzSupport.h"

#include "model/JsonServices.h"
#include "model/ModelClasses.h"
#include "model/PricingServices.h"
#include "model/TreatmentCourse.h"
#include "model/Treatments.h"
#include "platform/JsonInterop.h"

#include <cstddef>
#include <cstdint>

namespace {

class OneAnswer : public IJsonInterop {
public:
  QString answer;
  QString Initialise(const QString&, TJsonLogCallback) override { return QStringLiteral("OK"); }
  QString Process(const QString&) override { return answer; }
};

std::shared_ptr<TTreatmentCourse> sampleCourse() {
  auto course = std::make_shared<TTreatmentCourse>();
  course->SetNewCourseValues();
  course->SetDate(EncodeDate(2018, 7, 1));
  course->SetExemption(etAG3);
  course->SetAG3Amount(20);
  for (const char* code : {"0101", "1402"}) {
    auto item = course->NewTreatment();
    item->SetFeeType(TTreatment::NhsFeeType);
    item->SetText(QString::fromLatin1(code));
    item->SetTooth(36);
    item->SetStatus(TTreatmentStatus{TTreatmentState::tsEstimate, TTreatmentState::tsComplete});
  }
  return course;
}

void ask(TPricingServices& services, ITreatmentCourse& course, uint8_t which) {
  QString description;
  double fee = 0, charge = 0;
  QStringList scales, information;
  std::shared_ptr<IJsonResult> estimate, completed;
  switch (which % 9) {
    case 0: services.PriceCourse(course, ckEstimate, {TPricingOption::poIncludeDescriptions}); break;
    case 1: services.RepriceCourse(course); break;
    case 2: services.PriceCourseBoth(course, estimate, completed); break;
    case 3: services.LookupFeeCode(QStringLiteral("0101"), description, EncodeDate(2018, 7, 1), fee, charge); break;
    case 4: services.ListMissingFeeFiles({"a.txt"}, {"b.xml"}, scales, information); break;
    case 5: services.UpdateCache(TCacheType::ctFeeScale); break;
    case 6: services.GetFeeScaleDates(); break;
    case 7: {
      const std::shared_ptr<INhsFeeScale> scale = services.GetFeeScale(EncodeDate(2018, 7, 1));
      for (int32_t i = 0; i < scale->ItemCount(); ++i) fee += scale->GetItem(i).Fee;
      break;
    }
    default: {
      const std::shared_ptr<IJsonResult> result = TJsonServices::ParseResponse(QStringLiteral("x"), false);
      (void)result;
    }
  }
}

void generateSeeds(const std::function<void(QByteArrayView)>& add) {
  const char* answers[] = {
      R"({"response":"pricing","parameters":{"total":{"dentist":63.8,"patient":51.04},"requiresApproval":true,)"
      R"("treatments":[{"code":"0101","description":"Examination","qualifier":"1","teeth":[36],"value":23.8,"patient":19.04}]}})",
      R"({"response":"lookupFeeCode","params":{"found":true,"description":"Examination","fee":{"dentist":23.8,"patient":19.04}}})",
      R"({"response":"listMissingFeeFiles","parameters":{"feeScales":["a.txt"],"feeInformation":[]}})",
      R"({"response":"feeScaleDates","parameters":{"dates":[43191,43282]}})",
      R"({"response":"getFeeScale","parameters":{"items":[{"dentist":23.8,"patient":19.04,"description":"E","code":"0101"}]}})",
      R"({"response":"error","parameters":{"Message":"x","ClassName":"EFoo"}})",
      R"({"response":"pricing","parameters":{"total":"12","requiresApproval":"yes","dates":["1"],"items":[1]}})",
  };
  const uint8_t services[] = {0, 3, 4, 6, 7, 1, 2};
  for (std::size_t i = 0; i < std::size(answers); ++i) {
    QByteArray input(1, char(services[i]));
    input += answers[i];
    add(input);
  }
  add(JsonInterop::EncodeFrame(JsonInterop::FrameLog, QStringLiteral("log")) +
      JsonInterop::EncodeFrame(JsonInterop::FrameResult, QStringLiteral(R"({"response":"x","params":{}})")));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzzsupport::handleSeedOption(argc, argv, generateSeeds);
  fuzzsupport::scratchFolder();
  RegisterModelClasses();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArrayView bytes = fuzzsupport::view(data, size);
  // Frames: each is taken whole or the reading stops.
  QByteArray pending = bytes.toByteArray();
  for (;;) {
    const qsizetype before = pending.size();
    char kind = 0;
    QString text, reason;
    const JsonInterop::TFrameRead read = JsonInterop::TakeFrame(pending, kind, text, reason);
    if (read != JsonInterop::TFrameRead::Whole) {
      if (pending.size() != before) fuzzsupport::fail("a frame not taken changed the bytes pending");
      break;
    }
    if (pending.size() >= before) fuzzsupport::fail("a frame taken took no bytes");
  }
  if (size == 0) return 0;
  static const std::shared_ptr<TTreatmentCourse> course = sampleCourse();
  auto interop = std::make_shared<OneAnswer>();
  interop->answer = QString::fromUtf8(bytes.sliced(1));
  TPricingServices services(std::make_shared<TJsonServices>(interop));
  try {
    ask(services, *course, data[0]);
  } catch (const Exception&) {
    // The program's own refusals are the expected outcome of a bad answer.
  }
  return 0;
}
