// Pictures of the fee-scale editor on a scale of 1,500 lines, of the new-scale dialog
// and of the properties dialog, over a practice made for the run.

#include "ui/Pictures.h"
#include "dataserver/TarvisServer.h"
#include "mediator/TarvisMediator.h"
#include "model/FeeScales2.h"
#include "model/decl/DentalIntf.h"
#include "shell/FeeScalePropertiesFrm.h"
#include "shell/FeeScalesFrm2.h"
#include "shell/NewFeeScaleFrm.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QTableView>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// sampleLine picks from these tables with i % 6 and i % 7, so the divisors have to match the table
// lengths. With 6 and 7 the same pair of category and treatment comes back only after 42 lines.
const char* const Categories[] = {"Diagnosis", "Preventive", "Fillings", "Crowns", "Dentures", "Extractions"};
const char* const Treatments[] = {"Examination", "Scale and polish", "Amalgam filling, one surface",
                                  "Composite filling", "Porcelain crown", "Full upper denture", "Extraction"};

QString sampleLine(int i) {
  // i * 37 % 400 runs through 0 to 399 in a scattered order, so fees lie between 8.50 and 208.00
  // in steps of 0.50 and repeat after 400 lines.
  const double fee = 8.5 + (i * 37 % 400) / 2.0;
  return QStringLiteral("%1,T%2,\"%3 (%4)\",%5,%6,%7,%8,,%9,%10")
      .arg(QLatin1String(Categories[i % 6]))
      .arg(i, 4, 10, QLatin1Char('0'))
      .arg(QLatin1String(Treatments[i % 7]))
      .arg(i)
      .arg(1000 + i * 3, 4, 10, QLatin1Char('0'))
      .arg(fee, 0, 'f', 2)
      .arg(fee * 0.8, 0, 'f', 2)
      .arg(fee * 1.2, 0, 'f', 2)
      .arg(fee * 1.6, 0, 'f', 2)
      .arg(fee * 1.4, 0, 'f', 2);
}

}  // namespace

bool SaveFeeScaleScreenshots(const QDir& folder) {
  QTemporaryDir home;
  const QByteArray oldHome = qgetenv("ARVALE_HOME");
  qputenv("ARVALE_HOME", home.path().toUtf8());
  QDir(home.path()).mkpath(QStringLiteral("Server"));
  // A copy of the shared pointer, so the manager in use before the run stays alive while another
  // takes its place.
  const std::shared_ptr<IFeeScalesManager> oldManager = FeeScalesManager();
  bool ok = true;
  try {
    RegisterTarvisServerClasses();
    TMediator::Create(true, TProgramKind::pkFull);
    FeeScalesManager() = std::make_shared<TFeeScalesManager>();
    IDataServer& server = *DataServer();
    // A second, older scale of a single line, so that the store holds more than the long one.
    auto older = std::make_shared<TFeeScale2>();
    older->SetDate(EncodeDate(2018, 4, 1));
    older->GetFees().Add(sampleLine(0));
    server.Save(older, false);
    auto scale = std::make_shared<TFeeScale2>();
    scale->SetDate(EncodeDate(2019, 4, 1));
    scale->SetMaxPatientCharge(384);
    scale->SetPriorApproval(600);
    for (int i = 0; i < 1500; ++i) scale->GetFees().Add(sampleLine(i));
    server.Save(scale, false);

    TFeeScalesForm2 form;
    form.show();
    form.Grid()->setCurrentIndex(form.Lines()->index(2, 2));
    QApplication::processEvents();
    // &= on the right-hand call saves the picture even when an earlier one failed; one failure
    // still makes the final result false.
    ok &= SaveWidgetPicture(form, folder, "fee-scales.png");

    // The dialogs have the form as parent but live on the stack. Declared after it, they are
    // destroyed first and so are never deleted by their parent.
    TNewFeeScaleForm newForm(*form.Entries(), &form);
    newForm.SetDate(EncodeDate(2020, 4, 1));
    newForm.BasedOnCombo()->setCurrentIndex(1);
    newForm.show();
    ok &= SaveWidgetPicture(newForm, folder, "new-fee-scale.png");

    TFeeScalePropertiesForm properties(&form);
    properties.SetFeeScale(form.WorkingCopy());
    properties.show();
    ok &= SaveWidgetPicture(properties, folder, "fee-scale-properties.png");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "shell_screenshots: the fee-scale editor: %s\n", e.what());
    ok = false;
  }
  // By now the forms of the try block are gone, after an exception too, so nothing of theirs uses
  // the manager or the server being released.
  FeeScalesManager() = oldManager;
  ReleaseTarvisVariables();
  // qgetenv gives a null array for a variable that was not set, which differs from one set to
  // nothing, so the first is removed and the second put back.
  if (oldHome.isNull())
    qunsetenv("ARVALE_HOME");
  else
    qputenv("ARVALE_HOME", oldHome);
  return ok;
}
