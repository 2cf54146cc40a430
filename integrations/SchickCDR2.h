#pragma once
// The x-ray program reached by automation (platform/AutomationObject.h): its
// application object, made from the program's class, makes an examination document
// per button press, which loads (or is given) the patient and starts a new
// examination or opens the patient's earlier ones.

#include "integrations/SchickIntf.h"
#include "platform/AutomationObject.h"

#include <optional>

class TSchickCDR2 : public IXRayLink {
public:
  // The program's class; it is started from the classes root's LocalServer32 entry.
  static const QString ClassID;

  // Makes the application object and logs its FullName. EComError when the class
  // has no program or the program does not start.
  TSchickCDR2();

  void NewExam(const QString& forename, const QString& surname, TDateTime date, int32_t patientNumber) override;
  void ReadExam(const QString& forename, const QString& surname, TDateTime date, int32_t patientNumber) override;

  // The application object (none after its making failed) and the examination
  // document last made.
  const std::optional<TAutomationObject>& CdrApplication() const { return m_cdrApplication; }
  const std::optional<TAutomationObject>& ExamDocument() const { return m_examDocument; }

private:
  static TAutomationObject CreateCdrApplication();
  // A new examination document (made again with a fresh application object when the
  // first attempt fails), shown, with the patient loaded or set.
  void Prepare(const QString& forename, const QString& surname, int32_t patientNumber);

  std::optional<TAutomationObject> m_cdrApplication;
  std::optional<TAutomationObject> m_examDocument;
};
