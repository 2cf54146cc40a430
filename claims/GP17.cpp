/*
 * Previews and prints a GP17 form for one patient and course, and keeps its font, form type and
 * printer bin in the registry. SetPatientAndCourse comes first: it picks the form version by the
 * course date, loads the matching picture and fills the layout with patient, dentist and total
 * fee. Paint draws that layout over the picture, while Print draws the layout alone, with the
 * scaling stored for the printer. During a print the chosen printer and its paper source replace
 * the program-wide ones, which are put back afterwards.
 */
#include "claims/GP17.h"

#include "claims/GP17June2013Unit.h"
#include "claims/GP17Unit.h"
#include "claims/PrinterCalibration.h"
#include "mediator/PrinterBins.h"
#include "model/DentalPatient.h"
#include "model/PricingServices.h"
#include "model/decl/CoursePricingIntf.h"
#include "model/decl/PricingServicesIntf.h"
#include "model/decl/TarvisIntf.h"
#include "model/decl/TreatmentCourseIntf.h"
#include "platform/CSIntf.h"
#include "platform/Exceptions.h"
#include "platform/Registry.h"
#include "platform/UserInteraction.h"
#include "ui/HtmlOutput.h"
#include "ui/PrintJob.h"

#include <QPainter>
#include <QPrinter>

namespace {

const QString GP17Key = QStringLiteral("Software\\Arvale\\GP17");
const QString PreferencesKey = QStringLiteral("Software\\Arvale\\Preferences");

// The paper source of one printer, for the mediator and the print dialog while it is
// the one printed on.
class TOnePrinterBins : public IPrinterBins {
public:
  explicit TOnePrinterBins(QPrinter& printer) : m_printer(printer) {}
  bool HasPrinters() override { return true; }
  std::optional<int16_t> GetDefaultSource() override { return PrinterBins::BinOfPaperSource(m_printer.paperSource()); }
  void SetDefaultSource(int16_t bin) override {
    const auto source = PrinterBins::PaperSourceOfBin(bin);
    // A bin the printer cannot map raises; Print catches this, logs it and goes on with the paper
    // source the printer already has.
    if (!source) throw EArvaleError(Format(u"The printer has no paper source for bin %d", {int(bin)}));
    m_printer.setPaperSource(*source);
  }

private:
  // Held by reference, so the printer must outlive this object's registration; TPrinterSwap sees
  // to that by replacing the registration when it ends.
  QPrinter& m_printer;
};

// Puts back the current printer and the paper-source registration however a print ends.
class TPrinterSwap {
public:
  // The printer is dereferenced here and must not be null.
  TPrinterSwap(std::shared_ptr<QPrinter> printer)
      : m_previousPrinter(SetCurrentPrinter(printer)),
        m_previousBins(PrinterBins::Set(std::make_shared<TOnePrinterBins>(*printer))) {}
  // Undone in the reverse order of the constructor, also when an exception leaves Print.
  ~TPrinterSwap() {
    PrinterBins::Set(m_previousBins);
    SetCurrentPrinter(m_previousPrinter);
  }
  // A copy would put the previous printer back a second time, so copying is ruled out.
  TPrinterSwap(const TPrinterSwap&) = delete;
  TPrinterSwap& operator=(const TPrinterSwap&) = delete;

private:
  std::shared_ptr<QPrinter> m_previousPrinter;
  std::shared_ptr<IPrinterBins> m_previousBins;
};

}  // namespace

TGP17TextSettings TGP17TextSettings::Read() {
  TGP17TextSettings settings;
  TRegistry registry(KEY_READ);
  registry.SetRootKey(HKEY_LOCAL_MACHINE);
  // Without the key the defaults of the struct stand; below, each value present replaces only its
  // own default.
  if (!registry.OpenKeyReadOnly(GP17Key)) return settings;
  if (registry.ValueExists(QStringLiteral("FontName")))
    settings.FontName = registry.ReadString(QStringLiteral("FontName"), settings.FontName);
  if (registry.ValueExists(QStringLiteral("FontSize"))) {
    bool ok = false;
    // The size is stored as text. " 12 " is trimmed and gives 12, while "0", "101" or "abc" is
    // logged and leaves the default.
    const int size = registry.ReadString(QStringLiteral("FontSize")).trimmed().toInt(&ok);
    if (ok && size >= 1 && size <= 100)
      settings.FontSize = size;
    else
      CodeSite().LogWarning(QStringLiteral("GP17 FontSize ignored: ") + registry.ReadString(QStringLiteral("FontSize")));
  }
  if (registry.ValueExists(QStringLiteral("FontBold")))
    settings.FontBold = registry.ReadBool(QStringLiteral("FontBold"), settings.FontBold);
  return settings;
}

