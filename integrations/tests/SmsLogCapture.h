#pragma once
// Takes the debug log's messages for the life of the object instead of sending them.

#include "platform/CSIntf.h"

#include <QStringList>

#include <mutex>

class SmsLogCapture {
public:
  SmsLogCapture() : m_wasEnabled(CodeSite().Enabled()), m_oldHandler(CodeSite().OnSendMsg()) {
    CodeSite().SetOnSendMsg([this](TCodeSite*, TCodeSiteMsgData& data, bool& handled) {
      std::lock_guard lock(m_lock);
      m_lines << data.Msg;
      handled = true;
    });
    CodeSite().SetEnabled(true);
  }
  ~SmsLogCapture() {
    CodeSite().SetEnabled(m_wasEnabled);
    CodeSite().SetOnSendMsg(m_oldHandler);
  }
  QStringList lines() const {
    std::lock_guard lock(m_lock);
    return m_lines;
  }

private:
  bool m_wasEnabled;
  TCSSendMsgEvent m_oldHandler;
  mutable std::mutex m_lock;
  QStringList m_lines;
};
