// The samples the wrappers take from payload and radar frames, and the
// refusal of frames of the wrong size, type or shape.
#include <gtest/gtest.h>

#include <array>
#include <stdexcept>
#include <string>

#include "Core/Errors.h"
#include "Nodes/Nodelet/NodeletInput.h"
#include "NodeletTestFlow.h"

namespace {

using namespace Halvex;
using namespace Halvex::Corvane;
using namespace Halvex::Corvane::Nodelet;
using Halvex::Corvane::Nodelet::Testing::Finished;
using Halvex::Corvane::Nodelet::Testing::RadarFrame;

// One signal with one array, where signal key, array key, element type and shape can be chosen
// freely; the refusal tests spoil one of them at a time.
template <typename T>
std::vector<uint8_t> Frame(uint32_t signal, uint32_t array, const std::vector<T>& data, std::vector<uint16_t> shape) {
  flatbuffers::FlatBufferBuilder fbb;
  fbb.FinishSizePrefixed(BuildSignalFrame(fbb, ArrayShape(shape), 1, 0, signal, array, data));
  return Finished(fbb);
}

// A radar array written without the builders' checks: any shape (or none)
// over any number of values.
std::vector<uint8_t> RawRadarFrame(const std::vector<int16_t>& data, const std::vector<uint16_t>* shape) {
  flatbuffers::FlatBufferBuilder fbb;
  // Without a shape the offset stays null and the field is missing from the table, which is not
  // the same as an empty shape.
  const auto shapeOffset = shape ? fbb.CreateVector(*shape) : flatbuffers::Offset<flatbuffers::Vector<uint16_t>>();
  const auto values = fbb.CreateVector(data);
  const auto array = detail::MakeVariantArray(fbb, Serialization::DataType::Int16, shapeOffset,
                                              Serialization::VariantArray::VT_INT16_DATA, values.o);
  // Built from the inside out, as FlatBuffers needs: vectors first, then the array, the signal and
  // the frame that refer to them.
  std::array<KeyedOffset<Serialization::SignalArray>, 1> arrays{
      {{kArrayBbiqInt16, Serialization::CreateKeyedTable<Serialization::SignalArray>(fbb, kArrayBbiqInt16, array)}}};
  std::array<KeyedOffset<Serialization::Signal>, 1> signal{
      {{kSignalRadarJ5, detail::MakeSignal(fbb, kSignalRadarJ5, arrays)}}};
  fbb.FinishSizePrefixed(detail::MakeSignalFrame(fbb, 1, 0, 0, signal));
  return Finished(fbb);
}

// Turns a refusal into its text, so the tests compare messages and not exception classes;
// "accepted" means that nothing was thrown.
std::string PayloadError(const std::vector<uint8_t>& frame) {
  nodelet_sample_t record{};
  try {
    DecodePayloadSample(ReadSignalFrame(frame), record);
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "accepted";
}

// Construction and unpacking share one try, since the shape is refused by the former and a missing
// bin by the latter. The default bin 0 serves the cases that should fail before a bin matters.
std::string RadarError(const std::vector<uint8_t>& frame, uint8_t rangeBins, uint8_t bin = 0) {
  try {
    RadarInput(ReadSignalFrame(frame), rangeBins).UnpackRadarSample(bin);
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "accepted";
}

const char* const kPayloadNotFound =
    "Signal SIGNAL_SEMANTIC_NODELET or array ARRAY_SEMANTIC_NODELET_PAYLOAD not found in the input.";
const char* const kRadarNotFound =
    "Signal SIGNAL_SEMANTIC_RADAR_J5 or array ARRAY_SEMANTIC_BBIQ_INT16 not found in the input.";

TEST(NodeletInput, PayloadIsCopiedWholeWhateverItsShape) {
  std::vector<uint8_t> bytes(19);
  // Values 1 to 19 are all different and none is zero, so a shifted or shortened copy cannot pass
  // for the zeroed record.
  for (uint8_t k = 0; k < 19; ++k) {
    bytes[k] = static_cast<uint8_t>(k + 1);
  }
  for (const std::vector<uint16_t>& shape : {std::vector<uint16_t>{19}, std::vector<uint16_t>{1, 19}}) {
    nodelet_sample_t record{};
    DecodePayloadSample(ReadSignalFrame(Frame(kSignalNodelet, kArrayNodeletPayload, bytes, shape)), record);
    EXPECT_EQ(std::memcmp(&record, bytes.data(), 19), 0);
  }
}

TEST(NodeletInput, PayloadOfTheWrongSizeOrTypeIsRefused) {
  // 19 bytes is the one accepted size; 18 and 20 test both sides of it.
  const std::string wrongSize = "Payload input does not have the expected size.";
  EXPECT_EQ(PayloadError(Frame<uint8_t>(kSignalNodelet, kArrayNodeletPayload, std::vector<uint8_t>(18), {18})),
            wrongSize);
  EXPECT_EQ(PayloadError(Frame<uint8_t>(kSignalNodelet, kArrayNodeletPayload, std::vector<uint8_t>(20), {20})),
            wrongSize);
  // An empty array is reported as not found, not as one of the wrong size.
  EXPECT_EQ(PayloadError(Frame<uint8_t>(kSignalNodelet, kArrayNodeletPayload, {}, {0})), kPayloadNotFound);
  EXPECT_EQ(PayloadError(Frame<uint8_t>(kSignalNodelet, kArrayNodeName, std::vector<uint8_t>(19), {19})),
            kPayloadNotFound);
  // 19 elements, but of two bytes each: the right count does not help when the type is wrong.
  EXPECT_EQ(PayloadError(Frame<int16_t>(kSignalNodelet, kArrayNodeletPayload, std::vector<int16_t>(19), {19})),
            "Semantic has bad datatype.");
}

TEST(NodeletInput, RadarSampleIsIInTheLowAndQInTheHighHalf) {
  const auto frame = RadarFrame({1, -2, 3, 100, -200, 300}, {2, 3});
  const RadarInput radar(ReadSignalFrame(frame), 3);
  // The first three values are I, the next three Q. Bin 0 joins Q 100 (0x0064) and I 1.
  EXPECT_EQ(radar.UnpackRadarSample(0), 0x00640001u);
  EXPECT_EQ(radar.UnpackRadarSample(1), 0xFF38FFFEu);
  EXPECT_EQ(radar.UnpackRadarSample(2), 0x012C0003u);
  EXPECT_EQ(RadarError(frame, 3, 3), "The raw radar data contains too few bins.");
}

TEST(NodeletInput, RadarOfTheWrongShapeOrTypeIsRefused) {
  const std::string twoD = "The radar is expected to be a 2d array.";
  // Both of these frames hold 100 values and differ from the expected shape in one number only:
  // first the bins, then the rows.
  EXPECT_EQ(RadarError(RadarFrame(std::vector<int16_t>(100), {2, 50}), 100),
            "The radar data array has the wrong shape.  Expected: [2, 100], actual: [2, 50].");
  EXPECT_EQ(RadarError(RadarFrame(std::vector<int16_t>(100), {4, 25}), 25),
            "The radar data array has the wrong shape.  Expected: [2, 25], actual: [4, 25].");
  EXPECT_EQ(RadarError(RadarFrame(std::vector<int16_t>(200), {200}), 100), twoD);
  EXPECT_EQ(RadarError(RadarFrame(std::vector<int16_t>(8), {2, 2, 2}), 2), twoD);
  // Empty data counts as not found even though the shape [2, 0] would match zero bins.
  EXPECT_EQ(RadarError(RadarFrame({}, {2, 0}), 0), kRadarNotFound);
  EXPECT_EQ(RadarError(Frame<int16_t>(kSignalNodelet, kArrayBbiqInt16, std::vector<int16_t>(4), {2, 2}), 2),
            kRadarNotFound);
  EXPECT_EQ(RadarError(Frame<float>(kSignalRadarJ5, kArrayBbiqInt16, std::vector<float>(4), {2, 2}), 2),
            "Semantic has bad datatype.");
  EXPECT_EQ(RadarError(RawRadarFrame(std::vector<int16_t>(4), nullptr), 2), twoD);
  // With both shape and data missing, the empty data is reported first.
  EXPECT_EQ(RadarError(RawRadarFrame({}, nullptr), 2), kRadarNotFound);
  // A shape that promises more than the data holds never reads past it.
  const std::vector<uint16_t> promised{2, 3};
  // The shape passes the check, but Q of bin 2 would be element 3 + 2 = 5 of only four, so the bin
  // is refused when it is read.
  EXPECT_EQ(RadarError(RawRadarFrame(std::vector<int16_t>(4), &promised), 3, 2),
            "The raw radar data contains too few bins.");
}

TEST(NodeletInput, ProximityFeaturesAreTheQOfFiveBinsAsSignedBytes) {
  std::vector<int16_t> iq(2 * 16, 0);
  // Contains -128 and 127, the two ends of the int8 range, which must still be accepted.
  const int16_t q[] = {-128, 1, 127, -5, 64};
  const uint8_t bins[] = {5, 7, 9, 11, 13};
  for (int k = 0; k < 5; ++k) {
    // Q follows the 16 values of I, so Q of bin 5 is element 21.
    iq[16 + bins[k]] = q[k];
    iq[bins[k]] = 1000;  // I does not matter
  }
  nodelet_sample_t record{};
  // The frame is a temporary that lives until the end of this statement, so decoding and reading
  // have to stay in one expression.
  RadarInput(ReadSignalFrame(RadarFrame(iq, {2, 16})), 16).ReadProximityFeatures(record);
  EXPECT_EQ(std::vector<int>(record.features, record.features + 5), (std::vector<int>{-128, 1, 127, -5, 64}));

  iq[16 + 9] = 128;  // bin 9 out of int8 range: bins 5 and 7 are already stored
  nodelet_sample_t partial{};
  try {
    RadarInput(ReadSignalFrame(RadarFrame(iq, {2, 16})), 16).ReadProximityFeatures(partial);
    ADD_FAILURE() << "accepted";
  } catch (const FlowProcessError& error) {
    EXPECT_STREQ(error.what(), "Input to neural network is outside of int8 bounds");
  }
  // Features are written one at a time in the order of the bins and are not taken back: after the
  // exception the record holds two new values and three old zeros.
  EXPECT_EQ(std::vector<int>(partial.features, partial.features + 5), (std::vector<int>{-128, 1, 0, 0, 0}));
}

}  // namespace
