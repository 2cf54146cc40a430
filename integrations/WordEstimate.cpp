/*
 * Fills a Word template with the estimate for a patient's current course of treatment.
 * RunWordEstimate asks for the template, gathers the data into a TWordEstimateSources and
 * registers one handler per bookmark name before it calls Execute. Most handlers only give back a
 * text, while the one for Treatment builds a table in Word itself through the selection. The
 * form's EstimateFeeInfo is set just for the length of the run.
 */
#include "integrations/WordEstimate.h"

#include "model/FeeInformationService.h"
#include "model/Treatments.h"
#include "model/decl/DentalIntf.h"
#include "model/decl/FeeScalesIntf.h"
#include "model/decl/TarvisIntf.h"
#include "model/PatientBundleUnit.h"
#include "mediator/TarvisMediator.h"
#include "platform/ApplicationException.h"
#include "patient/DentalPatientFrm.h"
#include "platform/SharedRoutines.h"
#include "platform/SysUtils.h"
#include "platform/UserInteraction.h"
#include "ui/ReportDialogs.h"

namespace {

// Decides both how many rows the table gets and which items are written, so the two loops in
// buildTable must both use it.
bool charged(const TTreatment& item) { return item.GetEstimate() && !item.HasNoFeeType(); }

void buildTable(IWordTemplate& wordTemplate, const TWordEstimateSources& sources,
                const std::shared_ptr<Word::IBookmark>& bookmark) {
  ITreatmentCourse& course = *sources.course;
  int rows = 0;
  for (int32_t i = 0; i < course.TreatmentCount(); ++i)
    if (charged(*course.GetTreatment(i))) ++rows;
  if (rows == 0) return;
  TWordApp& app = *wordTemplate.GetApp();
  // One row more than there are items, for the headings: two charged items out of five give three
  // rows.
  std::shared_ptr<Word::ITable> table = wordTemplate.GetDoc()->Document()->AddTable(bookmark->Range(), rows + 1, 3);
  table->SetColumnWidth(1, 250);
  table->SetColumnWidth(2, 50);
  table->SetColumnWidth(3, 80);
  // From here on text goes where Word's selection stands, so the order of typing and moving is
  // what puts each value in its cell.
  table->SelectCell(1, 1);
  const QString headings[] = {QStringLiteral("Description"), QStringLiteral("Type"), QStringLiteral("Amount")};
  for (int column = 0; column < 3; ++column) {
    if (column == 2) app.Application()->SetParagraphAlignment(Word::AlignParagraphRight);
    app.Application()->SetBold(true);
    app.TypeText(headings[column]);
    // The move after the third heading leads to the first cell of the second row, where the first
    // item begins.
    app.MoveRight(Word::UnitCell, 1, 0);
  }
  const TDateTime date = course.GetDate();
  const std::shared_ptr<IFeeScalesManager> scales = FeeScalesManager();
  // Without a fee scale for the course's date the estimate stops before an item is written.
  if (!scales || !scales->FeeScaleAtDate(date))
    throw EArvaleError(Format(u"Cannot get a fee scale for date %s", {FormatDateTime(ShortDateFormat, date)}));
  int written = 0;
  for (int32_t i = 0; i < course.TreatmentCount(); ++i) {
    const std::shared_ptr<TTreatment> item = course.GetTreatment(i);
    if (!charged(*item)) continue;
    // Rows are counted as written: items left out do not move the cursor.
    if (written++ > 0) app.MoveRight(Word::UnitCell, 1, 0);
    QString description;
    double fee = 0, patientCharge = 0;
    // Only the description is used from this call; the amount typed below is the item's own
    // patient fee.
    sources.feeInfo->GetFeeInformation(*item, description, fee, patientCharge);
    app.TypeText(description);
    app.MoveRight(Word::UnitCell, 1, 0);
    app.TypeText(sources.feeTypeName(item->GetFeeType()));
    app.MoveRight(Word::UnitCell, 1, 0);
    app.Application()->SetParagraphAlignment(Word::AlignParagraphRight);
    app.TypeText(Format(u"%.2f", {item->GetPatientFee()}));
  }
}

}  // namespace

