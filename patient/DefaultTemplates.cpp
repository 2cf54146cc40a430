/*
 * Copies the built-in pages out of the Qt resources into the base folder. One table drives the
 * lookup, the folder making and the write, so a new entry there is enough to have its page
 * installed.
 */
#include "patient/DefaultTemplates.h"

#include "patient/EstimateFrm.h"
#include "patient/PaymentReceipt.h"
#include "platform/AppPaths.h"
#include "platform/AtomicFile.h"
#include "platform/Exceptions.h"
#include "platform/SharedRoutines.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

const QList<TDefaultTemplate>& DefaultTemplates() {
  static const QList<TDefaultTemplate> templates = {
      {ReceiptTemplate, QStringLiteral(":/templates/Receipt.htm"), false},
      {TEstimateForm::EstimateTemplate, QStringLiteral(":/templates/EstimateB.htm"), true},
      {TEstimateForm::InvoiceTemplate, QStringLiteral(":/templates/Invoice.htm"), true},
  };
  return templates;
}

QStringList InstallDefaultTemplates() {
  const QString base = AppPaths::baseFolder();
  QStringList written;
  for (const TDefaultTemplate& entry : DefaultTemplates()) {
    const QString path = base + entry.Relative;
    // With AnyCase set, a file whose name differs just in case counts as present, so no second
    // copy lands beside it on a case-sensitive disk. Without it, the exact path decides.
    if (entry.AnyCase ? !FindPathIgnoringCase(base, entry.Relative).isEmpty() : QFileInfo::exists(path)) continue;
    QFile resource(entry.Resource);
    if (!resource.open(QIODevice::ReadOnly))
      throw EArvaleError(Format(u"The default template %s is missing from the program", {entry.Resource}));
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
      throw EArvaleError(Format(u"Could not make the folder %s", {QFileInfo(path).absolutePath()}));
    AtomicFile::write(path, resource.readAll());
    written << path;
  }
  return written;
}
