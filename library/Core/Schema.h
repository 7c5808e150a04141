#pragma once
// The generated schema plus the few hand-written helpers every builder and
// reader shares.
#include <cstdint>
#include <string>
#include <vector>

#include <flatbuffers/flatbuffers.h>
#include <gsl/span>

#include "schema/ParameterSet_generated.h"
#include "schema/RadarFrame_generated.h"
#include "schema/SignalFrame_generated.h"
#include "schema/VariantArray_generated.h"

namespace Halvex::Serialization {

// Verifier limits used for every buffer that comes from outside.
constexpr uint32_t kVerifierMaxDepth = 64;
constexpr uint32_t kVerifierMaxTables = 1000000;

inline flatbuffers::Verifier MakeVerifier(const uint8_t* data, size_t size) {
  return flatbuffers::Verifier(data, size, kVerifierMaxDepth, kVerifierMaxTables, true);
}

flatbuffers::Offset<VariantArray> CreateUInt32Scalar(flatbuffers::FlatBufferBuilder& fbb, uint32_t value);
flatbuffers::Offset<VariantArray> CreateFloatScalar(flatbuffers::FlatBufferBuilder& fbb, float value);

// CreateParameterSectionDirect (sorts its parameters by key) and
// CreateVariantArrayDirect come with the generated code.

// Parameter, ParameterSection and SignalArray encode identically:
// (uint32 key, one offset). One builder serves all three.
template <typename Table, typename Child>
flatbuffers::Offset<Table> CreateKeyedTable(flatbuffers::FlatBufferBuilder& fbb, uint32_t key,
                                            flatbuffers::Offset<Child> child) {
  const auto start = fbb.StartTable();
  fbb.AddOffset(6, child);
  fbb.AddElement<uint32_t>(4, key, 0);
  return flatbuffers::Offset<Table>(fbb.EndTable(start));
}

// Binary search by key; null when the vector or the entry is absent.
const ParameterSection* FindSection(const ParameterSet* set, uint32_t key);
const Parameter* FindParameter(const ParameterSection* section, uint32_t key);

// Finishes `root` size-prefixed, without file identifier.
template <typename T>
void FinishSizePrefixed(flatbuffers::FlatBufferBuilder& fbb, flatbuffers::Offset<T> root) {
  fbb.FinishSizePrefixed(root);
}

// Verify one size-prefixed buffer exactly filling `bytes`, with the limits above.
bool VerifySizePrefixedParameterSetBuffer(gsl::span<const uint8_t> bytes);
// For frames taken from outside the process, nested state changes included;
// frames inside a flow are trusted.
bool VerifySizePrefixedSignalFrameBuffer(gsl::span<const uint8_t> bytes);
bool VerifySizePrefixedRadarFrameBuffer(gsl::span<const uint8_t> bytes);

}  // namespace Halvex::Serialization
