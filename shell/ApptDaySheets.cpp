/*
 * Prints the day of each given staff member, with a hidden TAppointmentWindow to load and lay out
 * the appointments and the job's painter to draw them. PrintDaySheets connects the window to the
 * callbacks in m_source and calls PrintStaffDaySheet per ID inside one print job. m_staffID
 * carries the current member to the load handler, so it has to be set before Reload. m_firstPage
 * runs on across members and copies and tells whether the page the job starts with is still
 * unused.
 */
#include "shell/ApptDaySheets.h"

#include "model/Appointments.h"
#include "model/decl/TarvisIntf.h"
#include "platform/Exceptions.h"
#include "ui/NameControls.h"
#include "ui/PrintJob.h"
#include "ui/SharedWidgetRoutines.h"

#include <QFile>
#include <QFontMetrics>
#include <QPainter>
#include <QPrinter>

#include <memory>

namespace {

// Slots of 20, 15, 10 or 5 minutes are accepted; 0 tells the caller to fall back to the next
// source.
int validSlotsPerHour(int count) { return count == 3 || count == 4 || count == 6 || count == 12 ? count : 0; }

}  // namespace

TApptDaySheets::TApptDaySheets(QPrinter& printer, TDaySheetSource source)
    : m_printer(printer), m_source(std::move(source)) {}

void TApptDaySheets::newPage() {
  if (!m_printer.newPage()) throw EArvaleError(QStringLiteral("The printer could not start a new page"));
}

void TApptDaySheets::PrintDaySheets(const std::vector<int32_t>& staffIDs, TDateTime date, QWidget* parent) {
  auto book = std::make_unique<TAppointmentWindow>(parent);
  book->hide();
  book->SetDate(date);
  TAppointmentWindow* sheet = book.get();
  book->OnPaintAppointment = m_source.PaintAppointment;
  book->SetOnLoadAppointments([this, sheet](QObject*) {
    if (m_staffID != 0 && m_source.LoadAppointments) m_source.LoadAppointments(*sheet, m_staffID);
  });

  m_printer.setResolution(Resolution);
  m_printer.setFullPage(false);
  m_printer.setDocName(QStringLiteral("Appointment Day Sheets"));
  const int copies = PrintRepeatCount(m_printer);
  m_firstPage = true;
  m_staffID = 0;
  try {
    RunPrintJob(m_printer, QStringLiteral("the day sheets"), [&](QPainter& painter) {
      for (int32_t id : staffIDs) PrintStaffDaySheet(painter, *book, id, copies);
    });
  } catch (...) {
    // Cleared on failure too, so that a later load finds no member chosen.
    m_staffID = 0;
    throw;
  }
  m_staffID = 0;
}

void TApptDaySheets::PrintStaffDaySheet(QPainter& painter, TAppointmentWindow& book, int32_t staffID, int copies) {
  const std::shared_ptr<IMediator> mediator = Mediator();
  const std::shared_ptr<IStaff> staff = mediator ? mediator->GetStaff() : nullptr;
  if (!staff) throw EArvaleError(Format(u"No staff member with ID %d", {staffID}));
  const TStaffMember* member = staff->GetByID(staffID);
  const std::shared_ptr<IAppointmentPrefs> prefs = mediator->GetAppointmentPrefs();
  const int defaultSlots = prefs ? validSlotsPerHour(prefs->GetSlotsPerHour()) : 0;
  int perHour = m_source.SlotsPerHourOf ? validSlotsPerHour(m_source.SlotsPerHourOf(*member)) : 0;
  // The member's own count wins, then the practice's, then 6, which is ten-minute slots.
  if (perHour == 0) perHour = defaultSlots != 0 ? defaultSlots : 6;
  m_staffID = staffID;
  book.SetSlotGeometry(perHour, prefs ? prefs->GetFirstHour() : 8, prefs ? prefs->GetLastHour() : 20);
  book.Reload();

  const int pageWidth = painter.device()->width();
  const int pageHeight = painter.device()->height();
  const QString header = Format(u"Appointments for %s on %s",
                                {ShownName(member->Name), FormatDateTime(u"dddd, mmmm d, yyyy", book.Date())});
  for (int copy = 0; copy < copies; ++copy) {
    // The job opens with a page of its own, so asking for one before the very first sheet would
    // leave a blank page.
    if (!m_firstPage) newPage();
    m_firstPage = false;
    painter.setFont(QFont(QStringLiteral("Arial"), 7));
    painter.setPen(Qt::black);
    const QFontMetrics metrics(painter.font(), painter.device());
    // drawText places the baseline; adding the ascent puts the top of the text at HeaderY.
    painter.drawText(QPoint(0, HeaderY + metrics.ascent()), header);
    const int pages = book.SlotsPerHour() == 12 ? 2 : 1;
    // Whole pixels per slot: with a page height of 6800 and 72 slots, 6600 / 72 gives 91.
    // Five-minute slots spread over two pages, so 144 slots give 45 * 2 = 90. No slots gives 0
    // instead of a division by zero.
    const int slotHeight = book.SlotCount() > 0 ? ((pageHeight - TopY) / book.SlotCount()) * pages : 0;
    book.Layout(pageWidth - 350, slotHeight);
    int y = TopY;
    for (int page = 0; page < pages; ++page) {
      if (page > 0) newPage();
      painter.save();
      try {
        // Text drawn past the page's edge would still land in the file.
        painter.setClipRect(QRect(0, 0, pageWidth, pageHeight));
        painter.translate(0, y);
        PrintTimeLabels(painter, book.FirstHour(), book.LastHour(), slotHeight, 60 / book.SlotsPerHour());
        painter.translate(BoxesX, 0);
        if (book.OnPaintAppointment)
          for (int i = 0; i < book.AppointmentCount(); ++i) {
            const TAppointmentWrapper* a = book.Appointments(i);
            if (a->Rect.isEmpty()) continue;
            book.OnPaintAppointment(painter, book.Date(), a->StartTime, a->Length, a->Rect, a->Ref, false);
          }
      } catch (...) {
        // Undoes the clip and both translations before the error leaves, keeping save and restore
        // paired.
        painter.restore();
        throw;
      }
      painter.restore();
      // Moves the origin up one page: with a height of 6800, y goes from 200 to -6600, so the
      // second page starts where the first one ended.
      y -= pageHeight;
    }
  }
}

void TApptDaySheets::PrintTimeLabels(QPainter& painter, int firstHour, int lastHour, int slotHeight, int step) {
  // A step of 0 would never bring the minutes to 60.
  if (step <= 0) return;
  const QFontMetrics metrics(painter.font(), painter.device());
  int row = 0;
  // lastHour is exclusive: 8 to 20 in steps of 10 gives 72 rows, 08:00 to 19:50.
  for (int h = firstHour; h < lastHour; ++h)
    for (int m = 0; m < 60; m += step) {
      painter.drawText(QPoint(0, row * slotHeight + metrics.ascent()), Format(u"%.2d:%.2d", {h, m}));
      ++row;
    }
}
