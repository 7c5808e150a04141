/*
 * Decides which of a node's parameter sections a helper may read, and drives the reading.
 * ForEachAcceptedSection puts a section's category in candidateSemantic,
 * wantedCategorySemanticFound judges it, and the derived class's reader runs only after
 * acceptance. The first acceptance locks the category, and the lock outlives the call, so later
 * buffers are held to it too.
 */
#include "Nodes/DSP/Parameter2DHelperBase.h"

#include <stdexcept>

#include <boost/throw_exception.hpp>

#include "Core/Log.h"

namespace Halvex::Corvane {

Parameter2DHelperBase::Parameter2DHelperBase(gsl::span<const ParameterSection> sectionList, uint32_t wanted)
    : sections(sectionList),
      wantedSemantic(wanted),
      selectionMode(wanted == 0 ? SelectionMode::FirstFound : SelectionMode::Wanted) {}

bool Parameter2DHelperBase::wantedCategorySemanticFound() {
  if (KnownCategorySemantics().count(candidateSemantic) == 0) {
    return false;
  }
  switch (selectionMode) {
    case SelectionMode::Wanted:
      if (candidateSemantic != wantedSemantic) {
        return false;
      }
      break;
    case SelectionMode::FirstFound:
      break;
    case SelectionMode::Locked:
      // Once locked, the wanted semantic no longer counts; only the stored category is compared.
      return candidateSemantic == categorySemantic;
    default:
      BOOST_THROW_EXCEPTION(std::runtime_error("Not implemented"));
  }
  categorySemantic = candidateSemantic;
  selectionMode = SelectionMode::Locked;
  return true;
}

void Parameter2DHelperBase::updateForNode(gsl::span<const ParameterSection> nodeSections,
                                          gsl::span<const uint8_t> bytes) {
  if (sections.empty()) {
    // The span only refers to the node's list, so that list must outlive the helper's use of it.
    // An empty list leaves this branch open for the next call.
    sections = nodeSections;
    wantedSemantic = 0;
    selectionMode = SelectionMode::FirstFound;
  }
  update(bytes);
}

bool Parameter2DHelperBase::HasKnownSemantic() const {
  if (categorySemantic == 0) {
    return false;
  }
  if (KnownCategorySemantics().count(categorySemantic) == 0) {
    CORVANE_LOG(LogLevel::Error) << "__semantic = " << categorySemantic << " is invalid value";
    return false;
  }
  return true;
}

bool Parameter2DHelperBase::ForEachAcceptedSection(
    gsl::span<const uint8_t> bytes, uint32_t categoryKey,
    const std::function<void(uint32_t, ParameterHelper::SectionRef)>& readSection) {
  parameterBuffer = bytes;
  bool accepted = false;
  for (const ParameterSection& entry : sections) {
    // Cleared for each entry, so that a section without a category is not judged by the one before
    // it.
    candidateSemantic = 0;
    const auto section = ParameterHelper::FindSection(bytes, entry.sectionKey);
    ParameterHelper::ReadScalar(section[categoryKey], candidateSemantic);
    accepted = wantedCategorySemanticFound();
    if (accepted) {
      readSection(entry.sectionKey, section);
    }
  }
  return accepted;
}

}  // namespace Halvex::Corvane
