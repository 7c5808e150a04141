// Loading a flow file together with the flows merged into it.
#include "Core/Errors.h"
#include "Serializer/AugmentFlows.h"
#include "Serializer/FlowGraphContext.h"
#include "Serializer/FlowMerging.h"

namespace Halvex::Corvane {
namespace {

// Levels 0 (the main flow) to 4 load; a flow that includes itself ends here.
constexpr int kMaxAugmentLevel = 4;

}  // namespace

void FlowGraphContext::LoadFlow(const std::string& path, const std::vector<std::string>& definitions,
                                const std::vector<std::string>& includes, const std::vector<std::string>& attachIds,
                                const std::optional<std::string>& augmentFile, int level) {
  if (level > kMaxAugmentLevel) {
    throw FlowLoadError("Augment flow nesting level > 4 is not supported");
  }
  OpenFlowFile(path, definitions);

  // Only the flow's own nodes are candidates for a default attach node.
  const std::size_t snapshotCount = VertexCount();
  auto entries = ReadAugmentList(includes, attachIds, augmentFile, std::nullopt);
  if (!entries.empty()) {
    augmentEntries = std::move(entries);
  }
  for (const auto& entry : augmentEntries) {
    FlowGraphContext augment;
    augment.LoadFlow(entry.path, definitions, {}, {}, entry.augmentFile, level + 1);
    switch (entry.flowType.value_or(augment.graphType)) {
      case FlowType::Pre:
        MergePreFlow(*this, augment, snapshotCount, entry.attachIds, entry.mode);
        break;
      case FlowType::Post:
        MergePostFlow(*this, augment, snapshotCount, entry.attachIds, entry.mode);
        break;
      default:
        throw FlowLoadError("Multiple Main-Flow is not supported");
    }
  }

  if (level == 0) {
    SortTopologically();
  }
}

}  // namespace Halvex::Corvane
