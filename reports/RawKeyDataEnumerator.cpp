/*
 * Reads object IDs through the result's cursor; a null result counts as zero entries.
 */
#include "reports/RawKeyDataEnumerator.h"

#include "store/DataObjects.h"

int32_t TRawKeyDataEnumerator::Count() { return m_rows ? m_rows->GetCount() : 0; }

int32_t TRawKeyDataEnumerator::CurrentValue() {
  m_rows->SetPosition(m_index);
  return m_rows->GetObjectID();
}
