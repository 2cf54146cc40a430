// The money-due report over a real practice data file: closed and open balances, the
// export with its weekly due-letter count, and a failed write that changes no patient.

#include "ReportsTestSupport.h"

#include "integrations/CSVExporter.h"
#include "platform/SharedRoutines.h"
#include "reports/MoneyDueFrm.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QDateEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>

#include <gtest/gtest.h>

using namespace reportstest;

namespace {

QStringList rowTexts(const TBaseStaffReportForm& form, int row) {
  const TReportRow& texts = form.Rows()->Row(row);
  return QStringList{texts.Caption} + texts.SubItems;
}

class MoneyDueTest : public PracticeTest {
protected:
  // Stores a patient with the closed balance as SetTotals' second argument and the open one in
  // totals[3]. The letter's age is counted back from today, so the weekly rule can be tested to
  // the day.
  int32_t add(const char* surname, int32_t dentist, double closed, double open, int lastLetterDaysAgo) {
    auto patient = newPatient(QStringLiteral("Pat"), QString::fromUtf8(surname), dentist);
    // The outstanding balance follows the totals (and a patient owing nothing has
    // its due letters reset when read).
    TPatientTotals totals{};
    totals[3] = open;
    patient->SetTotals(totals, closed);
    patient->SetLastDueLetterDate(Date() - lastLetterDaysAgo);
    return storePatient(patient);
  }
  std::shared_ptr<TDentalPatient> stored(int32_t id) { return std::dynamic_pointer_cast<TDentalPatient>(server->Get(id)); }
  // The whole patient as it would be streamed, so that comparing two of these shows a change in
  // any streamed field.
  QByteArray storedBytes(int32_t id) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    stored(id)->SaveToStream(buffer);
    return buffer.data();
  }
  static QByteArray readFile(const QString& name) {
    QFile file(name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
};

// Closed has 12.50 in both balances, Open has 0 closed and 20.00 open, Both has 3.00 and 4.00. The
// closed list therefore leaves out Open, while the open list holds all three, Alice's patients
// before Hugh's.
TEST_F(MoneyDueTest, ClosedAndOpenBalancesListDifferentPatients) {
  const int32_t closed = add("Closed", 1, 12.5, 12.5, 30);
  const int32_t open = add("Open", 1, 0, 20.0, 30);
  const int32_t both = add("Both", 2, 3.0, 4.0, 30);
  auto form = NewReportForm<TMoneyDueForm>();
  EXPECT_EQ(form->windowTitle(), "Money Due");
  EXPECT_FALSE(form->FromDatePicker()->isVisibleTo(form.get()));
  form->AllBtn()->click();
  EXPECT_EQ(form->IDs(), (std::vector<int32_t>{closed, both}));
  EXPECT_EQ(form->StatusPanel(0), "2 patients");
  EXPECT_EQ(rowTexts(*form, 0), (QStringList{"AD", "\u00A312.50", "Pat Closed", ""}));
  // Counts from here, because ticking the staff has rebuilt already; only the difference made by
  // the radio button matters.
  const int rebuilds = form->RebuildCount();
  form->OpenBalanceRadio()->click();
  EXPECT_EQ(form->RebuildCount(), rebuilds + 1);
  EXPECT_EQ(form->IDs(), (std::vector<int32_t>{closed, open, both}));
  // The amount follows the choice: the open 4.00, not the closed 3.00.
  EXPECT_EQ(rowTexts(*form, 2), (QStringList{"HG", "\u00A34.00", "Pat Both", ""}));
  form->OpenBalanceRadio()->click();  // unchanged: no rebuild
  EXPECT_EQ(form->RebuildCount(), rebuilds + 1);
  form->NoneBtn()->click();
  // With no staff ticked there are no rows, so the export must stop at the message, before any
  // file is asked for.
  form->Export();
  EXPECT_EQ(ui->messages.back().text, "There are no patients to export - change the selection");
  EXPECT_TRUE(dialogs->saveRequests.isEmpty());
}

// Last letters 6 and 7 days old stand on either side of the week: the first leaves its patient
// untouched, the second is counted and dated today. A patient never written to has date 0, far
// more than a week back, and is counted too.
TEST_F(MoneyDueTest, AnExportCountsALetterAfterAWeekAndTheFileCarriesTheNewCounts) {
  const int32_t sixDays = add("Six", 1, 10.0, 10.0, 6);
  const int32_t sevenDays = add("Seven", 1, 11.0, 11.0, 7);
  const int32_t never = add("Never", 1, 12.0, 12.0, static_cast<int>(Date()));  // no letter yet: date 0
  auto form = NewReportForm<TMoneyDueForm>();
  form->AllBtn()->click();
  const QString target = TemplatesFolder("Payments Due") + "/Data/due.txt";
  dialogs->saveAnswer = {target, 1};
  // Taken before the click, to show that the six-day patient is not changed in any streamed field.
  const QByteArray sixBefore = storedBytes(sixDays);
  form->OKButton()->click();

  EXPECT_EQ(dialogs->saveRequests.last().FileName, "MoneyDue.txt");
  EXPECT_EQ(storedBytes(sixDays), sixBefore);
  EXPECT_EQ(stored(sevenDays)->GetDueLettersCount(), 1);
  EXPECT_EQ(stored(sevenDays)->GetLastDueLetterDate(), Date());
  EXPECT_EQ(stored(never)->GetDueLettersCount(), 1);
  // The file and the store agree.
  QByteArray expected;
  TCSVExporter exporter(expected);
  // Exported from the patients as stored after the click, so the file matches only if it was
  // written with the raised counts, not the old ones.
  for (int32_t id : {sixDays, sevenDays, never}) exporter.Export(*stored(id));
  EXPECT_EQ(readFile(target), expected);
  EXPECT_EQ(form->StatusPanel(1), target + " created");
  EXPECT_EQ(dialogs->chooseOffered.last(), "Payments Due Letter.doc");
  QProcess python;
  python.start("python3", {"-c",
                           "import csv,sys\nrows=list(csv.DictReader(open(sys.argv[1],newline='',encoding='cp1252')))\n"
                           "print([(r['Surname'], r['DueLetterCount']) for r in rows])",
                           target});
  // Python's csv reads the file by column name, independently of the exporter under test; half a
  // minute is the limit for it to finish.
  ASSERT_TRUE(python.waitForFinished(30000));
  EXPECT_EQ(QString::fromUtf8(python.readAllStandardOutput()), "[('Six', '0'), ('Seven', '1'), ('Never', '1')]\n");
}

// All 70 had their last letter 30 days ago, so a successful export would count one for each. When
// the file cannot be written, not one of these counts may remain in the store.
TEST_F(MoneyDueTest, AFailedWriteChangesNoStoredPatient) {
  std::vector<int32_t> ids;
  for (int i = 0; i < 70; ++i) ids.push_back(add("Owing", 1, 5.0 + i, 5.0 + i, 30));
  std::vector<QByteArray> before;
  for (int32_t id : ids) before.push_back(storedBytes(id));
  auto form = NewReportForm<TMoneyDueForm>();
  form->AllBtn()->click();
  // The folder does not exist, so the file cannot be created.
  dialogs->saveAnswer = {path("no such folder/due.txt"), 1};
  // The chooser would accept if it were asked, so the empty title list below shows it was never
  // opened.
  dialogs->chooseAnswers = true;
  // The exception must leave Export, after the status has been set to the error and the progress
  // bar hidden.
  EXPECT_THROW(form->Export(), Exception);
  for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(storedBytes(ids[i]), before[i]) << i;
  EXPECT_TRUE(form->StatusPanel(1).startsWith("Error "));
  EXPECT_TRUE(dialogs->chooseTitles.isEmpty());
  EXPECT_FALSE(form->ProgressBar()->isVisible());
}

}  // namespace
