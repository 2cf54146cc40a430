/*
 * Builds a dialog page where the user ticks dentists and picks two dates, and hands the choice
 * back through the getters. The constructor does nearly all the work: it fills the list from the
 * mediator's staff, each item carrying its staff ID, and connects the signals afterwards. Each
 * change of a tick ends in updateOK, which ties the OK button to the selection. The dates are
 * checked when OK is clicked, so callers read the getters after the dialog has closed with result
 * 1.
 */
#include "claims/SchedulePrefsFrm.h"

#include "model/decl/TarvisIntf.h"
#include "platform/ApplicationException.h"
#include "ui/DateEdit.h"
#include "ui/NameControls.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {
constexpr int StaffIDRole = Qt::UserRole + 1;
}

TSchedulePrefsForm::TSchedulePrefsForm(QWidget* parent) : TBasePrefsForm(parent) {
  setObjectName(QStringLiteral("SchedulePrefsForm"));
  setWindowTitle(QStringLiteral("Schedule Reconciliation"));
  PageControl1()->setTabText(0, QStringLiteral("Schedule Reconciliation"));

  QWidget* page = TabSheet1();
  auto* dentistsLabel = new QLabel(QStringLiteral("&Dentists"), page);
  m_dentists = new QListWidget(page);
  m_dentists->setObjectName(QStringLiteral("DentistList"));
  dentistsLabel->setBuddy(m_dentists);
  m_all = new QPushButton(QStringLiteral("&All"), page);
  m_none = new QPushButton(QStringLiteral("&None"), page);
  // Push buttons in a dialog are auto-default, so without this Enter could press All or None while
  // one of them has the focus.
  for (QPushButton* button : {m_all, m_none}) button->setAutoDefault(false);

  const QString shortDate = QLocale().dateFormat(QLocale::ShortFormat);
  const auto picker = [&](const QDate& date) {
    auto* edit = new TDateEdit(date, page);
    edit->setDisplayFormat(shortDate);
    return edit;
  };
  m_from = picker(QDate(2003, 1, 1));
  m_to = picker(DateTimeToQDate(Date()));
  auto* fromLabel = new QLabel(QStringLiteral("&From date"), page);
  auto* toLabel = new QLabel(QStringLiteral("&To date"), page);
  fromLabel->setBuddy(m_from);
  toLabel->setBuddy(m_to);

  auto* left = new QVBoxLayout;
  left->addWidget(dentistsLabel);
  left->addWidget(m_dentists, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(m_all);
  buttons->addWidget(m_none);
  left->addLayout(buttons);
  auto* right = new QVBoxLayout;
  right->addWidget(fromLabel);
  right->addWidget(m_from);
  right->addSpacing(8);
  right->addWidget(toLabel);
  right->addWidget(m_to);
  right->addStretch(1);
  auto* layout = new QHBoxLayout(page);
  layout->addLayout(left, 1);
  layout->addLayout(right);

  // Without a mediator or a staff list the list stays empty, and OK then stays disabled.
  if (const auto mediator = Mediator()) {
    if (const auto staff = mediator->GetStaff()) {
      TStaffList lines;
      staff->ListStaff(TStaffTypes{TStaffType::stDentist}, lines, true);
      for (const TStaffListEntry& line : lines) {
        auto* item = new QListWidgetItem(ShownName(line.Name), m_dentists);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
        item->setData(StaffIDRole, line.ID);
      }
    }
  }

  // Connected only after the list is filled, as each new item's check state and data would
  // otherwise run updateOK; the single call at the end sets the button instead.
  connect(m_all, &QPushButton::clicked, this, [this] { setAllTicked(true); });
  connect(m_none, &QPushButton::clicked, this, [this] { setAllTicked(false); });
  connect(m_dentists, &QListWidget::itemChanged, this, [this] { updateOK(); });
  // A typed date that is no date keeps the window open.
  connect(OKButton(), &QPushButton::clicked, this, [this] {
    // An exception from either CheckedDate skips done(1), so the dialog closes only when both
    // dates pass.
    GuardEventHandler([this] {
      m_from->CheckedDate();
      m_to->CheckedDate();
      done(1);
    });
  });
  updateOK();
}

std::vector<int32_t> TSchedulePrefsForm::GetSelectedStaff() const {
  std::vector<int32_t> ids;
  for (int i = 0; i < m_dentists->count(); ++i)
    if (m_dentists->item(i)->checkState() == Qt::Checked) ids.push_back(m_dentists->item(i)->data(StaffIDRole).toInt());
  return ids;
}

TDateTime TSchedulePrefsForm::GetFromDate() const { return QDateToDateTime(m_from->date()); }
TDateTime TSchedulePrefsForm::GetToDate() const { return QDateToDateTime(m_to->date()); }

// Blocks the list's signals during the loop, since each changed item would run updateOK and so
// scan the whole list again: 30 dentists would mean 30 scans. The block ends with the inner scope,
// and updateOK then has to be called by hand.
void TSchedulePrefsForm::setAllTicked(bool ticked) {
  {
    const QSignalBlocker block(m_dentists);
    for (int i = 0; i < m_dentists->count(); ++i) m_dentists->item(i)->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
  }
  updateOK();
}

void TSchedulePrefsForm::updateOK() { OKButton()->setEnabled(!GetSelectedStaff().empty()); }
