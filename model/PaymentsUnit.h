#pragma once
// A patient's payments: one stored container (TPayments) linked from the patient by
// PaymentsID and owned by it (ParentID), holding TPayment items numbered inside it.

#include "model/decl/DentalIntf.h"
#include "store/DataObjects.h"
#include "store/Updaters.h"

class IPayment : public virtual IInterface {
public:
  virtual int32_t GetStaffID() const = 0;
  virtual void SetStaffID(int32_t value) = 0;
  virtual double GetAmount() const = 0;
  virtual void SetAmount(double value) = 0;
  virtual TDateTime GetDate() const = 0;
  virtual void SetDate(TDateTime value) = 0;
  virtual TPaymentType GetPaymentType() const = 0;
  virtual void SetPaymentType(TPaymentType value) = 0;
  virtual QString GetComments() const = 0;
  virtual uint8_t GetFeeScaleID() const = 0;
  virtual void SetFeeScaleID(uint8_t value) = 0;
  // The item's position in its container; -1 once it is out of it.
  virtual int32_t GetIndex() const = 0;
  // Takes the item out of its container.
  virtual void Delete() = 0;
  virtual void SetComments(const QString& value) = 0;
};

class IPayments : public virtual ILinkedObject {
public:
  virtual int32_t PaymentCount() const = 0;
  // EListError for an index outside the items.
  virtual std::shared_ptr<IPayment> GetPayment(int32_t index) const = 0;
  // Always true: a loaded container is written back on every save of its patient.
  virtual bool IsModified() const = 0;
  // A new item dated today, numbered LastID + 1.
  virtual std::shared_ptr<IPayment> AddPayment() = 0;
  // The sum of the amounts in item order; 0 when there are none.
  virtual double TotalAmount() const = 0;
  virtual void DeletePayment(int32_t index) = 0;
};

class TPayment : public TIDItem, public virtual IPayment {
  ARVALE_CLASS(TPayment, TIDItem)
public:
  int32_t GetStaffID() const override { return m_staffID; }
  void SetStaffID(int32_t value) override { m_staffID = value; }
  double GetAmount() const override { return m_amount; }
  void SetAmount(double value) override { m_amount = value; }
  TDateTime GetDate() const override { return m_date; }
  void SetDate(TDateTime value) override { m_date = value; }
  TPaymentType GetPaymentType() const override { return m_paymentType; }
  void SetPaymentType(TPaymentType value) override { m_paymentType = value; }
  QString GetComments() const override { return m_comments; }
  void SetComments(const QString& value) override { m_comments = value; }
  uint8_t GetFeeScaleID() const override { return m_feeScaleID; }
  void SetFeeScaleID(uint8_t value) override { m_feeScaleID = value; }
  int32_t GetIndex() const override { return TCollectionItem::GetIndex(); }
  void Delete() override;

private:
  int32_t m_staffID = 0;
  TDateTime m_date = 0;
  double m_amount = 0;
  TPaymentType m_paymentType = TPaymentType::ptCash;
  QString m_comments;
  uint8_t m_feeScaleID = 0;
};

class TPayments : public TLinkedObject, public virtual IPayments, public ISubObjectList {
  ARVALE_CLASS(TPayments, TLinkedObject)
public:
  TCollection& GetItems() { return m_items; }
  const TCollection& GetItems() const { return m_items; }
  // Copies the items of the other collection.
  void SetItems(const TCollection& items) { m_items.Assign(&items); }
  int32_t GetLastID() const { return m_lastID; }
  void SetLastID(int32_t value) { m_lastID = value; }

  int32_t PaymentCount() const override { return m_items.Count(); }
  std::shared_ptr<IPayment> GetPayment(int32_t index) const override;
  bool IsModified() const override { return true; }
  std::shared_ptr<IPayment> AddPayment() override;
  double TotalAmount() const override;
  void DeletePayment(int32_t index) override { m_items.Delete(index); }

  // ISubObjectList: each item, in item order.
  void GetSubObjects(const std::function<void(TIDItem& item)>& callback) override;

  // Items stored before they carried numbers (ID below 1) are numbered in item order;
  // LastID is at least the highest item ID.
  void Loaded() override;

private:
  TCollection m_items{TPayment::StaticClass()};
  int32_t m_lastID = 0;
};
