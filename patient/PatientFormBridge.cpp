/*
 * Wraps a patient window, itself a QObject that can be destroyed elsewhere, in a reference-counted
 * interface. Calls are forwarded through form(), which checks that the window still exists, and
 * the registered maker builds the dental window that goes inside.
 */
#include "patient/PatientFormBridge.h"

#include "model/DentalFactoryUnit.h"
#include "patient/DentalPatientFrm.h"
#include "platform/Exceptions.h"

TPatientFormBridge::TPatientFormBridge(TPatientForm* form) : m_form(form) {}

// The QPointer turns null if the window was destroyed first, and deleting null does nothing.
TPatientFormBridge::~TPatientFormBridge() { delete m_form.data(); }

TPatientForm& TPatientFormBridge::form() const {
  if (!m_form) throw EArvaleError(QStringLiteral("The patient window has been closed"));
  return *m_form;
}

int32_t TPatientFormBridge::GetPatientID() const { return form().GetPatientID(); }
void TPatientFormBridge::SetPatientID(int32_t patientID) { form().SetPatientID(patientID); }
void TPatientFormBridge::SetCourseID(int32_t courseID) { form().SetCourseID(courseID); }
void TPatientFormBridge::ShowTab(const QString& caption) { form().ShowTab(caption); }
int TPatientFormBridge::ShowModal() { return form().ShowModal(); }

TPatientForm* TPatientFormBridge::Form() const { return m_form; }

void RegisterPatientFormMaker() {
  TDentalFactory::SetPatientFormMaker(
      [](const std::shared_ptr<IApplicationState>& state) -> std::shared_ptr<IPatientForm> {
        auto* form = TPatientForm::Create<TDentalPatientForm>();
        // Pages receive the state when they are built, so it must be set before the window is
        // shown.
        form->SetApplicationState(state);
        return std::make_shared<TPatientFormBridge>(form);
      });
}
