// The component-stream reader and the text form over arbitrary bytes, through every
// registered class: the store's own, the tests', the model's, the claims records' and
// the tests' container of treatment courses.
//
// An input that starts with "TPF0" is a stream as it stands. Any other input picks
// a registered class with its first byte, and the rest follows that class's root
// header ("TPF0", its name, an empty name), so that mutations land in the class's
// properties, the ones it defines itself included.
//
// The input as it stands is also read as the text form.
//
// Only the store's own exceptions may come out of a read. What reads must write,
// read back and write again to the same bytes, and its property dump must be JSON.
#include "FuzzSupport.h"

#include "store/ComponentStream.h"
#include "store/ObjectText.h"
#include "store/StreamDump.h"
#include "store/StoreClasses.h"
#include "store/testsupport/TestClasses.h"
#include "model/claims/ClaimsRecordsClasses.h"
#include "model/ModelClasses.h"
#include "model/testsupport/TestCourses.h"

#include <QFile>
#include <QJsonDocument>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

const std::vector<const TClassInfo*>& classes() {
  static const std::vector<const TClassInfo*> all = [] {
    RegisterStoreClasses();
    RegisterTestClasses();
    RegisterModelClasses();
    RegisterClaimsRecordsClasses();
    RegisterTestCourses();
    std::vector<const TClassInfo*> concrete;
    for (const TClassInfo* cls : RegisteredClasses())
      if (cls->CreateFn() && cls->InheritsFrom(TComponent::StaticClass())) concrete.push_back(cls);
    return concrete;
  }();
  return all;
}

QByteArray rootHeader(const TClassInfo& cls) {
  QByteArray bytes("TPF0");
  bytes.append(static_cast<char>(cls.Name().size()));
  bytes.append(cls.Name());
  bytes.append('\0');
  return bytes;
}

QByteArray streamOf(QByteArrayView input) {
  if (input.startsWith(QByteArrayView("TPF0")) || input.isEmpty()) return input.toByteArray();
  const auto& all = classes();
  QByteArray bytes = rootHeader(*all[static_cast<uint8_t>(input[0]) % all.size()]);
  bytes.append(input.sliced(1));
  return bytes;
}

// The class's index byte and the stream's bytes after its root header; empty when
// the stream is not one of a registered class.
QByteArray classInput(const QByteArray& stream) {
  const auto& all = classes();
  for (size_t i = 0; i < all.size(); ++i) {
    const QByteArray header = rootHeader(*all[i]);
    if (stream.startsWith(header)) return QByteArray(1, static_cast<char>(i)) + stream.mid(header.size());
  }
  return {};
}

void generateSeeds(const std::function<void(QByteArrayView)>& add) {
  for (const TClassInfo* cls : classes()) {
    try {
      auto object = std::dynamic_pointer_cast<TComponent>(cls->Create());
      if (!object) continue;
      const QByteArray stream = ComponentToBytes(*object);
      add(classInput(stream));
    } catch (const Exception&) {
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  classes();
  fuzzsupport::handleSeedOption(argc, argv, generateSeeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArrayView input = fuzzsupport::view(data, size);
  const QByteArray stream = streamOf(input);
  std::shared_ptr<TComponent> object;
  try {
    object = ComponentFromBytes(stream);
  } catch (const Exception&) {
  }
  if (object) {
    QByteArray first, second;
    try {
      first = ComponentToBytes(*object);
    } catch (const Exception& e) {
      fuzzsupport::fail(qPrintable(QStringLiteral("an object that was read cannot be written: ") + e.message()));
    }
    try {
      second = ComponentToBytes(*ComponentFromBytes(first));
    } catch (const Exception& e) {
      fuzzsupport::fail(qPrintable(QStringLiteral("written bytes do not read back: ") + e.message()), first);
    }
    if (first != second) fuzzsupport::fail("read, write, read, write gives other bytes", first, second);
    try {
      const QByteArray dump = PropertyDumpJson({object});
      QJsonParseError error;
      QJsonDocument::fromJson(dump, &error);
      if (error.error != QJsonParseError::NoError) fuzzsupport::fail("the property dump is not JSON", first, dump);
    } catch (const Exception& e) {
      fuzzsupport::fail(qPrintable(QStringLiteral("an object that was written cannot be dumped: ") + e.message()), first);
    }
    // The text form of what was written is not checked for reading back: the
    // structure alone cannot always tell a string in a list from a component, and a
    // string that holds a whole component's bytes comes back as one.
    try {
      ObjectTextToBinary(ObjectBinaryToText(first));
    } catch (const Exception&) {
    }
  }
  try {
    const QByteArray text = ObjectBinaryToText(stream);
    ObjectTextToBinary(text);
  } catch (const Exception&) {
  }
  try {
    ObjectTextToBinary(input);
  } catch (const Exception&) {
  }
  return 0;
}
