// The start-up passes killed with SIGKILL at points all through them: the next start
// ends where an uninterrupted one ends, with every number given once, every removed
// payments record in "Arvale.ers", and nothing acknowledged lost.

#include "dataserver/StartupPasses.h"

#include "dataserver/tests/PracticeFolders.h"
#include "model/Courses.h"
#include "model/DentalPatient.h"
#include "model/PaymentsUnit.h"
#include "model/PracticePrefs.h"
#include "model/TreatmentCourse.h"
#include "platform/Registry.h"
#include "platform/testsupport/FakeUserInteraction.h"
#include "store/testsupport/DataFileTestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <set>

namespace {

const QString StartupKey = QStringLiteral("Software\\Arvale\\Startup");

void setSkip(bool value) {
  TRegistry registry;
  registry.SetRootKey(HKEY_CURRENT_USER);
  ASSERT_TRUE(registry.OpenKey(StartupKey, true));
  registry.WriteBool(QStringLiteral("SkipStartupChecks"), value);
}


void copyTree(const QString& from, const QString& to) {
  QDir().mkpath(to);
  QDirIterator it(from, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString file = it.next();
    const QString target = to + file.mid(from.size());
    QDir().mkpath(QFileInfo(target).absolutePath());
    QFile::remove(target);
    QFile::copy(file, target);
  }
}

void emptyFolder(const QString& folder) {
  QDir dir(folder);
  for (const QFileInfo& entry : dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
    if (entry.isDir())
      QDir(entry.absoluteFilePath()).removeRecursively();
    else
      QFile::remove(entry.absoluteFilePath());
  }
}

// A user interaction whose progress windows count every move of any of them, and
// kill the process at the move given (0: never). The count is the whole run's.
class KillingUserInteraction : public testsupport::FakeUserInteraction {
public:
  explicit KillingUserInteraction(int killAt) : m_killAt(killAt) {}
  std::unique_ptr<IProgressWindow> CreateProgressWindow(const QString& caption) override {
    return std::make_unique<Window>(*this, FakeUserInteraction::CreateProgressWindow(caption));
  }
  int moves = 0;

private:
  void moved() {
    if (++moves == m_killAt) ::kill(::getpid(), SIGKILL);
  }
  class Window : public IProgressWindow {
  public:
    Window(KillingUserInteraction& owner, std::unique_ptr<IProgressWindow> inner)
        : m_owner(owner), m_inner(std::move(inner)) {}
    void SetCaption(const QString& caption) override { m_inner->SetCaption(caption); }
    void SetMin(int value) override { m_inner->SetMin(value); }
    void SetMax(int value) override { m_inner->SetMax(value); }
    int GetMax() const override { return m_inner->GetMax(); }
    void SetPosition(int value) override {
      m_inner->SetPosition(value);
      m_owner.moved();
    }
    int GetPosition() const override { return m_inner->GetPosition(); }
    void StepIt() override {
      m_inner->StepIt();
      m_owner.moved();
    }

  private:
    KillingUserInteraction& m_owner;
    std::unique_ptr<IProgressWindow> m_inner;
  };
  int m_killAt;
};

class StartupPassesKillTest : public PracticeFolders {
protected:
  void TearDown() override {
    UserInteraction::set(m_previous);
    PracticeFolders::TearDown();
  }

  std::shared_ptr<TTarvisLocalServer> open() {
    SetDataServer(nullptr);
    TTarvisServerOptions options;
    options.Version = QStringLiteral("1.0.0");
    return TTarvisLocalServer::Create(TTarvisLocalServer::DataFileName(), options);
  }

