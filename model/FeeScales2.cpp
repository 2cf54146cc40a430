/*
 * Holds a fee scale as comma-text lines, finds lines by treatment code or NHS code, reads and
 * writes the fee scale file, and hands out stored scales from a cache. The look-ups are two sorted
 * indexes over the lines; they are current while m_indexedChanges equals the change count of
 * m_fees, and codeIndex rebuilds both when it does not. Code that appends or merges lines patches
 * the indexes itself and then copies the count. The manager fetches the list of IDs once and each
 * scale when it is first asked for, so its methods call loadIDs before they touch the cache.
 */
#include "model/FeeScales2.h"

#include "model/decl/TarvisServerIntf.h"
#include "platform/AtomicFile.h"
#include "platform/CSIntf.h"
#include "platform/Exceptions.h"
#include "store/JsonSerialization.h"

#include <algorithm>
#include <climits>

ARVALE_DEFINE_CLASS(TFeeLines)

ARVALE_DEFINE_CLASS(TFeeScale2,
  prop<&TFeeScale2::m_date>("Date").AsDateTime(),
  prop<&TFeeScale2::m_fees>("Fees"),
  prop<&TFeeScale2::GetMaxPatientCharge, &TFeeScale2::SetMaxPatientCharge>("MaxPatientCharge"),
  prop<&TFeeScale2::GetPriorApproval, &TFeeScale2::SetPriorApproval>("PriorApproval"))

namespace {

const QString DateErrorText =
    QStringLiteral("Invalid fee scale file - first line should be the fee scale date");

// Blanks and control characters, as the class library's Trim takes them off.
bool isBlank(QChar c) { return c.unicode() <= u' '; }

// True for an empty text as well, since all_of holds for an empty range.
bool blankAfterTrimming(const QString& text) {
  return std::all_of(text.begin(), text.end(), isBlank);
}

// ASCII letters in upper case; every other character as it is.
QString folded(const QString& code) {
  // Applied both to the indexed codes and to the code looked for, so "2863b" and "2863B" are the
  // same key, "2863B".
  QString key = code;
  for (QChar& c : key)
    if (c.unicode() >= u'a' && c.unicode() <= u'z') c = QChar(char16_t(c.unicode() - 32));
  return key;
}

bool isDigit(QChar c) { return c.unicode() >= u'0' && c.unicode() <= u'9'; }

TCommaStrings split(const QString& line) {
  TCommaStrings fields;
  fields.SetCommaText(line);
  return fields;
}

// A column the line does not have reads as empty, so short lines need no check by the caller.
QString field(const QStringList& fields, qsizetype index) {
  return index >= 0 && index < fields.size() ? fields[index] : QString();
}

// The field as an amount: a number with a point, else 0.
double amount(const QStringList& fields, qint64 index) {
  // The index is 64-bit and is checked before it is narrowed, so a column computed from a huge fee
  // type is out of range rather than wrapped round to a real column.
  double value = 0;
  if (index < 0 || index >= fields.size() || !TryStrToFloat(fields[qsizetype(index)], value)) return 0;
  return value;
}

// Sets value to the field when it is a number; otherwise leaves it.
void tryAmount(const QStringList& fields, qsizetype index, double& value) {
  // The conversion goes into a scratch variable, so a failed one cannot disturb the caller's
  // value.
  double number = 0;
  if (index < fields.size() && !blankAfterTrimming(fields[index]) && TryStrToFloat(fields[index], number))
    value = number;
}

bool lessByCode(const std::pair<QString, int32_t>& entry, const QString& code) { return entry.first < code; }

}  // namespace

// ---------------------------------------------------------------------------
// TFeeLines

void TFeeLines::Put(int index, const QString& text) {
  TStringList::Put(index, text);
  ++m_changes;
}

void TFeeLines::Insert(int index, const QString& text) {
  TStringList::Insert(index, text);
  ++m_changes;
}

void TFeeLines::Delete(int index) {
  TStringList::Delete(index);
  ++m_changes;
}

