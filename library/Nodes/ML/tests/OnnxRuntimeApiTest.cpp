// The loaded runtime against our own declarations of its function table:
// the version, API 10, a status round trip, and a landmark slot past the
// ones the node calls, whose answer shows the slots before it are counted right.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "Nodes/ML/OnnxRuntimeApi.h"

using namespace Halvex::Corvane;

namespace {

TEST(OnnxRuntimeApiTest, TheRuntimeOffersApi10AndRoundTripsAStatus) {
  const Ort::Api& api = Ort::LoadedApi();
  EXPECT_STREQ(Ort::LoadedVersion(), "1.30.0");
  EXPECT_NO_THROW(Ort::Check(api, nullptr));
  try {
    Ort::Check(api, api.CreateStatus(Ort::ErrorCode::NoSuchFile, "no such model"));
    ADD_FAILURE();
  } catch (const Ort::RuntimeError& error) {
    EXPECT_EQ(error.Code(), 3);
    EXPECT_STREQ(error.what(), "no such model");
  }
}

// Nothing in the environment and nothing beside the library: the runtime
// scripts/install-deps installed for this build is the one found.
TEST(OnnxRuntimeApiTest, WithoutAVariableTheBuildsOwnRuntimeIsFound) {
  boost::dll::shared_library library;
  EXPECT_EQ(Ort::OpenRuntimeLibrary({"", "/nonexistent/libonnxruntime.so.1", CORVANE_ONNXRUNTIME_LIBRARY}, library),
            CORVANE_ONNXRUNTIME_LIBRARY);
  EXPECT_TRUE(library.has("OrtGetApiBase"));
}

// The runtime installed into the source tree is for the library in its
// build tree only: an installed or moved copy no more loads code from there
// than it keeps the build's RPATH.
TEST(OnnxRuntimeApiTest, OnlyTheLibraryInItsBuildTreeLooksAtTheBuildsOwnRuntime) {
  const std::string tree = CORVANE_BUILD_TREE;
  const struct {
    const char* named;
    std::string folder;
    Ort::RuntimePlaces expected;
  } cases[] = {
      {nullptr, tree + "/lib", {"", tree + "/lib/libonnxruntime.so.1", CORVANE_ONNXRUNTIME_LIBRARY}},
      {nullptr, tree, {"", tree + "/libonnxruntime.so.1", CORVANE_ONNXRUNTIME_LIBRARY}},
      {"/opt/ort/libonnxruntime.so.1",
       tree + "/lib/../lib",
       {"/opt/ort/libonnxruntime.so.1", tree + "/lib/libonnxruntime.so.1", CORVANE_ONNXRUNTIME_LIBRARY}},
      {nullptr, "/usr/local/lib", {"", "/usr/local/lib/libonnxruntime.so.1", ""}},
      {nullptr, tree + "/../lib", {"", tree.substr(0, tree.rfind('/')) + "/lib/libonnxruntime.so.1", ""}},
      {nullptr, tree + "-moved/lib", {"", tree + "-moved/lib/libonnxruntime.so.1", ""}},
      {nullptr, "", {"", "", ""}},
  };
  for (const auto& c : cases) {
    const Ort::RuntimePlaces places = Ort::RuntimePlacesFor(c.named, c.folder);
    EXPECT_EQ(places.named, c.expected.named) << c.folder;
    EXPECT_EQ(places.beside, c.expected.beside) << c.folder;
    EXPECT_EQ(places.installed, c.expected.installed) << c.folder;
  }
}

TEST(OnnxRuntimeApiTest, ATensorOverOurDataAnswersAtTheLandmarkSlot) {
  const Ort::Api& api = Ort::LoadedApi();
  float values[16] = {};
  const int64_t shape[] = {1, 4, 4};
  Ort::MemoryInfo* memory = nullptr;
  Ort::Check(api, api.CreateCpuMemoryInfo(Ort::AllocatorType::Device, Ort::MemType::Default, &memory));
  Ort::Value* tensor = nullptr;
  Ort::Check(api, api.CreateTensorWithDataAsOrtValue(memory, values, sizeof values, shape, 3, Ort::ElementType::Float,
                                                     &tensor));
  void* data = nullptr;
  Ort::Check(api, api.GetTensorMutableData(tensor, &data));
  EXPECT_EQ(data, values);
  const int64_t location[] = {0, 1, 2};
  void* element = nullptr;
  Ort::Check(api, api.TensorAt(tensor, location, 3, &element));
  EXPECT_EQ(element, &values[6]);
  api.ReleaseValue(tensor);
  api.ReleaseMemoryInfo(memory);
}

}  // namespace
