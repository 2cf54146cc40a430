// The send-to-support form: "Send" and the required-fields note follow the four
// required fields, the getters trim, the description keeps its line breaks.

#include "claims/eDentalSendToArvaleSupportFrm.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

// Checks the support form without showing it: fields are filled through its setter and widgets,
// then the send controls, getters and dialog result are read back. Phone, contact, email and
// subject together decide whether sending is possible, while the description is optional and is
// returned with its blanks intact.
struct FieldsCase {
  const char* phone;
  const char* contact;
  const char* email;
  const char* subject;
  bool sendEnabled;
};

// Blank means empty after trimming: three spaces or a tab keep "Send" disabled, while " 1 " counts
// as text.
TEST(eDentalSendToArvaleSupport, SendIsEnabledExactlyWhenTheRequiredFieldsHaveText) {
  const FieldsCase cases[] = {
      {"", "", "", "", false},
      {"0131 496 0000", "Ann", "ann@example.org", "", false},
      {"0131 496 0000", "Ann", "ann@example.org", "   ", false},
      {"0131 496 0000", "Ann", " ", "Claims stuck", false},
      {"0131 496 0000", "\t", "ann@example.org", "Claims stuck", false},
      {"", "Ann", "ann@example.org", "Claims stuck", false},
      {"0131 496 0000", "Ann", "ann@example.org", "Claims stuck", true},
      {" 1 ", " A ", " e ", " s ", true},
  };
  for (const FieldsCase& c : cases) {
    // A new form for each case keeps one case's text from affecting the next.
    TeDentalSendToArvaleSupport form;
    form.SetContactDetails(c.phone, c.contact, c.email);
    form.SubjectEdit()->setText(c.subject);
    const QString what = QStringLiteral("%1|%2|%3|%4").arg(c.phone, c.contact, c.email, c.subject);
    EXPECT_EQ(form.SendAction()->isEnabled(), c.sendEnabled) << what.toStdString();
    EXPECT_EQ(form.SendButton()->isEnabled(), c.sendEnabled) << what.toStdString();
    // The form is never shown, so isVisible() would be false throughout; isVisibleTo tells whether
    // the label would appear with the form.
    EXPECT_EQ(form.RequiredLabel()->isVisibleTo(&form), !c.sendEnabled) << what.toStdString();
  }
}

TEST(eDentalSendToArvaleSupport, TheAdditionalInformationMayStayEmpty) {
  TeDentalSendToArvaleSupport form;
  form.SetContactDetails("1", "Ann", "a@b");
  form.SubjectEdit()->setText("s");
  EXPECT_TRUE(form.SendAction()->isEnabled());
  // An empty memo gives an empty text, not a single line break.
  EXPECT_EQ(form.GetDescription(), QString());
}

TEST(eDentalSendToArvaleSupport, GettersTrimAndTheDescriptionKeepsItsLines) {
  TeDentalSendToArvaleSupport form;
  form.SetContactDetails("  0131 496 0000 ", " Ann Smith  ", "\tann@example.org ");
  form.SubjectEdit()->setText("  Claims stuck  ");
  form.Memo()->setPlainText(QStringLiteral("a\nb"));
  EXPECT_EQ(form.GetPhone(), "0131 496 0000");
  EXPECT_EQ(form.GetContact(), "Ann Smith");
  EXPECT_EQ(form.GetEmail(), "ann@example.org");
  EXPECT_EQ(form.GetSubject(), "Claims stuck");
  // Each line is ended with CR LF, including the last, which had no break of its own.
  EXPECT_EQ(form.GetDescription(), "a\r\nb\r\n");
  // Not trimmed: blanks and an empty line stay; a final line break adds no line.
  form.Memo()->setPlainText(QStringLiteral("  a \n\nb\n"));
  EXPECT_EQ(form.GetDescription(), "  a \r\n\r\nb\r\n");
}

TEST(eDentalSendToArvaleSupport, SendAcceptsAndCancelRejects) {
  TeDentalSendToArvaleSupport form;
  form.SetContactDetails("1", "Ann", "a@b");
  // All four fields must be filled first, since click() on a disabled button does nothing.
  form.SubjectEdit()->setText("s");
  form.SendButton()->click();
  EXPECT_EQ(form.result(), QDialog::Accepted);
  TeDentalSendToArvaleSupport other;
  // Cancel works with the required fields still empty.
  other.findChild<QPushButton*>("CancelButton")->click();
  EXPECT_EQ(other.result(), QDialog::Rejected);
}

TEST(eDentalSendToArvaleSupport, TheMakerMakesThisForm) {
  const std::unique_ptr<ISendToSupportForm> form = MakeSendToSupportForm(nullptr);
  // The cast gives null for any other implementation of the interface.
  EXPECT_NE(dynamic_cast<TeDentalSendToArvaleSupport*>(form.get()), nullptr);
}

}  // namespace
