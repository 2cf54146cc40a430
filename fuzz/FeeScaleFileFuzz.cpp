// The fee-scale file reader over arbitrary bytes. The input is one fee-scale file,
// optionally followed by "\n--merge--\n" and a second file that is merged into the
// first. Whatever loads must answer every look-up with the first line of its code,
// give the details and the normalised code of every line, merge into the same
// look-ups a fresh scale builds, and save to bytes that load back to the same date
// and lines. Only the program's own exceptions may come out of a load.
#include "FuzzSupport.h"

#include "model/FeeScales2.h"

#include <cstddef>
#include <cstdint>

namespace {

const QByteArray MergeMark("\n--merge--\n");

QString folded(const QString& code) {
  QString key = code;
  for (QChar& c : key)
    if (c.unicode() >= u'a' && c.unicode() <= u'z') c = QChar(char16_t(c.unicode() - 32));
  return key;
}

bool blank(const QString& code) {
  for (QChar c : code)
    if (c.unicode() > u' ') return false;
  return true;
}

QStringList fieldsOf(const QString& line) {
  TCommaStrings fields;
  fields.SetCommaText(line);
  return fields;
}

// Loads the lines; false when the load refuses them.
bool load(TFeeScale2& scale, QByteArrayView bytes, bool merge) {
  TStringList lines;
  lines.SetTextBytes(bytes);
  try {
    scale.LoadFromLines(lines, merge);
    return true;
  } catch (const Exception&) {
    return false;
  }
}

// Each line's codes are found at that line or at an earlier one holding the same code.
void checkLookUps(TFeeScale2& scale) {
  const QStringList lines = scale.GetFees().ToStringList();
  for (int i = 0; i < lines.size(); ++i) {
    const QStringList fields = fieldsOf(lines[i]);
    for (int column : {TFeeScale2::CodeColumn, TFeeScale2::NhsCodeColumn}) {
      if (column >= fields.size() || blank(fields[column])) continue;
      const int32_t found = column == TFeeScale2::CodeColumn ? scale.IndexOfCode(fields[column])
                                                             : scale.IndexOfAlternativeCode(fields[column]);
      if (found < 0 || found > i) fuzzsupport::fail("a line's code is not found at or before it");
      const QStringList there = fieldsOf(lines[found]);
      if (column >= there.size() || folded(there[column]) != folded(fields[column]))
        fuzzsupport::fail("a look-up answers a line without the code");
    }
    QString s;
    double d;
    for (int32_t feeType : {0, 1, 6, 0x7FFFFFFF}) scale.GetFeeDetails(i, feeType, s, s, s, s, d, d);
    const QString code = fields.value(TFeeScale2::CodeColumn);
    scale.NormaliseCode(code, false, s);
    try {
      scale.NormaliseCode(code, true, s);
    } catch (const EFeeCodeError&) {
    }
  }
}

// The look-ups of the scale against those of a fresh scale holding the same lines.
void checkAgainstFresh(TFeeScale2& scale) {
  TFeeScale2 fresh;
  fresh.SetFees(scale.GetFees());
  for (const QString& line : scale.GetFees().ToStringList()) {
    const QStringList fields = fieldsOf(line);
    for (const QString& code : fields.mid(0, 4)) {
      if (scale.IndexOfCode(code) != fresh.IndexOfCode(code) ||
          scale.IndexOfAlternativeCode(code) != fresh.IndexOfAlternativeCode(code))
        fuzzsupport::fail("kept look-ups differ from rebuilt ones");
    }
  }
}

void generateSeeds(const std::function<void(QByteArrayView)>& add) {
  add("01/04/2019,384,390\r\n\r\n\r\nExam,EXAM,\"Examination\",0101,12.50,10.00\r\n"
      "Scale,SCALE,Scale and polish,1011,15.00,12.00,20,16\r\n,PX,\"X-ray, two\",101102,5,4\r\n");
  add("01/04/2005\r\r\rc,A,a,2863B,1,1\rc,B,b,0101\r" + MergeMark +
      "01/04/2006\n\n\nx,y,z,0101,20.00,16.00\nn,NEW,New,0202,1,1\nshort,line,5,0303,1\nm,NEW2,again,0202,2,2\n");
  static const char eightBit[] = "5/3/24\n\n\n\"unbalanced,quote\nnul\0here,X,d,9999\n\xa3\x80,\xe9,\xff";
  add(QByteArrayView(eightBit, sizeof eightBit - 1));
  add("01/04/2019\r\n");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzzsupport::handleSeedOption(argc, argv, generateSeeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArrayView input = fuzzsupport::view(data, size);
  const qsizetype mark = input.indexOf(MergeMark);
  const QByteArrayView first = mark < 0 ? input : input.first(mark);

  auto scale = std::make_shared<TFeeScale2>();
  if (!load(*scale, first, false)) return 0;
  checkLookUps(*scale);

  // Saved and loaded again: the same date and lines, and the same bytes once more. An
  // undated scale has no file (its first line would hold no date): saving it is refused.
  if (scale->GetDate() == 0) {
    bool refused = false;
    try {
      scale->FileBytes();
    } catch (const EArvaleError&) {
      refused = true;
    }
    if (!refused) fuzzsupport::fail("an undated scale is saved", input);
  } else {
    const QByteArray saved = scale->FileBytes();
    auto again = std::make_shared<TFeeScale2>();
    if (!load(*again, saved, false)) fuzzsupport::fail("saved bytes do not load", saved);
    if (again->GetDate() != scale->GetDate() && scale->GetDate() == DateOf(scale->GetDate()))
      fuzzsupport::fail("the saved date loads as another", saved);
    if (again->GetFees().ToStringList() != scale->GetFees().ToStringList())
      fuzzsupport::fail("saved lines load as others", saved);
    if (again->FileBytes() != saved) fuzzsupport::fail("saved bytes save again as others", saved, again->FileBytes());
  }

  scale->Loaded();
  checkLookUps(*scale);
  if (mark >= 0 && load(*scale, input.sliced(mark + MergeMark.size()), true)) {
    checkLookUps(*scale);
    checkAgainstFresh(*scale);
  }
  return 0;
}