  // A practice with work for every pass: numbers to give, a counter behind, an EDI
  // control file, stray payments records, courses, balances and lapse dates.
  void buildPractice() {
    setSkip(true);
    {
      auto s = open();
      auto prefs = std::make_shared<TPracticePreferences>();
      s->Save(prefs, false);
      s->SetCounterValue(ctPatient, 10);
      s->SetCounterValue(ctEdiFileNumber, 3);
      auto patient = [&](int32_t code, int i) {
        auto p = std::make_shared<TDentalPatient>();
        p->SetCode(code);
        p->SetForename(QStringLiteral("Ann"));
        p->SetSurname(QStringLiteral("P%1").arg(i));
        p->SetDentist(uint8_t(1 + i % 3));
        s->Save(p, false);
        return p;
      };
      patient(300, 0);
      for (int i = 1; i <= 260; ++i) {
        auto p = patient(i % 2 ? 0 : 1000 + i, i);
        if (i % 2) m_unnumbered.insert(p->GetID());
        if (i % 4 == 0) {
          // Paid, with courses: a closed balance, open courses, an examination.
          auto pay = std::make_shared<TPayments>();
          pay->SetLinkID(p->GetID());
          pay->AddPayment()->SetAmount(i);
          s->Save(pay, false);
          p->SetPaymentsID(pay->GetID());
          auto courses = std::make_shared<TCourses>();
          courses->SetPatientID(p->GetID());
          auto& c = dynamic_cast<TTreatmentCourse&>(*courses->AddCourse());
          c.SetDate(EncodeDate(2016, 3, 1));
          auto item = c.NewTreatment();
          item->SetFeeType(TTreatment::NhsFeeType);
          item->SetText(QStringLiteral("0101"));
          item->SetStatus(TTreatmentStatus{TTreatmentState::tsComplete});
          item->SetDate(EncodeDate(2016, 3, 1) + i);
          auto priv = c.NewTreatment();
          priv->SetFeeType(2);
          priv->SetStatus(TTreatmentStatus{TTreatmentState::tsComplete});
          priv->SetFees(50, 50);
          courses->AddCourse()->SetDate(EncodeDate(2016, 6, 1));
          s->Save(courses, false);
          p->SetCoursesID(courses->GetID());
          s->Save(p, false);
        }
        if (i % 13 == 0) {
          // A stray record: owned by a patient who holds another one, or by no one.
          auto stray = std::make_shared<TPayments>();
          stray->SetLinkID(i % 4 == 0 ? p->GetID() : 90000 + i);
          stray->AddPayment()->SetAmount(i);
          s->Save(stray, false);
          m_strays[stray->GetID()] = DataObjectBytes(*stray);
        }
      }
    }
    SetDataServer(nullptr);
    setSkip(false);
    QDir().mkpath(path("Edi"));
    QFile control(path("Edi/Control.cfg"));
    ASSERT_TRUE(control.open(QIODevice::WriteOnly));
    control.write("[Transmit]\r\nLastSerialNo=57\r\n");
  }

  // What a start leaves, as text; the numbers given by the numbering pass may differ
  // from one run to another (a killed run may skip some), so they are checked apart.
  QString snapshot(std::set<int32_t>& givenCodes) {
    auto s = open();
    QStringList lines;
    auto prefs = std::dynamic_pointer_cast<IPracticePreferences>(s->Load(TPracticePreferences::FixedID));
    lines << QStringLiteral("flags %1 %2 %3")
                 .arg(prefs->GetOpenCoursesDone())
                 .arg(prefs->GetBalanceRecalcDone())
                 .arg(prefs->GetLapseDatesDone());
    lines << QStringLiteral("EDI file number %1").arg(s->GetCounterValue(ctEdiFileNumber));
    lines << QStringLiteral("control file %1").arg(QFile::exists(path("Edi/Control.cfg")));
    for (int32_t id : s->ListKeyIDs(QStringLiteral("PatientBySurname"))) {
      auto p = std::dynamic_pointer_cast<IDentalPatient>(s->Get(id));
      const bool given = m_unnumbered.count(id) > 0;
      if (given) givenCodes.insert(p->GetCode());
      const TPatientTotals& t = p->GetTotalsData();
      lines << QStringLiteral("%1 %2 code %3 closed %4 totals %5/%6/%7/%8 open %9 accepted %10 lapse %11 payments %12")
                   .arg(id)
                   .arg(p->GetSurname(), given ? QStringLiteral("given") : QString::number(p->GetCode()))
                   .arg(p->GetClosedBalance())
                   .arg(t[0])
                   .arg(t[1])
                   .arg(t[2])
                   .arg(t[3])
                   .arg(p->GetOpenCoursesCount())
                   .arg(p->GetAcceptanceDate())
                   .arg(p->GetLapseDate())
                   .arg(p->GetPaymentsID());
    }
    for (const auto& [id, stream] : m_strays) lines << QStringLiteral("stray %1 %2").arg(id).arg(s->Load(id) != nullptr);
    const int32_t counter = s->GetCounterValue(ctPatient);
    for (int32_t code : givenCodes) EXPECT_LE(code, counter);
    return lines.join('\n');
  }

