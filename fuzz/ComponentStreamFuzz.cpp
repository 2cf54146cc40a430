// The component-stream reader and the text form over arbitrary bytes.
#include "store/ObjectText.h"
#include "store/tests/TestClasses.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RegisterTestClasses();
  const QByteArrayView bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  try {
    ComponentFromBytes(bytes);
  } catch (const Exception&) {
  }
  try {
    const QByteArray text = ObjectBinaryToText(bytes);
    ObjectTextToBinary(text);
  } catch (const Exception&) {
  }
  try {
    ObjectTextToBinary(bytes);
  } catch (const Exception&) {
  }
  return 0;
}
