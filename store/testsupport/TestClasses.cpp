/*
 * Publishes the members of the test classes as named properties and registers the classes that
 * tests look up. The macro blocks tie each property name to a member and may add a declared
 * default, a date form or a mark that it is not stored. In TKinds and TTestRecord these defaults
 * repeat the member initialisers in the header, such as 7 for Limit, so change both together.
 * RegisterTestClasses has to run before a test relies on the registrations.
 */
#include "store/testsupport/TestClasses.h"

#include "store/StoreClasses.h"

#include <mutex>

ARVALE_DEFINE_CLASS(TTestItem,
  prop<&TTestItem::Text>("Text"),
  prop<&TTestItem::Amount>("Amount"),
  prop<&TTestItem::Colour>("Colour"))

ARVALE_DEFINE_CLASS(TTestSub,
  prop<&TTestSub::Size>("Size"),
  prop<&TTestSub::Face>("Face"))

ARVALE_DEFINE_CLASS(TKinds,
  prop<&TKinds::I8>("I8"),
  prop<&TKinds::U8>("U8"),
  prop<&TKinds::I16>("I16"),
  prop<&TKinds::U16>("U16"),
  prop<&TKinds::I32>("I32"),
  prop<&TKinds::U32>("U32"),
  prop<&TKinds::I64>("I64"),
  prop<&TKinds::Flag>("Flag"),
  prop<&TKinds::FlagDef>("FlagDef").Default(true),
  prop<&TKinds::Colour>("Colour"),
  prop<&TKinds::ColourDef>("ColourDef").Default(tcGreen),
  prop<&TKinds::Colours>("Colours"),
  prop<&TKinds::ColoursDef>("ColoursDef").Default(TTestColours{tcRed}),
  prop<&TKinds::Text>("Text"),
  prop<&TKinds::Raw>("Raw"),
  prop<&TKinds::Single>("Single"),
  prop<&TKinds::Dbl>("Dbl"),
  prop<&TKinds::Ext>("Ext"),
  prop<&TKinds::When>("When").AsDateTime(),
  prop<&TKinds::Money>("Money"),
  prop<&TKinds::Hidden>("Hidden").NotStored(),
  prop<&TKinds::Limit>("Limit").Default(7),
  prop<&TKinds::Lines>("Lines"),
  prop<&TKinds::Sub>("Sub"),
  prop<&TKinds::Items>("Items"))

ARVALE_DEFINE_CLASS(TTestChild,
  prop<&TTestChild::Value>("Value"))

ARVALE_DEFINE_CLASS(TTestRecord,
  prop<&TTestRecord::Count>("Count"),
  prop<&TTestRecord::Name>("Name"),
  prop<&TTestRecord::Amount>("Amount"),
  prop<&TTestRecord::Status>("Status").Default(tsOpen))

ARVALE_DEFINE_CLASS(TTestNewRecord,
  prop<&TTestNewRecord::Status>("Status").Default(tsDontSend),
  prop<&TTestNewRecord::Date>("Date").AsDateTime(),
  prop<&TTestNewRecord::Visit>("Visit").Default(0),
  prop<&TTestNewRecord::Note>("Note"))

ARVALE_DEFINE_CLASS(TTestSingleton)

ARVALE_DEFINE_CLASS(TTestLookalike,
  prop<&TTestLookalike::ID>("ID"),
  prop<&TTestLookalike::Revision>("Revision"))

ARVALE_DEFINE_CLASS(TTestPlain,
  prop<&TTestPlain::Value>("Value"))

void RegisterTestClasses() {
  // The flag makes repeated calls harmless, so a test can call this without knowing whether
  // another one already has.
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterStoreClasses();
    // TTestItem and TTestSub are not listed: TKinds hands its collection the item class directly
    // and holds the sub-object as a member. TTestLookalike is not registered here either.
    RegisterClasses({&TKinds::StaticClass(), &TTestChild::StaticClass(), &TTestRecord::StaticClass(),
                     &TTestSingleton::StaticClass(), &TTestPlain::StaticClass(),
                     &TTestNewRecord::StaticClass()});
  });
}
