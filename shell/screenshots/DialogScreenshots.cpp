// Pictures of the find-patient window over a practice data file made for the run,
// and of the staff choosers.

#include "dataserver/TarvisServer.h"
#include "model/DentalPatient.h"
#include "platform/SysUtils.h"
#include "shell/FindPatient.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPixmap>
#include <QTemporaryDir>

#include <cstdio>

namespace {

bool savePicture(QWidget& widget, const QDir& folder, const char* name) {
  QApplication::processEvents();
  const QString path = folder.filePath(QString::fromLatin1(name));
  if (!widget.grab().save(path)) {
    std::fprintf(stderr, "shell_screenshots: cannot write %s\n", qPrintable(path));
    return false;
  }
  std::printf("%s\n", qPrintable(path));
  return true;
}

struct SamplePatient {
  int code;
  const char* forename;
  const char* surname;
  int year, month, day;
  int dentist;
};

const SamplePatient kPatients[] = {
    {1021, "John", "Smith", 1970, 3, 5, 1},       {1022, "Jane", "Smith", 1982, 11, 23, 2},
    {1040, "Oliver", "Smithson", 2011, 6, 1, 1},  {1077, "Amelia", "Smithers", 1955, 1, 30, 3},
    {1101, "Harry", "Smith", 0, 0, 0, 2},         {1150, "Isla", "Smithfield", 1999, 9, 9, 1},
    {1203, "George", "Smith-Jones", 1964, 7, 14, 3}, {1300, "Ava", "Smithies", 2004, 2, 29, 2},
};

bool saveFindPatient(const QDir& folder) {
  TFindPatientForm form;
  form.FindEdit()->setText(QStringLiteral("Smith"));
  form.show();
  return savePicture(form, folder, "find-patient.png");
}

}  // namespace

bool SaveDialogScreenshots(const QDir& folder) {
  QTemporaryDir data;
  RegisterTarvisServerClasses();
  auto server = TTarvisServer::Create(QDir(data.path()).filePath(QStringLiteral("Arvale.str")));
  SetDataServer(server);
  for (const SamplePatient& s : kPatients) {
    auto p = std::make_shared<TDentalPatient>();
    p->SetCode(s.code);
    p->SetForename(QString::fromLatin1(s.forename));
    p->SetSurname(QString::fromLatin1(s.surname));
    if (s.year) p->SetDOB(EncodeDate(s.year, s.month, s.day));
    p->SetDentist(static_cast<uint8_t>(s.dentist));
    server->Save(p, false);
  }
  bool ok = saveFindPatient(folder);
  SetDataServer(nullptr);
  server.reset();
  return ok;
}
