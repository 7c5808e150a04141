// The inference node alone on small models: binding by semantics or by the
// first array, recurrent states across calls, the configuration and model
// checks with their texts, and the shapes and types it refuses.
#include <gtest/gtest.h>

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer's count of the bytes allocated and not yet freed.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "Core/Errors.h"
#include "Core/Hash.h"
#include "Nodes/ML/MLIds.h"
#include "Nodes/ML/OnnxRuntimeApi.h"
#include "Nodes/ML/tests/TestModels.h"
#include "Nodes/tests/NodeTestSupport.h"

using namespace Halvex::Corvane;
using namespace Halvex::Corvane::testing;
namespace Ids = Halvex::Corvane::MLIds;

namespace {

// Runs the node the way a flow would: settings go in through Configure, the model is loaded by
// BuildUp, a frame is written to the input and Process leaves its result in the output slot. The
// step at which an error appears is part of what is checked: settings fail in Configure, models
// and files in BuildUp, frames in Process, each group with its own exception type. Models are made
// by name through the fixture, and the expected numbers follow from the arithmetic of the model
// named. Two tests measure memory growth and run only when AddressSanitizer is built in.
constexpr uint32_t kInSignal = Fnv1a("ML_IN");
constexpr uint32_t kInArray = Fnv1a("ML_X");
constexpr uint32_t kOutSignal = Fnv1a("ML_OUT");
constexpr uint32_t kOutArray = Fnv1a("ML_Y");

// Leaves the input semantics out, so a node given only these settings has to take them from the
// first frame it sees. Tests that want fixed inputs add them through WithInputs.
TestParameterSet Settings(const std::string& path, std::vector<std::string> outputs = {"ML_Y"}) {
  return OwnSection({{Ids::kPathKey, StringValue({path})},
                     {Ids::kOutputSignalSemanticKey, StringValue({"ML_OUT"})},
                     {Ids::kOutputArraySemanticsKey, StringValue(std::move(outputs))}});
}

// Takes the set by value, so the caller's copy keeps its old inputs. The two lists are passed on
// as given, even with different lengths, because the refusal of unequal lists is tested through
// this helper.
TestParameterSet WithInputs(TestParameterSet set, std::vector<std::string> signals, std::vector<std::string> arrays) {
  return set.Set(kNodeSection, Ids::kInputSignalSemanticsKey, StringValue(std::move(signals)))
      .Set(kNodeSection, Ids::kInputArraySemanticsKey, StringValue(std::move(arrays)));
}

// Small whole numbers are exact in a float, so results can be compared with EXPECT_EQ instead of a
// tolerance. Iota(16, 50) gives 50 to 65.
std::vector<float> Iota(std::size_t count, float first = 1.0f) {
  std::vector<float> values(count);
  for (std::size_t i = 0; i < count; ++i) values[i] = first + static_cast<float>(i);
  return values;
}

// Checks type and text of an error in one comparison: only Error and types derived from it are
// caught, and anything else escapes and fails the calling test.
template <typename Error>
std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const Error& error) {
    return error.what();
  }
  // Reached when the action did not throw; the text matches none of the expected ones, so the
  // comparison fails and says why.
  return "no error";
}

class OnnxRuntimeNodeTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for every test, so one test's TestModels object is not
  // shared with another.
  TestModels models;
};

TEST_F(OnnxRuntimeNodeTest, WithoutInputSemanticsRunsOnTheFirstArrayAndKeepsIt) {
  NodeUnderTest node("onnxRuntime");
  node.In().SetStatus(ProcessResult::Continue);  // as its producer left it
  node.Configure(Settings(models.Make("mul2")));
  node.node->BuildUp();
  // Counter 8 and timestamp 800 are arbitrary but distinct, so that the checks below can tell they
  // were carried from the input frame to the output frame.
  WriteRawFrame(node.In(), kInSignal, {{kInArray, FloatValue(Iota(16), {1, 4, 4})}}, 8, 800);
  ASSERT_EQ(node.Process(), ProcessResult::Continue);
  std::vector<float> doubled = Iota(16);
  for (float& value : doubled) value *= 2.0f;
  EXPECT_EQ(ReadValues<float>(node.Out(), kOutSignal, kOutArray), doubled);
  EXPECT_EQ(ReadShape(node.Out(), kOutSignal, kOutArray), (std::vector<uint16_t>{1, 4, 4}));
  EXPECT_EQ(ReadSignalFrame(node.Out())->counter(), 8u);
  EXPECT_EQ(ReadSignalFrame(node.Out())->timestamp(), 800u);
  // The learnt semantics stay: a frame whose first array is another still feeds ML_X.
  WriteRawFrame(node.In(), kInSignal,
                {{kInArray - 1, FloatValue(Iota(16, 50), {1, 4, 4})}, {kInArray, FloatValue(Iota(16, 0), {1, 4, 4})}});
  ASSERT_EQ(node.Process(), ProcessResult::Continue);
  // Element 1 of ML_X is 0 + 1, doubled to 2. Had the node taken the first array again, the value
  // would be 51 * 2 = 102.
  EXPECT_EQ(ReadValues<float>(node.Out(), kOutSignal, kOutArray)[1], 2.0f);
  // The signal is learnt along with the array: a frame with another signal id is refused, and the
  // text names the learnt id, not the one in the frame.
  WriteRawFrame(node.In(), kInSignal + 1, {{kInArray, FloatValue(Iota(16), {1, 4, 4})}});
  EXPECT_EQ(ErrorOf<FlowProcessError>([&] { node.Process(); }),
            "ONNXRuntime: Signal: " + std::to_string(kInSignal) + " not found");
}

