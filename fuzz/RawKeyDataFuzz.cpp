// Raw key data as the client receives it: arbitrary bytes read as a component
// stream; whatever reads must then give every row and value without reading outside.
#include "store/Keys.h"
#include "store/StoreClasses.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RegisterStoreClasses();
  try {
    auto raw = std::dynamic_pointer_cast<TRawKeyData>(
        ComponentFromBytes(QByteArrayView(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size))));
    if (!raw) return 0;
    for (int32_t row = 0; row < raw->GetCount(); ++row) {
      raw->SetPosition(row);
      raw->GetObjectID();
      for (int32_t i = 0; i < raw->GetPropertyCount(); ++i) {
        TRawPropertyInfo& info = raw->PropertyByName(raw->GetProperty(i).GetName());
        if (auto* s = dynamic_cast<TRawStringInfo*>(&info)) s->GetValue();
        else if (auto* n = dynamic_cast<TRawIntegerInfo*>(&info)) n->GetValue();
        else dynamic_cast<TRawFloatInfo&>(info).GetValue();
      }
    }
    raw->Merge(raw);
    ComponentToBytes(*raw);
  } catch (const Exception&) {
  }
  return 0;
}
