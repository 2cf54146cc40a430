// The due-to-lapse and not-recently-seen reports over a real practice data file: the
// rows their queries select and show, and their mail-merge files, letters and keys.

#include "ReportsTestSupport.h"

#include "integrations/CSVExporter.h"
#include "platform/SharedRoutines.h"
#include "reports/DueToLapseFrm.h"
#include "reports/NotRecentlySeenFrm.h"

#include <QFile>
#include <QFileInfo>
#include <QListWidget>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace reportstest;

namespace {

// The caption is the first column and the sub-items follow, so an index in the list is the
// column's index.
QStringList rowTexts(const TBaseStaffReportForm& form, int row) {
  const TReportRow& texts = form.Rows()->Row(row);
  return QStringList{texts.Caption} + texts.SubItems;
}

QStringList columnCaptions(const TBaseStaffReportForm& form) {
  QStringList captions;
  for (int i = 0; i < form.Rows()->columnCount(); ++i)
    captions << form.Rows()->headerData(i, Qt::Horizontal, Qt::DisplayRole).toString();
  return captions;
}

class MailMergeReportsTest : public PracticeTest {
protected:
  // A date of 0 means none recorded. The address holds a line break, so the exported files have to
  // carry a field of two lines.
  int32_t add(const char* forename, const char* surname, int32_t dentist, int feeType, TDateTime lapse,
              TDateTime lastVisit) {
    auto patient = newPatient(QString::fromUtf8(forename), QString::fromUtf8(surname), dentist);
    patient->SetFeeType(feeType);
    patient->SetLapseDate(lapse);
    patient->SetLastVisit(lastVisit);
    patient->SetAddress("1 High St\r\nLeith");
    return storePatient(patient);
  }
  // Builds the bytes the export should write by running the stored objects through the same
  // exporter, in the order of the IDs. Each ID must name a stored, exportable object, since the
  // cast's result is used unchecked.
  QByteArray expectedFile(const std::vector<int32_t>& ids) {
    QByteArray bytes;
    TCSVExporter exporter(bytes);
    for (int32_t id : ids) exporter.Export(*std::dynamic_pointer_cast<IExportable>(server->Load(id)));
    return bytes;
  }
  // A file that cannot be opened reads as empty, so a missing export fails the comparison with the
  // expected bytes.
  static QByteArray readFile(const QString& name) {
    QFile file(name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  // Exports through the window's button and answers the file written.
  QByteArray exportOf(TBaseStaffReportForm& form, const QString& key) {
    const QString target = TemplatesFolder(key) + "/Data/export.txt";
    // The scripted answer of the save dialog: the file name and the index of the chosen filter. It
    // must be set before the click, which asks for it.
    dialogs->saveAnswer = {target, 1};
    form.OKButton()->click();
    return readFile(target);
  }
};

// Of five patients two remain: April lies after the period, Cal's fee type has no lapse, and Eve
// belongs to a hygienist, whom this report does not list.
TEST_F(MailMergeReportsTest, DueToLapseListsTheDentistsPatientsLapsingInThePeriod) {
  const int32_t march = add("Ann", "O'Brien & <Sons>", 1, 1, EncodeDate(2024, 3, 9), 0);
  add("Ben", "April", 1, 1, EncodeDate(2024, 4, 2), 0);
  add("Cal", "Private", 1, 0, EncodeDate(2024, 3, 9), 0);  // not NHS: no lapse
  // 18:00 on the last day is inside the period because the query runs to 23:59:59 of the To day; a
  // bound at midnight would lose this row.
  const int32_t last = add("Dee", "Last", 1, 1, EncodeDate(2024, 3, 31) + EncodeTime(18, 0, 0, 0), 0);
  add("Eve", "Hygienist", 2, 1, EncodeDate(2024, 3, 9), 0);

  auto form = NewReportForm<TDueToLapseForm>();
  EXPECT_EQ(form->windowTitle(), "Due To Lapse");
  EXPECT_EQ(form->StaffListbox()->count(), 1);  // dentists only, visible ones
  EXPECT_EQ(form->StaffListbox()->item(0)->text(), "Alice Dent");
  EXPECT_EQ(columnCaptions(*form), (QStringList{"Staff", "Lapse Date", "Code", "Name"}));
  form->AllBtn()->click();
  ASSERT_EQ(form->RowCount(), 2);
  EXPECT_EQ(form->StatusPanel(0), "2 items");
  EXPECT_EQ(rowTexts(*form, 0), (QStringList{"AD", "9-Mar-2024", "101", "Ann O'Brien & <Sons>"}));
  EXPECT_EQ(rowTexts(*form, 1), (QStringList{"AD", "31-Mar-2024", "104", "Dee Last"}));

  // The letter chooser is declined, yet the file must be written and the chooser still have been
  // offered the letter in the report's own folder.
  dialogs->chooseAnswers = false;
  EXPECT_EQ(exportOf(*form, "Due to lapse"), expectedFile({march, last}));
  EXPECT_EQ(dialogs->saveRequests.last().FileName, "DueToLapse.txt");
  EXPECT_EQ(dialogs->chooseOffered.last(), "Due to Lapse.doc");
  EXPECT_EQ(dialogs->chooseFolders.last(), TemplatesFolder("Due to lapse"));

  server->Delete(march);  // after the rebuild: the key values stay
  // Refills the shown texts without querying again: the row stays, though its patient is gone.
  form->Rows()->Refill();
  EXPECT_EQ(rowTexts(*form, 0).mid(0, 2), (QStringList{"AD", "9-Mar-2024"}));
  // Staff and lapse date remain, coming from the key; the code and name, which need the patient,
  // are missing altogether rather than blank.
  EXPECT_EQ(rowTexts(*form, 0).size(), 2);
}

// Here hygienists count as well, so Hugh's patient is listed after Alice's. Ben's visit on 28
// February falls two days before the period (2024 is a leap year).
TEST_F(MailMergeReportsTest, NotRecentlySeenListsLastVisitsInThePeriodWithTheirDate) {
  const int32_t alice = add("Ann", "Adams", 1, 0, 0, EncodeDate(2024, 3, 2));
  add("Ben", "February", 1, 0, 0, EncodeDate(2024, 2, 28));
  const int32_t hugh = add("Cath", "Clark", 2, 0, 0, EncodeDate(2024, 3, 20));
  const int32_t departed = add("Dan", "Departed", DepartedID, 0, 0, EncodeDate(2024, 3, 20));

  auto form = NewReportForm<TNotRecentlySeenForm>();
  EXPECT_EQ(form->windowTitle(), "Not Recently Seen Report");
  EXPECT_EQ(columnCaptions(*form)[1], "Last Visit");
  form->AllBtn()->click();
  EXPECT_EQ(form->IDs(), (std::vector<int32_t>{alice, hugh}));
  // The date is padded to two digits here, unlike the due-to-lapse list's "9-Mar-2024", and the
  // four last columns are empty for a patient without those details.
  EXPECT_EQ(rowTexts(*form, 0), (QStringList{"AD", "02-Mar-2024", "Ann Adams", "", "", "", ""}));
  EXPECT_EQ(rowTexts(*form, 1), (QStringList{"HG", "20-Mar-2024", "Cath Clark", "", "", "", ""}));

  EXPECT_EQ(exportOf(*form, "Not recently seen"), expectedFile({alice, hugh}));
  EXPECT_EQ(dialogs->saveRequests.last().FileName, "Not recently seen.txt");
  EXPECT_EQ(dialogs->chooseOffered.last(), "Not Recently Seen.doc");
  (void)departed;  // its dentist has left: no line to tick, no row
}

}  // namespace
