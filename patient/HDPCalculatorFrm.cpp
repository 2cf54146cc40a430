/*
 * Adds up weighted points from tooth counts and three gradings and shows the total with its band
 * letter. The constructor builds the controls from tables and stores each weight on its control:
 * as a property on a count list, as the button id on a grading. Recalculate needs no tables of its
 * own, as it reads the weights back from the controls. It runs once at the end of construction and
 * again after each choice by the user.
 */
#include "patient/HDPCalculatorFrm.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

const QString THDPCalculatorForm::Caption = QStringLiteral("Highland Dental Plan Band Calculator");

namespace {

// The constructor writes the property under this name and Recalculate reads it; a missing property
// would count as weight 0.
const char* const WeightProperty = "weight";
constexpr int MaxCount = 80;

struct TCountRow {
  const char* caption;
  const char* note;  // the smaller text after the caption; may be empty
  // Points for one unit of the count: 3 composite surfaces at weight 2 add 6.
  int weight;
};

struct TCountGroup {
  const char* caption;
  std::vector<TCountRow> rows;
};

// A new row here is enough to add a count to both the dialog and the total. An empty caption
// continues the row above, as with the denture sizes.
const TCountGroup CountGroups[] = {
    {" Filled Surfaces ",
     {{"Amalgam", "(per surface)", 1},
      {"Composite", "(per surface)", 2},
      {"Crown or Bridge Retainer", "(per tooth)", 4},
      {"Crown Post", "", 4},
      {"Cosmetic Veneer", "", 6}}},
    {" Root-filled Teeth ",
     {{"Upper", "Anteriors", 4}, {"Lower", "Anteriors", 4}, {"Canines", "", 4}, {"Premolars", "", 8},
      {"Molars", "", 12}}},
    {" Prosthesis Worn ",
     {{"Per Bridge", "Pontic", 6}, {"Per Denture", "0 - 5 teeth", 10}, {"", "6 - 10 teeth", 16},
      {"", "11+ teeth", 24}}},
};

struct TGrading {
  const char* caption;
  // Also serves as the button's id in its group, so the weights within one grading must differ and
  // must not be negative.
  int weight;
};

}  // namespace

// The band is 1 plus the number of limits that the points exceed. Points equal to a limit stay in
// the lower band: with a limit of 20, 20 points do not pass it and 21 do.
int THDPCalculatorForm::BandOfPoints(int points) {
  int band = 1;
  for (int limit : BandLimits)
    if (points > limit) ++band;
  return band;
}

THDPCalculatorForm::THDPCalculatorForm(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("HDPCalculatorForm"));
  setWindowTitle(Caption);
  auto* layout = new QVBoxLayout(this);
  auto* counts = new QHBoxLayout;
  layout->addLayout(counts);
  for (const TCountGroup& group : CountGroups) {
    auto* box = new QGroupBox(QString::fromLatin1(group.caption));
    auto* grid = new QGridLayout(box);
    int row = 0;
    for (const TCountRow& entry : group.rows) {
      grid->addWidget(new QLabel(QString::fromLatin1(entry.caption)), row, 0);
      grid->addWidget(new QLabel(QString::fromLatin1(entry.note)), row, 1);
      auto* selector = new QComboBox;
      // Item n sits at index n, so currentIndex is the count itself. Starting the list at 1 would
      // shift each result by one.
      for (int n = 0; n <= MaxCount; ++n) selector->addItem(QString::number(n));
      selector->setCurrentIndex(0);
      selector->setProperty(WeightProperty, entry.weight);
      // The activated signal comes only from a choice by the user; code that sets an index must
      // call Recalculate itself.
      connect(selector, &QComboBox::activated, this, [this] { Recalculate(); });
      grid->addWidget(selector, row, 2);
      m_counts.push_back(selector);
      ++row;
    }
    // By now row is one past the last entry, and this empty row takes the spare height, keeping
    // the entries of shorter groups together at the top.
    grid->setRowStretch(row, 1);
    counts->addWidget(box);
  }

  auto* gradings = new QHBoxLayout;
  layout->addLayout(gradings);
  auto gradingGroup = [this, gradings](const char* caption, std::initializer_list<TGrading> choices,
                                       const char* after) {
    auto* box = new QGroupBox(QString::fromLatin1(caption));
    auto* grid = new QGridLayout(box);
    // The group is not a widget: it makes the buttons exclusive and holds their ids, while the box
    // owns the buttons on screen. The form is its parent, so the pointer returned stays valid as
    // long as the form.
    auto* group = new QButtonGroup(this);
    int row = 0;
    for (const TGrading& choice : choices) {
      auto* radio = new QRadioButton(QString::fromLatin1(choice.caption));
      group->addButton(radio, choice.weight);
      grid->addWidget(radio, row, 0);
      if (*after) grid->addWidget(new QLabel(QString::fromLatin1(after)), row, 1);
      ++row;
    }
    // Each grading starts at its first choice, which has weight 0 in all three. The list of
    // choices must not be empty, as first() needs an element.
    group->buttons().first()->setChecked(true);
    connect(group, &QButtonGroup::buttonClicked, this, [this] { Recalculate(); });
    gradings->addWidget(box);
    return group;
  };
  m_oralHygiene = gradingGroup(" Oral Hygiene ", {{"Excellent", 0}, {"Good", 2}, {"Average", 6}, {"Poor", 12}}, "");
  m_gingival = gradingGroup(" Gingival Condition ",
                            {{"Perfect", 0}, {"Mild Gingivitis", 2}, {"Moderate", 4}, {"Severe", 6}}, "");
  m_perio = gradingGroup(" Perio Status ", {{"No significant", 0}, {"Average", 6}, {"Significant", 18}}, "Bone Loss");

  auto* bottom = new QHBoxLayout;
  layout->addLayout(bottom);
  m_bandPointsEdit = new QLineEdit;
  m_bandPointsEdit->setObjectName(QStringLiteral("BandPointsEdit"));
  m_bandPointsEdit->setReadOnly(true);
  m_bandEdit = new QLineEdit;
  m_bandEdit->setObjectName(QStringLiteral("BandEdit"));
  m_bandEdit->setReadOnly(true);
  bottom->addWidget(new QLabel(QStringLiteral("Band Points")));
  bottom->addWidget(m_bandPointsEdit);
  bottom->addWidget(new QLabel(QStringLiteral("Band")));
  bottom->addWidget(m_bandEdit);
  bottom->addStretch(1);
  auto* buttons = new QDialogButtonBox;
  QPushButton* ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
  ok->setDefault(true);
  buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  bottom->addWidget(buttons);

  // Must come last, since it reads the three groups and writes to both result edits. With nothing
  // chosen yet it shows 0 points.
  Recalculate();
}

void THDPCalculatorForm::Recalculate() {
  // For example, 2 molars at 12 and 3 amalgam surfaces at 1 give 27, and good oral hygiene adds 2,
  // making 29. With all 15 lists at 80 and the worst gradings the sum is 80 * 105 + 36 = 8436,
  // well within an int.
  int points = 0;
  for (const QComboBox* selector : m_counts)
    points += selector->currentIndex() * selector->property(WeightProperty).toInt();
  for (const QButtonGroup* group : {m_oralHygiene, m_gingival, m_perio})
    if (group->checkedId() > 0) points += group->checkedId();
  m_points = points;
  m_band = BandOfPoints(points);
  m_bandPointsEdit->setText(QString::number(points));
  // Band 1 becomes "A", band 2 "B" and so on.
  m_bandEdit->setText(QString(QChar(u'A' + m_band - 1)));
}
