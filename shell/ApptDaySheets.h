#pragma once
// The appointment day sheets: for each chosen staff member, the day's book printed at
// printer scale, the header, the slot times and the appointments as the owner paints
// them. A hidden book control does the loading and the layout; it exists only while
// printing. The offsets are printer pixels at a fixed 600 dots per inch.

#include "platform/SysUtils.h"
#include "shell/Appoint.h"

#include <cstdint>
#include <functional>
#include <vector>

class QPainter;
class QPrinter;
class QWidget;
class TStaffMember;

// What the owner of the sheets supplies: the loading and the painting its own book
// uses.
struct TDaySheetSource {
  // Adds the member's appointments of the book's date to the book.
  std::function<void(TAppointmentWindow& book, int32_t staffID)> LoadAppointments;
  // Paints one appointment (the canvas's device is the printer).
  TApptPaintEvent PaintAppointment;
  // The member's slots per hour; the practice's default when empty.
  std::function<int(const TStaffMember& member)> SlotsPerHourOf;
};

class TApptDaySheets {
public:
  static constexpr int Resolution = 600;
  static constexpr int HeaderY = 100;
  static constexpr int TopY = 200;
  static constexpr int BoxesX = 300;

  TApptDaySheets(QPrinter& printer, TDaySheetSource source);

  // Prints one sheet per member in order, each as often as the copies the printer
  // cannot make itself, as the job "Appointment Day Sheets". An error aborts the job
  // (a PDF file is then not left behind) and goes on; "No staff member with ID %d" for
  // an ID that names no member.
  void PrintDaySheets(const std::vector<int32_t>& staffIDs, TDateTime date, QWidget* parent = nullptr);
  // Fills the book with the member's day and prints its copies; each begins a page.
  void PrintStaffDaySheet(QPainter& painter, TAppointmentWindow& book, int32_t staffID, int copies);
  // The slot times "08:00" ... down from the painter's origin, one per slot.
  static void PrintTimeLabels(QPainter& painter, int firstHour, int lastHour, int slotHeight, int step);

private:
  void newPage();

  QPrinter& m_printer;
  TDaySheetSource m_source;
  int32_t m_staffID = 0;
  bool m_firstPage = true;
};
