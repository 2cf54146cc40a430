#include "mediator/ImportRun.h"

#include "model/decl/TarvisServerIntf.h"
#include "platform/AppPaths.h"
#include "platform/AtomicFile.h"
#include "platform/CSIntf.h"
#include "platform/Exceptions.h"
#include "platform/SysUtils.h"
#include "platform/TextLog.h"
#include "store/DataServer.h"

TImportRun::TImportRun(std::shared_ptr<IDataServer> server, const QString& noteName)
    : m_server(std::move(server)),
      m_note(AppPaths::inBase(noteName + QStringLiteral(".pending")), QByteArray(), TImportNote::TSources::Any) {}

TImportRun::~TImportRun() { Fail(); }

void TImportRun::Open() {
  // A note write cut short by a kill leaves its temporary beside the note.
  AtomicFile::removeLeftOvers(m_note.Path());
  m_server->BeginUpdate();
  m_open = m_inBracket = true;
  if (const auto file = std::dynamic_pointer_cast<IDataFile>(m_server)) {
    file->HoldUpdate();
    m_held = true;
  }
}

std::set<int32_t> TImportRun::LeftOver() const { return m_note.StillLeftOver(*m_server); }

std::vector<int32_t> TImportRun::RemoveLeftOver(const TImportNote::TSame& same) {
  std::vector<int32_t> kept;
  m_note.DeleteLeftOver(*m_server, same, &kept);
  m_leftOverDealt = true;
  return kept;
}

void TImportRun::Created(int32_t id, int32_t revision) { m_note.Add(id, revision); }

void TImportRun::Changing(IDataObject& stored, int32_t saves) {
  m_note.AddChanged(stored, stored.GetRevision() + saves);
}

void TImportRun::WriteNote(const QByteArray& digest) {
  // Written before, the note would no longer name the earlier run's left-overs.
  if (!m_leftOverDealt) throw EArvaleError(QStringLiteral("The import's note is written before its left-overs are dealt with"));
  m_note.SetDigest(digest);
  // A kill takes back the bracket and with it the ID counter's rise: the IDs the note
  // names as the run's own (drawn from NewID or brought by its records) would be handed
  // to new objects, which the next run would take for its left-overs and delete. They
  // stay taken from before the note names them. A server that is no data file here
  // makes each NewID and save durable as it answers.
  if (const auto file = std::dynamic_pointer_cast<IDataFile>(m_server)) file->SetHighestID(m_note.HighestCreatedID());
  m_note.Write();
}

ITarvisServer& TImportRun::tarvis() {
  const auto server = std::dynamic_pointer_cast<ITarvisServer>(m_server);
  if (!server) throw EInvalidCast(QStringLiteral("Interface not supported"));
  return *server;
}

int32_t TImportRun::NextCounterValue(TCounterType type) {
  ITarvisServer& server = tarvis();
  if (!m_counters.count(type)) m_counters[type] = {server.GetCounterValue(type), 0};
  const int32_t value = server.NextCounterValue(type);
  m_counters[type].second = server.GetCounterValue(type);
  return value;
}

int32_t TImportRun::GetCounterValue(TCounterType type) { return tarvis().GetCounterValue(type); }

void TImportRun::SetCounterValue(TCounterType type, int32_t value) {
  ITarvisServer& server = tarvis();
  if (!m_counters.count(type)) m_counters[type] = {server.GetCounterValue(type), 0};
  server.SetCounterValue(type, value);
  m_counters[type].second = server.GetCounterValue(type);
}

void TImportRun::Finish() {
  if (!m_open) return;
  m_open = false;
  try {
    endBracket();
  } catch (...) {
    // The end was not written whole: nothing of the run may stand.
    abandon();
    throw;
  }
  removeNote();
}

void TImportRun::Fail(Exception* error) noexcept {
  if (!m_open) return;
  m_open = false;
  struct Say {
    TImportRun& run;
    Exception* error;
    ~Say() {
      if (error && run.m_abandoned) error->setMessage(AbandonedText(error->message()));
    }
  } say{*this, error};
  try {
    m_note.PutBack(*m_server);
    // The numbers the run drew are free again, unless something else drew after it.
    if (!m_counters.empty()) {
      ITarvisServer& server = tarvis();
      for (const auto& [type, values] : m_counters)
        if (server.GetCounterValue(type) == values.second && values.first != values.second)
          server.SetCounterValue(type, values.first);
    }
    endBracket();
  } catch (const std::exception& e) {
    CodeSite().LogText(Format(u"The failed import could not be undone: %s", {ExceptionMessage(e)}));
    abandon();
    return;
  } catch (...) {
    abandon();
    return;
  }
  // Nothing of the run, nor of an earlier one that did not end, is left.
  removeNote();
}

void TImportRun::removeNote() {
  // Until the run has dealt with them, the note is the earlier run's, for its left-overs.
  if (m_leftOverDealt) m_note.Remove();
}

void TImportRun::abandon() noexcept {
  if (!m_held) {
    // Nothing can be dropped: what stands is what a kill would leave, and the note
    // stays for the next run. The bracket is ended as it can be.
    try {
      endBracket();
    } catch (...) {
    }
    return;
  }
  try {
    std::dynamic_pointer_cast<IDataFile>(m_server)->AbandonUpdate();
    m_abandoned = true;
  } catch (const std::exception& e) {
    CodeSite().LogText(Format(u"The failed import could not be abandoned: %s", {ExceptionMessage(e)}));
    return;
  }
  try {
    if (m_leftOverDealt) m_note.KeepLeftOverOnly();
  } catch (const std::exception& e) {  // the note names nothing stored but the left-overs
    CodeSite().LogText(Format(u"The note of the abandoned import could not be rewritten: %s", {ExceptionMessage(e)}));
  }
}

void TImportRun::endBracket() {
  if (!m_inBracket) return;
  m_inBracket = false;  // a failed end ends it too
  m_server->EndUpdate();
}

QString TImportRun::AbandonedText(const QString& error) {
  return Format(u"%s\rNothing of the import is kept. The practice's data must be opened again (start the program "
                u"again) before it can be changed.",
                {error});
}
