#pragma once
// The pages the program fills from files of the practice's base folder: the payment
// receipt, the estimate and the invoice (patient/FORMAT.md). The project holds a
// default of each (patient/templates/), which is put in place where the practice has
// none, and never over one it has.

#include <QString>
#include <QStringList>

struct TDefaultTemplate {
  QString Relative;  // the file, relative to the base folder
  QString Resource;  // the default's resource path
  bool AnyCase;      // whether the program finds the file without regard to case
};

// Each template the program reads from the base folder, with its default.
const QList<TDefaultTemplate>& DefaultTemplates();

// Writes the default of each template the base folder has no file for (looked for as
// the program looks for it), making the folders; a file of the practice's is left as
// it is.
// Answers the paths written. Raises EFileError when one cannot be written.
QStringList InstallDefaultTemplates();
