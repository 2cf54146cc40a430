#pragma once
// The practice's fee-scale tree: one stored record (TFeeScales, fixed ID 0x7FFFFFFC)
// holding folders and named fee scales; each named scale holds one proxy per dated
// version, and each version's fee items are a stored TFeeScale of their own, loaded
// only when needed. Visitors walk the tree. The stored forms are in FORMAT.md.

#include "model/decl/TarvisIntf.h"
#include "store/DataObjects.h"
#include "store/DataServer.h"

#include <functional>
#include <memory>
#include <vector>

class TFeeItem;
class TFeeScaleFolder;
class TFeeFolder;
class TNamedFeeScale;
class TFeeScaleProxy;
class IFeeScale;
class IFeeScales;

// One operation per kind of node.
class IFeeScaleVisitor : public virtual IInterface {
public:
  virtual void VisitFeeItem(TFeeItem& node) = 0;
  virtual void VisitFolder(TFeeScaleFolder& node) = 0;
  virtual void VisitFeeFolder(TFeeFolder& node) = 0;
  virtual void VisitNamedFeeScale(TNamedFeeScale& node) = 0;
  virtual void VisitFeeScaleProxy(TFeeScaleProxy& node) = 0;
  virtual void VisitFeeScale(const std::shared_ptr<IFeeScale>& feeScale) = 0;
  virtual void VisitFeeScales(const std::shared_ptr<IFeeScales>& feeScales) = 0;
};

// One dated version of a named scale: its fee items and fee folders.
class IFeeScale : public virtual IDataList {
public:
  virtual TDateTime GetDate() const = 0;
  virtual void SetDate(TDateTime date) = 0;
  // The item with the code, case ignored, anywhere below the scale; null when none.
  virtual std::shared_ptr<TFeeItem> FindItem(const QString& code) = 0;
};

// One line of ListNamedFeeScales: a named scale's name and number.
struct TNamedFeeScaleEntry {
  QString Name;
  int32_t ID = 0;
  friend bool operator==(const TNamedFeeScaleEntry&, const TNamedFeeScaleEntry&) = default;
};
using TNamedFeeScaleList = std::vector<TNamedFeeScaleEntry>;

class IFeeScales : public virtual IDataList {
public:
  virtual int32_t GetDefaultID() const = 0;
  virtual void SetDefaultID(int32_t id) = 0;
  // The data-server ID of the named scale's version in force at the date: of the
  // versions dated on or before it the nearest, a later one winning a tie; 0 when
  // there is none or no named scale has the number.
  virtual int32_t GetFeeScaleIDForDate(int32_t namedScaleID, TDateTime date) = 0;
  // The named scales in tree order.
  virtual void ListNamedFeeScales(TNamedFeeScaleList& list) = 0;
};

// ---------------------------------------------------------------------------
// Nodes

class TFeeScaleAbs : public TStreamingContainer {
  ARVALE_CLASS(TFeeScaleAbs, TStreamingContainer)
public:
  virtual void Accept(IFeeScaleVisitor& visitor) = 0;
};

class TFeeItem : public TFeeScaleAbs {
  ARVALE_CLASS(TFeeItem, TFeeScaleAbs)
public:
  // A new item owned by the owner (or by nobody).
  static std::shared_ptr<TFeeItem> Create(TComponent* owner);

  QString Code;
  QString Description;
  double Price = 0;  // pounds

  void Accept(IFeeScaleVisitor& visitor) override { visitor.VisitFeeItem(*this); }
};

class TFeeScaleFolder : public TFeeScaleAbs {
  ARVALE_CLASS(TFeeScaleFolder, TFeeScaleAbs)
public:
  static std::shared_ptr<TFeeScaleFolder> Create(TComponent* owner);

  QString FolderName;

  void Accept(IFeeScaleVisitor& visitor) override { visitor.VisitFolder(*this); }
};

class TFeeFolder : public TFeeScaleFolder {
  ARVALE_CLASS(TFeeFolder, TFeeScaleFolder)
public:
  static std::shared_ptr<TFeeFolder> Create(TComponent* owner);

  void Accept(IFeeScaleVisitor& visitor) override { visitor.VisitFeeFolder(*this); }
};

// A named scale: its name is FolderName, its children are the dated versions.
class TNamedFeeScale : public TFeeFolder {
  ARVALE_CLASS(TNamedFeeScale, TFeeFolder)
public:
  // A new named scale owned by the owner; it takes the next number of the nearest
  // TFeeScales among its owners (raising that tree's LastID). A named scale read
  // from a stream keeps its stored number instead.
  static std::shared_ptr<TNamedFeeScale> Create(TComponent* owner);

  int32_t ID = 0;

  void Accept(IFeeScaleVisitor& visitor) override { visitor.VisitNamedFeeScale(*this); }
};

// One dated version of a named scale, standing for its stored TFeeScale.
class TFeeScaleProxy : public TFeeScaleAbs {
  ARVALE_CLASS(TFeeScaleProxy, TFeeScaleAbs)
public:
  using TLoadedEvent = std::function<void(TFeeScaleProxy& proxy)>;

