#pragma once
// The widget map: a measuring aid for the whole-program tests. When the environment
// variable ARVALE_WIDGET_MAP names a file, the program rewrites that file, whenever
// what it would say has changed (checked five times a second), with a JSON list of its
// visible windows and their widgets as they are on the screen: class, object name,
// screen rectangle, text, enabled, focus. A driver that moves the mouse and types
// through the window system finds what to click by name there, never by a fixed pixel.
// Without the variable nothing happens. The format is in ui/FORMAT.md.
//
// A widget adds details of its own (the appointment book its slots and boxes) through
// an invokable method `QJsonObject WidgetMapDetails() const`, found by name.

class QObject;

// Starts the map when ARVALE_WIDGET_MAP is set (the timer is a child of `application`).
void InstallWidgetMap(QObject* application);
