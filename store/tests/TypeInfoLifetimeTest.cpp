// Type information lives as long as the process. A component written out by a
// destructor that runs at the very end (exit() called from anywhere, with no orderly
// shutdown before it: the window system's lost connection ends the program so) still
// streams through it, and reads back.

#include "store/Classes.h"
#include "store/ComponentStream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

ARVALE_ENUM(TAtExitShade, asLight, asDark)

// Its type information, and its enumeration's, is first made inside the child process
// below, after the object that streams it at the end: were it destroyed at the end,
// it would go first.
class TStreamedAtExit : public TComponent {
  ARVALE_CLASS(TStreamedAtExit, TComponent)
public:
  QString Text;
  TAtExitShade Shade = asLight;
};

ARVALE_DEFINE_CLASS(TStreamedAtExit,
  prop<&TStreamedAtExit::Text>("Text"),
  prop<&TStreamedAtExit::Shade>("Shade"))

namespace {

// Streams a component, reads it back and says what came back.
struct TStreamsAtExit {
  ~TStreamsAtExit() {
    TStreamedAtExit written;
    written.Text = QStringLiteral("kept");
    written.Shade = asDark;
    const auto read = std::dynamic_pointer_cast<TStreamedAtExit>(ComponentFromBytes(ComponentToBytes(written)));
    std::fprintf(stderr, "read back: %s %s\n", read ? qPrintable(read->Text) : "nothing",
                 read ? GetEnumName(*GetPropInfo(*read, "Shade"), read->Shade).constData() : "");
  }
};

TEST(TypeInfoLifetime, AComponentStreamedByTheLastDestructorsStillStreams) {
  // The child runs this test again from its start, in a process of its own, so that
  // nothing before the statement makes the class's information.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        static TStreamsAtExit streamsLast;  // made before the class's information
        (void)streamsLast;
        RegisterClass(TStreamedAtExit::StaticClass());
        (void)ArvaleEnumInfo(asLight);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "read back: kept asDark");
}

}  // namespace