TEST_F(OnnxRuntimeNodeTest, StatesWrittenInOneCallAreReadInTheNext) {
  NodeUnderTest node("onnxRuntime");
  node.In().SetStatus(ProcessResult::Continue);  // as its producer left it
  node.Configure(WithInputs(Settings(models.Make("recurrent")), {"ML_IN"}, {"ML_X"}));
  {
    // The capture lives only in this block, so it covers the build-up and not the calls that
    // follow.
    LogCapture log;
    node.node->BuildUp();
    bool told = false;
    for (const auto& line : log.lines) {
      // The model has three inputs and one is configured, which leaves 2 as states. Or-ing over
      // the lines lets other log lines come before or after this one.
      told |= line.second == "Found more graph inputs than configured inputs. Assuming 2 input and output states";
    }
    EXPECT_TRUE(told);
  }
  // Sends the same x every time, so that a difference between two results can come only from the
  // states.
  const auto run = [&](uint32_t counter) {
    WriteRawFrame(node.In(), kInSignal, {{kInArray, FloatValue({1, 2, 3, 4}, {1, 4})}}, counter);
    // Needed on each call because the test sets the input to Break in between, and that status
    // would otherwise stop the next run as well.
    node.In().SetStatus(ProcessResult::Continue);
    EXPECT_EQ(node.Process(), ProcessResult::Continue);
    return ReadValues<float>(node.Out(), kOutSignal, kOutArray);
  };
  // y = x + s1 + s2 with s1 counting 1, s2 counting 10 per call from zeros.
  EXPECT_EQ(run(1), (std::vector<float>{1, 2, 3, 4}));
  // After the first call s1 is 1 and s2 is 10, so 11 is added to each element: 1 becomes 12.
  EXPECT_EQ(run(2), (std::vector<float>{12, 13, 14, 15}));
  // A call without a frame to run runs nothing, writes nothing and keeps the states.
  node.In().SetStatus(ProcessResult::Break);
  // Taken just before the call, so that a write of an unchanged or empty frame would be noticed
  // too.
  const int written = node.Out().writeCount;
  EXPECT_EQ(node.Process(), ProcessResult::Break);
  EXPECT_EQ(node.Out().writeCount, written);
  // Two completed calls give 2 + 20 = 22, hence 23 for the first element. If the call with Break
  // had advanced the states, it would be 34.
  EXPECT_EQ(run(3), (std::vector<float>{23, 24, 25, 26}));
  // A second build-up (a later run of the flow) starts again from zeros.
  node.node->TearDown();
  // Without a reset in TearDown or BuildUp the states of three calls would still be there, and the
  // first element would be 34 instead of 1.
  node.node->BuildUp();
  EXPECT_EQ(run(4), (std::vector<float>{1, 2, 3, 4}));
}

