#pragma once
// The dental factory: new patients with their practice numbers, and patient windows
// through the maker the window layer registers.

#include "model/decl/TarvisIntf.h"

#include <functional>

class TDentalFactory : public IDentalFactory {
public:
  using TPatientFormMaker = std::function<std::shared_ptr<IPatientForm>(const std::shared_ptr<IApplicationState>&)>;
  // Registered by the window layer that holds the patient window; an empty one
  // removes it.
  static void SetPatientFormMaker(TPatientFormMaker maker);

  // EArvaleError "No data server is connected" without a practice data server.
  std::shared_ptr<IPatient> NewPatient() override;
  // EArvaleError "The patient window is not available" until a maker is registered.
  std::shared_ptr<IPatientForm> NewPatientForm(const std::shared_ptr<IApplicationState>& state) override;
};
