/*
 * Keeps the treatments behind chart buttons, streams their per-quadrant data and turns a chosen
 * treatment into a course item. A layout creates its buttons from class info and searches them in
 * order for an icon by code. A treatment button lists its treatments as text lines with pointers,
 * and ApplyTreatment takes such a pointer back and picks icon, surfaces and caption by the tooth's
 * quadrant. Those values pass through streams as two fixed-size blocks, with an older single icon
 * merged in while reading.
 */
#include "model/ChartButtons.h"

#include "model/Treatments.h"
#include "model/eDentalUtils.h"
#include "platform/Coding.h"
#include "platform/SysUtils.h"
#include "platform/Windows1252.h"

#include <algorithm>
#include <climits>

// The per-quadrant icons, surfaces and captions are missing from this list because
// DefineProperties streams them as binary blocks.
ARVALE_DEFINE_CLASS(TChartTreatmentInfo,
  prop<&TChartTreatmentInfo::TreatmentCode>("TreatmentCode"),
  prop<&TChartTreatmentInfo::Description>("Description"),
  prop<&TChartTreatmentInfo::Modifier>("Modifier"),
  prop<&TChartTreatmentInfo::Options>("Options").Default(TChartTreatmentInfo::DefaultOptions))

ARVALE_DEFINE_CLASS(TChartLayout,
  prop<&TChartLayout::GetLayoutName, &TChartLayout::SetLayoutName>("LayoutName"))

ARVALE_DEFINE_CLASS(TChartButtonInfo,
  prop<&TChartButtonInfo::SiteIndex>("SiteIndex"),
  prop<&TChartButtonInfo::Caption>("Caption"),
  prop<&TChartButtonInfo::IconID>("IconID"),
  prop<&TChartButtonInfo::Bold>("Bold").Default(false))

ARVALE_DEFINE_CLASS(TTreatmentButton,
  prop<&TTreatmentButton::m_treats>("Treats"))

// --- TChartTreatmentInfo ----------------------------------------------------------

int32_t TChartTreatmentInfo::GetIconID(int quadrant) const {
  // Quadrants count from 1 and the arrays from 0, so quadrant 4 reads m_icons[3].
  return validQuadrant(quadrant) ? m_icons[std::size_t(quadrant - 1)] : 0;
}

void TChartTreatmentInfo::SetIconID(int quadrant, int32_t value) {
  if (validQuadrant(quadrant)) m_icons[std::size_t(quadrant - 1)] = value;
}

TSurfaces TChartTreatmentInfo::GetSurfaceInfo(int quadrant) const {
  if (!validQuadrant(quadrant)) return {};
  // A mask with one bit for each surface up to sfOcclusal. With seven surfaces it is 0x7F, so a
  // stored 0xFF comes out without its top bit.
  constexpr uint32_t surfaceBits = (1u << (sfOcclusal + 1)) - 1;
  return TSurfaces(TSet<TSurface>::FromBits(m_surfaces[std::size_t(quadrant - 1)] & surfaceBits));
}

void TChartTreatmentInfo::SetSurfaceInfo(int quadrant, TSurfaces value) {
  if (validQuadrant(quadrant)) m_surfaces[std::size_t(quadrant - 1)] = static_cast<uint8_t>(value.Bits());
}

QString TChartTreatmentInfo::GetCaption(int quadrant) const {
  return validQuadrant(quadrant) ? m_captions[std::size_t(quadrant - 1)] : QString();
}

void TChartTreatmentInfo::SetCaption(int quadrant, const QString& text) {
  // The stream slot has room for 7 characters, so a longer text is cut on entry: "Occlusal" is
  // kept as "Occlusa".
  if (validQuadrant(quadrant)) m_captions[std::size_t(quadrant - 1)] = text.left(MaxCaptionLength);
}

void TChartTreatmentInfo::Assign(const TPersistent* source) {
  TCollectionItem::Assign(source);
  // Another kind of source leaves the arrays as they are. m_oldIconID needs no copying, since
  // reading it merges it into m_icons at once.
  if (auto* other = dynamic_cast<const TChartTreatmentInfo*>(source)) {
    m_icons = other->m_icons;
    m_surfaces = other->m_surfaces;
    m_captions = other->m_captions;
  }
}

