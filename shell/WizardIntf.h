#pragma once
// The contract of a multi-page wizard: a wizard is an ordered list of stages, each of
// which shows its own page inside a host panel. The driver (TWizard) is itself a
// stage.

#include <QRect>

#include <array>
#include <cstdint>
#include <memory>

class QWidget;

// The way a move goes through the stages.
enum class TWizardDirection : uint8_t { wdBack = 0, wdNext = 1 };

// The step through the stage list that each direction makes.
inline constexpr std::array<int, 2> WizardDirectionStep = {-1, +1};

inline int StepOf(TWizardDirection direction) { return WizardDirectionStep[uint8_t(direction)]; }

// One state of a navigation answer.
enum : uint8_t {
  wnNotAllowed = 0,  // the move is not allowed now
  wnLeaves = 1,      // allowed, and it leaves this stage
  wnStays = 2,       // allowed, and it stays inside this stage (between its own pages)
};
// In the driver's own answer, 2 means a move will happen and 1 that the move is
// allowed but no stage lies on that side.

// The answer to "where may the user go": the Back state, then the Next state; as one
// 16-bit value the Back state is the low byte.
struct TWizardNavigation {
  uint8_t Back = wnLeaves;
  uint8_t Next = wnLeaves;

  uint8_t State(TWizardDirection direction) const { return direction == TWizardDirection::wdBack ? Back : Next; }
  uint16_t Value() const { return uint16_t(Back | (Next << 8)); }
  static TWizardNavigation FromValue(uint16_t value) { return {uint8_t(value & 0xFF), uint8_t(value >> 8)}; }
  friend bool operator==(const TWizardNavigation&, const TWizardNavigation&) = default;
};

// A rectangle in the parent's client coordinates: Left, Top, Right, Bottom.
struct TWizardRect {
  int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;

  static TWizardRect FromQRect(const QRect& r) { return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()}; }
  QRect ToQRect() const { return QRect(Left, Top, Right - Left, Bottom - Top); }
  friend bool operator==(const TWizardRect&, const TWizardRect&) = default;
};

class IWizardStage {
public:
  virtual ~IWizardStage() = default;
  virtual TWizardNavigation GetNavigation() = 0;
  // Where the stage's page is to appear.
  virtual void Place(QWidget* parent, const TWizardRect& rect) = 0;
  // Moves inside the stage; true when it moved.
  virtual bool Move(TWizardDirection direction) = 0;
  // The stage becomes the visible one, reached going the given way.
  virtual void Enter(TWizardDirection direction) = 0;
  // The stage stops being visible.
  virtual void Leave() = 0;
};

class IWizard : public IWizardStage {
public:
  virtual int32_t StageCount() const = 0;
  // The index must be valid.
  virtual void GetStage(int32_t index, std::shared_ptr<IWizardStage>& stage) const = 0;
  virtual int32_t CurrentIndex() const = 0;
  // Lists the stage (once) and answers its index.
  virtual int32_t AddStage(const std::shared_ptr<IWizardStage>& stage) = 0;
};
