#pragma once
// Event types shared by the windows: an owner assigns a handler, the control calls
// it with itself as Sender.

#include <functional>

class QObject;

using TNotifyEvent = std::function<void(QObject* sender)>;
