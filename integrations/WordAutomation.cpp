/*
 * Keeps a list of wrappers in step with the documents open in Word. TWordApp owns the wrappers;
 * the TWordDoc factories add to its list through Register, and Free takes them out. The event sink
 * turns Word's notifications into calls on the application object: a document change leads to
 * Synchronise, a quit to FreeAll. Since such calls can alter the list during a walk, the walks
 * that free wrappers use a snapshot and ask Holds before touching an element.
 */
#include "integrations/WordAutomation.h"

#include "platform/SysUtils.h"

#include <algorithm>

// --- TWordDoc

TWordDoc::TWordDoc(TWordApp& app, std::shared_ptr<Word::IDocument> document) : m_app(app), m_document(std::move(document)) {}

// The list takes ownership, and callers get a plain pointer that is valid until Free. The index
// equals the wrapper's place in the list, which Free maintains. The state turns to wsReady last,
// after the name has been read.
TWordDoc* TWordDoc::Register(std::unique_ptr<TWordDoc> wrapper) {
  TWordApp& app = wrapper->m_app;
  wrapper->m_index = static_cast<int>(app.m_documents.size());
  TWordDoc* raw = wrapper.get();
  app.m_documents.push_back(std::move(wrapper));
  raw->RefreshFullName();
  raw->m_state = wsReady;
  return raw;
}

TWordDoc* TWordDoc::CreateFromTemplate(TWordApp& app, const QString& templatePath) {
  return Register(std::unique_ptr<TWordDoc>(new TWordDoc(app, app.Application()->AddDocument(templatePath, false))));
}

// Does not look for an existing wrapper of the same document; Synchronise makes sure of that
// before calling.
TWordDoc* TWordDoc::CreateForDocument(TWordApp& app, std::shared_ptr<Word::IDocument> document) {
  return Register(std::unique_ptr<TWordDoc>(new TWordDoc(app, std::move(document))));
}

// Gives null when no document is open. It adds a wrapper without looking for one, so
// ActiveDocument calls it only after finding no active document in the list.
TWordDoc* TWordDoc::CreateForActive(TWordApp& app) {
  if (app.Application()->DocumentCount() <= 0) return nullptr;
  return Register(std::unique_ptr<TWordDoc>(new TWordDoc(app, app.Application()->ActiveDocument())));
}

// The name is a stored copy, so it only changes when this is called: at registration and when a
// close is announced.
void TWordDoc::RefreshFullName() {
  if (m_document) m_fullName = m_document->FullName();
}

int TWordDoc::BookmarkCount() { return m_document->BookmarkCount(); }

std::shared_ptr<Word::IBookmark> TWordDoc::GetBookmark(int index) {
  try {
    return m_document->Bookmark(index);
  } catch (const Exception&) {
    throw Exception(Format(u"Bookmark No %d not found in document \"%s\"", {index, m_document->Name()}));
  }
}

bool TWordDoc::IsActive() {
  if (!m_document || m_app.Application()->DocumentCount() <= 0) return false;
  // Compares pointers, as Synchronise does, so both depend on the Word layer returning the same
  // object for the same document.
  return m_app.Application()->ActiveDocument() == m_document;
}

// --- TWordEventSink

TWordEventSink::TWordEventSink(TWordApp& app, std::shared_ptr<Word::IApplication> application)
    : m_app(app), m_application(std::move(application)) {}

void TWordEventSink::ConnectApplication() {
  m_applicationCookie = m_application->Advise(QString::fromUtf16(Word::ApplicationEventsIID), this);
}

void TWordEventSink::DisconnectAll() {
  // The cookie is zeroed before Unadvise runs, so a connection is given up at most once, even if
  // the call throws or this method is called again. Zero stands for "not connected".
  if (m_applicationCookie) m_application->Unadvise(std::exchange(m_applicationCookie, 0));
  if (m_followed && m_documentCookie) m_followed->Unadvise(std::exchange(m_documentCookie, 0));
  m_followed.reset();
}

void TWordEventSink::FollowActiveDocument() {
  // Failures of the re-connection are ignored: the list is in step already.
  try {
    // One document is followed at a time, so the former one is let go before the active one is
    // connected.
    if (m_followed && m_documentCookie) m_followed->Unadvise(std::exchange(m_documentCookie, 0));
    m_followed.reset();
    if (m_application->DocumentCount() > 0) {
      // May register a new wrapper when the active document has none yet.
      if (TWordDoc* active = m_app.ActiveDocument()) {
        m_followed = active->Document();
        m_documentCookie = m_followed->Advise(QString::fromUtf16(Word::DocumentEventsIID), this);
      }
    }
  } catch (const Exception&) {
  }
}

void TWordEventSink::Invoke(int dispatchId) {
  // Events that arrive before the constructor has finished connecting, or after the destructor has
  // emptied the list, are dropped here.
  if (!m_app.HasList()) return;
  switch (dispatchId) {
    case Word::DispQuit:
      m_app.FreeAll();
      break;
    case Word::DispDocumentChange:
      // The list is brought up to date first, so that the document followed next is looked up
      // among current wrappers.
      m_app.Synchronise();
      FollowActiveDocument();
      break;
    case Word::DispClose:
      // Only the stored name is renewed; the wrapper itself goes at a later Synchronise, when its
      // document is no longer among the open ones.
      if (TWordDoc* active = m_app.ActiveDocument()) active->RefreshFullName();
      break;
    default:
      break;
  }
}