  // Runs a start in a child process that is killed at the progress move given; false
  // when it ended by itself (the move was never reached).
  bool startKilledAt(int move) {
    const pid_t child = fork();
    if (child == 0) {
      UserInteraction::set(std::make_shared<KillingUserInteraction>(move));
      try {
        open();
      } catch (...) {
        _exit(2);
      }
      _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }

  std::map<int32_t, QByteArray> m_strays;
  std::set<int32_t> m_unnumbered;
  std::shared_ptr<IUserInteraction> m_previous = UserInteraction::current();
};

TEST_F(StartupPassesKillTest, AStartKilledAnywhereInThePassesEndsAsAnUninterruptedOne) {
  buildPractice();
  QTemporaryDir backup;
  ASSERT_TRUE(backup.isValid());
  copyTree(home(), backup.path());
  ASSERT_FALSE(m_strays.empty());

  // The uninterrupted start, and how many progress moves it makes.
  auto counting = std::make_shared<KillingUserInteraction>(0);
  UserInteraction::set(counting);
  open().reset();
  SetDataServer(nullptr);
  const int moves = counting->moves;
  ASSERT_GT(moves, 1000);
  std::set<int32_t> referenceCodes;
  const QString reference = snapshot(referenceCodes);
  SetDataServer(nullptr);
  EXPECT_EQ(referenceCodes.size(), 130u);
  EXPECT_TRUE(reference.startsWith("flags 1 1 1\nEDI file number 57\ncontrol file 0")) << reference.toStdString();

  // Killed at moves all through the passes, and at the very first ones.
  std::vector<int> points = {1, 2, 130, 131, 200};
  for (int i = 1; i < 16; ++i) points.push_back(moves * i / 16);
  points.push_back(moves - 1);
  for (int point : points) {
    SCOPED_TRACE(point);
    emptyFolder(home());
    copyTree(backup.path(), home());
    ASSERT_TRUE(startKilledAt(point));
    // The next start completes the work.
    UserInteraction::set(std::make_shared<KillingUserInteraction>(0));
    open().reset();
    SetDataServer(nullptr);
    std::set<int32_t> codes;
    EXPECT_EQ(snapshot(codes), reference);
    SetDataServer(nullptr);
    EXPECT_EQ(codes.size(), 130u);  // every one given once
    // Every removed record is in the error stream (a record removed again after a
    // kill is there twice).
    QFile ers(path("Arvale.ers"));
    ASSERT_TRUE(ers.open(QIODevice::ReadOnly));
    const QByteArray errors = ers.readAll();
    for (const auto& [id, stream] : m_strays) EXPECT_TRUE(errors.contains(stream)) << id;
  }
}

TEST_F(StartupPassesKillTest, AStartKilledAtAnyMomentLosesNothing) {
  buildPractice();
  QTemporaryDir backup;
  ASSERT_TRUE(backup.isValid());
  copyTree(home(), backup.path());
  UserInteraction::set(std::make_shared<KillingUserInteraction>(0));
  open().reset();
  SetDataServer(nullptr);
  std::set<int32_t> referenceCodes;
  const QString reference = snapshot(referenceCodes);
  SetDataServer(nullptr);
  for (unsigned delay : {0u, 2000u, 8000u, 20000u, 50000u, 120000u, 300000u, 700000u}) {
    SCOPED_TRACE(delay);
    emptyFolder(home());
    copyTree(backup.path(), home());
    try {
      datafiletest::killAfter(
          [&](int fd) {
            if (::write(fd, "R\n", 2) != 2) _exit(3);
            open();
            // Done before the kill: wait for it.
            for (;;) pause();
          },
          delay);
    } catch (const std::exception& e) {
      FAIL() << e.what();
    }
    open().reset();
    SetDataServer(nullptr);
    std::set<int32_t> codes;
    EXPECT_EQ(snapshot(codes), reference);
    SetDataServer(nullptr);
    EXPECT_EQ(codes.size(), 130u);
  }
}

}  // namespace
