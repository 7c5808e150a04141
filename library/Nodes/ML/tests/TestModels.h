#pragma once
// Small ONNX models made for a test by make_model.py (Debian's python3-onnx)
// in a folder of their own, removed with it.
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace Halvex::Corvane::testing {

class TestModels {
 public:
  TestModels() {
    char pattern[] = "/tmp/corvane-models-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
      throw std::runtime_error("cannot create a folder for the models");
    }
    folder_ = pattern;
  }
  ~TestModels() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  TestModels(const TestModels&) = delete;
  TestModels& operator=(const TestModels&) = delete;

  // The file of model `name` (see make_model.py), `size` where it takes one.
  std::string Make(const std::string& name, int size = 8) const {
    const std::string path = Path(name + "-" + std::to_string(size) + ".onnx");
    const std::string command = std::string("'") + CORVANE_PYTHON3 + "' '" + CORVANE_ML_MODEL_SCRIPT + "' " + name +
                                " '" + path + "' " + std::to_string(size);
    if (std::system(command.c_str()) != 0) {
      throw std::runtime_error("make_model.py failed for " + name);
    }
    return path;
  }
  std::string Path(const std::string& file) const { return (folder_ / file).string(); }
  const std::filesystem::path& Folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
};

}  // namespace Halvex::Corvane::testing
