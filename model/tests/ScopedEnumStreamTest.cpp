// Scoped enumerations and their sets in the component stream: written by name,
// read by name (case ignored) or ordinal; a name of another enumeration is refused.

#include "model/decl/DentalIntf.h"
#include "store/DataObjects.h"

#include <gtest/gtest.h>

namespace {

class TEnumHolder : public TComponent {
  ARVALE_CLASS(TEnumHolder, TComponent)
public:
  TPaymentType Payment = TPaymentType::ptCash;
  TDentalStatus Status;
};

ARVALE_DEFINE_CLASS(TEnumHolder,
  prop<&TEnumHolder::Payment>("Payment"),
  prop<&TEnumHolder::Status>("Status"))

class ScopedEnumStream : public ::testing::Test {
protected:
  void SetUp() override { RegisterClass(TEnumHolder::StaticClass()); }
};

// The bytes of a literal, embedded NULs included.
template <std::size_t N>
QByteArray bytes(const char (&literal)[N]) {
  return QByteArray(literal, N - 1);
}

QByteArray holderStream(const QByteArray& properties) {
  return bytes("TPF0\x0BTEnumHolder\x00") + properties + QByteArray(2, '\0');
}

TEST_F(ScopedEnumStream, WrittenAndReadByName) {
  TEnumHolder holder;
  holder.Payment = TPaymentType::ptSwitch;
  holder.Status = TDentalStatus{TDentalState::dsMedicalAlert, TDentalState::dsRecall};
  const QByteArray written = ComponentToBytes(holder);
  const QByteArray expected = holderStream(bytes("\x07Payment\x07\x08ptSwitch"
                                                "\x06Status\x0B\x08" "dsRecall\x0E" "dsMedicalAlert\x00"));
  EXPECT_EQ(written.toHex(' ').toStdString(), expected.toHex(' ').toStdString());
  auto copy = std::dynamic_pointer_cast<TEnumHolder>(ComponentFromBytes(written));
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->Payment, TPaymentType::ptSwitch);
  EXPECT_EQ(copy->Status, holder.Status);
}

TEST_F(ScopedEnumStream, OtherSpellingsAndBadNames) {
  auto read = [](const QByteArray& properties) {
    return std::dynamic_pointer_cast<TEnumHolder>(ComponentFromBytes(holderStream(properties)));
  };
  EXPECT_EQ(read(bytes("\x07Payment\x07\x08PTREFUND"))->Payment, TPaymentType::ptRefund);
  EXPECT_EQ(read(bytes("\x07Payment\x02\x09"))->Payment, TPaymentType::ptOther);
  // A value of another enumeration with the same prefix, an ordinal past the end.
  EXPECT_THROW(read(bytes("\x07Payment\x07\x05ptNHS")), EReadError);
  EXPECT_THROW(read(bytes("\x07Payment\x02\x0A")), EReadError);
  EXPECT_THROW(read(bytes("\x06Status\x0B\x0AstDeceased\x00")), EReadError);
}

}  // namespace
