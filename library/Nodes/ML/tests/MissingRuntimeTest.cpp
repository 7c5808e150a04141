// Without ONNX Runtime the library still loads and runs; only making an
// inference node fails, with a configuration error that names the cause.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "Core/Errors.h"
#include "Core/Hash.h"
#include "Core/NodeRegistry.h"
#include "Core/testing/HostLog.h"
#include "Nodes/ML/OnnxRuntimeApi.h"
#include "corvane/corvane.h"
#include "schema/LinearFlow_generated.h"

using namespace Halvex::Corvane;

namespace {

// No runtime where the loader is told to look (set before any node is made).
const bool kRuntimeMissing = setenv("CORVANE_ONNXRUNTIME", "/nonexistent/libonnxruntime.so.1", 1) == 0;

TEST(MissingRuntimeTest, MakingAnInferenceNodeIsAConfigurationError) {
  const auto* factory = NodeRegistryNative::Instance().Find(Fnv1a("onnxRuntime"));
  ASSERT_NE(factory, nullptr);
  try {
    (*factory)(1);
    ADD_FAILURE();
  } catch (const FlowConfigurationError& error) {
    EXPECT_NE(std::string(error.what()).find("ONNX Runtime not available: /nonexistent/libonnxruntime.so.1"),
              std::string::npos)
        << error.what();
  }
  // Through the C interface: the flow is refused as a configuration error and logged so.
  Testing::HostLog log;
  ASSERT_EQ(log.InstallResult(), CORVANE_OK);
  Halvex::Serialization::LinearFlowT flow;
  auto node = std::make_unique<Halvex::Serialization::FlowNodeT>();
  node->id = 3;
  node->name = "inference";
  node->type = "onnxRuntime";
  node->flags = NodeFlagRoot;
  node->inputFrames = {0};
  node->outputFrame = 1;
  flow.nodes.push_back(std::move(node));
  flow.partitions.emplace_back(0, 1, false);
  flow.frameCount = 2;
  flatbuffers::FlatBufferBuilder fbb;
  fbb.Finish(Halvex::Serialization::LinearFlow::Pack(fbb, &flow));
  corvane_context* handle = corvane_create();
  EXPECT_EQ(corvane_parse_flow_linear(handle, fbb.GetBufferPointer(), fbb.GetSize()), CORVANE_ERROR_CONFIGURATION);
  corvane_delete(handle);
  EXPECT_EQ(log.Text(0).rfind("Configuration error: ONNX Runtime not available", 0), 0u) << log.Text();
}

// With no variable, nothing beside the library, no runtime installed for the
// build and none in the system's path, the error says where it looked and
// how to install one. (The runtime is never loaded in this executable: a
// loaded one would answer the search by name.)
TEST(MissingRuntimeTest, NoRuntimeAnywhereNamesThePlacesTriedAndTheInstaller) {
  boost::dll::shared_library library;
  try {
    Ort::OpenRuntimeLibrary({"", "/nonexistent/lib/libonnxruntime.so.1", "/nonexistent/.deps/libonnxruntime.so.1"},
                            library);
    ADD_FAILURE();
  } catch (const FlowConfigurationError& error) {
    EXPECT_STREQ(error.what(),
                 "ONNX Runtime not available: libonnxruntime.so.1 not found: CORVANE_ONNXRUNTIME is not set, no "
                 "/nonexistent/lib/libonnxruntime.so.1, no /nonexistent/.deps/libonnxruntime.so.1, and the "
                 "system's library path has none. scripts/install-deps in the source tree installs it (or name "
                 "the library in CORVANE_ONNXRUNTIME)");
  }
}

}  // namespace
