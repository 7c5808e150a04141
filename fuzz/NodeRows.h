#pragma once
// One node of a table fed structured input: the first byte chooses the row,
// then the node's parameters and one to four frames, which the frame inputs
// hand out in turn over a few cycles (see StructuredInput.h).
#include <cstdint>
#include <string>
#include <vector>

#include "Core/Hash.h"
#include "FuzzSupport.h"
#include "OneNodeFlow.h"
#include "StructuredInput.h"

namespace Halvex::Fuzz {

constexpr int kRowCycles = 8;

struct NodeRow {
  const char* type;
  uint32_t frameInputs;
};

template <size_t RowCount>
void RunNodeRow(const NodeRow (&rows)[RowCount], const uint8_t* data, size_t size) {
  if (size == 0) {
    return;
  }
  const NodeRow& row = rows[data[0] % RowCount];
  const std::string type = row.type;
  ByteReader input(data + 1, size - 1);
  auto parameters = TakeParameterSet(input, Corvane::Fnv1a(NodeSectionName(type)));
  std::vector<std::vector<uint8_t>> frames(1 + input.Take<uint8_t>() % 4);
  for (auto& frame : frames) {
    frame = TakeSignalFrame(input);
  }
  const auto flow = OneNodeFlow(type, std::move(parameters), row.frameInputs);
  Runner runner;
  if (corvane_parse_flow_linear(runner.handle, flow.data(), flow.size()) == CORVANE_OK) {
    runner.Run(kRowCycles, frames);
  }
}

}  // namespace Halvex::Fuzz
