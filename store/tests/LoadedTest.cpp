// The reader lets every component it made finish itself (Loaded) once the whole
// stream has been read: parents before children, each once, and a failure there
// fails the read.

#include "store/DataObjects.h"

#include <gtest/gtest.h>

namespace {

class TLoadedProbe : public TStreamingContainer {
  ARVALE_CLASS(TLoadedProbe, TStreamingContainer)
public:
  static QStringList& Log() {
    static QStringList log;
    return log;
  }
  QString Text;
  int32_t ChildrenSeen = -1;
  void Loaded() override {
    TStreamingContainer::Loaded();
    if (Text == "fail") throw EReadError(QStringLiteral("cannot finish"));
    ChildrenSeen = ComponentCount();
    Log().append(Text);
  }
};

ARVALE_DEFINE_CLASS(TLoadedProbe, prop<&TLoadedProbe::Text>("Text"))

std::shared_ptr<TLoadedProbe> probe(TComponent* owner, const char* text) {
  auto p = std::make_shared<TLoadedProbe>();
  p->Text = text;
  if (owner) owner->InsertComponent(p);
  return p;
}

TEST(Loaded, CalledOnceForEachComponentAfterTheWholeTree) {
  RegisterClass(TLoadedProbe::StaticClass());
  auto root = probe(nullptr, "root");
  auto a = probe(root.get(), "a");
  probe(a.get(), "a1");
  probe(root.get(), "b");
  const QByteArray bytes = ComponentToBytes(*root);

  TLoadedProbe::Log().clear();
  auto copy = std::dynamic_pointer_cast<TLoadedProbe>(ComponentFromBytes(bytes));
  ASSERT_TRUE(copy);
  EXPECT_EQ(TLoadedProbe::Log(), (QStringList{"root", "a", "a1", "b"}));
  // The root finished itself with its children in place.
  EXPECT_EQ(copy->ChildrenSeen, 2);

  // A component that cannot finish itself fails the read; the next read starts afresh.
  auto bad = probe(nullptr, "root");
  probe(bad.get(), "fail");
  TLoadedProbe::Log().clear();
  EXPECT_THROW(ComponentFromBytes(ComponentToBytes(*bad)), EReadError);
  TLoadedProbe::Log().clear();
  ComponentFromBytes(bytes);
  EXPECT_EQ(TLoadedProbe::Log().size(), 4);
}

}  // namespace
