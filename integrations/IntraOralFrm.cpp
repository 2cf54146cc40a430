/*
 * Keeps the program's one x-ray link and gives the patient window a page whose two buttons open an
 * exam through it. CreateSchickLink runs first: it stores the link and registers the page only
 * when there is one. A click then goes through CallLink, which fetches the current link and passes
 * it the patient's details.
 */
#include "integrations/IntraOralFrm.h"

#include "integrations/SchickCDRFactory.h"
#include "model/PatientBundleUnit.h"
#include "model/decl/TarvisServerIntf.h"
#include "model/decl/TreatmentCourseIntf.h"
#include "patient/PatientTabReg.h"
#include "platform/ApplicationException.h"
#include "platform/CSIntf.h"
#include "platform/TextLog.h"

#include <QVBoxLayout>

#include <mutex>

namespace {

// Guards the pointer only; calls on the link itself run outside it.
std::mutex g_linkMutex;
std::shared_ptr<IXRayLink> g_link;

}  // namespace

std::shared_ptr<IXRayLink> XRayLink() {
  std::lock_guard lock(g_linkMutex);
  return g_link;
}

std::shared_ptr<IXRayLink> SetXRayLink(std::shared_ptr<IXRayLink> link) {
  std::lock_guard lock(g_linkMutex);
  // After the swap the parameter holds the previous link, so its last reference is never released
  // under the mutex.
  std::swap(g_link, link);
  return link;
}

void CreateSchickLink(IPatientTabs& tabs) {
  try {
    CodeSite().LogText(QStringLiteral("Creating Schick link"));
    // The old link is let go before a new one is made.
    SetXRayLink(nullptr);
    std::shared_ptr<IXRayLink> link = CreateXRayLink();
    SetXRayLink(link);
    if (link)
      tabs.RegisterTab(TPatientTabForm::MakerOf<TIntraOralForm>(), QStringLiteral("TIntraOralForm"),
                       QStringLiteral("Intra-oral/X-Ray"));
  } catch (const std::exception& e) {
    // Also covers a failing RegisterTab, when the new link is already stored.
    SetXRayLink(nullptr);
    CodeSite().LogError(Format(u"%s creating Schick link: %s", {ExceptionClassName(e), ExceptionMessage(e)}));
  }
}

TIntraOralForm::TIntraOralForm(QWidget* owner, QWidget* parentControl)
    : TTreatmentTabForm(owner, parentControl),
      m_group(new QGroupBox(QStringLiteral(" Schick CDR "), this)),
      m_newExamButton(new QPushButton(QStringLiteral("New Exam..."), m_group)),
      m_readExamButton(new QPushButton(QStringLiteral("Read Exam..."), m_group)) {
  setObjectName(QStringLiteral("IntraOralForm"));
  m_group->setObjectName(QStringLiteral("SchickGroup"));
  m_newExamButton->setObjectName(QStringLiteral("NewExamButton"));
  m_readExamButton->setObjectName(QStringLiteral("ReadExamButton"));
  auto* layout = new QVBoxLayout(m_group);
  layout->addWidget(m_newExamButton);
  layout->addWidget(m_readExamButton);
  m_group->move(8, 8);
  // Needs the filled layout for its size hint: a hint of 150 gives a width of 180, one of 220
  // stays 220.
  m_group->resize(std::max(180, m_group->sizeHint().width()), m_group->sizeHint().height());
  setTabOrder(m_newExamButton, m_readExamButton);
  connect(m_newExamButton, &QPushButton::clicked, this, [this] { GuardEventHandler([this] { NewExamButtonClick(); }); });
  connect(m_readExamButton, &QPushButton::clicked, this,
          [this] { GuardEventHandler([this] { ReadExamButtonClick(); }); });
}

template <class Call> void TIntraOralForm::CallLink(Call call) {
  // This copy keeps the link alive through the call even if SetXRayLink replaces it meanwhile.
  // Without a link the method returns before GetOrCreatePatient could make a patient.
  const std::shared_ptr<IXRayLink> link = XRayLink();
  if (!link) return;
  const auto patient = Bundle()->GetOrCreatePatient();
  const TDateTime date = Course() ? Course()->GetDate() : 0;
  call(*link, patient->GetForename(), patient->GetSurname(), date, patient->GetCode());
}

void TIntraOralForm::NewExamButtonClick() {
  // Forename and surname are both strings, so swapping them would still compile.
  CallLink([](IXRayLink& link, const QString& forename, const QString& surname, TDateTime date, int32_t code) {
    link.NewExam(forename, surname, date, code);
  });
}

void TIntraOralForm::ReadExamButtonClick() {
  CallLink([](IXRayLink& link, const QString& forename, const QString& surname, TDateTime date, int32_t code) {
    link.ReadExam(forename, surname, date, code);
  });
}