void TFeeLines::Clear() {
  TStringList::Clear();
  ++m_changes;
}

// ---------------------------------------------------------------------------
// TFeeScale2: look-ups

const TFeeScale2::TCodeIndex& TFeeScale2::codeIndex(int column) {
  // The count of indexed changes starts at UINT64_MAX and that of the lines at 0, so the first
  // look-up builds the indexes. Later ones parse nothing until a line changes.
  if (m_indexedChanges != m_fees.Changes()) {
    m_codes.clear();
    m_nhsCodes.clear();
    const QStringList& lines = m_fees.Lines();
    for (int32_t i = 0; i < int32_t(lines.size()); ++i) {
      const TCommaStrings fields = split(lines[i]);
      // A line too short to have the column gets no entry and cannot be found by that code.
      if (fields.size() > CodeColumn) m_codes.emplace_back(folded(fields[CodeColumn]), i);
      if (fields.size() > NhsCodeColumn) m_nhsCodes.emplace_back(folded(fields[NhsCodeColumn]), i);
    }
    std::sort(m_codes.begin(), m_codes.end());
    std::sort(m_nhsCodes.begin(), m_nhsCodes.end());
    m_indexedChanges = m_fees.Changes();
  }
  return column == CodeColumn ? m_codes : m_nhsCodes;
}

int32_t TFeeScale2::find(const TCodeIndex& index, const QString& code) {
  // Lines with an empty code column are in the index under an empty key; without this check a
  // blank code would find the first of them.
  if (blankAfterTrimming(code)) return -1;
  const QString key = folded(code);
  // Entries of one code are in line order: the first is the first line.
  const auto it = std::lower_bound(index.begin(), index.end(), key, lessByCode);
  return it != index.end() && it->first == key ? it->second : -1;
}

void TFeeScale2::addToIndexes(const QStringList& fields, int32_t line) {
  const auto insert = [line](TCodeIndex& index, const QString& code) {
    // Upper_bound places the entry behind those that sort before it, so the order find depends on
    // is kept without sorting again. The std::move is only a cast here: the entry is still whole
    // during the search, whichever argument is evaluated first.
    std::pair<QString, int32_t> entry(folded(code), line);
    index.insert(std::upper_bound(index.begin(), index.end(), entry), std::move(entry));
  };
  if (fields.size() > CodeColumn) insert(m_codes, fields[CodeColumn]);
  if (fields.size() > NhsCodeColumn) insert(m_nhsCodes, fields[NhsCodeColumn]);
}

int32_t TFeeScale2::IndexOfCode(const QString& code) { return find(codeIndex(CodeColumn), code); }

int32_t TFeeScale2::IndexOfAlternativeCode(const QString& code) {
  return find(codeIndex(NhsCodeColumn), code);
}

// ---------------------------------------------------------------------------
// TFeeScale2: lines

void TFeeScale2::SetFees(const TStrings& fees) {
  // GetFees hands out m_fees itself, so a caller may pass the scale's own list back; there is then
  // nothing to copy.
  if (&fees != &m_fees) m_fees.Assign(&fees);
}

// The columns are category, treatment code, description, NHS code, then a pair of fee and patient
// charge for each fee type. Type 1 reads columns 4 and 5, type 2 columns 6 and 7. A type below 1
// gives 0 for both amounts, as does a column that is absent or no number.
void TFeeScale2::GetFeeDetails(int32_t index, int32_t feeType, QString& category, QString& code,
                               QString& nhsCode, QString& description, double& fee,
                               double& patientCharge) {
  const TCommaStrings fields = split(m_fees.Get(index));
  category = field(fields, 0);
  code = field(fields, CodeColumn);
  nhsCode = field(fields, NhsCodeColumn);
  description = field(fields, 2);
  fee = 0;
  patientCharge = 0;
  if (feeType >= 1) {
    fee = amount(fields, 2 * qint64(feeType) + 2);
    patientCharge = amount(fields, 2 * qint64(feeType) + 3);
  }
}

