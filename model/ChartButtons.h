#pragma once
// Chart layouts: the stored sets of treatment buttons the charting page offers. A
// layout owns its buttons; a treatment button holds the treatments it adds to a
// course, each with an icon, surfaces and a caption per quadrant of the mouth.

#include "model/decl/TreatmentCourseIntf.h"
#include "store/DataObjects.h"

#include <array>
#include <utility>

class QObject;
class TChartButtonInfo;

// Text lines with the object each line stands for.
using TObjectLines = QList<std::pair<QString, TPersistent*>>;

ARVALE_ENUM(TChartOption, coToothSpecific, coIcon, coLinkIcons, coLinkCaptions, coLinkSurfaces)
ARVALE_SET(TChartOptions, TChartOption)

// One treatment of a treatment button.
class TChartTreatmentInfo : public TCollectionItem {
  ARVALE_CLASS(TChartTreatmentInfo, TCollectionItem)
public:
  static constexpr int QuadrantCount = 4;
  static constexpr int MaxCaptionLength = 7;
  // "SurfaceInfo": the four icons (int32 LE), then the four surface bytes.
  static constexpr int SurfaceInfoSize = QuadrantCount * 4 + QuadrantCount;
  // "Captions": four short strings of a length byte and up to 7 characters.
  static constexpr int CaptionSlotSize = 1 + MaxCaptionLength;
  static constexpr int CaptionsSize = QuadrantCount * CaptionSlotSize;
  static inline const TChartOptions DefaultOptions{coToothSpecific, coIcon};

  QString TreatmentCode;
  QString Description;
  QString Modifier;
  TChartOptions Options = DefaultOptions;

  // Quadrants 1 to 4; other quadrants read 0 or empty, and setting them does nothing.
  int32_t GetIconID(int quadrant) const;
  void SetIconID(int quadrant, int32_t value);
  // Only the seven surfaces: other bits of a stored byte never come out.
  TSurfaces GetSurfaceInfo(int quadrant) const;
  void SetSurfaceInfo(int quadrant, TSurfaces value);
  QString GetCaption(int quadrant) const;
  // Cut to 7 characters.
  void SetCaption(int quadrant, const QString& text);

  void Assign(const TPersistent* source) override;
  void DefineProperties(TFiler& filer) override;

private:
  static bool validQuadrant(int quadrant) { return quadrant >= 1 && quadrant <= QuadrantCount; }
  void readSurfaceInfo(QByteArrayView bytes);
  void writeSurfaceInfo(QByteArray& out) const;
  void readCaptions(QByteArrayView bytes);
  void writeCaptions(QByteArray& out) const;
  // Gives the one icon of an older layout to every quadrant that has none.
  void fillMissingIcons();

  std::array<int32_t, QuadrantCount> m_icons{};
  std::array<uint8_t, QuadrantCount> m_surfaces{};
  std::array<QString, QuadrantCount> m_captions;
  // The single icon an older layout kept for the whole treatment, once read.
  int32_t m_oldIconID = 0;
};

class IChartLayout : public virtual IDataObject {
public:
  virtual QString GetLayoutName() const = 0;
  virtual void SetLayoutName(const QString& name) = 0;
  // Every owned component, buttons or not.
  virtual int32_t ButtonCount() const = 0;
  // EInvalidCast "Invalid class typecast" for a component that is no button;
  // EListError for an index outside them.
  virtual TChartButtonInfo* GetButton(int32_t index) const = 0;
  // A new button of the class, owned by the layout.
  virtual TChartButtonInfo* NewButton(const TClassInfo& buttonClass) = 0;
  // The quadrant's icon of the first treatment with the code, buttons and their
  // treatments in order; 0 when none has it. Flag has no meaning.
  virtual int32_t GetIconForCode(const QString& code, int quadrant, bool flag) const = 0;
};

class TChartLayout : public TDataObject, public virtual IChartLayout {
  ARVALE_CLASS(TChartLayout, TDataObject)
public:
  QString GetLayoutName() const override { return m_layoutName; }
  void SetLayoutName(const QString& name) override { m_layoutName = name; }
  int32_t ButtonCount() const override { return ComponentCount(); }
  TChartButtonInfo* GetButton(int32_t index) const override;
  TChartButtonInfo* NewButton(const TClassInfo& buttonClass) override;
  int32_t GetIconForCode(const QString& code, int quadrant, bool flag) const override;

private:
  QString m_layoutName;
};

// A button of a chart layout: where it sits on the page and how it looks.
class TChartButtonInfo : public TStreamingContainer {
  ARVALE_CLASS(TChartButtonInfo, TStreamingContainer)
public:
  int32_t SiteIndex = 0;
  QString Caption;
  int32_t IconID = 0;
  bool Bold = false;

  // What the button offers, one line each; nothing here.
  virtual void ListTreatments(TObjectLines& lines) const;
  // Adds the chosen treatment to the course; nothing here. Page is the calling page.
  virtual void ApplyTreatment(QObject* page, ITreatmentCourse& course, const TPersistent* info, int32_t tooth,
                              bool complete) const;
};

class TTreatmentButton : public TChartButtonInfo {
  ARVALE_CLASS(TTreatmentButton, TChartButtonInfo)
public:
  const TCollection& GetTreats() const { return m_treats; }
  // Replaces the treatments by copies of the collection's items.
  void SetTreats(const TCollection& treats) { m_treats.Assign(&treats); }

  // Appends a treatment with the texts and makes IconID the button's own icon.
  TChartTreatmentInfo* AddTreatment(int32_t iconID, const QString& treatmentCode, const QString& description,
                                    const QString& modifier);
  int32_t TreatmentCount() const { return m_treats.Count(); }
  // EListError for an index outside the treatments.
  TChartTreatmentInfo* GetTreatment(int32_t index) const;
  // Frees the treatment; EListError for an index outside the treatments.
  void DeleteTreatment(int32_t index) { m_treats.Delete(index); }

  // Each treatment's Description, with the treatment.
  void ListTreatments(TObjectLines& lines) const override;
  // For a TChartTreatmentInfo: a new item of the course, filled inside one item
  // update (one report): code, tooth, and when Tooth > 0 the quadrant's icon,
  // surfaces and caption; completed today when Complete. Any other Info: nothing.
  void ApplyTreatment(QObject* page, ITreatmentCourse& course, const TPersistent* info, int32_t tooth,
                      bool complete) const override;

private:
  TCollection m_treats{TChartTreatmentInfo::StaticClass()};
};

// Registers the button classes that layouts hold, for reading them from streams.
void RegisterChartButtons();
