/*
 * Drives one corvane handle through its C interface and records what its tap reports. Construction
 * registers the test node types and installs the tap; a flow is then loaded with Load or
 * LoadLinear, and Run executes it and returns the traces by tap id. The tap gets the Host's own
 * address as user data, which ties the callback to this one object.
 */
#pragma once
// A host of one handle for the XML flow tests: loads and converts flows
// through the C interface and collects the traces its tap receives.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Serializer/XmlFlowEntries.h"
#include "XmlTestNodes.h"
#include "corvane/corvane.h"

namespace XmlFlowTest {

using Traces = std::map<uint32_t, std::vector<std::vector<uint32_t>>>;

// The pointers borrow from the strings, so texts must outlive the result and stay unchanged while
// it is used.
inline std::vector<const char*> Pointers(const std::vector<std::string>& texts) {
  std::vector<const char*> pointers;
  for (const auto& text : texts) {
    pointers.push_back(text.c_str());
  }
  return pointers;
}

// Borrows from text in the same way; null stands for an absent option.
inline const char* OrNull(const std::optional<std::string>& text) { return text ? text->c_str() : nullptr; }

class Host {
 public:
  Host() : handle_(corvane_create()) {
    RegisterNodes();
    const corvane_host_services services{&Host::Tap, nullptr};
    corvane_set_host_services(handle_, &services, this);
  }
  ~Host() { corvane_delete(handle_); }
  // A copy would delete the same handle twice, and the tap would still write to the first object.
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  int Load(const C::XmlFlowRequest& request) {
    const auto variables = Pointers(request.variables);
    // The two entry points take different options: the plain one has no attach ids, the one with
    // includes has no augment file. Whichever option the chosen call lacks is not passed on.
    if (request.includes.empty()) {
      return corvane_load_flow(handle_, request.path.c_str(), variables.data(), variables.size(),
                               OrNull(request.augmentFile));
    }
    const auto includes = Pointers(request.includes);
    const auto attachIds = Pointers(request.attachIds);
    return corvane_load_flow_with_includes(handle_, request.path.c_str(), variables.data(), variables.size(),
                                           includes.data(), includes.size(), attachIds.data(), attachIds.size());
  }
  int Convert(const C::XmlFlowRequest& request, const char* linearFlowPath, const char* dotPath) {
    const auto variables = Pointers(request.variables);
    // Chooses the entry point by the same rule as Load.
    if (request.includes.empty()) {
      return corvane_convert_flow(handle_, request.path.c_str(), variables.data(), variables.size(),
                                  OrNull(request.augmentFile), linearFlowPath, dotPath);
    }
    const auto includes = Pointers(request.includes);
    const auto attachIds = Pointers(request.attachIds);
    return corvane_convert_flow_with_includes(handle_, request.path.c_str(), variables.data(), variables.size(),
                                              includes.data(), includes.size(), attachIds.data(), attachIds.size(),
                                              linearFlowPath, dotPath);
  }
  int LoadLinear(const std::string& path) { return corvane_load_flow_linear(handle_, path.c_str()); }
  Traces Run() {
    // Cleared first, so that the result holds the traces of this run alone.
    taps_.clear();
    // A failed run is reported but does not stop here; the traces gathered up to then are still
    // returned.
    EXPECT_EQ(corvane_run(handle_, nullptr, nullptr), CORVANE_OK);
    return taps_;
  }

 private:
  // Static, so that it can serve as a C function pointer; user carries the Host.
  static int Tap(void* user, uint32_t id, const uint8_t* data, size_t size) {
    // Adds one entry per call in order of arrival. A frame under 8 bytes gives an empty trace but
    // still counts as an entry.
    static_cast<Host*>(user)->taps_[id].push_back(ReadTrace({data, size}));
    return 0;
  }

  corvane_context* handle_;
  Traces taps_;
};

inline C::XmlFlowRequest Flow(std::string path, std::vector<std::string> variables = {},
                             std::vector<std::string> includes = {}, std::vector<std::string> attachIds = {},
                             std::optional<std::string> augmentFile = std::nullopt) {
  return {std::move(path), std::move(variables), std::move(includes), std::move(attachIds), std::move(augmentFile)};
}

}  // namespace XmlFlowTest
