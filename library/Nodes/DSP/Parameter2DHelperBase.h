#pragma once
// Base of the parameter helpers that range-Doppler, detection and tracking
// nodes share. A helper reads its values from the node's listed sections,
// but only from sections of one range-Doppler category: the wanted one, or
// the first known one it meets, after which it stays locked on it.
#include <cstdint>
#include <functional>

#include <gsl/span>

#include "Core/FlowNode.h"
#include "Core/ParameterHelper.h"
#include "Nodes/DSP/RangeDopplerTables.h"
#include "Nodes/DSP/RegisterParameterAdapter.h"

namespace Halvex::Corvane {

class Parameter2DHelperBase : public RegisterParameter::Adapter {
 public:
  enum class SelectionMode : int32_t {
    Wanted = 0,
    FirstFound = 1,
    Locked = 2,
  };

  // A wanted semantic of 0 accepts the first known category.
  explicit Parameter2DHelperBase(gsl::span<const ParameterSection> sectionList = {}, uint32_t wanted = 0);
  virtual ~Parameter2DHelperBase() = default;

  // Reads the helper's values from one size-prefixed ParameterSet; true when
  // the last listed section was accepted.
  virtual bool update(gsl::span<const uint8_t> bytes) = 0;
  virtual bool hasValidConfig() const = 0;

  // The step of a node's SetParameters for a helper the node holds by value:
  // the first call with a section list hands the helper that list, to take
  // the first known category from; every call then updates it. The first
  // list is kept: node messages, which come without one, are read through it.
  void updateForNode(gsl::span<const ParameterSection> nodeSections, gsl::span<const uint8_t> bytes);

  // Whether the section whose category is in candidateSemantic is to be read;
  // locks the helper on the first category it accepts.
  bool wantedCategorySemanticFound();

  gsl::span<const ParameterSection> sections;
  uint32_t categorySemantic = 0;
  uint32_t candidateSemantic = 0;
  uint32_t wantedSemantic = 0;
  SelectionMode selectionMode = SelectionMode::FirstFound;

 protected:
  // False while unlocked, and, with an Error line, for a locked semantic
  // outside the table of known categories.
  bool HasKnownSemantic() const;

  // The usual body of update: holds `bytes` as the buffer being applied and,
  // for each listed section, reads its category (UInt32 under
  // `categoryKey`) and hands each accepted section, with its key, to
  // `readSection`. Returns the result of the last category test.
  bool ForEachAcceptedSection(gsl::span<const uint8_t> bytes, uint32_t categoryKey,
                              const std::function<void(uint32_t, ParameterHelper::SectionRef)>& readSection);
};

}  // namespace Halvex::Corvane
