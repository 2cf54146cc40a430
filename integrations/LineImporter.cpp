#include "integrations/LineImporter.h"

#include "integrations/TextLines.h"

#include "mediator/ImportRun.h"
#include "model/DentalPatient.h"
#include "model/decl/TarvisServerIntf.h"
#include "platform/Exceptions.h"
#include "platform/SharedRoutines.h"
#include "platform/SysUtils.h"

#include <QRegularExpression>

#include <map>

void TLineImporter::DoImport() {
  m_server = std::dynamic_pointer_cast<ITarvisServer>(DataServer());
  if (!m_server) throw EArvaleError(QStringLiteral("No data server is connected"));
  // The server and the run are held for this run only.
  struct Release {
    TLineImporter& importer;
    ~Release() {
      importer.m_run = nullptr;
      importer.m_server.reset();
    }
  } release{*this};

  // Read in pieces, twice: a large list is never held whole. Each pass reads the file
  // through; one that read other bytes than the first (the file changed) fails the run.
  TTextLineReader reader(SourcePath());
  const QByteArray opened = reader.Digest();
  auto lines = [&reader](TPass) -> TLineSource {
    reader.Rewind();
    return {[&reader](QString& line) { return reader.Next(line); },
            [&reader] { return std::pair<int64_t, int64_t>(reader.Position(), reader.Size()); }};
  };
  const auto sameSource = [&reader](const QByteArray& digest) {
    if (reader.Digest() != digest) throw TImportNote::SourceChanged();
  };

  TImportRun run(m_server, NoteName());
  m_run = &run;
  run.Open();
  try {
    // What the last run of this importer created and a stop left behind is gone by the
    // store pass: the check pass plans a line that names one as a new patient.
    m_leftOver = run.LeftOver();
    m_newIDs.clear();
    m_nextNewID = 0;
    OpenMappings();
    walk(lines(TPass::Check), TPass::Check);
    sameSource(opened);

    // The left-overs go first; then the new objects' IDs are drawn and the patients the
    // lines update are noted as they are, before the first save.
    run.RemoveLeftOver();
    for (const int32_t revision : m_planned) {
      m_newIDs.push_back(m_server->NewID());
      run.Created(m_newIDs.back(), revision);
    }
    std::map<int32_t, int32_t> saves;  // each updated patient is saved once a line
    for (const int32_t id : m_existing)
      if (id) ++saves[id];
    for (const auto& [id, count] : saves) {
      const auto stored = m_server->Load(id);
      if (!stored) throw TImportNote::SourceChanged();
      run.Changing(*stored, count);
    }
    run.WriteNote(opened);
    walk(lines(TPass::Store), TPass::Store);
    sameSource(opened);
    WriteMappings();
    run.Finish();
  } catch (Exception& error) {
    run.Fail(&error);
    writeMappingsAfterError();
    throw;
  } catch (...) {
    run.Fail();
    writeMappingsAfterError();
    throw;
  }
}

void TLineImporter::writeMappingsAfterError() {
  try {
    WriteMappings();
  } catch (...) {  // the run's own error is the one to report
  }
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
      if (index >= m_existing.size()) throw TImportNote::SourceChanged();
      if (const int32_t id = m_existing[index]) {
        patient = std::dynamic_pointer_cast<IDentalPatient>(m_server->Load(id));
        if (!patient) throw TImportNote::SourceChanged();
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
    if (isNew && patient->GetCode() == 0) patient->SetCode(NextPatientNumber());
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
    throw TImportNote::SourceChanged();
  return m_newIDs[m_nextNewID++];
}

int32_t TLineImporter::NextPatientNumber() {
  // Drawn through the run, which puts the counter back should the run fail.
  if (!m_run) throw EArvaleError(QStringLiteral("No import is running"));
  return m_run->NextCounterValue(ctPatient);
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
