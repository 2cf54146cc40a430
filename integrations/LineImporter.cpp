#include "integrations/LineImporter.h"

#include "integrations/TextLines.h"

#include "mediator/ImportNote.h"
#include "mediator/UpdateBracket.h"
#include "model/DentalPatient.h"
#include "model/decl/TarvisServerIntf.h"
#include "platform/AppPaths.h"
#include "platform/Exceptions.h"
#include "platform/SharedRoutines.h"
#include "platform/SysUtils.h"

#include <QFile>
#include <QRegularExpression>

void TLineImporter::Execute() {
  m_notePath = AppPaths::inBase(NoteName() + QStringLiteral(".pending"));
  m_stored = false;
  TImporter::Execute();
}

void TLineImporter::Stored() {
  // Execute's bracket has ended: the saves the note names are durable.
  if (m_stored) QFile::remove(m_notePath);
}

void TLineImporter::DoImport() {
  m_server = std::dynamic_pointer_cast<ITarvisServer>(DataServer());
  if (!m_server) throw EArvaleError(QStringLiteral("No data server is connected"));
  // The server is held for this run only.
  struct Release {
    std::shared_ptr<ITarvisServer>& server;
    ~Release() { server.reset(); }
  } release{m_server};
  if (m_notePath.isEmpty()) m_notePath = AppPaths::inBase(NoteName() + QStringLiteral(".pending"));

  UpdateBracket bracket(*m_server);
  // Read in pieces, twice: a large list is never held whole.
  TTextLineReader reader(SourcePath());
  auto lines = [&reader](TPass) -> TLineSource {
    reader.Rewind();
    return {[&reader](QString& line) { return reader.Next(line); },
            [&reader] { return std::pair<int64_t, int64_t>(reader.Position(), reader.Size()); }};
  };

  // What an earlier run over these bytes created and a stop left behind is gone by the
  // store pass: the check pass plans a line that names one as a new patient.
  TImportNote note(m_notePath, TImportNote::DigestOfFile(SourcePath()));
  m_leftOver = note.StillLeftOver(*m_server);
  m_originals.clear();
  m_newIDs.clear();
  m_nextNewID = 0;
  OpenMappings();
  try {
    walk(lines(TPass::Check), TPass::Check);

    // The left-overs go first; then the new patients' IDs are drawn and noted before
    // the first save.
    note.DeleteLeftOver(*m_server);
    for (const int32_t revision : m_planned) {
      m_newIDs.push_back(m_server->NewID());
      note.Add(m_newIDs.back(), revision);
    }
    note.Write();
    m_stored = true;
    try {
      walk(lines(TPass::Store), TPass::Store);
    } catch (...) {
      m_stored = false;
      undoStore();
      throw;
    }
  } catch (...) {
    try {
      WriteMappings();
    } catch (...) {  // the run's own error is the one to report
    }
    throw;
  }
  m_originals.clear();
  WriteMappings();
  bracket.End();
}

void TLineImporter::undoStore() {
  // A failed store pass leaves nothing of its own when its bracket ends: its new
  // objects go and the patients it changed are put back as they were. What cannot be
  // undone stays noted for the next run.
  try {
    for (size_t i = 0; i < m_nextNewID; ++i) m_server->Delete(m_newIDs[i]);
    for (auto& [id, original] : m_originals) {
      const auto stored = m_server->Load(id);
      auto* object = dynamic_cast<TDataObject*>(original.get());
      if (!stored || !object) continue;
      object->SetRevision(stored->GetRevision());  // revisions only go up
      m_server->Save(original, NotifiesSaves());
    }
  } catch (...) {  // the run's own error is the one to report
  }
  m_originals.clear();
}

void TLineImporter::CheckText(const QString& text) {
  m_server = std::dynamic_pointer_cast<ITarvisServer>(DataServer());
  struct Release {
    std::shared_ptr<ITarvisServer>& server;
    ~Release() { server.reset(); }
  } release{m_server};
  OpenMappings();
  const QStringList lines = splitLines(text);
  qsizetype next = 0;
  walk({[&](QString& line) {
          if (next >= lines.size()) return false;
          line = lines[next++];
          return true;
        },
        [&] { return std::pair<int64_t, int64_t>(next, lines.size()); }},
       TPass::Check);
}

QStringList TLineImporter::splitLines(const QString& text) {
  static const QRegularExpression lineEnd(QStringLiteral("\r\n|\r|\n"));
  QStringList lines = text.split(lineEnd);
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();  // after the last line's end
  return lines;
}

