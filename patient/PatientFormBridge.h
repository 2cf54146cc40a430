#pragma once
// The patient window as the rest of the program holds it: a reference-counted
// IPatientForm over a patient window, which frees the window with its last reference,
// and the maker the dental factory uses to make the dental window with it.

#include "model/decl/TarvisIntf.h"

#include <QPointer>

class TPatientForm;

class TPatientFormBridge : public IPatientForm {
public:
  // Takes the window over: it is freed with the bridge (unless something freed it
  // first).
  explicit TPatientFormBridge(TPatientForm* form);
  ~TPatientFormBridge() override;
  TPatientFormBridge(const TPatientFormBridge&) = delete;
  TPatientFormBridge& operator=(const TPatientFormBridge&) = delete;

  int32_t GetPatientID() const override;
  void SetPatientID(int32_t patientID) override;
  void* GetData() const override { return nullptr; }
  void SetCourseID(int32_t courseID) override;
  void ShowTab(const QString& caption) override;
  int ShowModal() override;

  TPatientForm* Form() const;

private:
  TPatientForm& form() const;

  QPointer<TPatientForm> m_form;
};

// Registers the dental patient window as the dental factory's window maker (the
// program does this once at start-up, before any patient window is asked for).
void RegisterPatientFormMaker();
