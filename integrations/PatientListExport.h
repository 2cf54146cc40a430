#pragma once
// What the patient list export window does, without the window: the dentists it
// offers with their ticks, and the export of the ticked dentists' patients to one CSV
// file, written whole.

#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

class Env;

// One dentist of the list: the name shown and the staff ID it carries.
struct TExportDentist {
  QString Name;
  int32_t ID = 0;
  bool Ticked = false;
};

class TPatientListExport {
public:
  // Every dentist of the practice's staff list, hidden ones too, in the list's order;
  // none ticked.
  TPatientListExport();

  const std::vector<TExportDentist>& Dentists() const { return m_dentists; }
  void SetTicked(int index, bool ticked);
  void TickAll();
  void TickNone();
  // Whether at least one dentist is ticked: only then is there something to export.
  bool CanExport() const;

  // The file layer the file is written through (nullptr: the real one).
  void SetEnv(Env* env) { m_env = env; }

  // Exports the patients of the ticked dentists, dentist by dentist in list order,
  // to the file, with the progress window open all along; `loading` runs once the
  // progress window is up, before the first query (the window repaints what the
  // closed save dialog left behind). Any error (a patient that cannot be loaded, the
  // file) raises after the progress window has closed; the file is then left as it
  // was, or not made.
  void Export(const QString& fileName, const std::function<void()>& loading = {}) const;

private:
  std::vector<TExportDentist> m_dentists;
  Env* m_env = nullptr;
};