// Every frame wraps new tensors around the frame's data (the states' are
// made once); the ones they replace must go, or each frame leaks one per input.
TEST_F(OnnxRuntimeNodeTest, TensorsReplacedEveryFrameAreReleased) {
#if !defined(__SANITIZE_ADDRESS__)
  // The byte count exists only with the sanitizer's runtime linked in; a skip shows in the report
  // that nothing was measured, where an empty test would count as passed.
  GTEST_SKIP() << "measured through AddressSanitizer's allocator";
#else
  NodeUnderTest node("onnxRuntime");
  node.In().SetStatus(ProcessResult::Continue);
  node.Configure(WithInputs(Settings(models.Make("recurrent")), {"ML_IN"}, {"ML_X"}));
  node.node->BuildUp();
  // Written once and processed over and over, so the test's own frame building does not add
  // allocations between the two measurements.
  WriteRawFrame(node.In(), kInSignal, {{kInArray, FloatValue({1, 2, 3, 4}, {1, 4})}});
  const auto run = [&](int frames) {
    // ASSERT_EQ returns from the function it stands in, here the lambda, which therefore must
    // return void. A failure ends this loop but not the test.
    for (int i = 0; i < frames; ++i) ASSERT_EQ(node.Process(), ProcessResult::Continue);
  };
  // Frames run before the first measurement, so that buffers made on first use and then kept are
  // not counted as growth.
  run(200);
  const std::size_t before = __sanitizer_get_current_allocated_bytes();
  run(2000);
  const std::size_t after = __sanitizer_get_current_allocated_bytes();
  // 16 KiB over 2000 frames is a little over 8 bytes a frame, so even one small object left behind
  // per frame goes over the limit. The subtraction is evaluated only on failure, when after is the
  // larger, so the unsigned value cannot wrap.
  EXPECT_LT(after, before + 16 * 1024) << "grew by " << after - before << " bytes over 2000 frames";
#endif
}

// Every flow loaded makes its inference nodes anew: making and destroying one
// must leave nothing behind, also in the runtime's environment.
TEST_F(OnnxRuntimeNodeTest, NodesMadeAndDestroyedLeaveNothingBehind) {
#if !defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "measured through AddressSanitizer's allocator";
#else
  const auto make = [](int nodes) {
    // The temporary lives until the end of the full expression, so each round makes one node,
    // tears it down and destroys it before the next begins.
    for (int i = 0; i < nodes; ++i) NodeUnderTest("onnxRuntime").node->TearDown();
  };
  // Lets whatever is set up once per process settle before the first measurement.
  make(5);
  const std::size_t before = __sanitizer_get_current_allocated_bytes();
  make(100);
  const std::size_t after = __sanitizer_get_current_allocated_bytes();
  // The limit allows about 163 bytes per node, so a larger object left behind by each one is
  // noticed.
  EXPECT_LT(after, before + 16 * 1024) << "grew by " << after - before << " bytes over 100 nodes";
#endif
}

TEST_F(OnnxRuntimeNodeTest, RefusesAnArrayOfAnotherShapeOrType) {
  NodeUnderTest node("onnxRuntime");
  node.In().SetStatus(ProcessResult::Continue);  // as its producer left it
  node.Configure(WithInputs(Settings(models.Make("flat16")), {"ML_IN"}, {"ML_X"}));
  node.node->BuildUp();
  // The 16 values would fill the model's [1,16] input exactly. The frame is refused all the same,
  // because the dimensions are compared and not just the number of values.
  WriteRawFrame(node.In(), kInSignal, {{kInArray, FloatValue(Iota(16), {1, 4, 4})}});
  EXPECT_EQ(ErrorOf<FlowProcessError>([&] { node.Process(); }),
            "ONNXRuntime: Input signalframe shape and ONNX model input tensor shape mismatch. Expected: [1,16,]. "
            "Got: 1,4,4,]");
  // Each case differs from a good frame in one respect: the array id, the element type, 15 values
  // for a 1 x 16 shape, or no shape at all. Texts are compared character by character, brackets
  // and commas included.
  const struct {
    uint32_t array;
    ValueBuilder value;
    std::string text;
  } cases[] = {
      {kInArray + 1, FloatValue(Iota(16), {1, 16}), "ONNXRuntime: Array: " + std::to_string(kInArray) + " not found"},
      {kInArray, Int32Value(std::vector<int32_t>(16, 1), {1, 16}), "ONNXRuntime: Only float input is supported"},
      {kInArray, FloatValue(Iota(15), {1, 16}), "ONNXRuntime: Input array holds fewer values than its shape"},
      {kInArray, FloatValue(Iota(16)), "ONNXRuntime: Input signalframe shape and ONNX model input tensor shape "
                                       "mismatch. Expected: [1,16,]. Got: ]"},
  };
  for (const auto& c : cases) {
    WriteRawFrame(node.In(), kInSignal, {{c.array, c.value}});
    EXPECT_EQ(ErrorOf<FlowProcessError>([&] { node.Process(); }), c.text);
  }
  // The same node has refused five frames by now; a good one still runs, so a refusal must not
  // spoil the tensors or bindings it holds.
  WriteRawFrame(node.In(), kInSignal, {{kInArray, FloatValue(Iota(16), {1, 16})}});
  EXPECT_EQ(node.Process(), ProcessResult::Continue);
}