void TLineImporter::walk(const TLineSource& source, TPass pass) {
  m_pass = pass;
  m_lineCounter = 0;
  m_physicalLine = 0;
  if (pass == TPass::Check) {
    m_planned.clear();
    m_existing.clear();
  }
  const int header = HeaderLines();
  QStringList headerLines;
  QString line;
  while (headerLines.size() < header && source.next(line)) {
    ++m_physicalLine;
    headerLines.append(line);
  }
  if (pass == TPass::Check) CheckHeader(headerLines);
  while (source.next(line)) {
    ++m_physicalLine;
    if (!ReadsLine(line)) continue;
    ++m_lineCounter;
    parseOne(line, pass);
    if (pass == TPass::Store && m_onProgress) {
      const auto [done, all] = source.progress();
      m_onProgress(QStringLiteral("Storing patients"), done, all);
    }
  }
}

void TLineImporter::parseOne(const QString& line, TPass pass) {
  std::shared_ptr<IDentalPatient> patient;
  bool isNew = false;
  bool store = false;
  try {
    RefuseNulByte(line);
    if (pass == TPass::Check) {
      // The store pass updates the patients this pass finds, and no others: what it
      // stores itself on the way is never taken for a line's patient.
      patient = ExistingPatient(line);
      if (patient && m_leftOver.count(patient->GetID())) patient = nullptr;
      if (patient) patient = std::dynamic_pointer_cast<IDentalPatient>(patient->Clone());
      m_existing.push_back(patient ? patient->GetID() : 0);
    } else {
      const size_t index = size_t(m_lineCounter - 1);
      if (index >= m_existing.size()) throw EArvaleError(QStringLiteral("The source changed while it was imported"));
      if (const int32_t id = m_existing[index]) {
        const auto stored = m_server->Load(id);
        patient = std::dynamic_pointer_cast<IDentalPatient>(stored);
        if (!patient) throw EArvaleError(QStringLiteral("The source changed while it was imported"));
        if (!m_originals.count(id)) m_originals.emplace(id, stored->Clone());
      }
    }
    if (!patient) {
      auto fresh = std::make_shared<TDentalPatient>();
      fresh->SetNewPatientValues();
      patient = fresh;
      isNew = true;
    }
    m_lineDrewPatient = false;
    store = ParseLine(line, *patient);
  } catch (Exception& error) {
    // The error keeps its class; its message names the line.
    const QString message = LineError(error.message(), ShownLine(line));
    if (!message.isNull()) error.setMessage(message);
    throw;
  }
  if (pass == TPass::Check) {
    if (store && isNew && !m_lineDrewPatient) NewObjectID();
    return;
  }
  if (store) {
    if (isNew && !m_lineDrewPatient) patient->SetID(NewObjectID());
    // Numbered now, as the layouts with a number of their own are: one left for the
    // next start to number would be saved again there, and a run again after a stop
    // would then keep it beside its own (the note deletes only what is as it left it).
    if (isNew && patient->GetCode() == 0) patient->SetCode(m_server->NextCounterValue(ctPatient));
    if (SavesDirect()) m_server->SaveDirect(patient, NotifiesSaves());
    else m_server->Save(patient, NotifiesSaves());
  }
  RecordObject(patient->GetClassName(), store);
}

int32_t TLineImporter::NewObjectID(int32_t revision) {
  if (m_pass == TPass::Check) {
    m_planned.push_back(revision);
    return 0;
  }
  if (m_nextNewID >= m_newIDs.size())  // the store pass read the file otherwise
    throw EArvaleError(QStringLiteral("The source changed while it was imported"));
  return m_newIDs[m_nextNewID++];
}

void TLineImporter::DrawPatientID(IDentalPatient& patient, int32_t revision) {
  m_lineDrewPatient = true;
  const int32_t id = NewObjectID(revision);
  if (m_pass == TPass::Store) patient.SetID(id);
}

QString TLineImporter::LineError(const QString& message, const QString& line) const {
  return Format(u"%s\rLine %d: %s", {message, m_lineCounter, line});
}

void RefuseNulByte(const QString& line) {
  if (const qsizetype nul = line.indexOf(QChar(0)); nul >= 0)
    throw EArvaleError(Format(u"The line holds a NUL byte at column %d", {int32_t(nul + 1)}));
}

QString ShownLine(const QString& line) { return QString(line).replace(QChar(0), QStringLiteral("\\0")); }

QString Columns(const QString& line, int first, int last) {
  if (first < 1 || first > line.size() || last < first) return QString();
  return line.mid(first - 1, last - first + 1);
}

QString FieldAt(const QStringList& fields, qsizetype index) {
  return index >= 0 && index < fields.size() ? fields[index] : QString();
}

QString MacSurname(const QString& field) {
  if (field.startsWith(u' ')) return QStringLiteral("Mac") + CapitaliseWords(field);
  return CapitaliseWords(field);
}

QString JoinAddress(const QStringList& parts) {
  QStringList kept;
  for (const QString& part : parts) {
    const QString trimmed = part.trimmed();
    if (!trimmed.isEmpty()) kept.append(trimmed);
  }
  return kept.join(QStringLiteral("\r\n"));
}
