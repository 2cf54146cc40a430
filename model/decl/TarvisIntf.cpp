/*
 * Converts dates and string lists to text and back, and implements the category tree, the mail
 * preferences and the property tables of the staff classes. The two readers of comma text share
 * one splitter, whose flag decides whether blanks separate fields; the writer quotes a field
 * holding characters that could split it or be skipped in reading. A category finds its parent and
 * children through component ownership, so sensitivity is worked out from the tree on each call.
 */
#include "model/decl/TarvisIntf.h"

#include "platform/Exceptions.h"

namespace {

// True for a blank, a control character, a quote or a comma. An empty field needs no quotes here;
// GetCommaText deals with the one case where it does.
bool needsQuotes(const QString& field) {
  for (QChar c : field)
    if (c.unicode() <= u' ' || c == u'"' || c == u',') return true;
  return false;
}

bool isBlankOrControl(QChar c) { return c.unicode() >= 1 && c.unicode() <= 32; }

}  // namespace

// Zero stands for no date and becomes empty text, which TextToDate turns back into zero.
QString DateToText(TDateTime date) {
  return date == 0 ? QString() : FormatDateTime(ShortDateFormat, date);
}

TDateTime TextToDate(const QString& text) { return text.isEmpty() ? TDateTime(0) : StrToDate(text); }

void TSearchTreatment::SetValues(const QString& item, const QString& description,
                                 const QString& tooth, TDateTime date) {
  Item = item;
  Description = description;
  Tooth = tooth;
  Date = date;
}

QString TCommaStrings::GetCommaText() const {
  // A list of one empty string would otherwise give empty text, which reads back as a list without
  // fields.
  if (size() == 1 && first().isEmpty()) return QStringLiteral("\"\"");
  QString result;
  for (qsizetype i = 0; i < size(); ++i) {
    const QString& field = at(i);
    if (i > 0) result += u',';
    if (needsQuotes(field)) {
      result += u'"';
      // Quotes inside the field are doubled, so a "b" is written as "a ""b""".
      result += QString(field).replace(u'"', QStringLiteral("\"\""));
      result += u'"';
    } else {
      result += field;
    }
  }
  return result;
}

namespace {

// The fields of a comma text, ending at its first NUL as a character pointer would:
// leading blanks and control characters skipped; a field is a quoted string (a doubled
// quote is one) or the characters up to a comma (and, with blanksSeparate, up to a
// blank); after it blanks are skipped and one comma with the blanks after it
// separates. With blanksSeparate a comma ending the text adds an empty field.
QStringList splitComma(const QString& text, bool blanksSeparate) {
  QStringList fields;
  const qsizetype nul = text.indexOf(QChar(u'\0'));
  const QStringView s = nul < 0 ? QStringView(text) : QStringView(text).left(nul);
  const qsizetype n = s.size();
  // The lowest character that may stay in an unquoted field: with '!' a blank ends the field, with
  // ' ' only control characters do. The text a b,c therefore gives a, b and c to SplitCommaText,
  // but "a b" and c to SetCommaText.
  const char16_t lowest = blanksSeparate ? u'!' : u' ';

  qsizetype p = 0;
  while (p < n && isBlankOrControl(s[p])) ++p;
  // Blanks are skipped before each turn, so a turn starts at a quote, a comma or a field character
  // and always moves on. Starting at a comma gives an empty field, like the middle one of a,,b.
  while (p < n) {
    QString field;
    if (s[p] == u'"') {
      // The runs between quotes are taken whole; no closing quote: the field runs to the end.
      qsizetype run = ++p;
      bool closed = false;
      while (p < n && !closed) {
        if (s[p] != u'"') {
          ++p;
          continue;
        }
        // The run up to this quote is added first, then the character after it decides. In "a""b"
        // the run a is added, the pair adds one quote and a new run starts at b; the last quote
        // stands alone and closes the field, giving a"b.
        field += s.mid(run, p - run);
        if (p + 1 < n && s[p + 1] == u'"') {
          field += u'"';
          p += 2;
          run = p;
        } else {
          ++p;  // past the closing quote
          closed = true;
        }
      }
      if (!closed) field += s.mid(run, p - run);
    } else {
      const qsizetype start = p;
      while (p < n && s[p] != u',' && s[p].unicode() >= lowest) ++p;
      field = s.mid(start, p - start).toString();
    }
    fields.append(field);
    while (p < n && isBlankOrControl(s[p])) ++p;
    // The comma is optional: after the closing quote in "a"b the next turn starts at b, which
    // becomes a field of its own.
    if (p < n && s[p] == u',') {
      ++p;
      // Tested before the blanks after the comma are skipped, so the comma must be the very last
      // character: SplitCommaText answers a and an empty field for "a,", but only a when a blank
      // follows the comma.
      if (blanksSeparate && p == n) fields.append(QString());
      while (p < n && isBlankOrControl(s[p])) ++p;
    }
  }
  return fields;
}

}  // namespace

