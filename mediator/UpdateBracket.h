#pragma once
// A data-server update bracket held by a scope: BeginUpdate when made, EndUpdate on
// every way out (the outermost end makes the saves in it durable).

#include "store/DataServer.h"

class UpdateBracket {
public:
  explicit UpdateBracket(IDataServer& server) : m_server(server) { m_server.BeginUpdate(); }
  // Reached with the bracket open only when an error is on its way out: the end
  // makes what was saved before it durable, and its own failure gives way to that error.
  ~UpdateBracket() {
    if (!m_open) return;
    try {
      m_server.EndUpdate();
    } catch (...) {
    }
  }
  UpdateBracket(const UpdateBracket&) = delete;
  UpdateBracket& operator=(const UpdateBracket&) = delete;

  // Ends this bracket and starts the next.
  void Renew() {
    m_open = false;
    m_server.EndUpdate();
    m_server.BeginUpdate();
    m_open = true;
  }
  void End() {
    m_open = false;
    m_server.EndUpdate();
  }

private:
  IDataServer& m_server;
  bool m_open = true;
};
