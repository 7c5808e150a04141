/*
 * Subtracts a configured mean from each value of one float array and multiplies by a stored
 * reciprocal. SetParameters validates the whole configuration and prepares the vectors that
 * Process indexes side by side; BuildUp refuses a node that never got one. Process finds the array
 * by the two configured semantics and writes the result under the same pair.
 */
#include "Nodes/ML/StandardScaler.h"

#include <string>

#include "Core/Errors.h"
#include "Core/NodeRegistry.h"
#include "Core/ParameterHelper.h"
#include "Core/SignalFrameHelper.h"
#include "Nodes/ML/MLParameters.h"
#include "Nodes/ML/SignalLookup.h"

namespace Halvex::Corvane {

using namespace ParameterHelper;

void StandardScaler::SetParameters(const FlowContext&, gsl::span<const uint8_t> parameters,
                                   gsl::span<const ParameterSection> sections) {
  const SectionRef section = OwnSection(parameters, sections);
  if (!section) {
    return;
  }
  const auto signal = MLParameters::ReadSemantic(section[MLIds::kInputSignalSemanticKey]);
  if (!signal) {
    throw FlowConfigurationError("InputSignalSemantic not defined");
  }
  const auto array = MLParameters::ReadSemantic(section[MLIds::kInputArraySemanticKey]);
  if (!array) {
    throw FlowConfigurationError("InputArraySemantic not defined");
  }
  // Each call brings the whole configuration; it replaces the one held.
  std::vector<float> means;
  if (!ReadVector(section[MLIds::kMeanKey], means)) {
    throw FlowConfigurationError("Mean empty");
  }
  std::vector<float> deviations;
  if (!ReadVector(section[MLIds::kStandardDeviationKey], deviations)) {
    throw FlowConfigurationError("StandardDeviation empty");
  }
  if (means.size() != deviations.size()) {
    throw FlowConfigurationError("Size of mean and standard deviation is not equal: " + std::to_string(means.size()) +
                                 " != " + std::to_string(deviations.size()));
  }
  // Members change only after the checks above have passed, so a refused set leaves the previous
  // configuration working.
  inputSignal_ = *signal;
  inputArray_ = *array;
  means_ = std::move(means);
  reciprocals_.clear();
  for (const float deviation : deviations) {
    reciprocals_.push_back(1.0f / deviation);  // a deviation of 0 gives infinity, as asked
  }
  // Sized like the means, so Process can write by index without growing it.
  output_.assign(means_.size(), 0.0f);
  configured_ = true;
}

void StandardScaler::BuildUp() {
  if (!configured_) {
    throw FlowConfigurationError("StandardScaler not initialized. Never got expected param section.");
  }
}

ProcessResult StandardScaler::Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs, SignalFrameIndex output) {
  if (inputs.empty() || !configured_) {
    throw FlowProcessError("StandardScaler needs one input and its parameters");
  }
  const Serialization::SignalFrame* frame = ReadSignalFrame(frames[inputs[0]]);
  // A null frame gives a null signal and throws below, so frame is valid where its counter is
  // read.
  const Serialization::Signal* signal = SignalLookup::FindSignal(frame, inputSignal_);
  if (signal == nullptr) {
    throw FlowProcessError("StandardScaler: Signal not found");
  }
  const Serialization::VariantArray* array = SignalLookup::FindArray(signal, inputArray_);
  if (array == nullptr) {
    throw FlowProcessError("StandardScaler: Array not found");
  }
  if (array->type() != Serialization::DataType::Float32) {
    throw FlowProcessError("StandardScaler: the input array must hold floats");
  }
  const auto values = VectorSpan(array->float_data());
  // Means, reciprocals and output have equal length, so this one test bounds all three in the
  // loop. Fewer values than means are accepted and use the leading entries.
  if (values.size() > means_.size()) {
    throw FlowProcessError("StandardScaler: " + std::to_string(values.size()) + " input values but " +
                           std::to_string(means_.size()) + " means");
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    // With mean 3 and deviation 2 the reciprocal is 0.5, and an input of 7 becomes (7 - 3) * 0.5 =
    // 2.
    output_[i] = (values[i] - means_[i]) * reciprocals_[i];
  }
  // Limited to this frame's values: after a longer frame, output_ still holds old results behind
  // them.
  const gsl::span<const float> scaled(output_.data(), values.size());
  WriteSignalFrame(frames[output], [&](flatbuffers::FlatBufferBuilder& fbb) {
    return BuildSignalFrameMultiArray(fbb, frame->counter(), frame->timestamp(), 0, inputSignal_, inputArray_,
                                      {values.size(), 1}, scaled);
  });
  return ProcessResult::Continue;
}

CORVANE_REGISTER_NODE(StandardScaler, "StandardScaler");

}  // namespace Halvex::Corvane
