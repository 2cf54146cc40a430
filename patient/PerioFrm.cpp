/*
 * Connects the chart to the current treatment course and starts an external probe program for the
 * patient. CourseChanged copies the course's scores and pocket texts into the chart, and the
 * chart's change handler brings edits back through PerioChartChange. Loading can itself trigger
 * that handler for the editor's cell, so scores are compared with what is stored before they are
 * written. The program path comes from the registry and is cached for the process behind a mutex.
 */
#include "patient/PerioFrm.h"

#include "model/decl/TarvisServerIntf.h"
#include "model/eDentalUtils.h"
#include "model/decl/TreatmentCourseIntf.h"
#include "platform/ApplicationException.h"
#include "platform/ProgramLaunch.h"
#include "platform/Registry.h"
#include "platform/SysUtils.h"

#include <QFileInfo>
#include <QMetaObject>

#include <mutex>

namespace {

constexpr int kChartLeft = 8;
constexpr int kChartHeight = 300;

std::mutex g_pathMutex;
QString g_floridaProbePath;
// Kept apart from the path so that an empty result counts as read and is not looked up again on
// each call.
bool g_pathRead = false;

QString ReadPathSetting() {
  TRegistry registry(KEY_READ);
  registry.SetRootKey(HKEY_LOCAL_MACHINE);
  if (!registry.OpenKeyReadOnly(QStringLiteral("Software\\Arvale\\FloridaProbe"))) return QString();
  if (!registry.ValueExists(QStringLiteral("AppPath"))) return QString();
  QString path = registry.ReadString(QStringLiteral("AppPath")).trimmed();
  // A single quote character both starts and ends the text, so the length test keeps it from being
  // taken for a quoted pair.
  if (path.size() >= 2 && path.startsWith(u'"') && path.endsWith(u'"')) path = path.mid(1, path.size() - 2).trimmed();
  return path;
}

// The reason Windows gives when the shell cannot start the file.
QString StartFailureReason(const QString& path) {
  // The reason is worked out from the file after the failed start. Folders are tested separately
  // because they can count as executable.
  const QFileInfo file(path);
  if (!file.exists()) return QStringLiteral("The system cannot find the file specified.");
  if (file.isDir() || !file.isExecutable()) return QStringLiteral("Access is denied.");
  return QStringLiteral("The program could not be started.");
}

// A score typed as a number outside a byte is stored as 0, as text that is no number is.
uint8_t ScoreByte(int value) { return value >= 0 && value <= 255 ? uint8_t(value) : uint8_t(0); }

// True when the chart's value is what the stored one shows as: the stored value stays
// (a value above 12 shows "-", which reads back as 12, and the editor's cell echoes
// back on every course switch).
bool ShownAs(uint8_t stored, int value) {
  return TeDentalUtils::ParsePerioValue(TeDentalUtils::PerioValueText(stored)) == value;
}

}  // namespace

QString FloridaProbePath() {
  {
    std::lock_guard lock(g_pathMutex);
    // The lock ends with this block because ReadFloridaProbePath takes the same mutex, which is
    // not recursive; holding it across the call would deadlock.
    if (g_pathRead) return g_floridaProbePath;
  }
  ReadFloridaProbePath();
  std::lock_guard lock(g_pathMutex);
  return g_floridaProbePath;
}

// Reads the registry on every call and replaces the cached path. The slow read happens before the
// lock is taken, so other threads wait only for the assignment.
void ReadFloridaProbePath() {
  const QString path = ReadPathSetting();
  std::lock_guard lock(g_pathMutex);
  g_floridaProbePath = path;
  g_pathRead = true;
}

void LaunchFloridaProbe(const QString& path, int32_t code, const QString& forename, const QString& surname) {
  // Each value is its own list entry, so a name with spaces stays one argument at this point.
  const QStringList arguments{QStringLiteral("/search"), QStringLiteral("/chart"), QString::number(code),
                              QStringLiteral("/first"),  forename,                 QStringLiteral("/last"),
                              surname};
  if (!ProgramLaunch::Launch(path, arguments))
    throw EOSError(Format(u"%s could not be started: %s", {path, StartFailureReason(path)}));
}

// ---- TPerioForm

TPerioForm::TPerioForm(QWidget* owner, QWidget* parentControl)
    : TTreatmentTabForm(owner, parentControl),
      m_chart(new TPerioChart(this)),
      m_floridaProbeLabel(new QLabel(this)),
      m_floridaProbeButton(new QPushButton(QStringLiteral("&Florida Probe..."), this)) {
  setObjectName(QStringLiteral("PerioForm"));
  m_chart->setObjectName(QStringLiteral("PerioChart"));
  m_floridaProbeLabel->setObjectName(QStringLiteral("FloridaProbeLabel"));
  m_floridaProbeButton->setObjectName(QStringLiteral("FloridaProbeButton"));
  // Stays disabled until CourseChanged finds a course that is not complete.
  m_chart->setEnabled(false);
  m_chart->move(kChartLeft, kChartLeft);
  m_chart->resize(m_chart->width(), kChartHeight);
  // Decided once, at construction: a path read later does not change the button of an existing
  // form.
  m_floridaProbeButton->setEnabled(!FloridaProbePath().isEmpty());
  m_chart->SetOnChange(
      [this](TPerioChart* sender, int rowType, int index) { PerioChartChange(sender, rowType, index); });
  connect(m_floridaProbeButton, &QPushButton::clicked, this,
          [this] { GuardEventHandler([this] { FloridaProbeButtonClick(); }); });
  FormCreate();
}

