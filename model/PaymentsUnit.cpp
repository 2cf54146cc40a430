/*
 * Keeps a patient's payments as a collection whose items take their numbers from m_lastID.
 * AddPayment raises it by one for each new item. After a read, Loaded brings it up to the highest
 * number present and then numbers the items that have none.
 */
#include "model/PaymentsUnit.h"

#include "platform/SysUtils.h"

#include <algorithm>

ARVALE_DEFINE_CLASS(TPayment,
  prop<&TPayment::m_staffID>("StaffID"),
  prop<&TPayment::m_date>("Date").AsDateTime(),
  prop<&TPayment::m_amount>("Amount"),
  prop<&TPayment::m_paymentType>("PaymentType"),
  prop<&TPayment::m_comments>("Comments"),
  prop<&TPayment::m_feeScaleID>("FeeScaleID").Default(0))

// LastID after Items, so that reading numbers the items against the stored LastID.
ARVALE_DEFINE_CLASS(TPayments,
  prop<&TPayments::m_items>("Items"),
  prop<&TPayments::m_lastID>("LastID"))

void TPayment::Delete() {
  // A payment already out of its container has no collection, so deleting it again does nothing.
  if (TCollection* collection = GetCollection()) collection->Delete(GetIndex());
}

std::shared_ptr<IPayment> TPayments::GetPayment(int32_t index) const {
  return std::dynamic_pointer_cast<IPayment>(m_items.ItemPtr(index));
}

std::shared_ptr<IPayment> TPayments::AddPayment() {
  auto* item = static_cast<TPayment*>(m_items.Add());
  item->SetID(++m_lastID);
  item->SetDate(Date());
  return GetPayment(item->GetIndex());
}

double TPayments::TotalAmount() const {
  double total = 0;
  for (int i = 0; i < m_items.Count(); ++i) total += m_items.ItemAs<TPayment>(i)->GetAmount();
  return total;
}

void TPayments::GetSubObjects(const std::function<void(TIDItem& item)>& callback) {
  for (int i = 0; i < m_items.Count(); ++i) callback(*m_items.ItemAs<TPayment>(i));
}

void TPayments::Loaded() {
  TLinkedObject::Loaded();
  // This pass must finish before any item is numbered: with IDs 0 and 5 and a LastID of 3, the
  // first item gets 6, where 4 and then 5 could follow otherwise.
  for (int i = 0; i < m_items.Count(); ++i) m_lastID = std::max(m_lastID, m_items.ItemAs<TPayment>(i)->GetID());
  for (int i = 0; i < m_items.Count(); ++i) {
    auto* item = m_items.ItemAs<TPayment>(i);
    if (item->GetID() < 1) item->SetID(++m_lastID);
  }
}
