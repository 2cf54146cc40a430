#pragma once
// The patient a window works on: one patient taken from the process-wide data server
// or made new by the dental factory, with observers told whenever the bundle takes up
// a patient. The dental bundle (DentalPatientBundleUnit.h) adds the patient's
// courses, payments and notes. A bundle is never stored itself.

#include "model/decl/TarvisServerIntf.h"

#include <functional>
#include <memory>
#include <vector>

// Told whenever a bundle takes up a patient.
class IPatientBundleObserver : public virtual IInterface {
public:
  virtual void BundleChanged() = 0;
};

// Turns a window's method into a bundle observer; the method gets the observer as
// its sender. Without a method it does nothing.
class TPatientBundleObserver : public IPatientBundleObserver {
public:
  using THandler = std::function<void(TPatientBundleObserver& sender)>;
  explicit TPatientBundleObserver(THandler handler) : m_handler(std::move(handler)) {}
  void BundleChanged() override {
    if (m_handler) m_handler(*this);
  }

private:
  THandler m_handler;
};

class IPatientBundle : public virtual IInterface {
public:
  // The patient's ID: 0 while the patient is new, -1 when no patient is held.
  virtual int32_t GetPatientID() const = 0;
  // Takes up the patient stored under the ID (above 0), or a new one from the dental
  // factory (0 or below), then tells the observers. The same ID as held does
  // nothing. "Object %d does not exist" for an ID never stored, EInvalidCast
  // "Interface not supported" for an object that is not a patient; on any failure
  // the bundle stays as it was.
  virtual void LoadPatient(int32_t id) = 0;
  virtual std::shared_ptr<IPatient> GetPatient() const = 0;
  // The notify argument of every save the bundle makes; true at first.
  virtual bool GetSaveFlag() const = 0;
  virtual void SetSaveFlag(bool value) = 0;
  // A new patient when none is held; then the patient.
  virtual std::shared_ptr<IPatient> GetOrCreatePatient() = 0;
  // Stores the patient (a new one gets its ID) and what belongs to it, in one
  // update bracket: one sync, acknowledged when it returns. A failure passes to the
  // caller; what was saved before it stays saved.
  virtual void Save() = 0;
  // Takes up the held patient afresh from the store (a new patient: another new
  // one) and tells the observers.
  virtual void Reload() = 0;
  // An observer already in the list is not added again.
  virtual void AddObserver(const std::shared_ptr<IPatientBundleObserver>& observer) = 0;
  virtual void RemoveObserver(const std::shared_ptr<IPatientBundleObserver>& observer) = 0;
};

class TPatientBundle : public virtual IPatientBundle {
public:
  TPatientBundle() = default;
  ~TPatientBundle() override = default;
  TPatientBundle(const TPatientBundle&) = delete;
  TPatientBundle& operator=(const TPatientBundle&) = delete;

  int32_t GetPatientID() const override;
  void LoadPatient(int32_t id) override;
  std::shared_ptr<IPatient> GetPatient() const override { return m_patient; }
  bool GetSaveFlag() const override { return m_saveFlag; }
  void SetSaveFlag(bool value) override { m_saveFlag = value; }
  std::shared_ptr<IPatient> GetOrCreatePatient() override;
  void Save() override;
  void Reload() override;
  void AddObserver(const std::shared_ptr<IPatientBundleObserver>& observer) override;
  void RemoveObserver(const std::shared_ptr<IPatientBundleObserver>& observer) override;

protected:
  // Tells every observer, in the order they were added.
  virtual void NotifyObservers();
  // A new patient from the dental factory (EArvaleError when there is none).
  virtual std::shared_ptr<IPatient> CreatePatient();
  // Raises when the bundle cannot take up the patient (before anything changes).
  virtual void CheckPatient(const std::shared_ptr<IPatient>& patient) const { (void)patient; }
  // The saves of Save, inside its bracket: the patient, when one is held.
  virtual void SaveObjects(IDataServer& server);
  // The process-wide data server; EArvaleError when none is connected.
  static std::shared_ptr<IDataServer> Server();

  std::shared_ptr<IPatient> m_patient;

private:
  std::vector<std::shared_ptr<IPatientBundleObserver>> m_observers;
  bool m_saveFlag = true;
};
