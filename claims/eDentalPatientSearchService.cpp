/*
 * Sends a patient search to eDental and holds the caller in a modal window until the answer comes,
 * so that an asynchronous reply becomes a plain result. Search stores the arguments and calls
 * searchOnce, which sends, waits and passes an accepted answer to processAnswer; that builds the
 * result or starts another searchOnce with the answer's response reference. The handlers run
 * during the wait: they compare identifiers, leave the answer in m_lastAnswer and close the
 * window. Pending identifiers, last answer and chosen candidate are members shared by these steps,
 * so one object carries one search at a time.
 */
#include "claims/eDentalPatientSearchService.h"

#include "claims/eDentalPatientSearchMaker.h"
#include "claims/eDentalPatientSearchProgressFrm.h"
#include "claims/eDentalResponses.h"
#include "claims/eDentalSelectPatientFrm.h"
#include "model/PracticeRoutines.h"
#include "model/decl/TarvisServerIntf.h"
#include "model/eDentalUtils.h"
#include "platform/CSIntf.h"
#include "platform/Exceptions.h"
#include "platform/UserInteraction.h"

#include <QDialog>

// ---------------------------------------------------------------------------------
// TPatientSearchResult

const TSearchTreatment& TPatientSearchResult::Treatments(int32_t index) const {
  // Checked while still signed: -1 cast to size_t would become a huge index. With three treatments
  // 0 to 2 pass, and 3 or -1 throws.
  if (index < 0 || index >= TreatmentCount()) throw EListError(Format(u"List index out of bounds (%d)", {index}));
  return m_treatments[size_t(index)];
}

void TPatientSearchResult::AddTreatment(const QString& item, const QString& description, const QString& tooth,
                                        TDateTime date) {
  TSearchTreatment treatment;
  treatment.SetValues(item, description, tooth, date);
  m_treatments.push_back(treatment);
}

void TPatientSearchResult::SetAnswer(const QString& responseReference, bool found, const QString& chiNumber,
                                     TDateTime when) {
  m_responseReference = responseReference;
  m_found = found;
  m_chiNumber = chiNumber;
  m_when = when;
}

// Leaves the CHI number alone, which comes from SetAnswer. Until this runs HasSex is false, and
// the sexMale default of m_sex says nothing about the patient.
void TPatientSearchResult::SetDetails(const TFoundPatient& patient) {
  m_forename = patient.Forename;
  m_surname = patient.Surname;
  m_postcode = patient.Postcode;
  m_sex = patient.Female ? sexFemale : sexMale;
  m_dateOfBirth = patient.DateOfBirth;
  m_hasDetails = true;
  m_hasSex = true;
}

// ---------------------------------------------------------------------------------
// TeDentalPatientSearchService

namespace {

// Default for the SearchSTTL setting. The figure read goes both into the request header and to the
// waiting window, so the two use the same limit.
constexpr int DefaultSearchTimeout = 120;  // seconds

void showMessage(const QString& text, MessageKind kind) {
  UserInteraction::messageBox(text, QString(), kind, MessageButton::Ok);
}

}  // namespace

TeDentalPatientSearchService::TeDentalPatientSearchService(std::shared_ptr<IeDentalTransport> transport)
    : m_transport(std::move(transport)) {}

// Defined here because the header only forward-declares the progress form, and unique_ptr needs
// the complete type to delete it.
TeDentalPatientSearchService::~TeDentalPatientSearchService() = default;

void TeDentalPatientSearchService::Search(int32_t patientCode, const QString& forename,
                                          std::shared_ptr<IPatientSearchResult>& result, const TDentist& dentist,
                                          TDateTime dateOfBirth, TSex sex, const QString& chiNumber,
                                          const QString& postcode, const QString& address, const QString& surname) {
  // Values go in by position, in the order of the struct's fields and not of the parameters. Most
  // are strings, so two swapped ones would still compile.
  m_arguments = TSearchArguments{patientCode, forename,    surname,     address,      postcode,
                                 chiNumber,   sex,         dateOfBirth, dentist.Name, dentist.NHSNumber};
  // A candidate left from an earlier search would make makeResult attach that patient's details to
  // this one.
  m_selectedAnswer.reset();
  m_selectedIndex = -1;
  // Null after a cancel, a time-out, a refusal or an error text. A non-null result can still have
  // Found() false, so callers must test both.
  result = searchOnce(m_arguments, QString());
}

