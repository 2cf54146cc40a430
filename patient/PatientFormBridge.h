#pragma once
// The patient window as the rest of the program holds it: a reference-counted
// IPatientForm over one dental patient window, which frees the window with its last
// reference, and the maker the dental factory uses to make both.

#include "model/decl/TarvisIntf.h"

#include <QPointer>

class TDentalPatientForm;

class TPatientFormBridge : public IPatientForm {
public:
  // Takes the window over: it is freed with the bridge (unless something freed it
  // first).
  explicit TPatientFormBridge(TDentalPatientForm* form);
  ~TPatientFormBridge() override;
  TPatientFormBridge(const TPatientFormBridge&) = delete;
  TPatientFormBridge& operator=(const TPatientFormBridge&) = delete;

  void SetPatientID(int32_t patientID) override;
  void SetCourseID(int32_t courseID) override;
  void ShowTab(const QString& caption) override;
  int ShowModal() override;
  int32_t GetPatientID() const override;

  TDentalPatientForm* Form() const;

private:
  TDentalPatientForm& form() const;

  QPointer<TDentalPatientForm> m_form;
};

// Registers the dental patient window as the dental factory's window maker (the
// program does this once at start-up, before any patient window is asked for).
void RegisterPatientFormMaker();