QFont TGP17TextSettings::Font() const {
  QFont font(FontName);
  font.setPointSize(FontSize);
  font.setBold(FontBold);
  return font;
}

bool LoadDefaultGP17Type() {
  TRegistry registry(KEY_READ);
  registry.SetRootKey(HKEY_LOCAL_MACHINE);
  // A missing key or value counts as false; the existence test comes first so that ReadBool is not
  // asked for an absent value.
  return registry.OpenKeyReadOnly(GP17Key) && registry.ValueExists(QStringLiteral("GP17PR")) &&
         registry.ReadBool(QStringLiteral("GP17PR"));
}

void SaveDefaultGP17Type(bool gp17PR) {
  TRegistry registry;
  registry.SetRootKey(HKEY_LOCAL_MACHINE);
  if (registry.OpenKey(GP17Key, true)) registry.WriteBool(QStringLiteral("GP17PR"), gp17PR);
}

int ReadGP17Bin() {
  TRegistry registry(KEY_READ);
  return registry.OpenKeyReadOnly(PreferencesKey) ? registry.ReadInteger(QStringLiteral("GP17Bin"), 0) : 0;
}

void WriteGP17Bin(int bin) {
  TRegistry registry;
  if (registry.OpenKey(PreferencesKey, true)) registry.WriteInteger(QStringLiteral("GP17Bin"), bin);
}

QImage GP17FormPicture(bool june2013) {
  QImage picture(june2013 ? QStringLiteral(":/gp17/GP17June2013Form.jpg") : QStringLiteral(":/gp17/GP17Form.jpg"));
  if (picture.isNull()) {
    // If the picture resource cannot be loaded, a white page of fixed size for that form version
    // takes its place, so the preview still has a background.
    picture = QImage(june2013 ? QSize(782, 1114) : QSize(816, 1123), QImage::Format_RGB32);
    picture.fill(Qt::white);
  }
  return picture.convertToFormat(QImage::Format_RGB32);
}

// The text settings are read once here; a later change in the registry shows only in a new
// preview.
TGP17Preview::TGP17Preview(bool debug) : m_debug(debug), m_text(TGP17TextSettings::Read()) {
  m_gp17PR = LoadDefaultGP17Type();
  m_hooks.MakePrinter = [] { return std::make_shared<QPrinter>(QPrinter::HighResolution); };
}

// Setting the type also stores it as the default that the next preview starts with.
void TGP17Preview::SetGP17PR(bool value) {
  m_gp17PR = value;
  SaveDefaultGP17Type(value);
}

void TGP17Preview::SetPatientAndCourse(const std::shared_ptr<IDentalPatient>& patient,
                                       const std::shared_ptr<ITreatmentCourse>& course) {
  // m_held tells a first call with no patient and no course from a repeated one; without it the
  // empty form would never be built.
  if (m_held && patient == m_patient && course == m_course) return;
  m_patient = patient;
  m_course = course;
  m_held = true;
  ++m_rebuilds;
  BusyCursor busy;
  // A course of 31 May 2013 gets the older form and one of 1 June 2013 the newer; with no course
  // the newer form is used.
  m_older = course && course->GetDate() < EncodeDate(2013, 6, 1);
  m_picture = GP17FormPicture(!m_older);
  m_layout = m_older ? CreateGP17Layout() : CreateGP17June2013Layout();
  const TDentist* dentist = nullptr;
  if (patient && patient->GetDentist() != 0) {
    const auto mediator = Mediator();
    const auto staff = mediator ? mediator->GetStaff() : nullptr;
    if (!staff) throw EArvaleError(Format(u"No staff member with ID %d", {int(patient->GetDentist())}));
    TStaffMember* member = staff->GetByID(patient->GetDentist());
    // The cast gives null both for an ID that is not found and for a staff member who is not a
    // dentist, so both end in the error below.
    dentist = dynamic_cast<const TDentist*>(member);
    if (!dentist) throw EInvalidCast(QStringLiteral("Invalid class typecast"));
  }
  // Stays 0 when there is no course, or when a course outside the calculator has no completed
  // pricing.
  double total = 0;
  if (course) {
    if (course->UsesCalculator()) {
      const auto mediator = Mediator();
      const auto services = mediator ? mediator->GetPricingServices() : nullptr;
      if (!services) throw EArvaleError(QStringLiteral("The NHS fee calculator is not available"));
      const auto result = services->PriceCourse(*course, ckCompleted,
                                                {TPricingOption::poTotalsOnly, TPricingOption::poNoCharting});
      // ReadTotals fills both values, but only the total goes to the form.
      double charge = 0;
      TPricingServices::ReadTotals(result->GetParameters(), total, charge);
    } else if (const auto pricing = course->GetCompletedPricing()) {
      total = pricing->GetTotalFee();
    }
  }
  m_layout->SetData(patient, course, dentist, total);
}

