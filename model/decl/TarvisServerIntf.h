#pragma once
// The practice data server's contract (ITarvisServer): the repository's operations
// plus the practice queries, the running numbers and the appointment event. The full
// program's local server and the client program's proxy both implement it; the rest
// of the program reaches the one in use through the process-wide DataServer().

#include "model/decl/DentalIntf.h"
#include "model/decl/FeeScalesIntf.h"
#include "store/CountersUnit.h"
#include "store/DataServer.h"

#include <QChar>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// A stored patient record (model/PatientUnit.h). Each getter returns the property,
// each setter stores it plainly unless it says otherwise.
class IPatient : public virtual IDataObject {
public:
  virtual QString GetSurname() const = 0;
  virtual void SetSurname(const QString& value) = 0;
  virtual QString GetForename() const = 0;
  virtual void SetForename(const QString& value) = 0;
  virtual QString GetMaidenName() const = 0;
  virtual void SetMaidenName(const QString& value) = 0;
  virtual QString GetInitials() const = 0;
  virtual void SetInitials(const QString& value) = 0;
  virtual QString GetTitle() const = 0;
  virtual void SetTitle(const QString& value) = 0;
  // Several lines in one text.
  virtual QString GetAddress() const = 0;
  virtual void SetAddress(const QString& value) = 0;
  virtual QString GetPostcode() const = 0;
  virtual void SetPostcode(const QString& value) = 0;
  virtual QString GetHomePhone() const = 0;
  virtual void SetHomePhone(const QString& value) = 0;
  virtual QString GetWorkPhone() const = 0;
  virtual void SetWorkPhone(const QString& value) = 0;
  virtual QString GetMobilePhone() const = 0;
  virtual void SetMobilePhone(const QString& value) = 0;
  virtual QString GetEmail() const = 0;
  virtual void SetEmail(const QString& value) = 0;
  virtual QString GetNotes() const = 0;
  virtual void SetNotes(const QString& value) = 0;
  virtual int32_t GetCode() const = 0;
  virtual void SetCode(int32_t value) = 0;
  virtual TDateTime GetLastVisit() const = 0;
  virtual void SetLastVisit(TDateTime value) = 0;
  virtual double GetOpeningBalance() const = 0;
  // Nothing when unchanged; else stores it and tells the class (OpeningBalanceChanged).
  virtual void SetOpeningBalance(double value) = 0;
  virtual double GetOutstandingBalance() const = 0;
  virtual void SetOutstandingBalance(double value) = 0;
  virtual uint8_t GetDentist() const = 0;
  virtual void SetDentist(uint8_t value) = 0;
  virtual uint8_t GetHygienist() const = 0;
  virtual void SetHygienist(uint8_t value) = 0;
  virtual TDateTime GetDOB() const = 0;
  virtual void SetDOB(TDateTime value) = 0;
  virtual TSex GetSex() const = 0;
  virtual void SetSex(TSex value) = 0;
  virtual int32_t GetTreatmentCourseID() const = 0;
  virtual void SetTreatmentCourseID(int32_t value) = 0;
  virtual TDateTime GetRecallDate() const = 0;
  virtual void SetRecallDate(TDateTime value) = 0;
  virtual TCareType GetCareType() const = 0;
  virtual void SetCareType(TCareType value) = 0;
  virtual TStatus GetStatus() const = 0;
  virtual void SetStatus(TStatus value) = 0;
  virtual TExemptions GetExemptions() const = 0;
  virtual void SetExemptions(TExemptions value) = 0;
  virtual bool GetActive() const = 0;
  virtual void SetActive(bool value) = 0;
  // The title and a blank when there is a title, then forename, blank, surname.
  virtual QString GetFullName() const = 0;
};

// One appointment of the week view, read straight from the appointment index.
struct TAppointmentBlock {
  double DateTime = 0;
  double Duration = 0;
  friend bool operator==(const TAppointmentBlock&, const TAppointmentBlock&) = default;
};
// Per day, per staff member (in the order asked for), the day's appointments.
using TAppointmentBlocks = std::vector<std::vector<std::vector<TAppointmentBlock>>>;

// An appointment was saved or deleted: the server, the staff member, the day.
using TAppointmentChangedEvent = std::function<void(IDataServer* sender, uint8_t staffID, TDateTime day)>;

