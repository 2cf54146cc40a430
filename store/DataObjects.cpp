#include "store/DataObjects.h"

#include "platform/Exceptions.h"

ARVALE_DEFINE_CLASS(TInterfacedContainer)

ARVALE_DEFINE_CLASS(TDataObject,
  prop<&TDataObject::GetID, &TDataObject::SetID>("ID"),
  prop<&TDataObject::GetRevision, &TDataObject::SetRevision>("Revision"))

void TDataObject::BeforeSave(const std::shared_ptr<IKeyedDataServer>&) {}
void TDataObject::AfterSave(const std::shared_ptr<IKeyedDataServer>&) {}
void TDataObject::BeforeDelete(const std::shared_ptr<IKeyedDataServer>&) {}
void TDataObject::AfterDelete(const std::shared_ptr<IKeyedDataServer>&) {}

void TDataObject::Import(const std::shared_ptr<IImportReader>& reader) {
  reader->ReadProperties(*this);
}

QByteArray TDataObject::SaveToBytes() const { return ComponentToBytes(*this); }

void TDataObject::SaveToStream(QIODevice& stream) { WriteComponentToStream(stream, *this); }

void TDataObject::WriteToWriter(TWriter& writer) { writer.WriteComponent(*this); }

QString TDataObject::GetClassName() const { return QString::fromLatin1(ClassName()); }

std::shared_ptr<IDataObject> TDataObject::Clone() {
  const QByteArray bytes = SaveToBytes();
  std::shared_ptr<TComponent> copy = ComponentFromBytes(bytes);
  auto object = std::dynamic_pointer_cast<TDataObject>(copy);
  if (!object) throw EInvalidCast(QStringLiteral("Invalid class typecast"));
  return object;
}

void TDataObject::Reset() {
  m_ID = 0;
  m_Revision = 0;
}

ARVALE_DEFINE_CLASS(TLinkedObject,
  prop<&TLinkedObject::m_ParentID>("ParentID"))

ARVALE_DEFINE_CLASS(TLoadingItem)

ARVALE_DEFINE_CLASS(TIDItem,
  prop<&TIDItem::GetID, &TIDItem::SetID>("ID"))

int CompareIDItems(const TIDItem& a, const TIDItem& b) {
  const int32_t x = a.GetID(), y = b.GetID();
  return x < y ? -1 : x > y ? 1 : 0;
}

std::shared_ptr<TDataObject> DataObjectFromBytes(QByteArrayView bytes) {
  auto object = std::dynamic_pointer_cast<TDataObject>(ComponentFromBytes(bytes));
  if (!object) throw EInvalidCast(QStringLiteral("Invalid class typecast"));
  return object;
}
