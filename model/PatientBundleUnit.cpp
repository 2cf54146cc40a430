#include "model/PatientBundleUnit.h"

#include "model/decl/TarvisIntf.h"
#include "platform/Exceptions.h"

#include <algorithm>

std::shared_ptr<IDataServer> TPatientBundle::Server() {
  return ConnectedDataServer();
}

int32_t TPatientBundle::GetPatientID() const { return m_patient ? m_patient->GetID() : -1; }

void TPatientBundle::LoadPatient(int32_t id) {
  if (id == GetPatientID()) return;
  std::shared_ptr<IPatient> patient;
  if (id > 0) {
    patient = std::dynamic_pointer_cast<IPatient>(Server()->Get(id));
    if (!patient) throw EInvalidCast(QStringLiteral("Interface not supported"));
  } else {
    patient = CreatePatient();
  }
  CheckPatient(patient);
  m_patient = std::move(patient);
  NotifyObservers();
}

std::shared_ptr<IPatient> TPatientBundle::GetOrCreatePatient() {
  if (!m_patient) LoadPatient(0);
  return m_patient;
}

std::shared_ptr<IPatient> TPatientBundle::CreatePatient() {
  auto factory = DentalFactory();
  if (!factory) throw EArvaleError(QStringLiteral("No dental factory is available to make a new patient"));
  auto patient = factory->NewPatient();
  if (!patient) throw EArvaleError(QStringLiteral("The dental factory made no patient"));
  return patient;
}

void TPatientBundle::NotifyObservers() {
  // A copy: an observer may remove itself, or others, while it is told.
  const auto observers = m_observers;
  for (const auto& observer : observers) observer->BundleChanged();
}

void TPatientBundle::SaveObjects(IDataServer& server) {
  if (m_patient) server.Save(m_patient, m_saveFlag);
}

void TPatientBundle::Save() {
  const auto server = Server();
  // One bracket over every save: the outermost end makes them all durable with one
  // sync. It is ended on every path, so that what was saved before a failure is kept.
  server->BeginUpdate();
  try {
    SaveObjects(*server);
  } catch (...) {
    try {
      server->EndUpdate();
    } catch (...) {
      // The save's own error is the one the caller needs.
    }
    throw;
  }
  server->EndUpdate();
}

void TPatientBundle::Reload() {
  const int32_t id = GetPatientID();
  auto previous = std::move(m_patient);
  m_patient.reset();
  try {
    LoadPatient(id);
  } catch (...) {
    // The patient could not be read again (deleted meanwhile): the bundle keeps the
    // one it held rather than none.
    m_patient = std::move(previous);
    throw;
  }
}

void TPatientBundle::AddObserver(const std::shared_ptr<IPatientBundleObserver>& observer) {
  if (!observer || std::find(m_observers.begin(), m_observers.end(), observer) != m_observers.end()) return;
  m_observers.push_back(observer);
}

void TPatientBundle::RemoveObserver(const std::shared_ptr<IPatientBundleObserver>& observer) {
  std::erase(m_observers, observer);
  if (m_observers.empty()) m_observers.shrink_to_fit();
}
