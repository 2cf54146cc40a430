// The patient list export window over a real practice data file: the dentists it
// offers, OK's state, and the file it writes (read back by Python's csv module), keeps
// or leaves alone.

#include "dataserver/TarvisServer.h"
#include "integrations/ExportPatientsFrm.h"
#include "model/DentalPatient.h"
#include "model/StaffUnit.h"
#include "model/testsupport/FakeMediator.h"
#include "platform/ApplicationException.h"
#include "platform/Exceptions.h"
#include "platform/FaultInjectionEnv.h"
#include "platform/testsupport/FakeUserInteraction.h"
#include "platform/testsupport/TestSupport.h"
#include "dataserver/testsupport/PracticeDataFile.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <ostream>

// Runs the patient export window against a practice data file in a temporary folder, with the save
// dialog, progress windows and exception handler replaced by recorders. The fixture sets up the
// staff and opens the server; tests add patients, tick dentists and click OK, then check the
// recorded dialogs, errors and progress along with the file on disk. Successful exports are read
// back through Python, while failed ones must leave the earlier file byte for byte as it was. The
// window reaches its staff and data through global registrations, so these are made before a form
// is created and undone afterwards. This printer makes gtest show strings as text in failure
// messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

using Rows = QList<QStringList>;

// The file's rows as Python's csv module reads them (Windows-1252 text).
Rows readCsvInPython(const QString& file) {
  // The rows travel as JSON, so line breaks and quotes inside a field survive the trip, and
  // json.dumps writes non-ASCII characters as escapes, which keeps the output independent of the
  // console's encoding.
  QProcess python;
  python.start("python3", {"-c",
                           "import csv, json, sys\n"
                           "rows = list(csv.reader(open(sys.argv[1], newline='', encoding='cp1252')))\n"
                           "print(json.dumps(rows))\n",
                           file});
  // A failure comes back as a row holding Python's error text, so the caller's comparison fails
  // with the reason shown.
  if (!python.waitForFinished(120000) || python.exitCode() != 0)
    return {{"python failed", QString::fromUtf8(python.readAllStandardError())}};
  Rows rows;
  for (const QJsonValue& row : QJsonDocument::fromJson(python.readAllStandardOutput()).array()) {
    QStringList fields;
    for (const QJsonValue& field : row.toArray()) fields << field.toString();
    rows << fields;
  }
  return rows;
}

