#pragma once
// The calculator's side of pricing: the JSON services component's requests and
// answers, the pricing services that turn the program's pricing questions into those
// requests, the NHS fee scale the calculator answers, the fee information a treatment
// grid asks for, and the fee-file housekeeping of the component.

#include "store/DataObjects.h"
#include "store/JsonSerialization.h"
#include "platform/SysUtils.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <exception>
#include <memory>

class ITreatmentCourse;
class TTreatment;

// One answer of the JSON services component (or of the data server's JSON channel).
class IJsonResult : public virtual IInterface {
public:
  // The whole response object.
  virtual const TJsonValue& GetJson() const = 0;
  // Its "parameters" object, else its "params" object.
  virtual const TJsonValue& GetParameters() const = 0;
  // Its "response" text.
  virtual QString GetResponseType() const = 0;
  // The parameters' "exception" text, else their "ClassName".
  virtual QString GetExceptionClass() const = 0;
  // The response type is "error", case ignored.
  virtual bool IsError() const = 0;
  // The parameters' "message" text, else their "Message".
  virtual QString GetMessage() const = 0;
  // EArvaleError "message\r\n[exception class]" when IsError.
  virtual void RaiseIfError() const = 0;
  // EArvaleError when the response type is not the expected one (case ignored).
  virtual void CheckResponseType(const QString& expected) const = 0;
};

// Sends one request to the JSON services component and reads its answer.
class IJsonServices : public virtual IInterface {
public:
  virtual std::shared_ptr<IJsonResult> SendRequest(const TJsonValue& request, bool raiseOnError) = 0;
  // {"service": name, "parameters": parameters}.
  virtual std::shared_ptr<IJsonResult> CallService(const QString& service, const TJsonValue& parameters,
                                                   bool raiseOnError) = 0;
};

// Options of a pricing request; the names are those written into requests.
enum class TPricingOption : uint8_t { poTotalsOnly, poIncludeDescriptions, poNoCharting };
using TPricingOptions = QList<TPricingOption>;

// The component's caches that UpdateCache reloads.
enum class TCacheType : uint8_t { ctFeeScale, ctFeeInformation };

// Which items of a course a pricing request covers.
enum TCourseItemKind : int32_t { ckEstimate = 0, ckCompleted = 1 };

// One fee line of an NHS fee scale answered by the calculator.
struct TNhsFeeItem {
  TNhsFeeItem(const QString& code, const QString& description, double fee, double patientCharge)
      : Code(code), Description(description), Fee(fee), PatientCharge(patientCharge) {}
  QString Code;
  QString Description;
  // The dentist's fee.
  double Fee = 0;
  double PatientCharge = 0;
};

class INhsFeeScale : public virtual IInterface {
public:
  virtual int32_t ItemCount() const = 0;
  // EListError for an index outside the items.
  virtual const TNhsFeeItem& GetItem(int32_t index) const = 0;
};

class IPricingServices : public virtual IInterface {
public:
  virtual std::shared_ptr<IJsonResult> PriceCourse(ITreatmentCourse& course,
                                                   TCourseItemKind kind, const TPricingOptions& options) = 0;
  // Prices both kinds for their totals only and stores the totals on the course.
  virtual void RepriceCourse(ITreatmentCourse& course) = 0;
  // Prices both kinds with no options and stores the totals on the course.
  virtual void PriceCourseBoth(ITreatmentCourse& course,
                               std::shared_ptr<IJsonResult>& estimate,
                               std::shared_ptr<IJsonResult>& completed) = 0;
  // True when the calculator knows the code at the date.
  virtual bool LookupFeeCode(const QString& code, QString& description, TDateTime date, double& fee,
                             double& patientCharge) = 0;
  virtual void ListMissingFeeFiles(const QStringList& feeScaleNames, const QStringList& feeInformationNames,
                                   QStringList& missingFeeScales, QStringList& missingFeeInformation) = 0;
  virtual void UpdateCache(TCacheType cacheType) = 0;
  virtual QList<TDateTime> GetFeeScaleDates() = 0;
  virtual std::shared_ptr<INhsFeeScale> GetFeeScale(TDateTime date) = 0;
};

// What a treatment costs and how it is described, for one course.
class IFeeInformationService : public virtual IInterface {
public:
  virtual void GetFeeInformation(TTreatment& treatment, QString& description, double& fee,
                                 double& patientCharge) = 0;
};

// Keeps the component's fee files complete.
class IFeeFilesServices : public virtual IInterface {
public:
  // `files` holds the lists of available files ("FeeScales", "FeeInformation").
  virtual void FeeUpdate(const TJsonValue& files) = 0;
};

// The mediator's pricing services (IMediator::GetPricingServices, which may raise);
// EArvaleError when there is no mediator or it hands out none.
std::shared_ptr<IPricingServices> MediatorPricingServices();

// While one lives on a thread, the calculator is not asked about the changes made on
// that thread: an item's fee look-up answers nothing (no description, no fees) and
// the course's totals are left as they are. For the keys typed into a row after the
// calculator failed there: the row is priced again when it has been typed.
class TCalculatorHold {
public:
  TCalculatorHold();
  ~TCalculatorHold();
  TCalculatorHold(const TCalculatorHold&) = delete;
  TCalculatorHold& operator=(const TCalculatorHold&) = delete;
};
// True while a TCalculatorHold lives on this thread, or while the action in which the
// calculator failed to answer runs (HoldCalculatorForThisAction).
bool CalculatorHeld();

// After the calculator failed to answer a call (it did not answer in time, it stopped),
// the rest of the action the user started does not ask it again: each call would wait
// as long, or start it again to fail again. Until the action ends, CalculatorHeld()
// is true (fee look-ups answer nothing, totals are left as they are) and
// RaiseCalculatorFailureOfThisAction raises `failure` again at once. The action ends
// when control is back in the event loop that ran it (a box shown within it is part
// of it); the next action asks the calculator again. Only on the application's thread
// while an event loop runs: without one (a batch run) there is no action to bound,
// and every call asks.
void HoldCalculatorForThisAction(std::exception_ptr failure);
// Raises the failure held for this action, if any; else nothing.
void RaiseCalculatorFailureOfThisAction();