void TFeeScale2::GetLine(int32_t index, TStrings& fields) {
  const TCommaStrings parts = split(m_fees.Get(index));
  fields.Clear();
  for (const QString& part : parts) fields.Add(part);
}

void TFeeScale2::SetLine(int32_t index, const TStrings& fields) {
  // Put counts as a change even when the codes stay the same, so the next look-up rebuilds both
  // indexes.
  m_fees.Put(index, TCommaStrings(fields.ToStringList()).GetCommaText());
}

void TFeeScale2::InsertLine(int32_t index) { m_fees.Insert(index, QString()); }

void TFeeScale2::DeleteLine(int32_t index) {
  // An index outside the lines is ignored without an error.
  if (index >= 0 && index < m_fees.Count()) m_fees.Delete(index);
}

// ---------------------------------------------------------------------------
// TFeeScale2: files

void TFeeScale2::LoadFromLines(const TStrings& source, bool merge) {
  // A copy: the source may be this scale's own lines.
  const QStringList lines = source.ToStringList();
  // Everything is checked before anything changes.
  if (lines.isEmpty()) throw EArvaleError(DateErrorText);
  // The first line holds the date and, optionally, the maximum patient charge and the prior
  // approval amount. The next two lines must exist but are not read; fee lines start at index 3.
  const TCommaStrings first = split(lines[0]);
  if (first.isEmpty()) throw EArvaleError(DateErrorText);
  TDateTime date = 0;
  if (!first[0].isEmpty() && !TryStrToDate(first[0], date)) throw EArvaleError(DateErrorText);
  if (lines.size() < 3) ListIndexError(0);
  // Starting from the present values means that an amount the first line lacks is kept. FileBytes
  // writes the date alone, so loading such a file changes neither amount.
  double maxPatientCharge = m_maxPatientCharge;
  double priorApproval = m_priorApproval;
  tryAmount(first, 1, maxPatientCharge);
  tryAmount(first, 2, priorApproval);

  // The date and amounts are taken over in a merge too, not only when the lines are replaced.
  m_date = date;
  m_maxPatientCharge = maxPatientCharge;
  m_priorApproval = priorApproval;
  if (!merge) {
    // The indexes need no care here: Clear raises the change count, so the next look-up rebuilds
    // them.
    m_fees.Clear();
    for (qsizetype i = 3; i < lines.size(); ++i) m_fees.Add(lines[i]);
    return;
  }
  for (int i = 3; i < int(lines.size()); ++i) {
    const QString& line = lines[i];
    TCommaStrings fields = split(line);
    // The merge copies columns up to 5, so a line needs at least six. The number logged counts fee
    // lines from 0: the line at index 3 is logged as 0.
    if (fields.size() <= 5) {
      CodeSite().LogFormat(QStringLiteral("Line %d too short - %d columns (%s)"), i - 3,
                           int(fields.size()), line);
      continue;
    }
    // Lines are matched by NHS code alone. A line whose code is blank matches none and is
    // appended; a code that occurs twice in the source updates, the second time, the line appended
    // the first time.
    const int32_t k = IndexOfAlternativeCode(fields[NhsCodeColumn]);
    if (k < 0) {
      const int32_t appended = m_fees.Add(line);
      addToIndexes(fields, appended);  // the look-up above left them up to date
    } else {
      // Line k was found by its NHS code, so it has at least four columns; padding can only add
      // columns 4 and 5.
      TCommaStrings existing = split(m_fees.Get(k));
      while (existing.size() < 6) existing.append(QString());
      // Takes over the NHS code and the two amounts of fee type 1. Category, treatment code,
      // description and the amounts of further fee types stay as they were.
      for (int column = NhsCodeColumn; column <= 5; ++column) existing[column] = fields[column];
      m_fees.Put(k, existing.GetCommaText());
      // Line k keeps its treatment code, and its NHS code is the same but for case:
      // the look-ups still hold.
    }
    // Without this the next look-up would see a changed count and rebuild both indexes for every
    // line merged.
    m_indexedChanges = m_fees.Changes();
  }
}