class ITarvisServer : public virtual IDataServer {
public:
  virtual TAppointmentChangedEvent GetOnAppointmentChanged() const = 0;
  virtual void SetOnAppointmentChanged(TAppointmentChangedEvent event) = 0;
  // Sets the member's "in" flag and stores the staff list when it changes;
  // "No staff member with ID %d" for a number not in the list.
  virtual void SetStaffMemberIsIn(uint8_t staffID, bool isIn) = 0;
  virtual bool GetAppointmentLogging() const = 0;
  virtual void SetAppointmentLogging(bool on) = 0;
  virtual std::shared_ptr<IPatient> FindPatientByCode(int32_t code) = 0;
  // Patients whose surname starts with the text (its first 8 characters count),
  // and whose forename starts with the initial unless it is 0.
  virtual std::vector<int32_t> ListPatientsBySurname(QChar initial, const QString& surname) = 0;
  // The member's appointments that are not cancelled and start on the day (up to
  // 23:59:59), in start order.
  virtual std::vector<int32_t> ListStaffDayAppointments(uint8_t staffID, TDateTime day) = 0;
  virtual std::vector<int32_t> ListStaffAppointmentsBetween(uint8_t staffID, TDateTime from, TDateTime to) = 0;
  virtual std::vector<int32_t> ListLocationDayAppointments(uint8_t location, TDateTime day) = 0;
  // Every appointment of the patient, cancelled ones included, in date order.
  virtual std::vector<int32_t> ListPatientAppointments(int32_t patientID) = 0;
  // One entry per day from the day of `from` to the day of `to`, each holding one
  // list per staff ID in the order given; read from the index alone.
  virtual void GetAppointmentBlocks(const std::vector<uint8_t>& staffIDs, TDateTime from, TDateTime to,
                                    TAppointmentBlocks& blocks) = 0;
  virtual void ReservedDateRange(TDateTime from, TDateTime to) = 0;
  // The counter raised by one and stored; the new value.
  virtual int32_t NextCounterValue(TCounterType type) = 0;
  virtual int32_t GetCounterValue(TCounterType type) = 0;
  virtual void SetCounterValue(TCounterType type, int32_t value) = 0;
  virtual std::vector<int32_t> ListDentistPatients(uint8_t dentistID) = 0;
  virtual std::vector<int32_t> ListPatientCoursesBetween(int32_t patientID, TDateTime from, TDateTime to) = 0;
  virtual std::vector<int32_t> ListChartLayoutIDs() = 0;
  // The fee scale dated exactly so, or null.
  virtual std::shared_ptr<IFeeScale2> FindFeeScaleByDate(TDateTime date) = 0;
  virtual std::vector<int32_t> ListFeeScaleIDs() = 0;
  virtual std::vector<int32_t> ListRecallPatients(bool letter, uint8_t dentistID, TDateTime from, TDateTime to) = 0;
  virtual std::vector<int32_t> ListRecallAppointments(uint8_t staffID, TDateTime from, TDateTime to) = 0;
  virtual std::vector<int32_t> ListHygienistRecallPatients(TDateTime from, TDateTime to) = 0;
  virtual std::vector<int32_t> ListMoneyDuePatients(uint8_t dentistID, bool openCoursesOnly) = 0;
  virtual void CheckPayments() = 0;
  virtual void SaveDirect(const std::shared_ptr<IDataObject>& object, bool notify) = 0;
};

// The totals check of the practice data server: every patient's closed balance worked
// out again, the corrections written to "Corrected Totals.csv".
class ITotalsCheck : public virtual IInterface {
public:
  virtual void CheckTotals() = 0;
};

// The data server of this process (null when none is connected). Safe from any thread.
std::shared_ptr<IDataServer> DataServer();
// DataServer(), or EArvaleError "No data server is connected" when there is none.
std::shared_ptr<IDataServer> ConnectedDataServer();
// Answers the previous one.
std::shared_ptr<IDataServer> SetDataServer(std::shared_ptr<IDataServer> server);
// DataServer() as the practice server; null when there is none or it is another kind.
std::shared_ptr<ITarvisServer> TarvisServer();
// TarvisServer(), or EArvaleError "No data server is connected" when there is none.
std::shared_ptr<ITarvisServer> ConnectedTarvisServer();
// The main window's handler of appointment changes (empty when none): the mediator
// passes it the changes of the current staff member's appointments. Set answers the
// previous handler.
TAppointmentChangedEvent AppointmentChangedHook();
TAppointmentChangedEvent SetAppointmentChangedHook(TAppointmentChangedEvent hook);
// The main window's handler of stored-object changes (empty when none): the mediator
// passes it every change the data server's change event tells, on the thread that
// told it. Set answers the previous handler.
TObjectChangedEvent ObjectChangedHook();
TObjectChangedEvent SetObjectChangedHook(TObjectChangedEvent hook);
// Releases the dental factory, the mediator and the data server now, in that order
// (model/decl/TarvisIntf.h; also done at the end of the process).
void ReleaseTarvisVariables();