TEST_F(OnnxRuntimeNodeTest, ChecksItsSettingsInOrder) {
  const std::string model = models.Make("mul2");
  // One more than the 10 output arrays that are accepted. The names are all equal, so it is the
  // length of the list that is refused.
  std::vector<std::string> eleven(11, "ML_Y");
  // The expected texts tie every set to one check. Missing input semantics are allowed when both
  // lists are absent, while giving just one of them is an error.
  const struct {
    TestParameterSet set;
    std::string text;
  } cases[] = {
      {Settings(model).Set(kNodeSection, Ids::kInputSignalSemanticsKey, StringValue({"ML_IN"})),
       "Input Signal and Array semantic need to both be specified"},
      {WithInputs(Settings(model), {"ML_IN", "ML_IN"}, {"ML_X"}),
       "Number of input signal and array semantics not equal: 2 != 1"},
      {Settings(model).Erase(kNodeSection, Ids::kOutputSignalSemanticKey), "OutputSignalSemantic is empty"},
      {Settings(model, {}).Erase(kNodeSection, Ids::kOutputArraySemanticsKey), "OutputArraySemantics is empty"},
      {Settings(model, eleven), "OutputArraySemantics is larger than 10"},
  };
  for (const auto& c : cases) {
    // A new node for each case, since settings held from an earlier case could hide a missing one.
    NodeUnderTest node("onnxRuntime");
    EXPECT_EQ(ErrorOf<FlowConfigurationError>([&] { node.Configure(c.set); }), c.text);
  }
  // The message does name ML_OUT, yet the node reports that semantic as empty: the contents of a
  // node message are not read, and the checks run on what this unconfigured node holds.
  NodeUnderTest empty("onnxRuntime");
  EXPECT_EQ(ErrorOf<FlowConfigurationError>([&] { empty.Message(Settings(model).Finish()); }),
            "OutputSignalSemantic is empty");
}

// The runtime makes its pools when the session is made: a count in the
// thousands would end the host, and 0 or less is no count at all.
TEST_F(OnnxRuntimeNodeTest, ThreadCountsStayWithinTheMachinesHardwareThreads) {
  const std::string model = models.Make("mul2");
  // The standard lets hardware_concurrency return 0 when the number is unknown. The limit is then
  // 1, which keeps the range 1 ... 1 instead of an empty one.
  const auto hardware = static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency()));
  const std::string range = " is outside 1 ... " + std::to_string(hardware) + " (the hardware threads of this machine)";
  for (const uint32_t key : {Ids::kIntraOpNumThreadsKey, Ids::kInterOpNumThreadsKey}) {
    const std::string name = key == Ids::kIntraOpNumThreadsKey ? "IntraOpNumThreads" : "InterOpNumThreads";
    // The values next to the range, 0 and hardware + 1, pin its two ends: with 8 hardware threads,
    // 9 is the first count refused.
    for (const int32_t count : {0, -1, hardware + 1, 1000, 100000}) {
      NodeUnderTest node("onnxRuntime");
      EXPECT_EQ(ErrorOf<FlowConfigurationError>(
                    [&] { node.Configure(Settings(model).Set(kNodeSection, key, Int32Value({count}))); }),
                name + " " + std::to_string(count) + range);
    }
    // Both ends of the range are allowed; on a machine with one hardware thread they are the same
    // count.
    for (const int32_t count : {1, hardware}) {
      NodeUnderTest node("onnxRuntime");
      node.Configure(Settings(model).Set(kNodeSection, key, Int32Value({count})));
      // Goes on to BuildUp because the session is made there, so the runtime has to take the count
      // as well and not just the node's own check.
      EXPECT_NO_THROW(node.node->BuildUp()) << name << " " << count;
    }
  }
}

TEST_F(OnnxRuntimeNodeTest, ASecondConfigurationReplacesItsLists) {
  NodeUnderTest node("onnxRuntime");
  node.In().SetStatus(ProcessResult::Continue);  // as its producer left it
  // Two inputs and two outputs pass here although the model has one of each, since the model is
  // not compared with the settings before BuildUp.
  node.Configure(WithInputs(Settings(models.Make("mul2"), {"A", "B"}), {"ML_IN", "ML_IN"}, {"ML_X", "ML_Z"}));
  node.Configure(WithInputs(Settings(models.Make("mul2")), {"ML_IN"}, {"ML_X"}));
  node.node->BuildUp();  // appended lists would name 3 inputs and 3 outputs of a model with 1 each
  WriteRawFrame(node.In(), kInSignal, {{kInArray, FloatValue(Iota(16), {1, 4, 4})}});
  EXPECT_EQ(node.Process(), ProcessResult::Continue);
}

