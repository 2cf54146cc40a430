#pragma once
// The "Claims" window: the courses whose eDental claims are still open, one row per
// course, ordered by claim state, sent date and course. Claims whose time to live ran
// out are marked timed out first. Choosing a row (double click or Enter) calls the
// claim-selected event with the patient and the course.

#include "claims/EdiListRows.h"
#include "model/decl/TreatmentCourseIntf.h"
#include "platform/SysUtils.h"
#include "ui/TarvisModule.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <vector>

class ICourses;
class IDataServer;
class IDentalPatient;
class IeDentalServices;
class ITreatmentCourse;
class QTableView;

// What the window shows, without the widget.
class TeDentalClaims {
public:
  static constexpr int DeliveryFailedImage = TTarvisModule::DeliveryFailedImage;
  static constexpr int RejectedImage = TTarvisModule::ErrorImage;
  static constexpr int TimedOutImage = TTarvisModule::ExpiredImage;
  static constexpr int CorrectedImage = TTarvisModule::CorrectedImage;
  static constexpr int AcceptedImage = TTarvisModule::AcceptedImage;

  // One open claim; owned by the window.
  struct TClaimRow {
    TEdiStatus Status;
    TDateTime SentDate;
    std::shared_ptr<IDentalPatient> Patient;
    std::shared_ptr<ITreatmentCourse> Course;
    std::shared_ptr<ICourses> Courses;
  };

  // The window's status text of a claim state (not the patient window's).
  static QString StatusText(TEdiStatus status);
  // Marks the expired claims timed out, then reads the open claims from the services;
  // a row whose courses, course or patient cannot be read is left out (debug line).
  void Load(IDataServer& server, IeDentalServices& services);
  int Count() const { return int(m_rows.size()); }
  const TClaimRow& Claim(int row) const { return m_rows.at(size_t(row)); }
  // The row's texts and image; a row whose texts raise keeps what it got.
  TEdiListRow Row(int row) const;

private:
  std::vector<TClaimRow> m_rows;
};

class TeDentalClaimsForm : public QDialog {
  Q_OBJECT
public:
  using TClaimSelectedEvent = std::function<void(int32_t patientID, int32_t courseID)>;

  explicit TeDentalClaimsForm(QWidget* owner = nullptr);

  void SetOnClaimSelected(TClaimSelectedEvent event) { m_onClaimSelected = std::move(event); }
  // The row was chosen: the claim-selected event with its patient and course.
  void ChooseRow(int row);

  const TeDentalClaims& Claims() const { return m_claims; }
  TEdiListRows* Rows() const { return m_rows; }
  QTableView* List() const { return m_list; }

protected:
  void keyPressEvent(QKeyEvent* event) override;

private:
  TeDentalClaims m_claims;
  TEdiListRows* m_rows;
  QTableView* m_list;
  TClaimSelectedEvent m_onClaimSelected;
};
