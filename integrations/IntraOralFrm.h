#pragma once
// The "Intra-oral/X-Ray" page of the dental patient window: two buttons that open the
// x-ray program on the page's patient, and the start-up step that makes the
// program's x-ray link and registers the page only when a link was made.

#include "integrations/SchickIntf.h"
#include "patient/DentalTabReg.h"

#include <QGroupBox>
#include <QPushButton>

#include <memory>

class IPatientTabs;

// The program's link, made once at start-up (null when none).
std::shared_ptr<IXRayLink> XRayLink();
// Replaces the link (tests); answers the previous.
std::shared_ptr<IXRayLink> SetXRayLink(std::shared_ptr<IXRayLink> link);

// Logs "Creating Schick link", makes the link (CreateXRayLink) and keeps it; when
// there is one, registers TIntraOralForm as "Intra-oral/X-Ray". Any error is logged
// as "%s creating Schick link: %s" and swallowed: the program then has no link and no
// page. It is the dental patient window's x-ray hook (SetXRayTabRegistration).
void CreateSchickLink(IPatientTabs& tabs);

class TIntraOralForm : public TTreatmentTabForm {
  Q_OBJECT
public:
  TIntraOralForm(QWidget* owner, QWidget* parentControl);

  QGroupBox* SchickGroup() const { return m_group; }
  QPushButton* NewExamButton() const { return m_newExamButton; }
  QPushButton* ReadExamButton() const { return m_readExamButton; }

  // Each calls the link with the page's patient (the bundle's, made when it has
  // none), the current course's date (0 without a course) and the patient number.
  // They raise what the link raises; the buttons hand it to the application's
  // error handler.
  void NewExamButtonClick();
  void ReadExamButtonClick();

private:
  template <class Call> void CallLink(Call call);

  QGroupBox* m_group;
  QPushButton* m_newExamButton;
  QPushButton* m_readExamButton;
};