QByteArray readFile(const QString& file) {
  QFile f(file);
  // The marker keeps a file that is not there apart from an empty one, which some tests expect.
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void writeFile(const QString& file, const QByteArray& bytes) {
  QFile f(file);
  // A fatal assertion returns from this helper only; the calling test carries on.
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

// Staff: dentists 1 "Alice Dent", 3 "Bob Drill" (hidden from lists), 5 "Carol Crown"
// and 257 "Dan Late" (a number no patient can hold: patients keep their dentist in one
// byte), hygienist 2 "Hugh Gene".
class ExportPatientsTest : public testsupport::TempFolders {
protected:
  // The classes are registered and the Server folder made before the data file is opened. The
  // mediator and the exception handler are swapped last, with the old ones kept for TearDown.
  void SetUp() override {
    TempFolders::SetUp();
    RegisterTarvisServerClasses();
    QDir().mkpath(path("Server"));
    open();
    auto staff = std::make_shared<TStaff>();
    addMember(staff->NewDentist(), 1, "Alice Dent", true);
    addMember(staff->NewHygienist(), 2, "Hugh Gene", true);
    addMember(staff->NewDentist(), 3, "Bob Drill", false);
    addMember(staff->NewDentist(), 5, "Carol Crown", true);
    addMember(staff->NewDentist(), 257, "Dan Late", true);
    mediator->staff = staff;
    previousMediator = SetMediator(mediator);
    // An exception raised while a button click is handled ends up here as text, so tests can
    // compare the messages after the click returns.
    previousHandler = SetApplicationExceptionHandler([this](const std::exception& e) {
      errors << QString::fromUtf8(e.what());
    });
  }
  // The handler captures this fixture, so it is replaced before the fixture goes away. The server
  // is released and unregistered before the temporary folder that holds its file is cleared up.
  void TearDown() override {
    SetApplicationExceptionHandler(previousHandler);
    SetMediator(previousMediator);
    server.reset();
    SetDataServer(nullptr);
    TempFolders::TearDown();
  }

  void open() {
    // Lets go of the old server before opening again, so two do not hold the same data file. This
    // lets a test call open() a second time after changing the file.
    server.reset();
    server = testsupport::OpenPracticeDataFile();
    ui->progressWindows.clear();  // the open's own
  }
  // The CSV files of the test's folder.
  QStringList csvFiles() const { return QDir(home()).entryList({"*.csv"}, QDir::Files); }
  static void addMember(TStaffMember* member, int32_t id, const char* name, bool visible) {
    // Overwrites the number the new member came with, so the tests can rely on fixed ones,
    // including 257.
    member->ID = id;
    member->Name = QString::fromUtf8(name);
    member->Visible = visible;
  }
  std::shared_ptr<TDentalPatient> addPatient(const QString& forename, const QString& surname, int32_t dentist) {
    auto patient = std::make_shared<TDentalPatient>();
    patient->SetForename(forename);
    patient->SetSurname(surname);
    // The cast keeps the low byte only, so a dentist number above 255 would silently become
    // another one.
    patient->SetDentist(static_cast<uint8_t>(dentist));
    // Codes follow the order of the calls: the first patient added gets 101, the second 102. The
    // expected rows use them to tell patients apart.
    patient->SetCode(++lastCode);
    server->Save(patient, false);
    return patient;
  }

  // A window whose save dialog answers `file` (cancelled when empty) and records what
  // it was asked.
  std::unique_ptr<TExportPatientsForm> newForm(const QString& file) {
    // The replacement dialog holds its own copy of `file` but refers to the fixture, so the form
    // must not outlive the test.
    auto form = std::make_unique<TExportPatientsForm>();
    form->ChooseSaveFile = [this, file](QWidget*, QString& fileName, const QString& filter, const QString& defaultExt,
                                        const QString& title, bool overwritePrompt) {
      // Recorded before the answer is given, so a cancelled dialog counts as well.
      saveDialogs << QStringList{title, filter, defaultExt, overwritePrompt ? "ask" : "no"};
      if (file.isEmpty()) return false;
      fileName = file;
      return true;
    };
    return form;
  }
  // Ticks the dentists named, in the list, as a click on each row's box does.
  static void tick(TExportPatientsForm& form, const QStringList& names) {
    // Only adds ticks: rows not named keep the state they had, and a name that is not in the list
    // is passed over without an error.
    for (int row = 0; row < form.DentistList()->count(); ++row)
      if (names.contains(form.DentistList()->item(row)->text())) form.DentistList()->item(row)->setCheckState(Qt::Checked);
  }

  testsupport::ScopedUserInteraction ui;
  std::shared_ptr<TTarvisLocalServer> server;
  std::shared_ptr<testsupport::TFakeMediator> mediator = std::make_shared<testsupport::TFakeMediator>();
  std::shared_ptr<IMediator> previousMediator;
  TExceptionHandler previousHandler;
  QStringList errors;
  QList<QStringList> saveDialogs;
  int32_t lastCode = 100;
};

TEST_F(ExportPatientsTest, ListsEveryDentistAndEnablesOkExactlyWhileOneIsTicked) {
  auto form = newForm({});
  EXPECT_EQ(form->windowTitle(), "Export Patient List");
  EXPECT_EQ(form->PageControl1()->tabText(0), "Options");
  EXPECT_EQ(form->DentistLabel()->text(), "&Dentist");
  EXPECT_EQ(form->DentistLabel()->buddy(), form->DentistList());
  EXPECT_EQ(form->AllButton()->text(), "&All");
  EXPECT_EQ(form->NoneButton()->text(), "&None");
  QStringList listed;
  for (int row = 0; row < form->DentistList()->count(); ++row) {
    const QListWidgetItem* item = form->DentistList()->item(row);
    listed << QStringLiteral("%1 %2 %3").arg(item->text()).arg(item->data(Qt::UserRole).toInt()).arg(
                  item->checkState() == Qt::Checked ? "ticked" : "-");
  }
  // The hygienist is absent, the dentist hidden from lists is present, and each row carries the
  // staff number as its user data. Nothing is ticked at first.
  EXPECT_EQ(listed, QStringList({"Alice Dent 1 -", "Bob Drill 3 -", "Carol Crown 5 -", "Dan Late 257 -"}));

  QListWidget* list = form->DentistList();
  const auto set = [list](int row, bool on) { list->item(row)->setCheckState(on ? Qt::Checked : Qt::Unchecked); };
  // Steps run on the same form and each starts from the ticks the one before left, so their order
  // matters. For example, "one of two unticked" needs rows 1 and 3 ticked by the steps above it.
  struct Step {
    const char* what;
    std::function<void()> act;
    bool okEnabled;
    QString ticks;  // one letter per row: x ticked, - not
  };
  const std::vector<Step> steps = {
      {"none at first", [] {}, false, "----"},
      {"one ticked", [&] { set(1, true); }, true, "-x--"},
      {"a second ticked", [&] { set(3, true); }, true, "-x-x"},
      {"one of two unticked", [&] { set(1, false); }, true, "---x"},
      {"the last unticked", [&] { set(3, false); }, false, "----"},
      {"All", [&] { form->AllButton()->click(); }, true, "xxxx"},
      {"one unticked after All", [&] { set(0, false); }, true, "-xxx"},
      {"None", [&] { form->NoneButton()->click(); }, false, "----"},
      {"None again", [&] { form->NoneButton()->click(); }, false, "----"},
      {"one ticked after None", [&] { set(2, true); }, true, "--x-"},
  };
  for (const Step& step : steps) {
    step.act();
    QString ticks;
    for (int row = 0; row < list->count(); ++row) ticks += list->item(row)->checkState() == Qt::Checked ? u'x' : u'-';
    // Checked after every step: OK must be enabled exactly when the tick string contains at least
    // one x.
    EXPECT_EQ(form->OKButton()->isEnabled(), step.okEnabled) << step.what;
    EXPECT_EQ(ticks, step.ticks) << step.what;
  }
}

TEST_F(ExportPatientsTest, WorksFromTheKeyboard) {
  auto form = newForm({});
  form->show();
  // Key presses with mnemonics and focus need an active window, so the test waits for that first.
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  const auto ticks = [&] {
    QString shown;
    for (int row = 0; row < form->DentistList()->count(); ++row)
      shown += form->DentistList()->item(row)->checkState() == Qt::Checked ? u'x' : u'-';
    return shown;
  };
  // Alt+D is the label's mnemonic, which hands the focus to its buddy, the list.
  QTest::keyClick(form.get(), Qt::Key_D, Qt::AltModifier);
  EXPECT_EQ(QApplication::focusWidget(), form->DentistList());
  // Down moves the current row from 0 to 1 and Space toggles its box, hence "-x--".
  QTest::keyClick(form->DentistList(), Qt::Key_Down);
  QTest::keyClick(form->DentistList(), Qt::Key_Space);
  EXPECT_EQ(ticks(), "-x--");
  EXPECT_TRUE(form->OKButton()->isEnabled());
  // A button's mnemonic clicks it once its pressed look has shown.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_N, Qt::AltModifier);
  // The click follows the key press after a delay, so the ticks are polled instead of read at
  // once.
  EXPECT_TRUE(QTest::qWaitFor([&] { return ticks() == "----"; }, 60000)) << ticks().toStdString();
  EXPECT_FALSE(form->OKButton()->isEnabled());
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::AltModifier);
  EXPECT_TRUE(QTest::qWaitFor([&] { return ticks() == "xxxx"; }, 60000)) << ticks().toStdString();
  // Enter is OK: the save dialog (cancelled here), and the window stays.
  QTest::keyClick(form->DentistList(), Qt::Key_Return);
  EXPECT_EQ(saveDialogs.size(), 1);
  EXPECT_TRUE(form->isVisible());
  // Escape closes the window as rejected, unlike the cancelled save dialog above, which left it
  // visible.
  QTest::keyClick(form.get(), Qt::Key_Escape);
  EXPECT_FALSE(form->isVisible());
  EXPECT_EQ(form->result(), QDialog::Rejected);
}

TEST_F(ExportPatientsTest, TicksDentistsPatientsInListOrderAndPythonReadsThemBack) {
  // Names with quotes, commas, line breaks and characters Windows-1252 lacks.
  addPatient("Carl", "Carter", 5);
  addPatient(QString::fromUtf8("Zo\u00eb \u4e2d"), "O'Neill, \"Jr\"", 1);
  addPatient("Anne\r\nMarie", "Smith\nJones", 1);
  addPatient("Bobby", "Hidden-dentist", 3);  // of a dentist left unticked
  addPatient("Cath", "Comma,Quote\"", 5);
  const QString file = path("patients.csv");

  auto form = newForm(file);
  // Carol is named first on purpose: the file must follow the list's order, in which Alice comes
  // first, not the order of ticking.
  tick(*form, {"Carol Crown", "Alice Dent"});
  ASSERT_TRUE(form->OKButton()->isEnabled());
  form->OKButton()->click();

  EXPECT_EQ(errors, QStringList());
  EXPECT_EQ(form->result(), QDialog::Accepted);
  EXPECT_EQ(saveDialogs, QList<QStringList>({{"Save Patient File",
                                              "Comma-separated file (*.csv)|*.csv|Any file (*.*)|*.*", "csv", "ask"}}));
  // One header and four patients. The patient of the unticked dentist must not be among them,
  // though it was saved to the same data file.
  const Rows rows = readCsvInPython(file);
  ASSERT_EQ(rows.size(), 5) << rows.value(0).join("|").toStdString();
  QStringList header;
  // The expected header comes from the patient class itself, so a new column does not break this
  // test; the three columns read below are then found by name.
  TDentalPatient().GetColumnNames(header);
  EXPECT_EQ(rows[0], header);
  const qsizetype code = header.indexOf("Code"), surname = header.indexOf("Surname"),
                  forename = header.indexOf("FirstName");
  QStringList got;
  for (qsizetype i = 1; i < rows.size(); ++i) {
    // Every row must have as many fields as the header, which shows that quotes, commas and line
    // breaks inside names did not split a field or a row.
    EXPECT_EQ(rows[i].size(), header.size()) << i;
    got << rows[i].value(code) + u' ' + rows[i].value(forename) + u'|' + rows[i].value(surname);
  }
  // Alice's patients first, then Carol's, each dentist's in the order the index gives.
  EXPECT_EQ(got, QStringList({"102 Zo\u00eb ?|O'Neill, \"Jr\"", "103 Anne\r\nMarie|Smith\nJones", "101 Carl|Carter",
                              "105 Cath|Comma,Quote\""}));

  ASSERT_EQ(ui->progressWindows.size(), 1u);
  const testsupport::RecordedProgress& progress = *ui->progressWindows[0];
  EXPECT_EQ(progress.caption, "Exporting 4 Patients");
  // The bar counts from 0, so four patients give a maximum of 3 and the positions 0 to 3.
  EXPECT_EQ(progress.max, 3);
  EXPECT_EQ(progress.positions, std::vector<int>({0, 1, 2, 3}));
  EXPECT_TRUE(progress.closed);
}

TEST_F(ExportPatientsTest, TickedDentistsWithoutPatientsGiveAnEmptyFile) {
  addPatient("Anne", "Able", 1);
  const struct {
    // Dan's number 257 has the low byte 1, which is Alice's number, and she does have a patient.
    // Choosing him must still export nothing, so the number may not be cut to a byte when patients
    // are looked up.
    const char* dentist;
  } cases[] = {{"Carol Crown"}, {"Dan Late"}};
  for (const auto& c : cases) {
    const QString file = path(QString::fromUtf8(c.dentist) + ".csv");
    auto form = newForm(file);
    tick(*form, {c.dentist});
    form->OKButton()->click();
    EXPECT_EQ(errors, QStringList()) << c.dentist;
    EXPECT_EQ(form->result(), QDialog::Accepted) << c.dentist;
    // Not even a header: the column names come from the first object exported, and here there is
    // none.
    EXPECT_EQ(readFile(file), QByteArray()) << c.dentist;
    // The bar's range stays whole: 0 to 0, not 0 to -1.
    ASSERT_EQ(ui->progressWindows.size(), 1u) << c.dentist;
    EXPECT_EQ(ui->progressWindows[0]->caption, "Exporting 0 Patients") << c.dentist;
    EXPECT_EQ(ui->progressWindows[0]->max, 0) << c.dentist;
    // Cleared so that the next case again finds exactly one window.
    ui->progressWindows.clear();
  }
}

TEST_F(ExportPatientsTest, CancelInTheSaveDialogWritesNothingAndKeepsTheWindowOpen) {
  addPatient("Anne", "Able", 1);
  auto form = newForm({});
  form->AllButton()->click();
  form->OKButton()->click();
  EXPECT_EQ(saveDialogs.size(), 1);
  // OK was clicked, but with no file chosen the export never starts: no progress window, no file
  // and no error.
  EXPECT_EQ(form->result(), QDialog::Rejected);  // not closed: still the result it was made with
  EXPECT_TRUE(ui->progressWindows.empty());
  EXPECT_EQ(csvFiles(), QStringList());
  EXPECT_EQ(errors, QStringList());
}

TEST_F(ExportPatientsTest, AFailedWriteLeavesTheOldFileAsItWasAndTheWindowOpen) {
  addPatient("Anne", "Able", 1);
  const QString file = path("patients.csv");
  const QByteArray old = "\"old\",\"list\"\r\n";
  const struct {
    const char* fault;
    // Each case makes the first write or the first sync fail; the second lets the write fail as a
    // torn one.
    std::function<void(FaultInjectionEnv&)> set;
  } cases[] = {
      {"write", [](FaultInjectionEnv& env) { env.failWriteAt(1); }},
      {"torn write", [](FaultInjectionEnv& env) { env.failWriteAt(1, true); }},
      {"sync", [](FaultInjectionEnv& env) { env.failSyncAt(1); }},
  };
  for (const auto& c : cases) {
    // Written again for each case, so every one starts from the same old content.
    writeFile(file, old);
    errors.clear();
    ui->progressWindows.clear();
    // Declared before the form, so it is destroyed after it: the form's export keeps a pointer to
    // this environment.
    FaultInjectionEnv env;
    c.set(env);
    auto form = newForm(file);
    form->ListExport().SetEnv(&env);
    form->AllButton()->click();
    form->OKButton()->click();
    ASSERT_EQ(errors.size(), 1) << c.fault;
    EXPECT_TRUE(errors[0].startsWith("Could not write file " + file)) << errors[0].toStdString();
    EXPECT_NE(form->result(), QDialog::Accepted) << c.fault;
    EXPECT_EQ(readFile(file), old) << c.fault;
    // Also shows that no second CSV file, such as a partly written one, stays behind in the
    // folder.
    EXPECT_EQ(csvFiles(), QStringList({"patients.csv"})) << c.fault;
    ASSERT_EQ(ui->progressWindows.size(), 1u) << c.fault;
    // The progress window must be closed on the failing path too, not just after a finished
    // export.
    EXPECT_TRUE(ui->progressWindows[0]->closed) << c.fault;
  }
}

TEST_F(ExportPatientsTest, APatientThatCannotBeLoadedEndsTheExportWithTheReadersMessage) {
  addPatient("Anne", "Able", 1);
  const std::shared_ptr<TDentalPatient> damaged = addPatient("Dora", "Damaged", 1);
  addPatient("Carl", "Carter", 1);
  // The saved bytes of this patient are taken while the object is at hand, to find its place in
  // the data file below.
  const QByteArray stream = DataObjectBytes(*damaged);
  const int32_t damagedID = damaged->GetID();
  // The server is closed and unregistered before the file is changed from outside, then opened
  // again afterwards.
  server.reset();
  SetDataServer(nullptr);
  {
    QFile f(TTarvisLocalServer::DataFileName());
    // ReadWrite keeps the existing content, so only the bytes overwritten below change.
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    const qsizetype at = f.readAll().indexOf(stream);
    ASSERT_GE(at, 0);
    // Reading the whole file left the position at its end, so it is moved back to where the
    // patient's stream starts. Four bytes are replaced in place, which keeps the file's length and
    // all other offsets.
    f.seek(at);
    f.write("XXXX");
  }
  open();
  QString readersMessage;
  try {
    // Loading the damaged patient directly gives the message to expect, so the test does not
    // depend on its wording. An empty message would mean the damage went unnoticed, and the test
    // stops there.
    server->Load(damagedID);
  } catch (const std::exception& e) {
    readersMessage = QString::fromUtf8(e.what());
  }
  ASSERT_FALSE(readersMessage.isEmpty());

  const QString file = path("patients.csv");
  const QByteArray old = "\"old\"\r\n";
  writeFile(file, old);
  auto form = newForm(file);
  form->AllButton()->click();
  form->OKButton()->click();
  // The same message must arrive once and unchanged, without a second error about the file being
  // written.
  EXPECT_EQ(errors, QStringList({readersMessage}));
  EXPECT_NE(form->result(), QDialog::Accepted);
  EXPECT_EQ(readFile(file), old);
  EXPECT_EQ(csvFiles(), QStringList({"patients.csv"}));
  ASSERT_EQ(ui->progressWindows.size(), 1u);
  EXPECT_TRUE(ui->progressWindows[0]->closed);
}

TEST_F(ExportPatientsTest, ALargeExportFollowsEveryPatientOnTheProgressWindow) {
  constexpr int Count = 1200;
  server->BeginUpdate();
  // Odd numbers go to dentist 1 and even ones to dentist 5, 600 patients each, so the progress has
  // to run on across both dentists.
  for (int i = 0; i < Count; ++i) addPatient(QStringLiteral("F%1").arg(i), QStringLiteral("S%1").arg(i), i % 2 ? 1 : 5);
  server->EndUpdate();
  const QString file = path("patients.csv");
  auto form = newForm(file);
  form->AllButton()->click();
  form->OKButton()->click();
  ASSERT_EQ(errors, QStringList());
  ASSERT_EQ(ui->progressWindows.size(), 1u);
  const testsupport::RecordedProgress& progress = *ui->progressWindows[0];
  EXPECT_EQ(progress.caption, Format(u"Exporting %d Patients", {Count}));
  EXPECT_EQ(progress.max, Count - 1);
  std::vector<int> expected(Count);
  for (int i = 0; i < Count; ++i) expected[size_t(i)] = i;
  // Every position from 0 to 1199 must be reported once and in order: none skipped, and no restart
  // at the second dentist.
  EXPECT_EQ(progress.positions, expected);
  EXPECT_TRUE(progress.closed);
  // 1200 rows and the header give 1201 line ends. The count is exact because these patients have
  // no line breaks in their fields.
  EXPECT_EQ(readFile(file).count("\r\n"), Count + 1);
}

}  // namespace