void TChartTreatmentInfo::DefineProperties(TFiler& filer) {
  TCollectionItem::DefineProperties(filer);
  // Written in every case, even when all icons and surfaces are zero, unlike the captions below.
  filer.DefineBinaryProperty(
      "SurfaceInfo", [this](QByteArrayView bytes) { readSurfaceInfo(bytes); },
      [this](QByteArray& out) { writeSurfaceInfo(out); }, true);
  // Older layouts kept one icon per treatment; it is read, never written.
  filer.DefineProperty(
      "IconID",
      [this](TReader& reader) {
        const int64_t value = reader.ReadInteger();
        // The reader delivers 64 bits. The check comes before the narrowing cast, so 2147483648 is
        // refused instead of turning into a negative icon.
        if (value < INT32_MIN || value > INT32_MAX)
          throw EPropertyDataError(QStringLiteral("icon %1 is outside 32 bits").arg(value));
        m_oldIconID = static_cast<int32_t>(value);
        fillMissingIcons();
      },
      nullptr, false);
  // The captions block is written only when at least one quadrant has a caption. Reading a stream
  // without the block leaves the captions unchanged.
  const bool hasCaptions = std::any_of(m_captions.begin(), m_captions.end(), [](const QString& c) { return !c.isEmpty(); });
  filer.DefineBinaryProperty(
      "Captions", [this](QByteArrayView bytes) { readCaptions(bytes); },
      [this](QByteArray& out) { writeCaptions(out); }, hasCaptions);
}

// Zero means "no icon" both here and in the quadrants. With an old icon of 9, the icons 5, 0, 0, 7
// become 5, 9, 9, 7. Both readers call this, so the result is the same whichever property comes
// first, and a repeated call changes nothing more.
void TChartTreatmentInfo::fillMissingIcons() {
  if (m_oldIconID == 0) return;
  for (int32_t& icon : m_icons)
    if (icon == 0) icon = m_oldIconID;
}

void TChartTreatmentInfo::readSurfaceInfo(QByteArrayView bytes) {
  // The loop below reads at fixed offsets, so the block must be exactly 4 * 4 + 4 = 20 bytes. The
  // check precedes any change to the arrays.
  if (bytes.size() != SurfaceInfoSize)
    throw EPropertyDataError(
        QStringLiteral("SurfaceInfo of %1 bytes instead of %2").arg(bytes.size()).arg(SurfaceInfoSize));
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  for (int q = 0; q < QuadrantCount; ++q) {
    // Icons fill bytes 0 to 15 and surfaces bytes 16 to 19. For q = 2 the icon is read from bytes
    // 8 to 11 and the surfaces from byte 18.
    m_icons[std::size_t(q)] = Coding::DecodeFixed<int32_t>(data + 4 * q);
    m_surfaces[std::size_t(q)] = data[4 * QuadrantCount + q];
  }
  // The old single icon may have come first.
  fillMissingIcons();
}

void TChartTreatmentInfo::writeSurfaceInfo(QByteArray& out) const {
  // All icons go before all surfaces, the order readSurfaceInfo expects; interleaving them by
  // quadrant would break stored layouts.
  for (int32_t icon : m_icons) Coding::PutFixed(out, icon);
  for (uint8_t surfaces : m_surfaces) out.append(static_cast<char>(surfaces));
}

void TChartTreatmentInfo::readCaptions(QByteArrayView bytes) {
  if (bytes.size() != CaptionsSize)
    throw EPropertyDataError(QStringLiteral("Captions of %1 bytes instead of %2").arg(bytes.size()).arg(CaptionsSize));
  for (int q = 0; q < QuadrantCount; ++q) {
    const QByteArrayView slot = bytes.sliced(q * CaptionSlotSize, CaptionSlotSize);
    // The cast to unsigned keeps a length byte above 127 from turning negative, and the limit
    // keeps the read inside its slot: a length of 200 is taken as 7.
    const int length = std::min<int>(static_cast<uint8_t>(slot[0]), MaxCaptionLength);
    m_captions[std::size_t(q)] = Windows1252::decode(slot.sliced(1, length));
  }
}

void TChartTreatmentInfo::writeCaptions(QByteArray& out) const {
  for (const QString& caption : m_captions) {
    QByteArray slot(CaptionSlotSize, '\0');
    // Cut again after encoding, because the slot is measured in encoded bytes.
    const QByteArray text = Windows1252::encode(caption).left(MaxCaptionLength);
    slot[0] = static_cast<char>(text.size());
    // Replaces as many bytes as it inserts, so the slot stays 8 bytes long and the rest stays
    // zero. "Occ" is stored as 3, the three letters and four zero bytes.
    slot.replace(1, text.size(), text);
    out.append(slot);
  }
}

// --- TChartLayout -----------------------------------------------------------------

TChartButtonInfo* TChartLayout::GetButton(int32_t index) const {
  auto* button = dynamic_cast<TChartButtonInfo*>(Components(index));
  if (!button) throw EInvalidCast(QStringLiteral("Invalid class typecast"));
  return button;
}