// Each handler that needs the sources captures its own copy, so the caller's struct need not
// outlive this call.
void AddWordEstimateHandlers(IWordTemplate& wordTemplate, const TWordEstimateSources& sources) {
  wordTemplate.AddBookmarkHandler(QStringLiteral("PatientName"), [sources](IWordTemplate&, const QString&, bool&, QString& text, const auto&) {
    text = sources.patientName();
  });
  wordTemplate.AddBookmarkHandler(QStringLiteral("PrintDate"), [](IWordTemplate&, const QString&, bool&, QString& text, const auto&) {
    // The time is taken when the handler runs, not when it is registered.
    text = FormatDateTime(u"dddd, mmmm d, yyyy,\" at \"h:nnam/pm ", Now());
  });
  wordTemplate.AddBookmarkHandler(QStringLiteral("PatientTotal"), [sources](IWordTemplate&, const QString&, bool&, QString& text, const auto&) {
    // An amount of 12.5 is shown as £12.50.
    text = Format(u"\u00a3%.2f", {sources.course->GetTotal(1, 0)});
  });
  wordTemplate.AddBookmarkHandler(QStringLiteral("Treatment"),
                                  [sources](IWordTemplate& t, const QString&, bool& leaveAsIs, QString&, const std::shared_ptr<Word::IBookmark>& bookmark) {
                                    // The table is put in by buildTable, so no replacement text is
                                    // given.
                                    leaveAsIs = true;
                                    buildTable(t, sources, bookmark);
                                  });
  wordTemplate.AddBookmarkHandler(QStringLiteral("Comments"), [](IWordTemplate& t, const QString& name, bool& leaveAsIs, QString&, const auto&) {
    leaveAsIs = true;
    t.SetFinalBookmark(name);
  });
}

void RunWordEstimate(TDentalPatientForm& form) {
  const std::shared_ptr<ITreatmentCourse> course = form.CurrentCourse();
  // Without a course there is nothing to estimate: no chooser, no Word.
  if (!course) return;
  TOpenDialogRequest request;
  request.Title = QStringLiteral("Choose Template");
  request.DefaultExt = QStringLiteral("dot");
  request.Filter = QStringLiteral("Word Template (*.dot;*.dotx)|*.dot;*.dotx|Any file (*.*)|*.*");
  request.Folder = TemplatesFolder(QStringLiteral("Estimates"));
  request.FileMustExist = true;
  QString fileName;
  if (!ReportDialogs().Open(&form, request, fileName)) return;

  BusyCursor busy;
  form.EstimateFeeInfo = std::make_shared<TFeeInformationService>(course);
  // Resets the form's pointer on the way out, also when Execute throws.
  struct Clear {
    TDentalPatientForm& form;
    ~Clear() { form.EstimateFeeInfo.reset(); }
  } clear{form};
  TWordEstimateSources sources;
  const std::shared_ptr<IDentalPatientBundle> bundle = form.DentalBundle();
  // Asked for only when the handler runs. The lambda holds the bundle itself; a missing bundle or
  // patient gives an empty name.
  sources.patientName = [bundle] {
    const std::shared_ptr<IPatient> patient = bundle ? bundle->GetOrCreatePatient() : nullptr;
    return patient ? patient->GetFullName() : QString();
  };
  sources.course = course;
  sources.feeInfo = form.EstimateFeeInfo;
  sources.feeTypeName = [](int32_t feeType) { return Mediator()->GetPracticePreferences()->GetFeeScaleName(feeType); };
  TWordTemplate wordTemplate(fileName);
  AddWordEstimateHandlers(wordTemplate, sources);
  wordTemplate.Execute();
}

void RegisterWordEstimateOpener() { RegisterCourseOpener(QStringLiteral("WordEstimate"), RunWordEstimate); }
