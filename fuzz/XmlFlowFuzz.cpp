// XML flow graphs with an include: the input is the main flow, then, after a
// line "<!--include-->", the included flow.
#include <string>

#include "FuzzSupport.h"

// Splits the input at the first separator, writes both parts to scratch files because the loaders
// take paths, and runs only a flow that loaded.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string separator = "\n<!--include-->\n";
  const size_t split = text.find(separator);
  // Without a separator, split is npos and substr keeps the whole input; "a\n<!--include-->\nb"
  // gives "a" here and "b" below.
  const std::string main = text.substr(0, split);
  const std::string include = split == std::string::npos ? std::string() : text.substr(split + separator.size());
  const std::string mainPath =
      Halvex::Fuzz::WriteScratch("main.xml", reinterpret_cast<const uint8_t*>(main.data()), main.size());
  const std::string includePath =
      Halvex::Fuzz::WriteScratch("include.xml", reinterpret_cast<const uint8_t*>(include.data()), include.size());
  const char* includes[] = {includePath.c_str()};
  const char* attachIds[] = {"frameInput"};
  Halvex::Fuzz::Runner runner;
  // The separator decides, not the content after it: input that ends right behind it still goes
  // through the include loader, with an empty file.
  const int loaded = split == std::string::npos
                         ? corvane_load_flow(runner.handle, mainPath.c_str(), nullptr, 0, nullptr)
                         : corvane_load_flow_with_includes(runner.handle, mainPath.c_str(), nullptr, 0, includes, 1,
                                                           attachIds, 1);
  if (loaded == CORVANE_OK) {
    runner.Run(3);
  }
  return 0;
}