// Errors are logged and end here, because Qt does not support exceptions thrown through its event
// handling.
void TGP17Preview::Paint(QPainter& painter, int scrollX, int scrollY) {
  try {
    painter.drawImage(0, 0, m_picture);
    if (!m_layout) return;
    // The scaling has to belong to the same form version as the picture, or the text would miss
    // its boxes.
    const TPrinterScaling scaling = m_older ? OlderPreviewScaling : June2013PreviewScaling;
    painter.setBrush(Qt::NoBrush);
    painter.setFont(m_text.Font());
    painter.setPen(Qt::red);
    if (m_debug)
      m_layout->DrawDebug(painter, scaling, -scrollX, -scrollY);
    else
      m_layout->Draw(painter, Type(), GP17AllParts, scaling);
  } catch (const std::exception& e) {
    CodeSite().LogError(QStringLiteral("GP17 preview: ") + QString::fromUtf8(e.what()));
  }
}

// False means that nothing was printed: no layout yet, no parts chosen, or no calibration. An
// error in the print job itself passes on as an exception.
bool TGP17Preview::Print() {
  if (!m_layout) return false;
  const QStringList overflows = m_layout->Overflows();
  // This only warns; the print goes on after the message is closed.
  if (!overflows.isEmpty())
    UserInteraction::messageBox(QString::fromLatin1(DoesNotFit) + QStringLiteral("\r\n") + overflows.join(QStringLiteral("\r\n")),
                                QString::fromLatin1(Caption), MessageKind::Warning, MessageButton::Ok);
  const std::shared_ptr<QPrinter> printer = m_hooks.MakePrinter();
  // Must stand before the bin is set, so that PrinterBins::Current() is the registration for this
  // printer.
  TPrinterSwap swap(printer);
  try {
    PrinterBins::Current()->SetDefaultSource(static_cast<int16_t>(ReadGP17Bin()));
  } catch (const std::exception& e) {
    CodeSite().LogWarning(QStringLiteral("GP17Bin ignored: ") + QString::fromUtf8(e.what()));
  }
  const TGP17PrintOptions parts = m_hooks.ChooseParts ? m_hooks.ChooseParts(*printer) : TGP17PrintOptions{};
  if (parts.Empty()) return false;
  // Read only after the parts are chosen, since that hook is handed the printer and the key is
  // taken from it.
  TPrinterScaling scaling = GP17Calibration::Read(GP17Calibration::PrinterKey(*printer));
  if (!scaling.IsCalibrated()) {
    if (!m_hooks.Calibrate || !m_hooks.Calibrate(*printer)) return false;
    // The hook returns only whether it succeeded, so the new calibration is read back from the
    // store and tested again.
    scaling = GP17Calibration::Read(GP17Calibration::PrinterKey(*printer));
    if (!scaling.IsCalibrated()) return false;
  }
  printer->setDocName(QString::fromLatin1(Caption));
  // With full page off, Qt puts the painter's origin at the corner of the printable area rather
  // than of the paper.
  printer->setFullPage(false);
  RunPrintJob(*printer, QStringLiteral("the GP17"), [&](QPainter& painter) {
    painter.setBrush(Qt::NoBrush);
    painter.setFont(m_text.Font());
    m_layout->Draw(painter, Type(), parts, scaling);
  });
  return true;
}