// Replaces the whole list, whatever it held before.
void TCommaStrings::SetCommaText(const QString& text) { QStringList::operator=(splitComma(text, false)); }

QStringList SplitCommaText(const QString& text) { return splitComma(text, true); }

// ---------------------------------------------------------------------------
// TCategory

ARVALE_DEFINE_CLASS(TCategory,
  prop<&TCategory::Text>("Text"),
  prop<&TCategory::ID>("ID"),
  prop<&TCategory::Visible>("Visible").Default(true),
  prop<&TCategory::DeferTo>("DeferTo"),
  prop<&TCategory::Sensitive>("Sensitive").Default(false),
  prop<&TCategory::Appendix>("Appendix").Default(false))

std::shared_ptr<TCategory> TCategory::Create(TComponent* owner) {
  auto category = std::make_shared<TCategory>();
  // Without an owner the category is a root, kept alive only by the reference returned.
  if (owner) owner->InsertComponent(category);
  return category;
}

TCategory* TCategory::GetChild(int index) const {
  auto* child = dynamic_cast<TCategory*>(Components(index));
  // A child component of another class raises an error, so callers never receive null.
  if (!child) throw EInvalidCast(QStringLiteral("Invalid class typecast"));
  return child;
}

// Sensitivity is inherited: a category whose own flag is false still answers true when its parent
// or a more distant ancestor is flagged. The two methods call each other up the owner chain.
bool TCategory::IsSensitive() const { return Sensitive || ParentIsSensitive(); }

bool TCategory::ParentIsSensitive() const {
  // The cast gives null for a missing owner and for one that is not a category, which ends the
  // climb at the root.
  const auto* parent = dynamic_cast<const TCategory*>(GetOwner());
  return parent && parent->IsSensitive();
}

// ---------------------------------------------------------------------------
// TN3Preferences

ARVALE_DEFINE_CLASS(TN3Preferences,
  prop<&TN3Preferences::EmailServer>("EmailServer"),
  prop<&TN3Preferences::SmtpPort>("SmtpPort"),
  prop<&TN3Preferences::ImapPort>("ImapPort"),
  prop<&TN3Preferences::RecipientEmail>("RecipientEmail"),
  prop<&TN3Preferences::SenderEmail>("SenderEmail"),
  prop<&TN3Preferences::Username>("Username"),
  prop<&TN3Preferences::Password>("Password"))

const QString TN3Preferences::DefaultEmailServer = QStringLiteral("edimail.n3.nhs.scot");
const QString TN3Preferences::DefaultRecipientEmail = QStringLiteral("dpd.edi@n3.nhs.scot");

// Fills in the server, ports and recipient. The sender, user name and password are not set here,
// and a plainly constructed object does not pass through these defaults.
std::shared_ptr<TN3Preferences> TN3Preferences::CreateNew() {
  auto preferences = std::make_shared<TN3Preferences>();
  preferences->EmailServer = DefaultEmailServer;
  preferences->SmtpPort = DefaultSmtpPort;
  preferences->ImapPort = DefaultImapPort;
  preferences->RecipientEmail = DefaultRecipientEmail;
  return preferences;
}

// ---------------------------------------------------------------------------
// Staff members

ARVALE_DEFINE_CLASS(TStaffMember,
  prop<&TStaffMember::ID>("ID"),
  prop<&TStaffMember::Code>("Code"),
  prop<&TStaffMember::Name>("Name"),
  prop<&TStaffMember::Address>("Address"),
  prop<&TStaffMember::HomePhone>("HomePhone"),
  prop<&TStaffMember::Mobile>("Mobile"),
  prop<&TStaffMember::Email>("Email"),
  prop<&TStaffMember::IsIn>("IsIn").Default(false),
  prop<&TStaffMember::RootCategoryID>("RootCategoryID"),
  prop<&TStaffMember::Color>("Color"),
  prop<&TStaffMember::Notes>("Notes"),
  prop<&TStaffMember::GetInitials, &TStaffMember::SetInitials>("Initials"),
  prop<&TStaffMember::Order>("Order"),
  prop<&TStaffMember::Visible>("Visible").Default(true))

ARVALE_DEFINE_CLASS(TDentist,
  prop<&TDentist::NHSNumber>("NHSNumber"),
  prop<&TDentist::StampName>("StampName"),
  prop<&TDentist::Qualifications>("Qualifications"),
  prop<&TDentist::FeeScaleID>("FeeScaleID"),
  prop<&TDentist::EdiPin>("EdiPin"),
  prop<&TDentist::SlotsPerHour>("SlotsPerHour").Default(0))

ARVALE_DEFINE_CLASS(THygienist)
