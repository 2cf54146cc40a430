/*
 * Makes new patients numbered from the server's patient counter, and patient windows through a
 * registered maker guarded by a mutex.
 */
#include "model/DentalFactoryUnit.h"

#include "model/DentalPatient.h"
#include "platform/Exceptions.h"

#include <mutex>

namespace {

std::mutex& makerMutex() {
  static std::mutex mutex;
  return mutex;
}

TDentalFactory::TPatientFormMaker& formMaker() {
  static TDentalFactory::TPatientFormMaker maker;
  return maker;
}

}  // namespace

void TDentalFactory::SetPatientFormMaker(TPatientFormMaker maker) {
  std::lock_guard lock(makerMutex());
  formMaker() = std::move(maker);
}

std::shared_ptr<IPatient> TDentalFactory::NewPatient() {
  // Asked for first, so without a server no patient is built.
  auto server = ConnectedTarvisServer();
  auto patient = std::make_shared<TDentalPatient>();
  patient->SetNewPatientValues();
  patient->SetCode(server->NextCounterValue(ctPatient));
  return patient;
}

std::shared_ptr<IPatientForm> TDentalFactory::NewPatientForm(const std::shared_ptr<IApplicationState>& state) {
  // Copied under the lock but called outside it, so a maker may itself call SetPatientFormMaker
  // without deadlock.
  TPatientFormMaker maker;
  {
    std::lock_guard lock(makerMutex());
    maker = formMaker();
  }
  if (!maker) throw EArvaleError(QStringLiteral("The patient window is not available"));
  return maker(state);
}