// Runs one request and its wait. Secondary searches come back in here from processAnswer, after
// the previous wait has ended, and an empty responseReference is what marks the first search.
std::shared_ptr<IPatientSearchResult> TeDentalPatientSearchService::searchOnce(const TSearchArguments& arguments,
                                                                               const QString& responseReference) {
  if (!m_progress) m_progress = std::make_unique<TeDentalPatientSearchProgressForm>();
  const bool firstSearch = responseReference.isEmpty();
  m_firstSearch = firstSearch;
  const int timeout = TeDentalUtils::ReadEdiSetting(QStringLiteral("SearchSTTL"), DefaultSearchTimeout);
  // Cleared before the request is sent, or an answer from the previous round could be taken for
  // this one's.
  m_lastAnswer.reset();
  sendRequest(arguments, responseReference, timeout);
  m_progress->Prepare(timeout, !firstSearch);
  int modalResult = QDialog::Rejected;
  try {
    modalResult = runDialog(*m_progress);
  } catch (...) {
    // With the references gone, a reply that comes after the wait no longer matches and is only
    // logged.
    m_pendingSearchReference.clear();
    m_pendingTransactionId.clear();
    throw;
  }
  m_pendingSearchReference.clear();
  m_pendingTransactionId.clear();
  // Accepted alone is not enough: without a stored answer there is nothing to process, and the
  // search ends with null.
  if (modalResult == QDialog::Accepted && m_lastAnswer) return processAnswer(firstSearch);
  if (m_progress->TimedOut()) showMessage(QStringLiteral("Timed out waiting for a response."), MessageKind::Error);
  return nullptr;
}

void TeDentalPatientSearchService::sendRequest(const TSearchArguments& arguments, const QString& responseReference,
                                               int timeout) {
  const std::shared_ptr<ITarvisServer> server = TarvisServer();
  if (!server) throw EArvaleError(QStringLiteral("No data server is connected"));
  const QString transactionId = TeDentalUtils::NewTransactionId();
  // Padded to ten digits, so counter value 4711 gives "0000004711". The answer's reference is
  // compared as text and must carry the same zeros.
  const QString searchReference = Format(u"%.10d", {server->NextCounterValue(ctPatientDetailsRequestRef)});

  TJsonValue params = TJsonValue::object();
  params["searchReference"] = searchReference.toStdString();
  params["responseReference"] = responseReference.toStdString();
  params["patientCode"] = arguments.patientCode;
  TJsonValue patient = TJsonValue::object();
  AddPatientFields(patient, arguments.forename, arguments.surname, arguments.address, arguments.postcode,
                   arguments.sex, arguments.chiNumber, arguments.dateOfBirth);
  params["patient"] = std::move(patient);
  TJsonValue dentist = TJsonValue::object();
  dentist["name"] = arguments.dentistName.toStdString();
  dentist["listNumber"] = arguments.dentistListNumber.toStdString();
  params["dentist"] = std::move(dentist);
  TJsonValue header = TJsonValue::object();
  header["status"] = "live";
  header["transactionId"] = transactionId.toStdString();
  header["sttl"] = timeout;
  params["header"] = std::move(header);

  // Pending from before the request goes out: the answer may come back at once.
  m_pendingTransactionId = transactionId;
  m_pendingSearchReference = searchReference;
  try {
    m_transport->Request(QStringLiteral("patientSearch"), std::move(params));
  } catch (...) {
    // The clean-up in searchOnce covers only the dialog, so a request that fails to go out has to
    // clear its identifiers here.
    m_pendingSearchReference.clear();
    m_pendingTransactionId.clear();
    throw;
  }
}

void TeDentalPatientSearchService::HandleSearchResponse(const std::shared_ptr<IPatientSearchResults>& answer) {
  if (!answer) return;
  // With no search pending there is no reference to match, not even an empty one.
  if (m_pendingSearchReference.isEmpty() || answer->RequestReference() != m_pendingSearchReference) {
    CodeSite().LogText(Format(u"Search response with incorrect reference: expected %s, actual %s.",
                              {m_pendingSearchReference, answer->RequestReference()}));
    return;
  }
  // Stored before the window closes, because searchOnce reads it as soon as the dialog returns.
  m_lastAnswer = answer;
  if (m_progress) m_progress->done(QDialog::Accepted);
}

void TeDentalPatientSearchService::HandleAcknowledge(const QString& transactionId, int32_t,
                                                     const QString& description, const QString& details,
                                                     bool& handled) {
  // Only the pending search's own acknowledgement: with none pending, one without an
  // identifier belongs to the claims or schedules.
  handled = !m_pendingTransactionId.isEmpty() && TeDentalUtils::SameTransactionId(transactionId, m_pendingTransactionId);
  if (!handled || !m_progress) return;
  // An acknowledgement of the pending transaction ends the search whatever its code. The wait is
  // closed first, then the message shown; searchOnce sees Rejected and returns null.
  m_progress->done(QDialog::Rejected);
  showMessage(Format(u"%s\r\n\r\n%s", {description, details}), MessageKind::Error);
}