void TFeeScale2::LoadFromFile(const QString& fileName, bool merge) {
  TStringList lines;
  // Read into a list of its own, so a file that cannot be read leaves the scale untouched.
  lines.LoadFromFile(fileName);
  LoadFromLines(lines, merge);
}

void CheckFeeScaleFileDate(const IFeeScale2& scale) {
  if (scale.GetDate() == 0)
    throw EArvaleError(QStringLiteral("A fee scale without a date cannot be written to a fee scale file"));
}

QByteArray TFeeScale2::FileBytes() const {
  CheckFeeScaleFileDate(*this);
  TStringList lines(m_fees.Lines());
  // Each line goes in at the front, so they are inserted in reverse: the date ends up first, the
  // two empty lines follow, and the fee lines start at index 3, where LoadFromLines expects them.
  lines.Insert(0, QString());
  lines.Insert(0, QString());
  lines.Insert(0, DateToText(m_date));
  return lines.GetTextBytes();
}

// FileBytes runs before the write begins, so a scale without a date raises its error before the
// file is touched.
void TFeeScale2::SaveToFile(const QString& fileName) { AtomicFile::write(fileName, FileBytes()); }

// ---------------------------------------------------------------------------
// TFeeScale2: codes and reading

void TFeeScale2::NormaliseCode(const QString& code, bool strict, QString& result) {
  QString normal = code;
  // A code that is already an NHS code of the scale stays as given. Otherwise a treatment code is
  // replaced by the NHS code of its line, and an unknown code goes on unchanged.
  if (IndexOfAlternativeCode(code) < 0) {
    const int32_t k = IndexOfCode(code);
    if (k >= 0) {
      const TCommaStrings fields = split(m_fees.Get(k));
      if (fields.size() > NhsCodeColumn) normal = fields[NhsCodeColumn];
    }
  }
  // Four characters stay, and so do six when the last two are digits; all else is cut to the first
  // four. "286301" stays whole, while "2863b" and "2863ab" become "2863".
  if (normal.size() != 4 && !(normal.size() == 6 && isDigit(normal[4]) && isDigit(normal[5])))
    normal = normal.left(4);
  // An empty result is no NHS code either.
  if (strict && (normal.isEmpty() || !std::all_of(normal.begin(), normal.end(), isDigit)))
    throw EFeeCodeError(QLatin1Char('"') + code +
                        QStringLiteral("\" is not, or does not have, a valid NHS code in the fee scale"));
  // Set last, so the caller's result is unchanged after a throw.
  result = normal;
}

void TFeeScale2::addDentureLines() {
  static const struct {
    const char* code;
    const char* description;
  } lines[] = {{"2863b", "Maximum upper denture addition fee"},
               {"2864b", "Maximum lower denture addition fee"}};
  const double fee = 41.85;
  for (const auto& line : lines) {
    const QString code = QLatin1String(line.code);
    // Makes it harmless to run Loaded again, and lets a line the scale already has for this code
    // win.
    if (IndexOfAlternativeCode(code) >= 0) continue;
    // The category is empty and the code fills both code columns. The amounts are those of fee
    // type 1: 41.85, and 80% of it, 33.48, as the patient charge.
    const QString text = QStringLiteral(",%1,\"%2\",%1,%3,%4")
                             .arg(code, QLatin1String(line.description), Format(u"%.2f", {fee}),
                                  Format(u"%.2f", {fee * 0.8}));
    const int32_t added = m_fees.Add(text);
    addToIndexes(split(text), added);  // the look-up above left them up to date
    m_indexedChanges = m_fees.Changes();
  }
}

void TFeeScale2::Loaded() {
  TDataObject::Loaded();
  const TDateTime april1999 = EncodeDate(1999, 4, 1);
  // An amount of 0 counts as not set; others are kept. A scale dated 31 March 1999 gets 340.00 and
  // 215.00, one dated 1 April 1999 gets 348.00 and 230.00.
  if (m_maxPatientCharge == 0) m_maxPatientCharge = m_date >= april1999 ? 348.00 : 340.00;
  if (m_priorApproval == 0) m_priorApproval = m_date >= april1999 ? 230.00 : 215.00;
  if (m_date >= EncodeDate(2005, 4, 1)) addDentureLines();
}

