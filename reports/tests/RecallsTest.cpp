// The recalls report over a real practice data file: the choices and the rows they
// select, and the recall file in both modes against bytes written by hand (a six-line
// address, a recall appointment at 14:05, no hygienist, a quote in a surname), read
// back by Python's csv.

#include "ReportsTestSupport.h"

#include "model/Appointments.h"
#include "platform/SharedRoutines.h"
#include "reports/Recalls2Frm.h"

#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>

#include <gtest/gtest.h>

using namespace reportstest;

namespace {

// Puts the caption first, so index 0 is the staff column and index 1 the date column.
QStringList rowTexts(const TBaseStaffReportForm& form, int row) {
  const TReportRow& texts = form.Rows()->Row(row);
  return QStringList{texts.Caption} + texts.SubItems;
}

// The 22 column names with the closing CRLF. Both modes are compared against this one header, so a
// renamed or moved column fails each of the three exports.
const char* const Header =
    "\"Surname\",\"FirstName\",\"Title\",\"DOB\",\"AddressLine1\",\"AddressLine2\",\"AddressLine3\",\"AddressLine4\","
    "\"Postcode\",\"HomePhone\",\"WorkPhone\",\"Code\",\"RecallDate\",\"RecallTime\",\"DentistNumber\",\"DentistName\","
    "\"HygienistNumber\",\"HygienistName\",\"MobilePhone\",\"Email\",\"RecallType\",\"RecallTime24Hour\"\r\n";

// Three patients with the same dentist and recall flags differ only in what the choices filter on.
// Ann is a letter recall in April, Ben an e-mail recall in April, and May falls due on 2 May,
// after the report's end on 30 April. Ann also has a recall appointment.
class RecallsTest : public PracticeTest {
protected:
  void SetUp() override {
    PracticeTest::SetUp();
    // Today is 15 March 2024: the report starts on 1 April.
    auto ann = newPatient("Ann", "O\"Hara", 1);
    ann->SetTitle("Mrs");
    ann->SetDOB(EncodeDate(1970, 2, 3));
    // The file has four address columns, so Lothian and Scotland are expected to be missing from
    // Ann's row.
    ann->SetAddress("1 High St\r\nFlat 2\r\nLeith\r\nEdinburgh\r\nLothian\r\nScotland");
    ann->SetPostcode("EH6 1AA");
    ann->SetHomePhone("0131 1");
    ann->SetMobilePhone("07700 1");
    ann->SetEmail("ann@example.org");
    ann->SetRecallFlags(1);
    ann->SetRecallDate(EncodeDate(2024, 4, 10));
    annID = storePatient(ann);
    auto ben = newPatient("Ben", "Brown", 1);
    ben->SetAddress("2 Low St\r\nPortobello");
    ben->SetHygienist(2);
    ben->SetRecallFlags(1);
    // Appears as "2" in the RecallType column. Ann's type is left unset here and comes out as "1".
    ben->SetRecallType(TRecallType::rtEmail);
    ben->SetRecallDate(EncodeDate(2024, 4, 20));
    benID = storePatient(ben);
    auto may = newPatient("May", "Later", 1);
    may->SetRecallFlags(1);
    may->SetRecallDate(EncodeDate(2024, 5, 2));
    storePatient(may);
    auto appointment = std::make_shared<TAppointment>();
    appointment->SetStaffID(1);
    // A date is a whole number of days and a time a fraction of one, so adding them gives 14:05 on
    // 12 April. That differs from Ann's own recall date of 10 April, which shows which of the two
    // a row uses.
    appointment->SetDateTime(EncodeDate(2024, 4, 12) + EncodeTime(14, 5, 0, 0));
    appointment->SetDuration(EncodeTime(0, 20, 0, 0));
    appointment->SetPatientID(annID);
    appointment->SetRecall(true);
    server->Save(appointment, false);
    appointmentID = appointment->GetID();
  }
  // Sets the dialog's answer before the click, because the export runs inside it. Successive calls
  // overwrite the same file, so callers keep the returned bytes. A file that can't be opened gives
  // an empty array, which fails the comparison.
  QByteArray exportFile(TRecalls2Form& form) {
    const QString target = TemplatesFolder("Recalls") + "/Data/recalls.txt";
    dialogs->saveAnswer = {target, 1};
    form.OKButton()->click();
    QFile file(target);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  int32_t annID = 0, benID = 0, appointmentID = 0;
};

TEST_F(RecallsTest, TheChoicesSelectLetterOrMessageRecallsByDateOrByAppointment) {
  auto form = NewReportForm<TRecalls2Form>();
  EXPECT_EQ(form->windowTitle(), "Recalls");
  EXPECT_EQ(form->From(), EncodeDate(2024, 4, 1));
  EXPECT_EQ(form->To(), EncodeDate(2024, 4, 30));
  form->AllBtn()->click();
  EXPECT_EQ(form->IDs(), (std::vector<int32_t>{annID}));
  EXPECT_EQ(form->StatusPanel(0), "1 recall");
  EXPECT_EQ(rowTexts(*form, 0), (QStringList{"AD", "10-Apr-2024", "Mrs Ann O\"Hara", "03-Feb-1970", "0131 1", "", "07700 1"}));
  form->EmailRadio()->click();
  EXPECT_EQ(form->IDs(), (std::vector<int32_t>{benID}));
  form->LetterRadio()->click();
  // Counted after the switch back from e-mail, so only the second click on the button already
  // chosen is measured.
  const int rebuilds = form->RebuildCount();
  form->LetterRadio()->click();  // unchanged
  EXPECT_EQ(form->RebuildCount(), rebuilds);
  form->FirmApptsRadio()->click();
  // In this mode the list holds appointment IDs instead of patient IDs.
  EXPECT_EQ(form->IDs(), (std::vector<int32_t>{appointmentID}));
  EXPECT_EQ(rowTexts(*form, 0)[1], "12-Apr-2024 2:05pm");
  EXPECT_EQ(form->Rows()->Columns()[1].Width, 120);
  form->EmailRadio()->click();  // the appointment's patient is recalled by letter
  EXPECT_TRUE(form->IDs().empty());
  EXPECT_EQ(form->StatusPanel(0), "0 recalls");
  // Called directly, not through the button. With an empty list the export must end in a message
  // before any save dialog opens.
  form->Export();
  EXPECT_EQ(ui->messages.back().text, "There are no recalls to export - change the selection");
  EXPECT_TRUE(dialogs->saveRequests.isEmpty());
}

TEST_F(RecallsTest, TheRecallFileInBothModesByteForByte) {
  auto form = NewReportForm<TRecalls2Form>();
  form->AllBtn()->click();
  const QByteArray byDate = exportFile(*form);
  // The quote in O"Hara is doubled inside its quoted field. Both time columns are empty, because a
  // recall by date has no appointment to take a time from.
  EXPECT_EQ(byDate, QByteArray(Header) +
                        "\"O\"\"Hara\",\"Ann\",\"Mrs\",\"03/02/1970\",\"1 High St\",\"Flat 2\",\"Leith\",\"Edinburgh\","
                        "\"EH6 1AA\",\"0131 1\",\"\",\"101\",\"10/04/2024\",\"\",\"1\",\"Alice Dent\",\"0\",\"None\","
                        "\"07700 1\",\"ann@example.org\",\"1\",\"\"\r\n");
  EXPECT_EQ(dialogs->saveRequests.last().FileName, "Recalls.txt");
  EXPECT_EQ(dialogs->chooseOffered.last(), "Recall Letter.doc");
  // The form is never shown here, so the check asks whether the panel would be visible once its
  // form is.
  EXPECT_TRUE(form->RecallTypePanel()->isVisibleTo(form.get()));

  form->FirmApptsRadio()->click();
  const QByteArray byAppointment = exportFile(*form);
  // Only the date and the two time columns differ from the first export. The file writes "2:05 pm"
  // with a space, while the list shows "2:05pm".
  EXPECT_EQ(byAppointment, QByteArray(Header) +
                               "\"O\"\"Hara\",\"Ann\",\"Mrs\",\"03/02/1970\",\"1 High St\",\"Flat 2\",\"Leith\",\"Edinburgh\","
                               "\"EH6 1AA\",\"0131 1\",\"\",\"101\",\"12/04/2024\",\"2:05 pm\",\"1\",\"Alice Dent\",\"0\","
                               "\"None\",\"07700 1\",\"ann@example.org\",\"1\",\"14:05\"\r\n");

  // Needed before choosing e-mail: with appointments still selected the list would be empty, as
  // Ann's is the only one.
  form->NoApptsRadio()->click();
  form->EmailRadio()->click();
  const int offered = static_cast<int>(dialogs->chooseOffered.size());
  const QByteArray messages = exportFile(*form);
  EXPECT_EQ(dialogs->saveRequests.last().FileName, "EmailSMS.txt");
  EXPECT_EQ(dialogs->chooseOffered.size(), offered);  // no letter in e-mail/SMS mode
  EXPECT_EQ(messages, QByteArray(Header) +
                          "\"Brown\",\"Ben\",\"\",\"\",\"2 Low St\",\"Portobello\",\"\",\"\",\"\",\"\",\"\",\"102\","
                          "\"20/04/2024\",\"\",\"1\",\"Alice Dent\",\"2\",\"Hugh Gene\",\"\",\"\",\"2\",\"\"\r\n");

  // Written from the bytes kept in memory, since recalls.txt now holds the e-mail export.
  const QString file = TemplatesFolder("Recalls") + "/Data/checked.txt";
  QFile out(file);
  ASSERT_TRUE(out.open(QIODevice::WriteOnly));
  out.write(byAppointment);
  out.close();
  QProcess python;
  python.start("python3", {"-c",
                           "import csv,sys\nrows=list(csv.reader(open(sys.argv[1],newline='',encoding='cp1252')))\n"
                           "print(len(rows), set(len(r) for r in rows), rows[1][0], rows[1][13], rows[1][21])",
                           file});
  ASSERT_TRUE(python.waitForFinished(30000));
  // Two rows, the header and Ann, and a set with the single length 22. Fields 13 and 21, counted
  // from 0, are RecallTime and RecallTime24Hour.
  EXPECT_EQ(QString::fromUtf8(python.readAllStandardOutput()), "2 {22} O\"Hara 2:05 pm 14:05\n");
}

TEST_F(RecallsTest, AFailedWriteRestoresTheChoicePanelAndOffersNoLetter) {
  auto form = NewReportForm<TRecalls2Form>();
  form->AllBtn()->click();
  // The folder doesn't exist, so the file can't be created and the export throws.
  dialogs->saveAnswer = {path("no such folder/recalls.txt"), 1};
  EXPECT_THROW(form->Export(), Exception);
  // The panel must be back even though the export was left by an exception.
  EXPECT_TRUE(form->RecallTypePanel()->isVisibleTo(form.get()));
  EXPECT_TRUE(dialogs->chooseTitles.isEmpty());
  EXPECT_TRUE(form->StatusPanel(1).startsWith("Error "));
}

}  // namespace
