#pragma once
// The Highland Dental Plan band calculator: counts of restorations and prostheses and
// three clinical gradings give band points, and the points give the band (A to E) of a
// patient on that plan. The personal details page opens it and takes the band on OK.

#include <QDialog>

#include <vector>

class QButtonGroup;
class QComboBox;
class QLineEdit;

class THDPCalculatorForm : public QDialog {
  Q_OBJECT
public:
  static const QString Caption;  // "Highland Dental Plan Band Calculator"
  // Band points up to each limit give bands A to D; above the last, band E.
  static constexpr int BandLimits[4] = {10, 50, 90, 140};

  explicit THDPCalculatorForm(QWidget* owner = nullptr);

  // 1 to 5 for bands A to E, as last calculated.
  int Band() const { return m_band; }
  int BandPoints() const { return m_points; }
  // The band of so many points.
  static int BandOfPoints(int points);

  // The count selectors, in the order of the form (each holds its weight).
  const std::vector<QComboBox*>& CountSelectors() const { return m_counts; }
  // The gradings: oral hygiene, gingival condition, perio status; each button's id
  // is its weight.
  QButtonGroup* OralHygieneGroup() const { return m_oralHygiene; }
  QButtonGroup* GingivalGroup() const { return m_gingival; }
  QButtonGroup* PerioGroup() const { return m_perio; }
  QLineEdit* BandPointsEdit() const { return m_bandPointsEdit; }
  QLineEdit* BandEdit() const { return m_bandEdit; }

  // Sums the points and shows them with the band.
  void Recalculate();

private:
  std::vector<QComboBox*> m_counts;
  QButtonGroup* m_oralHygiene;
  QButtonGroup* m_gingival;
  QButtonGroup* m_perio;
  QLineEdit* m_bandPointsEdit;
  QLineEdit* m_bandEdit;
  int m_points = 0;
  int m_band = 1;
};