TChartButtonInfo* TChartLayout::NewButton(const TClassInfo& buttonClass) {
  // The class is checked before Create, so an unsuitable class never gets an instance.
  if (!buttonClass.InheritsFrom(TChartButtonInfo::StaticClass()))
    throw EInvalidCast(QStringLiteral("Invalid class typecast"));
  auto button = std::dynamic_pointer_cast<TChartButtonInfo>(buttonClass.Create());
  if (!button) throw EInvalidCast(QStringLiteral("Invalid class typecast"));
  // The layout takes ownership here. The returned plain pointer is valid only as long as the
  // layout keeps the button.
  InsertComponent(button);
  return button.get();
}

int32_t TChartLayout::GetIconForCode(const QString& code, int quadrant, bool) const {
  for (int i = 0; i < ComponentCount(); ++i) {
    const auto* button = dynamic_cast<const TTreatmentButton*>(Components(i));
    if (!button) continue;
    for (int t = 0; t < button->TreatmentCount(); ++t) {
      const TChartTreatmentInfo* info = button->GetTreatment(t);
      // The first match ends the search even when its icon for this quadrant is 0; later
      // treatments with the same code are not tried. The comparison is case-sensitive.
      if (info->TreatmentCode == code) return info->GetIconID(quadrant);
    }
  }
  return 0;
}

// --- buttons ----------------------------------------------------------------------

void TChartButtonInfo::ListTreatments(TObjectLines&) const {}

void TChartButtonInfo::ApplyTreatment(QObject*, ITreatmentCourse&, const TPersistent*, int32_t, bool) const {}

// The icon goes to the button, not to the new treatment, whose quadrant icons stay 0 until
// SetIconID. After several calls the button shows the last icon given.
TChartTreatmentInfo* TTreatmentButton::AddTreatment(int32_t iconID, const QString& treatmentCode,
                                                    const QString& description, const QString& modifier) {
  auto* info = static_cast<TChartTreatmentInfo*>(m_treats.Add());
  info->TreatmentCode = treatmentCode;
  info->Description = description;
  info->Modifier = modifier;
  IconID = iconID;
  return info;
}

TChartTreatmentInfo* TTreatmentButton::GetTreatment(int32_t index) const {
  // The static cast holds because m_treats is constructed with TChartTreatmentInfo as its item
  // class.
  return static_cast<TChartTreatmentInfo*>(m_treats.Items(index));
}

void TTreatmentButton::ListTreatments(TObjectLines& lines) const {
  lines.clear();
  for (int i = 0; i < m_treats.Count(); ++i) {
    TChartTreatmentInfo* info = GetTreatment(i);
    // The line borrows the treatment from m_treats, so the list must not be used after
    // DeleteTreatment or SetTreats.
    lines.append({info->Description, info});
  }
}

void TTreatmentButton::ApplyTreatment(QObject*, ITreatmentCourse& course, const TPersistent* info, int32_t tooth,
                                      bool complete) const {
  const auto* treatment = dynamic_cast<const TChartTreatmentInfo*>(info);
  // Tested before NewTreatment, so an unsuitable info adds no blank item to the course.
  if (!treatment) return;
  const std::shared_ptr<TTreatment> item = course.NewTreatment();
  const int quadrant = TeDentalUtils::ToothQuadrant(tooth);
  item->BeginUpdate();
  try {
    // Without a tooth there is no quadrant to choose from, so the new item keeps the icon,
    // surfaces and caption it was created with.
    if (tooth > 0) item->SetIconID(treatment->GetIconID(quadrant));
    item->SetText(treatment->TreatmentCode);
    if (complete) {
      // The status is read, extended and set back, so states the item already has are kept beside
      // tsComplete.
      TTreatmentStatus status = item->GetStatus();
      status.Include(TTreatmentState::tsComplete);
      item->SetStatus(status);
      item->SetDate(Date());
    }
    item->SetTooth(tooth);
    if (tooth > 0) {
      item->SetSurfaces(treatment->GetSurfaceInfo(quadrant));
      item->Caption = treatment->GetCaption(quadrant);
    }
  } catch (...) {
    // Every BeginUpdate needs its EndUpdate, also on failure; otherwise the item would remain in
    // an open update. The exception then goes on to the caller.
    item->EndUpdate();
    throw;
  }
  item->EndUpdate();
}

// A new button class that layouts may hold has to be added to this list as well, or it cannot be
// read from streams.
void RegisterChartButtons() { RegisterClasses({&TTreatmentButton::StaticClass()}); }
