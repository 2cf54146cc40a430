#pragma once
// The "Perio" page of the dental patient window: the current course's periodontal
// scores in a TPerioChart, every edit written straight back into the course, the
// chart locked while the course is complete; and the button that starts the Florida
// Probe charting program for the patient when that program is installed.

#include "patient/DentalTabReg.h"
#include "patient/PerioChart.h"

#include <QLabel>
#include <QPushButton>

class IPatientTabs;

// The Florida Probe program's path, read from the machine's settings on first use
// (HKLM Software\Arvale\FloridaProbe, "AppPath"; the key is never created): blanks and
// one pair of enclosing double quotes taken off; empty when the value is missing.
QString FloridaProbePath();
// Reads the path again (tests change the settings between cases).
void ReadFloridaProbePath();

// Starts Florida Probe at the path for the patient: the arguments /search /chart
// <code> /first <forename> /last <surname>, each one argument whatever it holds.
// EOSError naming the program and the system's reason when it does not start.
void LaunchFloridaProbe(const QString& path, int32_t code, const QString& forename, const QString& surname);

class TPerioForm : public TTreatmentTabForm {
  Q_OBJECT
public:
  TPerioForm(QWidget* owner, QWidget* parentControl);
  ~TPerioForm() override;

  TPerioChart* PerioChart() const { return m_chart; }
  QLabel* FloridaProbeLabel() const { return m_floridaProbeLabel; }
  QPushButton* FloridaProbeButton() const { return m_floridaProbeButton; }

  void PerioChartChange(TPerioChart* sender, int rowType, int index);
  // Raises what the launch raises; the label is empty again on every path out.
  void FloridaProbeButtonClick();

protected:
  void CourseChanged() override;
  void CourseEvent(TTreatmentObserver& sender, ITreatmentCourse& course, uint8_t kind, TCourseChanges what) override;
  void showEvent(QShowEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

private:
  void FormCreate();
  void FormShow();
  void FocusChart();

  TPerioChart* m_chart;
  QLabel* m_floridaProbeLabel;
  QPushButton* m_floridaProbeButton;
};

// Registers the page as "Perio" (the Florida Probe path is read here, before any page
// is made).
void RegisterPerioTab(IPatientTabs& tabs);
