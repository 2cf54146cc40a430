// The progress window of the long report operations, recorded by the fake user
// interaction: none for a quick operation, one that follows the rows and closes for a
// slow one (a clock that moves two seconds at each reading), and one while printing.

#include "ReportsTestSupport.h"

#include "platform/SharedRoutines.h"
#include "reports/FailedToReturnFrm.h"
#include "reports/Recalls2Frm.h"
#include "reports/ReportProgress.h"

#include <QFileInfo>
#include <QPrinter>
#include <QPushButton>

#include <gtest/gtest.h>

#include <memory>

using namespace reportstest;

namespace {

// Each reading of the clock two seconds after the last; restores the clock after.
// (The clock may be copied for each reading: its time is shared.)
class SlowClock {
public:
  SlowClock()
      : m_previous(SetClock([t = std::make_shared<TDateTime>(EncodeDate(2024, 3, 15) + EncodeTime(10, 30, 0, 0))] {
          *t += 2000 / MSecsPerDay;
          return *t;
        })) {}
  ~SlowClock() { SetClock(m_previous); }

private:
  TClock m_previous;
};

class ReportProgressTest : public PracticeTest {
protected:
  void SetUp() override {
    PracticeTest::SetUp();
    for (int i = 0; i < 3; ++i) {
      auto patient = newPatient("Ann", QStringLiteral("Smith%1").arg(i), 1);
      patient->SetRecallFlags(1);
      patient->SetRecallDate(EncodeDate(2024, 4, 10 + i));
      storePatient(patient);
    }
    ui->progressWindows.clear();  // the data file's own start-up passes
  }
  void exportRecalls() {
    auto form = NewReportForm<TRecalls2Form>();
    form->AllBtn()->click();
    ASSERT_EQ(form->RowCount(), 3);
    dialogs->saveAnswer = {TemplatesFolder("Recalls") + "/Data/recalls.txt", 1};
    form->Export();
    EXPECT_TRUE(QFileInfo::exists(dialogs->saveAnswer.FileName));
  }
};

TEST_F(ReportProgressTest, AQuickOperationShowsNoWindowASlowOneFollowsItsRowsAndCloses) {
  // The fixture's clock stands still: the operation is quick however slow the machine.
  {
    TReportProgress quick(QStringLiteral("Preparing report..."), 500);
    for (int done = 1; done <= 500; ++done) quick.Step(done);
    quick.Finish();
  }
  exportRecalls();
  EXPECT_TRUE(ui->progressWindows.empty());

  SlowClock slow;
  {
    TReportProgress progress(QStringLiteral("Preparing report..."), 200);
    for (int done = 1; done <= 200; ++done) progress.Step(done);
    ASSERT_EQ(ui->progressWindows.size(), 1u);
    EXPECT_FALSE(ui->progressWindows[0]->closed);
    progress.Finish();
  }
  const testsupport::RecordedProgress& page = *ui->progressWindows[0];
  EXPECT_EQ(page.caption, "Preparing report...");
  EXPECT_EQ(page.max, 200);
  EXPECT_EQ(page.positions, (std::vector<int>{0, 1, 65, 129, 193, 200}));
  EXPECT_TRUE(page.closed);

  exportRecalls();
  ASSERT_EQ(ui->progressWindows.size(), 2u);
  EXPECT_EQ(ui->progressWindows[1]->caption, "Preparing recall data...");
  EXPECT_EQ(ui->progressWindows[1]->max, 3);
  EXPECT_EQ(ui->progressWindows[1]->position, 3);
  EXPECT_TRUE(ui->progressWindows[1]->closed);
}

TEST_F(ReportProgressTest, PrintingShowsTheWindowUntilThePagesAreDoneAndACancelShowsNone) {
  auto form = NewReportForm<TFailedToReturnForm>();
  form->AllBtn()->click();
  dialogs->print = [](QPrinter&) { return false; };
  form->Export();
  EXPECT_TRUE(ui->progressWindows.empty());

  const QString pdf = path("failed.pdf");
  dialogs->print = [pdf](QPrinter& printer) {
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdf);
    return true;
  };
  form->Export();
  EXPECT_TRUE(QFileInfo::exists(pdf));
  ASSERT_EQ(ui->progressWindows.size(), 1u);
  EXPECT_EQ(ui->progressWindows[0]->caption, "Printing...");
  EXPECT_EQ(ui->progressWindows[0]->position, ui->progressWindows[0]->max);
  EXPECT_TRUE(ui->progressWindows[0]->closed);
}

}  // namespace