TEST_F(OnnxRuntimeNodeTest, ChecksTheModelAtBuildUp) {
  const std::string recurrent = models.Make("recurrent");
  // One defect per case. For the state count: the recurrent model has three inputs and three
  // outputs; one input is bound and two outputs are named, which leaves 2 input states but only 1
  // output state.
  const struct {
    TestParameterSet set;
    std::string text;
  } cases[] = {
      {Settings("").Erase(kNodeSection, Ids::kPathKey), "No ONNX model file specified"},
      {WithInputs(Settings(models.Make("mul2")), {"ML_IN", "ML_IN"}, {"ML_X", "ML_Z"}),
       "Incorrect number of inputs, number of graph inputs: 1. Number of configured inputs: 2"},
      {Settings(models.Make("mul2"), {"ML_Y", "ML_Z"}),
       "Incorrect number of outputs, number of graph outputs: 1. Number of configured outputs: 2"},
      {Settings(models.Make("int64")), "Only ONNX models with float input tensor are supported"},
      {Settings(models.Make("int64out")), "Only ONNX models with float output tensor are supported"},
      {Settings(recurrent, {"ML_Y", "ML_S1"}), "Number of output states != number of input states: 1 != 2"},
      {Settings(models.Make("symbolic")), "ONNX model input x needs fixed dimensions below 65536"},
      {Settings(models.Make("wide")), "ONNX model output y needs fixed dimensions below 65536"},
      {Settings(models.Make("tendims")), "ONNX model output y has more than 9 dimensions"},
      {Settings(models.Make("bigstate")), "ONNX model state input s and state output s_next differ in size"},
      {Settings(models.Make("seqin")), "ONNX model input x is a sequence, not a tensor"},
      {Settings(models.Make("seqout")), "ONNX model output y is a sequence, not a tensor"},
  };
  for (const auto& c : cases) {
    NodeUnderTest node("onnxRuntime");
    // Outside ErrorOf on purpose: an exception here would fail the test, so each of these sets has
    // to get through Configure and be refused by BuildUp.
    node.Configure(c.set);
    EXPECT_EQ(ErrorOf<FlowConfigurationError>([&] { node.node->BuildUp(); }), c.text);
  }
}

TEST_F(OnnxRuntimeNodeTest, AModelPathIsResolvedAgainstTheFlowsFolder) {
  std::filesystem::create_directories(models.Folder() / "sub");
  std::filesystem::copy_file(models.Make("mul2"), models.Folder() / "sub" / "m.onnx");
  NodeUnderTest node("onnxRuntime");
  node.context.rootDirectory = models.Folder().string();
  // Written with a backslash, as in a flow made on Windows. On this platform a backslash is an
  // ordinary character in a file name, so the node has to turn it into a separator to find the
  // copy in sub.
  node.Configure(Settings("sub\\m.onnx"));
  EXPECT_NO_THROW(node.node->BuildUp());
  // A file that is not there, or not a model, is the runtime's own error.
  NodeUnderTest missing("onnxRuntime");
  // No file of this name has been made. The node's own file check lets a missing path through, so
  // the exception type is the runtime's and not FileError.
  missing.Configure(Settings(models.Path("none.onnx")));
  EXPECT_THROW(missing.node->BuildUp(), Ort::RuntimeError);
}

// The runtime opens the model itself, and would wait for ever on a FIFO
// without writer.
TEST_F(OnnxRuntimeNodeTest, OnlyARegularFileReachesTheRuntime) {
  const std::string fifo = models.Path("fifo.onnx");
  // Nobody opens the other end, so a node that handed this path to the runtime would hang the test
  // instead of failing it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A FIFO, a character device and a folder; the folder has a text of its own.
  const struct {
    std::string path;
    std::string text;
  } cases[] = {
      {fifo, "not a regular file: " + fifo},
      {"/dev/zero", "not a regular file: /dev/zero"},
      {models.Folder().string(), "Is a directory: " + models.Folder().string()},
  };
  for (const auto& c : cases) {
    NodeUnderTest node("onnxRuntime");
    node.Configure(Settings(c.path));
    // FileError, where a path that reached the runtime would give Ort::RuntimeError, shows that
    // the refusal comes before the runtime opens anything.
    EXPECT_EQ(ErrorOf<FileError>([&] { node.node->BuildUp(); }), c.text);
  }
}

}  // namespace
