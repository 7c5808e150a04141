#pragma once
// One node of a table fed structured input: the first byte chooses the row,
// the second the form of the node's parameters (bit 0 set: ".par" lines of
// the node's section up to a NUL, where the sample products' sections seed
// them; else a structured parameter set), then one to four frames, which the
// frame inputs hand out in turn over a few cycles (see StructuredInput.h).
#include <algorithm>
#include <cstdint>
#include <cstring>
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
  const bool text = size > 1 && (data[1] & 1) != 0;
  const uint8_t* rest = data + std::min<size_t>(size, 2);
  size_t restSize = static_cast<size_t>(data + size - rest);
  std::vector<uint8_t> flow;
  if (text) {
    const auto* end = static_cast<const uint8_t*>(std::memchr(rest, 0, restSize));
    const size_t textSize = end == nullptr ? restSize : static_cast<size_t>(end - rest);
    flow = OneNodeFlow(type, std::string(reinterpret_cast<const char*>(rest), textSize), row.frameInputs);
    rest += std::min(textSize + 1, restSize);
    restSize = static_cast<size_t>(data + size - rest);
  }
  ByteReader input(rest, restSize);
  if (!text) {
    flow = OneNodeFlow(type, TakeParameterSet(input, Corvane::Fnv1a(NodeSectionName(type))), row.frameInputs);
  }
  std::vector<std::vector<uint8_t>> frames(1 + input.Take<uint8_t>() % 4);
  for (auto& frame : frames) {
    frame = TakeSignalFrame(input);
  }
  Runner runner;
  if (!flow.empty() && corvane_parse_flow_linear(runner.handle, flow.data(), flow.size()) == CORVANE_OK) {
    runner.Run(kRowCycles, frames);
  }
}

}  // namespace Halvex::Fuzz
