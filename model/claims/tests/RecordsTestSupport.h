#pragma once
// Shared by the tests of the stored claims records: class registration and byte
// comparisons that show where two streams differ.

#include "model/claims/ClaimsRecordsClasses.h"
#include "model/ModelClasses.h"
#include "store/DataObjects.h"
#include "store/StoreClasses.h"

#include <gtest/gtest.h>

#include <memory>

namespace recordstest {

inline void registerClasses() {
  RegisterStoreClasses();
  RegisterModelClasses();
  RegisterClaimsRecordsClasses();
}

// Spaced upper-case hex, so that a failed comparison shows the differing bytes.
inline std::string hexText(const QByteArray& bytes) { return bytes.toHex(' ').toUpper().toStdString(); }

// Reads a root stream that must hold an object of class T.
template <class T>
std::shared_ptr<T> readAs(const QByteArray& bytes) {
  auto object = std::dynamic_pointer_cast<T>(DataObjectFromBytes(bytes));
  EXPECT_TRUE(object) << "stream holds another class";
  return object;
}

}  // namespace recordstest
