#pragma once
// The CHI patient search: a "patientSearch" request to the eDental service, a modal
// wait for its answer (or Cancel, or the time-out), then the answer taken: the result,
// a secondary search by the answer's reference, or a choice among the candidates
// found followed by a secondary search for the one chosen. The answers arrive through
// the response handlers inside the wait's modal loop. Main thread only.

#include "model/decl/eDentalIntf.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QDialog;
class IPatientSearchResults;
class TeDentalPatientSearchProgressForm;

// What a search found, as the personal details page reads it.
class TPatientSearchResult : public IPatientSearchResult {
public:
  QString ChiNumber() const override { return m_chiNumber; }
  QString ResponseReference() const override { return m_responseReference; }
  TDateTime When() const override { return m_when; }
  TDateTime DateOfBirth() const override { return m_dateOfBirth; }
  bool HasDetails() const override { return m_hasDetails; }
  QString Forename() const override { return m_forename; }
  QString Postcode() const override { return m_postcode; }
  TSex Sex() const override { return m_sex; }
  bool HasSex() const override { return m_hasSex; }
  QString Surname() const override { return m_surname; }
  bool Found() const override { return m_found; }
  int32_t TreatmentCount() const override { return int32_t(m_treatments.size()); }
  // EListError for an index outside the list.
  const TSearchTreatment& Treatments(int32_t index) const override;
  void AddTreatment(const QString& item, const QString& description, const QString& tooth, TDateTime date) override;

  // The answer's reference, found flag, CHI number and time.
  void SetAnswer(const QString& responseReference, bool found, const QString& chiNumber, TDateTime when);
  // The chosen candidate's details; has-details and has-sex become true.
  void SetDetails(const TFoundPatient& patient);

private:
  QString m_chiNumber;
  QString m_responseReference;
  TDateTime m_when = 0;
  TDateTime m_dateOfBirth = 0;
  bool m_hasDetails = false;
  QString m_forename;
  QString m_postcode;
  TSex m_sex = sexMale;
  bool m_hasSex = false;
  QString m_surname;
  bool m_found = false;
  std::vector<TSearchTreatment> m_treatments;
};

class TeDentalPatientSearchService : public IeDentalPatientSearchService {
public:
  // Shows a modal window and answers its result (QDialog::Accepted or Rejected).
  using TDialogRunner = std::function<int(QDialog& dialog)>;

  explicit TeDentalPatientSearchService(std::shared_ptr<IeDentalTransport> transport);
  ~TeDentalPatientSearchService() override;

  void Search(int32_t patientCode, const QString& forename, std::shared_ptr<IPatientSearchResult>& result,
              const TDentist& dentist, TDateTime dateOfBirth, TSex sex, const QString& chiNumber,
              const QString& postcode, const QString& address, const QString& surname) override;
  // The pending search's answer (same request reference) closes its wait with OK;
  // any other is logged and the wait goes on.
  void HandleSearchResponse(const std::shared_ptr<IPatientSearchResults>& answer) override;
  // Only while a search is pending: its transaction's acknowledgement closes the wait
  // with Cancel and shows "description\r\n\r\ndetails".
  void HandleAcknowledge(const QString& transactionId, int32_t code, const QString& description,
                         const QString& details, bool& handled) override;

  // How the windows are shown; exec() unless replaced (tests).
  void SetDialogRunner(TDialogRunner runner) { m_runDialog = std::move(runner); }
  // The wait's window; null before the first search.
  TeDentalPatientSearchProgressForm* ProgressForm() const { return m_progress.get(); }
  // The pending search: set while its wait runs, empty otherwise.
  const QString& PendingSearchReference() const { return m_pendingSearchReference; }
  const QString& PendingTransactionId() const { return m_pendingTransactionId; }

private:
  struct TSearchArguments {
    int32_t patientCode = 0;
    QString forename, surname, address, postcode, chiNumber;
    TSex sex = sexMale;
    TDateTime dateOfBirth = 0;
    QString dentistName, dentistListNumber;
  };

  std::shared_ptr<IPatientSearchResult> searchOnce(const TSearchArguments& arguments,
                                                   const QString& responseReference);
  void sendRequest(const TSearchArguments& arguments, const QString& responseReference, int timeout);
  std::shared_ptr<IPatientSearchResult> processAnswer(bool firstSearch);
  std::shared_ptr<IPatientSearchResult> secondarySearchByReference();
  std::shared_ptr<IPatientSearchResult> secondarySearchForCandidate(int index);
  std::shared_ptr<IPatientSearchResult> makeResult() const;
  int runDialog(QDialog& dialog);

  std::shared_ptr<IeDentalTransport> m_transport;
  std::unique_ptr<TeDentalPatientSearchProgressForm> m_progress;
  TDialogRunner m_runDialog;
  QString m_pendingSearchReference;
  QString m_pendingTransactionId;
  bool m_firstSearch = true;
  TSearchArguments m_arguments;
  std::shared_ptr<IPatientSearchResults> m_lastAnswer;
  std::shared_ptr<IPatientSearchResults> m_selectedAnswer;
  int m_selectedIndex = -1;
};

// Registers the maker of the search service with the eDental services (both programs'
// start-up).
void RegistereDentalPatientSearchService();