// --- TWordApp

TWordApp::TWordApp(bool attach, bool events) {
  if (attach) {
    try {
      m_application = Word::GetActiveObject(QString::fromUtf16(Word::ApplicationClassID));
      m_attached = true;
    } catch (const Word::EOleError& error) {
      // This code means that no running Word was found, and a new one is created below. Other
      // errors go to the caller.
      if (error.Code() != Word::MkEUnavailable) throw;
    }
  }
  if (!m_application) m_application = Word::CreateComObject(QString::fromUtf16(Word::ApplicationClassID));
  if (events) {
    m_sink = std::make_unique<TWordEventSink>(*this, m_application);
    m_sink->ConnectApplication();
  }
  m_hasList = true;
  // A Word that was already running may have documents open, which get their wrappers here.
  if (m_attached) Synchronise();
}

TWordApp::~TWordApp() {
  while (!m_documents.empty()) Free(m_documents.back().get());
  // Cleared before disconnecting, so that an event arriving in between finds Invoke closed.
  m_hasList = false;
  if (m_sink) {
    try {
      m_sink->DisconnectAll();
    } catch (const Exception&) {
      // Word may be gone already; nothing of ours is left to release.
    }
  }
}

// Compares addresses without following the pointer, so it may be asked about a wrapper that has
// been freed.
bool TWordApp::Holds(const TWordDoc* wrapper) const {
  return std::any_of(m_documents.begin(), m_documents.end(), [&](const auto& held) { return held.get() == wrapper; });
}

void TWordApp::Free(TWordDoc* wrapper) {
  auto at = std::find_if(m_documents.begin(), m_documents.end(), [&](const auto& held) { return held.get() == wrapper; });
  // A wrapper that is not held or is already being destroyed is left alone, which makes a repeated
  // or nested call harmless.
  if (at == m_documents.end() || (*at)->m_state == TWordDoc::wsDestroying) return;
  (*at)->m_state = TWordDoc::wsDestroying;
  // The wrapper is moved to a local and so destroyed on return, when the list and its indexes are
  // in order again. Freeing index 1 of 0 to 3 turns 2 and 3 into 1 and 2.
  std::unique_ptr<TWordDoc> freed = std::move(*at);
  at = m_documents.erase(at);
  for (; at != m_documents.end(); ++at) --(*at)->m_index;
}

void TWordApp::FreeAll() {
  // A snapshot: freeing may run while another walk over the list is under way.
  std::vector<TWordDoc*> wrappers;
  for (const auto& held : m_documents) wrappers.push_back(held.get());
  // Goes from last to first, so that the remaining wrappers need no renumbering.
  for (auto it = wrappers.rbegin(); it != wrappers.rend(); ++it)
    if (Holds(*it)) Free(*it);
}

void TWordApp::Synchronise() {
  // Every wrapper is examined once, whatever is freed while the walk goes on.
  std::vector<TWordDoc*> wrappers;
  for (const auto& held : m_documents) wrappers.push_back(held.get());
  // The first pass drops wrappers whose document is gone, the second adds missing ones. With A and
  // B held and A and C open, B is freed and C gets index 1.
  for (TWordDoc* wrapper : wrappers) {
    if (!Holds(wrapper) || wrapper->m_state == TWordDoc::wsDestroying) continue;
    bool open = false;
    int count = m_application->DocumentCount();
    // Word counts its documents from 1. The search ends at the first match.
    for (int i = 1; i <= count && !open; ++i) open = m_application->Document(i) == wrapper->m_document;
    if (!open && Holds(wrapper)) Free(wrapper);
  }
  int count = m_application->DocumentCount();
  for (int i = 1; i <= count; ++i) {
    std::shared_ptr<Word::IDocument> document = m_application->Document(i);
    bool held = std::any_of(m_documents.begin(), m_documents.end(), [&](const auto& w) { return w->m_document == document; });
    if (!held) TWordDoc::CreateForDocument(*this, document);
  }
}

void TWordApp::SetVisible(bool visible) { m_application->SetVisible(visible); }
void TWordApp::SetScreenUpdating(bool on) { m_application->SetScreenUpdating(on); }
// This and the next two calls name no document; they go to the application, so the wanted document
// must be the active one.
void TWordApp::TypeText(const QString& text) { m_application->TypeText(text); }
void TWordApp::MoveRight(int unit, int count, int extend) { m_application->MoveRight(unit, count, extend); }
void TWordApp::GoToBookmark(const QString& name) { m_application->GoTo(Word::GoToBookmark, name); }

// Looking up can lengthen the list: an active document without a wrapper gets one. Null means that
// no document is open.
TWordDoc* TWordApp::ActiveDocument() {
  for (const auto& held : m_documents)
    if (held->IsActive()) return held.get();
  return TWordDoc::CreateForActive(*this);
}