TPerioForm::~TPerioForm() {
  BeginDestroy();
  // The chart is a child widget and is deleted only in the QWidget destructor, after this class's
  // part is gone. Its handler captures this, so it has to be dropped first.
  m_chart->SetOnChange({});
}

// Places the controls from the current width, and runs again on every resize. QRect's bottom and
// right are the last pixel inside, so adding 9 leaves a gap of 8: a chart at 8 with height 300
// ends at 307, and the button starts at 316.
void TPerioForm::FormCreate() {
  m_chart->resize(width() - 2 * m_chart->x(), m_chart->height());
  const int y = m_chart->geometry().bottom() + 9;
  m_floridaProbeButton->adjustSize();
  m_floridaProbeButton->move(kChartLeft, y);
  m_floridaProbeLabel->move(m_floridaProbeButton->geometry().right() + 9, y);
  m_floridaProbeLabel->resize(std::max(0, width() - m_floridaProbeLabel->x() - kChartLeft),
                              m_floridaProbeButton->height());
}

void TPerioForm::resizeEvent(QResizeEvent* e) {
  TTreatmentTabForm::resizeEvent(e);
  FormCreate();
}

void TPerioForm::showEvent(QShowEvent* e) {
  TTreatmentTabForm::showEvent(e);
  FormShow();
}

void TPerioForm::FormShow() {
  // Once the page is up, the chart takes the focus (and so opens its current cell).
  QMetaObject::invokeMethod(this, &TPerioForm::FocusChart, Qt::QueuedConnection);
}

void TPerioForm::FocusChart() {
  // The call was queued, so the page may have been hidden or the chart disabled since.
  if (m_chart->isVisible() && m_chart->isEnabled()) m_chart->setFocus(Qt::OtherFocusReason);
}

void TPerioForm::CourseChanged() {
  TTreatmentTabForm::CourseChanged();
  if (Destroying()) return;
  const auto& course = Course();
  // Disabling also closes an open editor, through the chart's changeEvent.
  m_chart->setEnabled(course && !course->IsComplete());
  if (!course) return;
  // Only the cell the editor is on reports its new text, which writes the value just
  // read back (unchanged) into the course.
  for (int sextant = 1; sextant <= 6; ++sextant) {
    m_chart->SetInterdental(sextant, course->GetInterdental(sextant));
    m_chart->SetBrushing(sextant, course->GetBrushing(sextant));
    m_chart->SetCpitn(sextant, course->GetCpitn(sextant));
  }
  for (int tooth = 1; tooth <= 32; ++tooth) m_chart->SetPocketText(tooth, course->GetPocketText(tooth));
}

void TPerioForm::CourseEvent(TTreatmentObserver&, ITreatmentCourse& course, uint8_t, TCourseChanges) {
  // Only the enabled state follows the event; the cell texts are not reloaded here.
  m_chart->setEnabled(!course.IsComplete());
}

// The index is a sextant from 1 to 6 for row types 0 to 2 and a tooth from 1 to 32 for type 3. The
// chart has already stored the new text, so the value is read back from it.
void TPerioForm::PerioChartChange(TPerioChart* sender, int rowType, int index) {
  const auto& course = Course();
  if (!course || Destroying()) return;
  switch (rowType) {
    case 0: {
      const int value = sender->Interdental(index);
      // Writing only on a real difference keeps a stored 15, which reads back as 12, from being
      // replaced by 12 when the cell merely echoes.
      if (!ShownAs(course->GetInterdental(index), value)) course->SetInterdental(index, ScoreByte(value));
      break;
    }
    case 1: {
      const int value = sender->Brushing(index);
      if (!ShownAs(course->GetBrushing(index), value)) course->SetBrushing(index, ScoreByte(value));
      break;
    }
    case 2: {
      const int value = sender->Cpitn(index);
      if (!ShownAs(course->GetCpitn(index), value)) course->SetCpitn(index, ScoreByte(value));
      break;
    }
    case 3: course->SetPocketText(index, sender->PocketText(index)); break;
    default: break;
  }
}

void TPerioForm::FloridaProbeButtonClick() {
  const auto patient = Bundle()->GetOrCreatePatient();
  m_floridaProbeLabel->setText(QStringLiteral("Loading Florida Probe - please wait..."));
  // Paints at once, since the event loop does not run again until this handler returns and the
  // message would never be seen.
  m_floridaProbeLabel->repaint();
  try {
    LaunchFloridaProbe(FloridaProbePath(), patient->GetCode(), patient->GetForename(), patient->GetSurname());
  } catch (...) {
    // The message must go on failure too; the exception then travels on to GuardEventHandler
    // around the click.
    m_floridaProbeLabel->clear();
    throw;
  }
  m_floridaProbeLabel->clear();
}

void RegisterPerioTab(IPatientTabs& tabs) {
  // Called for its side effect: it fills the path cache now, so the form's constructor finds it
  // ready.
  FloridaProbePath();
  tabs.RegisterTab(TPatientTabForm::MakerOf<TPerioForm>(), QStringLiteral("TPerioForm"), QStringLiteral("Perio"));
}
