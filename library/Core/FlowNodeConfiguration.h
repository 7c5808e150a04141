#pragma once
// Plain configuration records of node types, by type id: a node type that
// can be built from a record instead of its defaults specialises both the
// record and the factory beside its own declaration.
//
//   template <> struct FlowNodeConfiguration<kMyNodeTypeId> { float Gain = 1.0f; };
//   template <> FlowNode* CreateNodeByTypeId<kMyNodeTypeId>(uint32_t, const FlowNodeConfiguration<kMyNodeTypeId>&);
//
//   std::unique_ptr<FlowNode> node(CreateNodeByTypeId<kMyNodeTypeId>(nodeId, {2.0f}));
#include <cstdint>

#include "Core/FlowNode.h"

namespace Halvex::Corvane {

template <uint32_t TypeId>
struct FlowNodeConfiguration;

template <uint32_t TypeId>
FlowNode* CreateNodeByTypeId(uint32_t nodeId, const FlowNodeConfiguration<TypeId>& configuration);

}  // namespace Halvex::Corvane