// Takes the answer in a fixed order: an error text ends the search; a found patient is the result;
// no candidates leads to one more search by reference if this was the first, otherwise to a
// warning and a result that is not found; candidates go to the user to choose from.
std::shared_ptr<IPatientSearchResult> TeDentalPatientSearchService::processAnswer(bool firstSearch) {
  const std::shared_ptr<IPatientSearchResults> answer = m_lastAnswer;
  if (!answer->ErrorText().isEmpty()) {
    showMessage(answer->ErrorText(), MessageKind::Error);
    return nullptr;
  }
  if (answer->Found() || answer->PatientCount() == 0) {
    std::shared_ptr<IPatientSearchResult> result = makeResult();
    if (answer->Found()) return result;
    if (firstSearch) return secondarySearchByReference();
    showMessage(QStringLiteral("No patients found in CHI search."), MessageKind::Warning);
    return result;
  }
  TeDentalSelectPatientForm form;
  // The position in the answer goes along with each candidate, since SelectedIndex is later used
  // to index that same answer.
  for (int i = 0; i < answer->PatientCount(); ++i) form.AddPatient(answer->Patients(i), i);
  if (runDialog(form) != QDialog::Accepted) return nullptr;
  if (form.SecondarySearch()) return secondarySearchByReference();
  return secondarySearchForCandidate(form.SelectedIndex());
}

// Repeats the search with the caller's original arguments, dropping any candidate chosen before so
// that its details do not reach the result.
std::shared_ptr<IPatientSearchResult> TeDentalPatientSearchService::secondarySearchByReference() {
  m_selectedAnswer.reset();
  m_selectedIndex = -1;
  return searchOnce(m_arguments, m_lastAnswer->ResponseReference());
}

std::shared_ptr<IPatientSearchResult> TeDentalPatientSearchService::secondarySearchForCandidate(int index) {
  if (index < 0) return nullptr;
  const std::shared_ptr<IPatientSearchResults> answer = m_lastAnswer;
  if (index >= answer->PatientCount())
    throw EArvaleError(Format(u"Index out of bounds in DoSecondarySearch (%d >= %d)", {index, answer->PatientCount()}));
  // Kept apart from m_lastAnswer, which the next search replaces, so that makeResult can still
  // read the chosen candidate's details.
  m_selectedAnswer = answer;
  m_selectedIndex = index;
  const TFoundPatient& candidate = answer->Patients(index);
  // Works on a copy, leaving m_arguments as the caller gave them for a later search by reference.
  // Patient code, address and dentist stay the caller's; the CHI number is emptied so that it is
  // not sent with the candidate's details.
  TSearchArguments arguments = m_arguments;
  arguments.forename = candidate.Forename;
  arguments.surname = candidate.Surname;
  arguments.postcode = candidate.Postcode;
  arguments.sex = candidate.Female ? sexFemale : sexMale;
  arguments.dateOfBirth = candidate.DateOfBirth;
  arguments.chiNumber.clear();
  return searchOnce(arguments, answer->ResponseReference());
}

std::shared_ptr<IPatientSearchResult> TeDentalPatientSearchService::makeResult() const {
  auto result = std::make_shared<TPatientSearchResult>();
  const IPatientSearchResults& answer = *m_lastAnswer;
  result->SetAnswer(answer.ResponseReference(), answer.Found(), answer.ChiNumber(), answer.When());
  // Reference, found flag, CHI number and time come from the last answer, but details from the
  // answer the candidate was chosen in. With a chosen candidate the treatments are not copied.
  if (m_selectedAnswer && m_selectedIndex >= 0) {
    result->SetDetails(m_selectedAnswer->Patients(m_selectedIndex));
    return result;
  }
  for (int i = 0; i < answer.TreatmentCount(); ++i) {
    const TSearchTreatment& treatment = answer.Treatments(i);
    result->AddTreatment(treatment.Item, treatment.Description, treatment.Tooth, treatment.Date);
  }
  return result;
}

int TeDentalPatientSearchService::runDialog(QDialog& dialog) {
  return m_runDialog ? m_runDialog(dialog) : dialog.exec();
}

void RegistereDentalPatientSearchService() {
  // Each call of the maker gives a new service with its own pending state and window.
  SeteDentalPatientSearchServiceMaker([](const std::shared_ptr<IeDentalTransport>& transport) {
    return std::make_shared<TeDentalPatientSearchService>(transport);
  });
}
