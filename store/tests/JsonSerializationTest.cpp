// JSON form of stored objects: one member per published property in property order,
// nested objects and lists, the factory's look-up, checked through python3's parser.

#include "store/JsonSerialization.h"

#include "platform/Exceptions.h"
#include "platform/SysUtils.h"
#include "platform/testsupport/TestSupport.h"
#include "platform/CSIntf.h"

#include <gtest/gtest.h>

namespace {

// The enumerator names are themselves the JSON text, and their declaration order decides the order
// of a set's list: `{jcBlack, jcRed}` is expected back as `["jcRed", "jcBlack"]`.
ARVALE_ENUM(TJsonColour, jcRed, jcGreen, jcBlue, jcBlack)
ARVALE_SET(TJsonColours, TJsonColour)

class TJsonItem : public TCollectionItem {
  ARVALE_CLASS(TJsonItem, TCollectionItem)
public:
  int32_t Number = 0;
  QString Label;
};

// Adds one property to its parent, so the output tells which class's serializer ran: "Special"
// appears only when the item was not treated as a plain TJsonItem.
class TJsonSpecialItem : public TJsonItem {
  ARVALE_CLASS(TJsonSpecialItem, TJsonItem)
public:
  // Equal to the default declared for the property, yet the expected texts contain it: a value at
  // its default is still written.
  bool Special = true;
};

// Carries one property for each kind of value under test. A property added, removed or moved in
// its ARVALE_DEFINE_CLASS list has to be matched in SampleMembers and in the child's text below,
// since whole texts are compared.
class TJsonSample : public TComponent {
  ARVALE_CLASS(TJsonSample, TComponent)
public:
  int32_t Count = 0;
  uint8_t Small = 0;
  int64_t Big = 0;  // 64-bit integers have no JSON form
  bool Flag = false;
  TJsonColour Colour = jcRed;
  TJsonColours Colours;
  QString Text;
  double Amount = 0;
  float Ratio = 0;
  TDateTime Born = 0;
  TDateTime Seen = 0;
  // Left at 0 by sample(): a zero date is expected as an empty string, not as null or a day.
  TDateTime Never = 0;
  Currency Fee;
  TStringList Lines;
  TCollection Items{TJsonItem::StaticClass()};
  // Stays empty, so the object property is expected as null with its member still present.
  std::shared_ptr<TJsonSample> Nothing;
};

// Registered by a layer in the test below.
class TJsonLayerSample : public TComponent {
  ARVALE_CLASS(TJsonLayerSample, TComponent)
public:
  int32_t Count = 0;
};

// The quoted names become the JSON member names, and the order of the list is the order of the
// output.
ARVALE_DEFINE_CLASS(TJsonLayerSample, prop<&TJsonLayerSample::Count>("Count"))
ARVALE_DEFINE_CLASS(TJsonItem, prop<&TJsonItem::Number>("Number"), prop<&TJsonItem::Label>("Label"))
ARVALE_DEFINE_CLASS(TJsonSpecialItem, prop<&TJsonSpecialItem::Special>("Special").Default(true))
ARVALE_DEFINE_CLASS(TJsonSample,
  prop<&TJsonSample::Count>("Count"),
  prop<&TJsonSample::Small>("Small"),
  prop<&TJsonSample::Big>("Big"),
  prop<&TJsonSample::Flag>("Flag"),
  prop<&TJsonSample::Colour>("Colour"),
  prop<&TJsonSample::Colours>("Colours"),
  prop<&TJsonSample::Text>("Text"),
  prop<&TJsonSample::Amount>("Amount"),
  prop<&TJsonSample::Ratio>("Ratio"),
  prop<&TJsonSample::Born>("Born").AsDateTime(),
  prop<&TJsonSample::Seen>("Seen").AsDateTime(),
  prop<&TJsonSample::Never>("Never").AsDateTime(),
  prop<&TJsonSample::Fee>("Fee"),
  prop<&TJsonSample::Lines>("Lines"),
  prop<&TJsonSample::Items>("Items"),
  prop<&TJsonSample::Nothing>("Nothing"))

using testsupport::pythonJson;

// Gives values whose JSON differs from that of a fresh object, except for Never and Nothing, which
// stay empty on purpose.
std::shared_ptr<TJsonSample> sample() {
  auto s = std::make_shared<TJsonSample>();
  s->SetName("sample");
  // Not zero, and absent from every expected text: Tag must be left out whatever its value.
  s->SetTag(7);
  s->Count = -5;
  // Above 127, so a byte read as signed would show up as -56.
  s->Small = 200;
  s->Big = 1;
  s->Flag = true;
  s->Colour = jcBlue;
  s->Colours = TJsonColours{jcBlack, jcRed};
  s->Text = QStringLiteral("Caf\u00e9 \"quoted\"");
  // 12.5 here and 0.25 below are exact in binary, so their text can be compared without rounding,
  // even for the float.
  s->Amount = 12.5;
  s->Ratio = 0.25f;
  // A date without a time part is expected as the day alone; Seen, the same day at 9:30, gets the
  // full form with milliseconds and "Z".
  s->Born = EncodeDate(2024, 3, 1);
  s->Seen = EncodeDate(2024, 3, 1) + EncodeTime(9, 30, 0, 0);
  // The raw count is in ten-thousandths: 123450 / 10000 is the 12.345 expected in the JSON.
  s->Fee = Currency{123450};
  s->Lines.Add("one");
  s->Lines.Add("two");
  // The cast holds because the collection was constructed with TJsonItem as its item class.
  auto* item = static_cast<TJsonItem*>(s->Items.Add());
  item->Number = 1;
  item->Label = "first";
  return s;
}

// Has no outer braces, so that a test can put "Name" before it or "Children" after it. The spacing
// is that of pythonJson's output; dump() alone writes none, as the layer test shows.
const char* const SampleMembers =
    "\"Count\": -5, \"Small\": 200, \"Flag\": true, \"Colour\": \"jcBlue\", "
    "\"Colours\": [\"jcRed\", \"jcBlack\"], \"Text\": \"Caf\u00e9 \\\"quoted\\\"\", "
    "\"Amount\": 12.5, \"Ratio\": 0.25, \"Born\": \"2024-03-01\", "
    "\"Seen\": \"2024-03-01T09:30:00.000Z\", \"Never\": \"\", \"Fee\": 12.345, "
    "\"Lines\": [\"one\", \"two\"], \"Items\": [{\"Number\": 1, \"Label\": \"first\"}], "
    "\"Nothing\": null";

TEST(JsonSerialization, DefaultSerializerGivesEveryPropertyButTagInOrder) {
  auto factory = TJsonSerializationUtils::CreateSerializerFactory();
  auto s = sample();
  const TJsonValue json = factory->GetSerializer(*s)->Serialize(*s, *factory);
  EXPECT_EQ(pythonJson(json.dump()),
            std::string("{\"Name\": \"sample\", ") + SampleMembers + "}");
}

TEST(JsonSerialization, ComponentSerializerDropsNameAndAddsChildren) {
  auto factory = TJsonSerializationUtils::CreateSerializerFactory();
  factory->Register(TJsonSample::StaticClass(),
                    std::make_shared<TComponentSerializer>(TJsonSample::StaticClass()));
  auto s = sample();
  // Serialized before any child is inserted: a component without children gets no "Children"
  // member at all, rather than an empty list.
  const TJsonValue alone = factory->GetSerializer(*s)->Serialize(*s, *factory);
  EXPECT_EQ(pythonJson(alone.dump()), std::string("{") + SampleMembers + "}");

  auto child = std::make_shared<TJsonSample>();
  child->Count = 2;
  // The child is of the registered class, so it loses its "Name" as its parent does; the plain
  // TComponent after it has no entry and keeps it.
  s->InsertComponent(child);
  s->InsertComponent(std::make_shared<TComponent>());
  const TJsonValue json = factory->GetSerializer(*s)->Serialize(*s, *factory);
  const std::string text = pythonJson(json.dump());
  const std::string childText =
      "{\"Count\": 2, \"Small\": 0, \"Flag\": false, \"Colour\": \"jcRed\", \"Colours\": [], "
      "\"Text\": \"\", \"Amount\": 0.0, \"Ratio\": 0.0, \"Born\": \"\", \"Seen\": \"\", "
      "\"Never\": \"\", \"Fee\": 0.0, \"Lines\": [], \"Items\": [], \"Nothing\": null}";
  // A component class without an entry gets the default serializer: "Name", no children.
  EXPECT_EQ(text, std::string("{") + SampleMembers + ", \"Children\": [" + childText +
                      ", {\"Name\": \"\"}]}");
}

// Each item through its own class's serializer, even when a default serializer was
// made for a parent class first.
TEST(JsonSerialization, CollectionItemsUseTheirOwnClassSerializer) {
  auto factory = TJsonSerializationUtils::CreateSerializerFactory();
  TCollection items(TJsonItem::StaticClass());
  auto special = std::make_shared<TJsonSpecialItem>();
  special->Number = 2;
  static_cast<TJsonItem*>(items.Add())->Number = 1;
  items.AddItem(special);
  const TJsonValue json = factory->GetSerializer(items)->Serialize(items, *factory);
  EXPECT_EQ(pythonJson(json.dump()),
            "[{\"Number\": 1, \"Label\": \"\"}, {\"Number\": 2, \"Label\": \"\", \"Special\": true}]");

  // The other way round: the first item's serializer does not fit the second item.
  TCollection reversed(TJsonItem::StaticClass());
  reversed.AddItem(std::make_shared<TJsonSpecialItem>());
  reversed.Add();
  // A new factory is needed, because the first one has already met both item classes and could
  // answer from its cache.
  auto fresh = TJsonSerializationUtils::CreateSerializerFactory();
  EXPECT_EQ(pythonJson(fresh->GetSerializer(reversed)->Serialize(reversed, *fresh).dump()),
            "[{\"Number\": 0, \"Label\": \"\", \"Special\": true}, {\"Number\": 0, \"Label\": \"\"}]");
}

TEST(JsonSerialization, FactoryCachesFallsBackAndReplaces) {
  TJsonObjectSerializerFactory factory;
  TJsonItem item;
  TJsonSpecialItem special;

  // The default serializer is made once and reused.
  auto first = factory.GetSerializer(item);
  // Compares the pointers, so an equal but newly made serializer would fail.
  EXPECT_EQ(factory.GetSerializer(item), first);

  // A class that is not a component falls back to its nearest registered parent.
  auto parent = std::make_shared<TObjectSerializer>(TJsonItem::StaticClass());
  factory.Register(TJsonItem::StaticClass(), parent);
  EXPECT_EQ(factory.GetSerializer(item), parent);  // the new registration replaced the default
  // The first look-up of this class comes after the parent's registration, so the answer has to
  // come from the parent's entry.
  EXPECT_EQ(factory.GetSerializer(special), parent);
  EXPECT_EQ(factory.GetSerializer(special), parent);  // now cached under the exact class

  // A component class never falls back to a parent's entry.
  factory.Register(TComponent::StaticClass(),
                   std::make_shared<TComponentSerializer>(TComponent::StaticClass()));
  TJsonSample sample;
  auto own = factory.GetSerializer(sample);
  // TComponent is the direct parent and is registered, so its name here would mean that the
  // look-up had climbed to it.
  EXPECT_NE(std::dynamic_pointer_cast<TObjectSerializer>(own)->Class().Name(), "TComponent");
}

TEST(JsonSerialization, ObjectOfAnotherClassIsRefused) {
  auto factory = TJsonSerializationUtils::CreateSerializerFactory();
  // Made by hand, because the factory picks a serializer by the object's own class and would not
  // produce this mismatch.
  TObjectSerializer serializer(TJsonSample::StaticClass());
  TJsonItem item;
  try {
    serializer.Serialize(item, *factory);
    FAIL() << "no error";
  } catch (const EInvalidOperation& e) {
    EXPECT_EQ(e.message(), "Instance of TJsonItem is not compatible with registered class TJsonSample.");
  }
}

TEST(JsonSerialization, NonFiniteNumbersBecomeNull) {
  auto factory = TJsonSerializationUtils::CreateSerializerFactory();
  TJsonSample s;
  s.Amount = std::numeric_limits<double>::quiet_NaN();
  s.Ratio = std::numeric_limits<float>::infinity();
  // An infinite date takes the date form's empty text, as a zero date does, while the plain
  // numbers above become null.
  s.Born = std::numeric_limits<double>::infinity();
  const TJsonValue json = factory->GetSerializer(s)->Serialize(s, *factory);
  EXPECT_TRUE(json["Amount"].is_null());
  EXPECT_TRUE(json["Ratio"].is_null());
  EXPECT_EQ(json["Born"], "");
}

TEST(JsonSerialization, RegistrationsOfTheLayersReachNewFactories) {
  // Must come before the factory is created. It is given to no particular factory, so a class that
  // no other test uses keeps the entry from changing their results.
  TJsonSerializationUtils::AddSerializerRegistration(TJsonLayerSample::StaticClass(), [] {
    return std::make_shared<TComponentSerializer>(TJsonLayerSample::StaticClass());
  });
  auto factory = TJsonSerializationUtils::CreateSerializerFactory();
  TJsonLayerSample s;
  // The missing "Name" shows that the registered component serializer was used and not the default
  // one.
  EXPECT_EQ(factory->GetSerializer(s)->Serialize(s, *factory).dump(), "{\"Count\":0}");
  // The store's own: collections and string lists as lists.
  TStringList lines({"a"});
  EXPECT_EQ(factory->GetSerializer(lines)->Serialize(lines, *factory).dump(), "[\"a\"]");
}

}  // namespace

