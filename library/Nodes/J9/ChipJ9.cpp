/*
 * Builds the identity set of a J9 device in a builder of its own, because state changes travel as
 * a finished message nested inside the frame and not as tables of the frame's builder.
 */
#include "Nodes/J9/ChipJ9.h"

#include "Core/ParameterBuilder.h"

namespace Halvex::Corvane {

StateChangesOffset createStateChangesJ9(flatbuffers::FlatBufferBuilder& fbb, const int32_t& sampleId,
                                        const std::string& firmwareVersion) {
  flatbuffers::FlatBufferBuilder nested(1024);
  flatbuffers::Offset<Serialization::Parameter> parameters[] = {
      Serialization::CreateKeyedTable<Serialization::Parameter>(nested, kChipJ9SampleIdKey,
                                                                CreateInt32Scalar(nested, sampleId)),
      Serialization::CreateKeyedTable<Serialization::Parameter>(nested, kFwVersionKey,
                                                                CreateStringScalar(nested, firmwareVersion)),
  };
  // The FlatBuffers call sorts the array in place by key, which key lookup relies on, so the order
  // above is free.
  const auto section = Serialization::CreateKeyedTable<Serialization::ParameterSection>(
      nested, kChipJ9Section, nested.CreateVectorOfSortedTables(parameters, 2));
  nested.FinishSizePrefixed(CreateParameterMessage(nested, 0, section));
  // The nested buffer's alignment goes along so that its values stay aligned inside the outer one.
  return NestStateChanges(fbb, {nested.GetBufferPointer(), nested.GetSize()}, nested.GetBufferMinAlignment());
}

}  // namespace Halvex::Corvane