// ---------------------------------------------------------------------------
// TFeeScalesManager

void TFeeScalesManager::loadIDs() {
  if (m_idsLoaded) return;
  const std::shared_ptr<ITarvisServer> server = ConnectedTarvisServer();
  m_ids = server->ListFeeScaleIDs();
  // One empty slot for each ID: m_cache and m_ids share their indexes and must change together.
  // The flag is set last, so after a failed fetch the next call tries again.
  m_cache.assign(m_ids.size(), nullptr);
  m_idsLoaded = true;
}

std::shared_ptr<IFeeScale2> TFeeScalesManager::load(std::size_t index) {
  // The index must be in range, which the callers see to. The slot is filled only by a scale of
  // the right type, so a failure is tried again next time. Callers share the cached object and see
  // each other's changes to it.
  if (!m_cache[index]) {
    const std::shared_ptr<ITarvisServer> server = ConnectedTarvisServer();
    const std::shared_ptr<IDataObject> object = server->Get(m_ids[index]);
    auto scale = std::dynamic_pointer_cast<IFeeScale2>(object);
    if (!scale)
      throw EInvalidCast(QStringLiteral("Object %1 is a %2, not a fee scale")
                             .arg(m_ids[index])
                             .arg(object->GetClassName()));
    m_cache[index] = std::move(scale);
  }
  return m_cache[index];
}

int32_t TFeeScalesManager::Count() {
  loadIDs();
  return int32_t(m_ids.size());
}

std::shared_ptr<IFeeScale2> TFeeScalesManager::FeeScaleAtDate(TDateTime date) {
  loadIDs();
  // Runs from the last ID to the first and loads no more scales than it needs. The first hit is
  // the latest scale only if the server lists the IDs in date order. The decrement inside the
  // condition lets the unsigned index stop after 0.
  for (std::size_t i = m_ids.size(); i-- > 0;) {
    std::shared_ptr<IFeeScale2> scale = load(i);
    if (scale->GetDate() <= date) return scale;
  }
  return nullptr;
}

std::shared_ptr<IFeeScale2> TFeeScalesManager::GetFeeScale(int32_t id) {
  loadIDs();
  const auto it = std::find(m_ids.begin(), m_ids.end(), id);
  if (it == m_ids.end()) throw EArvaleError(Format(u"No fee scale with ID %d", {id}));
  return load(std::size_t(it - m_ids.begin()));
}

std::shared_ptr<IFeeScale2> TFeeScalesManager::GetByIndex(int32_t index) {
  loadIDs();
  // The negative case is tested first, because the cast would turn it into a huge unsigned number.
  if (index < 0 || std::size_t(index) >= m_ids.size()) ListIndexError(index);
  return load(std::size_t(index));
}

const std::vector<int32_t>& TFeeScalesManager::GetIDs() {
  loadIDs();
  // This is the manager's own list, not a copy: Remove changes it under a caller still iterating.
  return m_ids;
}

void TFeeScalesManager::Remove(int32_t id) {
  loadIDs();
  const std::shared_ptr<ITarvisServer> server = ConnectedTarvisServer();
  // The stored record goes first: a failed delete leaves the list as it was.
  server->Delete(id);
  const auto it = std::find(m_ids.begin(), m_ids.end(), id);
  if (it == m_ids.end()) return;
  // The cache slot goes first, since its position is worked out from the iterator that the erase
  // on m_ids invalidates. Scales already handed out live on through their shared pointers.
  m_cache.erase(m_cache.begin() + (it - m_ids.begin()));
  m_ids.erase(it);
}

void RegisterFeeScales2() {
  RegisterClass(TFeeScale2::StaticClass());
  TJsonSerializationUtils::AddSerializerRegistration(TFeeScale2::StaticClass(), [] {
    return std::make_shared<TComponentSerializer>(TFeeScale2::StaticClass());
  });
}
