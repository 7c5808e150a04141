/*
 * Classifies one frame of probabilities per call, keeping two results apart: the class written to
 * the output, which is the largest of this frame, and currentClass_, which changes just when a new
 * class reaches its threshold. SetParameters fills the settings, BuildUp refuses a node without
 * thresholds, and Process then relies on them. Warm-up count and current class persist from call
 * to call.
 */
#include "Nodes/ML/MLClassifier.h"

#include <string>

#include "Core/Errors.h"
#include "Core/NodeRegistry.h"
#include "Core/ParameterBuilder.h"
#include "Core/ParameterHelper.h"
#include "Core/SignalFrameHelper.h"
#include "Nodes/ML/MLParameters.h"
#include "Nodes/ML/SignalLookup.h"

namespace Halvex::Corvane {

using namespace ParameterHelper;

void MLClassifier::SetParameters(const FlowContext&, gsl::span<const uint8_t> parameters,
                                 gsl::span<const ParameterSection> sections) {
  if (const SectionRef section = OwnSection(parameters, sections)) {
    MLParameters::ReadSemantic(section[MLIds::kInputSignalSemanticKey], inputSignal_);
    MLParameters::ReadSemantic(section[MLIds::kInputArraySemanticKey], inputArray_);
    section[MLIds::kWarmupCountKey].TryGet(warmupCount_);  // a negative count is refused there
    // Two keys set the same flag. The second is read last, so it wins where both give a value.
    ReadScalar(section[MLIds::kPublishClassificationKey], publish_);
    ReadScalar(section[MLIds::kPublishClassificationEnabledKey], publish_);
  }
  if (!sections.empty()) {
    // Looked up by name under the key of the first section given, not through the node's own
    // section as the values above.
    FindParameterByName(parameters, sections[0].sectionKey, MLIds::kThresholdsName, thresholds_);
  }
}

void MLClassifier::BuildUp() {
  // Process takes the number of thresholds as the number of classes, so an empty list would leave
  // nothing to classify.
  if (thresholds_.empty()) {
    throw FlowConfigurationError("MLClassifier: no ClassificationThresholds configured");
  }
}

void MLClassifier::PublishClassification(int32_t classIndex) {
  const uint16_t one[] = {1};
  const int32_t value[] = {classIndex};
  PublishNodeMessage(*this, messageBuilder_, kTypeId, MLIds::kClassificationSection,
                     ParameterEntryInput<int32_t>{MLIds::kClassificationKey, value, one});
}

ProcessResult MLClassifier::Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs, SignalFrameIndex output) {
  // Counts calls before looking at the input, so even a call with unusable input uses up one. With
  // a count of 3, three calls answer Break and the fourth classifies.
  if (warmupSeen_ < warmupCount_) {
    ++warmupSeen_;
    return ProcessResult::Break;
  }
  if (inputs.empty()) {
    throw FlowProcessError("MLClassifier needs one input");
  }
  const Serialization::SignalFrame* frame = ReadSignalFrame(frames[inputs[0]]);
  const Serialization::Signal* signal = SignalLookup::FindSignal(frame, inputSignal_);
  if (signal == nullptr) {
    throw FlowProcessError("MLClassifier: Signal not found");
  }
  const Serialization::VariantArray* array = SignalLookup::FindArray(signal, inputArray_);
  if (array == nullptr) {
    throw FlowProcessError("MLClassifier: Array not found");
  }
  if (array->type() != Serialization::DataType::Float32) {
    throw FlowProcessError("MLClassifier: the probabilities must be floats");
  }
  const auto probabilities = VectorSpan(array->float_data());
  // Thresholds are indexed by class, so equal sizes keep thresholds_[best] within range.
  if (probabilities.size() != thresholds_.size()) {
    throw FlowProcessError("MLClassifier: Number of probabilities not equal to configured number of classes");
  }
  if (probabilities.empty()) {
    throw FlowProcessError("MLClassifier: no probabilities");
  }
  std::size_t best = 0;
  for (std::size_t i = 1; i < probabilities.size(); ++i) {
    // Strictly greater, so a tie goes to the lower index: {0.4, 0.4, 0.2} gives class 0.
    if (probabilities[i] > probabilities[best]) {
      best = i;
    }
  }
  const auto bestClass = static_cast<int32_t>(best);
  // With current class 0, probabilities {0.3, 0.7} and a threshold of 0.8 for class 1, the output
  // says 1 but the current class stays 0 and no message goes out. At exactly 0.8 class 1 takes
  // over. The message is sent on a change alone, not again while the class holds.
  if (bestClass != currentClass_ && probabilities[best] >= thresholds_[best]) {
    if (publish_) {
      PublishClassification(bestClass);
    }
    currentClass_ = bestClass;
  }
  WriteSignalFrame(frames[output], [&](flatbuffers::FlatBufferBuilder& fbb) {
    return BuildSignalFrameMultiArray<int32_t>(fbb, frame->counter(), frame->timestamp(), 0, MLIds::kClassifierSignal,
                                               MLIds::kClassifierArray, {1}, gsl::span<const int32_t>(&bestClass, 1));
  });
  return ProcessResult::Continue;
}

CORVANE_REGISTER_NODE(MLClassifier, "MLClassifier");

}  // namespace Halvex::Corvane
