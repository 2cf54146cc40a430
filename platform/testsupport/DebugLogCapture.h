#pragma once
// For tests: takes every message sent to the process's debug log while it lives
// (instead of letting it go to a viewer), and answers them by kind and text.

#include "platform/CSIntf.h"

#include <QString>
#include <QStringList>

#include <mutex>
#include <utility>
#include <vector>

namespace testsupport {

class DebugLogCapture {
public:
  DebugLogCapture() : m_wasEnabled(CodeSite().Enabled()), m_previous(CodeSite().OnSendMsg()) {
    CodeSite().SetOnSendMsg([this](TCodeSite*, TCodeSiteMsgData& data, bool& handled) {
      std::lock_guard lock(m_lock);
      m_messages.emplace_back(data.MsgType, data.Msg);
      handled = true;
    });
    CodeSite().SetEnabled(true);
  }
  ~DebugLogCapture() {
    CodeSite().SetOnSendMsg(m_previous);
    CodeSite().SetEnabled(m_wasEnabled);
  }
  DebugLogCapture(const DebugLogCapture&) = delete;
  DebugLogCapture& operator=(const DebugLogCapture&) = delete;

  // (kind, text) in the order they came.
  std::vector<std::pair<int, QString>> messages() const {
    std::lock_guard lock(m_lock);
    return m_messages;
  }
  // The texts that start with the prefix.
  QStringList startingWith(const QString& prefix) const {
    QStringList found;
    for (const auto& [kind, text] : messages())
      if (text.startsWith(prefix)) found << text;
    return found;
  }
  void clear() {
    std::lock_guard lock(m_lock);
    m_messages.clear();
  }

private:
  mutable std::mutex m_lock;
  std::vector<std::pair<int, QString>> m_messages;
  bool m_wasEnabled;
  TCSSendMsgEvent m_previous;
};

}  // namespace testsupport