namespace {

TEST(JsonSerialization, MakingASerializerIsLogged) {
  QStringList messages;
  TCodeSite& site = CodeSite();
  // The log site is shared by the whole process, so its enabled state is put back after the
  // capture.
  const bool wasEnabled = site.Enabled();
  site.SetEnabled(true);
  site.SetOnSendMsg([&](TCodeSite*, TCodeSiteMsgData& data, bool& handled) {
    messages.append(QString::number(data.MsgType) + QLatin1Char(' ') + data.Msg);
    handled = true;
  });
  // Constructing the serializer is the whole action under test: it picks a serializer for each
  // property there and then, before any object is given to it.
  TObjectSerializer serializer(TJsonItem::StaticClass());
  // The handler holds a reference to the local list, so it must be gone before this test returns.
  site.SetOnSendMsg(nullptr);
  site.SetEnabled(wasEnabled);
  // Kinds 9 and 10: method entry and exit; 0: plain.
  EXPECT_EQ(messages.join('\n').toStdString(),
            "9 Creating object serializer for TJsonItem\n"
            "0 Adding TIntegerSerializer serializer for TJsonItem.Number\n"
            "0 Adding TStringSerializer serializer for TJsonItem.Label\n"
            "10 Creating object serializer");
}

}  // namespace
