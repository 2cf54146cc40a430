#pragma once
// The GP17 form used before June 2013: a data object (never stored by this program,
// built in code) whose items are owned components with published properties, the
// treatment part filled from the course's legacy priced lines.

#include "claims/GP17Intf.h"
#include "platform/SysUtils.h"
#include "store/DataObjects.h"
#include "store/StreamingContainer.h"

#include <QByteArray>
#include <QStringList>

#include <array>
#include <map>

ARVALE_ENUM(TCellType, ctPersonal, ctCode, ctChart)

class TGP17Layout;

// One item: a row (or rows) of cells of its cell type. Width and Height follow the
// cell type, Across and Down whenever the item is made or read.
class TGP17Item : public TStreamingContainer {
  ARVALE_CLASS(TGP17Item, TStreamingContainer)
public:
  TGP17Item() = default;
  // Across below 0 makes a check box (Checkbox true, Across 1).
  TGP17Item(const QString& name, double left, double top, int32_t across, int32_t down, TCellType cellType,
            TGP17PrintOption printOption, TGP17Types types);

  QString ItemName;
  TCellType CellType = ctCode;
  double Left = 0;
  double Top = 0;
  int32_t Across = 1;
  int32_t Down = 1;
  bool Checkbox = false;
  TGP17PrintOption PrintOption = poNull;
  TGP17Types GP17Types;

  double Width = 0;
  double Height = 0;
  QString Text;
  int32_t Total = 0;

  void Loaded() override { Recompute(); }
  // The width and height from the cell type (each class keeps what it publishes).
  virtual void Recompute();
  // The text when set; else the running total padded with zeros to Across digits.
  virtual QString Value() const;
  virtual void DrawValue(TGP17Layout& layout, QPainter& canvas);

  // The cell sizes of the cell type, millimetres.
  double CellWidth() const;
  double CellHeight() const;
  double GapAcross() const;
  double GapDown() const;
};

class TGP17Date : public TGP17Item {
  ARVALE_CLASS(TGP17Date, TGP17Item)
public:
  TGP17Date() = default;
  TGP17Date(const QString& name, double left, double top, double width, TGP17PrintOption printOption,
            TGP17Types types);
  TDateTime Date = 0;
  double GetWidth() const { return Width; }
  void SetWidth(double value) { Width = value; }
  void Recompute() override;
  void DrawValue(TGP17Layout& layout, QPainter& canvas) override;
};

class TGP17Box : public TGP17Item {
  ARVALE_CLASS(TGP17Box, TGP17Item)
public:
  TGP17Box() = default;
  TGP17Box(const QString& name, double left, double top, double width, double height, TGP17PrintOption printOption,
           TGP17Types types);
  double GetWidth() const { return Width; }
  void SetWidth(double value) { Width = value; }
  double GetHeight() const { return Height; }
  void SetHeight(double value) { Height = value; }
  void Recompute() override {}
  void DrawValue(TGP17Layout&, QPainter&) override {}
};

class TGP17Stamp : public TGP17Box {
  ARVALE_CLASS(TGP17Stamp, TGP17Box)
public:
  using TGP17Box::TGP17Box;
  QString StampName;
  QString Address;
  QString LastLine;
  void DrawValue(TGP17Layout& layout, QPainter& canvas) override;
};

class TGP17Chart : public TGP17Item {
  ARVALE_CLASS(TGP17Chart, TGP17Item)
public:
  using TGP17Item::TGP17Item;
};

class TGP17Teeth : public TGP17Item {
  ARVALE_CLASS(TGP17Teeth, TGP17Item)
public:
  TGP17Teeth() = default;
  TGP17Teeth(const QString& name, double left, double top, double height);
  double GetHeight() const { return Height; }
  void SetHeight(double value) { Height = value; }
  void Recompute() override;
};

class TGP17Layout : public TDataObject, public IGP17Layout {
  ARVALE_CLASS(TGP17Layout, TDataObject)
public:
  static constexpr int32_t FixedID = 0x7FFFFFFA;
  static constexpr int OtherRowCount = 10;

  TGP17Layout();
  int32_t GetID() const override { return FixedID; }

  void SetData(const std::shared_ptr<IDentalPatient>& patient, const std::shared_ptr<ITreatmentCourse>& course,
               const TDentist* dentist, double courseTotal) override;
  void DrawDebug(QPainter& canvas, const TPrinterScaling& scaling, int brushOriginX, int brushOriginY) override;
  void Draw(QPainter& canvas, TGP17Type type, TGP17PrintOptions parts, const TPrinterScaling& scaling) override;
  QStringList Overflows() const override { return m_overflows; }

  // The item of the name (case ignored); nullptr when there is none.
  TGP17Item* Item(const QString& name);
  // The item's value as drawn; empty for a missing item.
  QString ValueOf(const QString& name);
  // The first three codes of each position 1-32.
  const std::array<QStringList, 32>& PositionCodes() const { return m_positionCodes; }
  const TPrinterScaling& Transform() const { return m_transform; }

private:
  TGP17Item& Make(std::shared_ptr<TGP17Item> item);
  void SetText(const QString& name, const QString& text);
  void AddOtherRow(const QString& code, int count, bool replacement);
  void FillPricing(ITreatmentCourse& course);
  void DrawPositionCodes(QPainter& canvas);
  void DrawTeeth(QPainter& canvas);

  std::map<QString, TGP17Item*> m_index;  // upper-cased names, built on first lookup
  bool m_indexed = false;
  TPrinterScaling m_transform;
  QByteArray m_teeth;
  std::array<QStringList, 32> m_positionCodes;
  bool m_courseData = false;
  int m_otherRows = 0;
  int m_droppedRows = 0;
  QStringList m_overflows;
};

std::shared_ptr<IGP17Layout> CreateGP17Layout();
// Registers the form's classes for component streaming (once; before the store opens).
void RegisterGP17Classes();
