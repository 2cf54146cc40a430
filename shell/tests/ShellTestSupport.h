#pragma once
// Helpers of the shell's widget tests: widgets are driven without being shown.

#include "platform/SysUtils.h"

#include <QCoreApplication>
#include <QResizeEvent>
#include <QWidget>

#include <ostream>

// Readable QStrings in test failures.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace shelltest {

// Resizes a widget that is not shown and delivers the resize event that the
// window system would deliver to a shown one.
inline void resizeWidget(QWidget& widget, int width, int height) {
  const QSize old = widget.size();
  widget.resize(width, height);
  QResizeEvent event(QSize(width, height), old);
  QCoreApplication::sendEvent(&widget, &event);
}

// "2024-03-15" style text of a date, for expectations.
inline QString isoDate(TDateTime value) { return FormatDateTime(u"yyyy-mm-dd", value); }

}  // namespace shelltest