  // A new proxy owned by the owner. (A proxy made without it is one the stream
  // reader is reading until its Loaded.)
  static std::shared_ptr<TFeeScaleProxy> Create(TComponent* owner);

  int32_t GetFeeScaleID() const { return m_feeScaleID; }
  void SetFeeScaleID(int32_t id) { m_feeScaleID = id; }
  TDateTime GetDate() const { return m_date; }
  // With a FeeScaleID, also dates the fee scale (loading it; nothing is saved);
  // never while the proxy is read from a stream.
  void SetDate(TDateTime date);

  // The version's fee scale: loaded through the data server (which fails for an
  // object that does not exist), or, without a FeeScaleID, a new one with the
  // proxy's date, saved, whose ID the proxy keeps. OnLoaded follows either.
  std::shared_ptr<IFeeScale> GetFeeScale();
  // The fee scale when it is loaded; null otherwise.
  const std::shared_ptr<IFeeScale>& LoadedFeeScale() const { return m_feeScale; }
  const TLoadedEvent& GetOnLoaded() const { return m_onLoaded; }
  void SetOnLoaded(TLoadedEvent event) { m_onLoaded = std::move(event); }

  void Accept(IFeeScaleVisitor& visitor) override { visitor.VisitFeeScaleProxy(*this); }
  void Loaded() override;

protected:
  // The new fee scale of a version that has none yet.
  virtual std::shared_ptr<IFeeScale> CreateFeeScale();

private:
  int32_t m_feeScaleID = 0;
  TDateTime m_date = 0;
  bool m_reading = true;
  std::shared_ptr<IFeeScale> m_feeScale;
  TLoadedEvent m_onLoaded;
};

// The stored fee items of one version.
class TFeeScale : public TDataObject, public virtual IFeeScale {
  ARVALE_CLASS(TFeeScale, TDataObject)
public:
  TDateTime GetDate() const override { return m_date; }
  void SetDate(TDateTime date) override { m_date = date; }
  std::shared_ptr<TFeeItem> FindItem(const QString& code) override;
  void Accept(const std::shared_ptr<IInterface>& visitor) override;

private:
  void buildIndex();

  TDateTime m_date = 0;
  // Upper-cased codes with their items, ordered by code, then tree order; built on
  // the first look-up.
  std::vector<std::pair<QString, std::weak_ptr<TFeeItem>>> m_index;
  bool m_indexed = false;
};

// The tree's root, a single-instance record.
class TFeeScales : public TDataObject, public virtual IFeeScales {
  ARVALE_CLASS(TFeeScales, TDataObject)
public:
  static constexpr int32_t FixedID = 0x7FFFFFFC;

  TFeeScales();
  int32_t GetID() const override { return FixedID; }

  int32_t GetDefaultID() const override { return m_defaultID; }
  void SetDefaultID(int32_t id) override { m_defaultID = id; }
  int32_t GetLastID() const { return m_lastID; }
  void SetLastID(int32_t id) { m_lastID = id; }
  int32_t GetFeeScaleIDForDate(int32_t namedScaleID, TDateTime date) override;
  void ListNamedFeeScales(TNamedFeeScaleList& list) override;
  void Accept(const std::shared_ptr<IInterface>& visitor) override;

  // Saves every loaded fee scale of the tree first.
  void BeforeSave(const std::shared_ptr<IKeyedDataServer>& server) override;
  // After reading: LastID is at least the highest named-scale number.
  void Loaded() override;

private:
  int32_t m_defaultID = 0;
  int32_t m_lastID = 0;
};

// ---------------------------------------------------------------------------
// Visitors

// Fee items and proxies are leaves; folders, fee folders and named scales visit
// their children; the fee scale and the tree visit the children of their object.
class TFeeScaleVisitor : public IFeeScaleVisitor {
public:
  void VisitFeeItem(TFeeItem&) override {}
  void VisitFolder(TFeeScaleFolder& node) override { VisitChildren(node); }
  void VisitFeeFolder(TFeeFolder& node) override { VisitChildren(node); }
  void VisitNamedFeeScale(TNamedFeeScale& node) override { VisitChildren(node); }
  void VisitFeeScaleProxy(TFeeScaleProxy&) override {}
  void VisitFeeScale(const std::shared_ptr<IFeeScale>& feeScale) override;
  void VisitFeeScales(const std::shared_ptr<IFeeScales>& feeScales) override;

protected:
  // Each child node's Accept, in child order (other components are passed over).
  void VisitChildren(TComponent& node);
};

// Saves, with notification, the fee scale of each proxy that has loaded one.
class TUpdateVisitor : public TFeeScaleVisitor {
public:
  explicit TUpdateVisitor(std::shared_ptr<IDataServer> server) : m_server(std::move(server)) {}
  void VisitFeeScaleProxy(TFeeScaleProxy& node) override;

private:
  std::shared_ptr<IDataServer> m_server;
};

// Adds each named scale's name and number to the list.
class TGetNamedFeeScalesVisitor : public TFeeScaleVisitor {
public:
  explicit TGetNamedFeeScalesVisitor(TNamedFeeScaleList& list) : m_list(list) {}
  void VisitNamedFeeScale(TNamedFeeScale& node) override;

private:
  TNamedFeeScaleList& m_list;
};
