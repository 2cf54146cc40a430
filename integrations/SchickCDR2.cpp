#include "integrations/SchickCDR2.h"

#include "model/JsonServices.h"
#include "platform/CSIntf.h"
#include "platform/TextLog.h"

const QString TSchickCDR2::ClassID = QStringLiteral("{E7D0A248-0C4C-11D6-8294-00B0D0403E92}");

namespace {

const QString ProgramName = QStringLiteral("CDR automation object");

}  // namespace

TSchickCDR2::TSchickCDR2() {
  CodeSite().LogFormat(QStringLiteral("%s instance created"), QStringLiteral("TSchickCDR2"));
  CodeSite().LogText(QStringLiteral("Creating CDR automation object..."));
  m_cdrApplication = CreateCdrApplication();
  const QString fullName = m_cdrApplication->Get(QStringLiteral("FullName")).toString();
  CodeSite().LogText(Format(u"IDispatch.FullName = \"%s\"", {fullName}));
  CodeSite().LogText(QStringLiteral("...Created CDR automation object"));
}

TAutomationObject TSchickCDR2::CreateCdrApplication() {
  return TAutomationObject(StartLocalServer(ClassID, ProgramName), 0, ProgramName);
}

void TSchickCDR2::Prepare(const QString& forename, const QString& surname, int32_t patientNumber) {
  const QString create = QStringLiteral("CreateExamDocument");
  // One whose making failed at the last press is made now.
  if (!m_cdrApplication) m_cdrApplication = CreateCdrApplication();
  try {
    m_examDocument = m_cdrApplication->ObjectOf(m_cdrApplication->Call(create), create);
  } catch (const std::exception& e) {
    // Once more with a fresh application object; a second failure is the caller's.
    CodeSite().LogWarning(Format(u"%s failed (%s); creating the CDR automation object again",
                                 {create, ExceptionMessage(e)}));
    m_examDocument.reset();
    m_cdrApplication.reset();  // the old program goes with its last object
    m_cdrApplication = CreateCdrApplication();
    m_examDocument = m_cdrApplication->ObjectOf(m_cdrApplication->Call(create), create);
  }
  TAutomationObject& exam = *m_examDocument;
  exam.Set(QStringLiteral("Visible"), true);
  // Windows brings the document's window to the front by its handle; here the
  // program shows its own window, and the handle is only noted.
  CodeSite().LogText(Format(u"ExamDocument.hWnd = %s", {exam.Get(QStringLiteral("hWnd")).toVariant().toString()}));
  const bool found = exam.Call(QStringLiteral("LoadPatient"), {surname, forename, patientNumber}).toBool();
  if (!found) {
    TAutomationObject patient = exam.ObjectOf(exam.Get(QStringLiteral("Patient")), QStringLiteral("Patient"));
    patient.Set(QStringLiteral("FirstName"), forename);
    patient.Set(QStringLiteral("LastName"), surname);
    patient.Set(QStringLiteral("IDNumber"), patientNumber);
  }
}

void TSchickCDR2::NewExam(const QString& forename, const QString& surname, TDateTime, int32_t patientNumber) {
  Prepare(forename, surname, patientNumber);
  m_examDocument->Call(QStringLiteral("NewExam"), {false});
}

void TSchickCDR2::ReadExam(const QString& forename, const QString& surname, TDateTime date, int32_t patientNumber) {
  Prepare(forename, surname, patientNumber);
  m_examDocument->Call(QStringLiteral("LoadExam"), {surname, forename, patientNumber, date});
}
