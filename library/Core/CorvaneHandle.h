#pragma once
// The handle behind the C interface: a flow runner plus the host's
// callbacks, the node factory and the serializer that holds the loaded flow.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gsl/span>

#include "Core/FlowRunner.h"
#include "Nodes/NodeFactoryNative.h"
#include "Serializer/LinearFlowSerializer.h"
#include "Serializer/XmlFlowEntries.h"
#include "corvane/corvane.h"
#include "schema/VariantArray_generated.h"

struct corvane_context : Halvex::Corvane::FlowRunner {
  corvane_context();
  ~corvane_context();
  corvane_context(const corvane_context&) = delete;
  corvane_context& operator=(const corvane_context&) = delete;

  // Flow loading; each replaces the flow the runner runs.
  void parse_flow_linear(gsl::span<const uint8_t> bytes);
  void load_flow_linear(const std::string& path);
  // An XML flow graph by its ".xml" extension, a linear flow file otherwise.
  void load_flow(const Halvex::Corvane::XmlFlowRequest& request);
  void load_xml_flow(const Halvex::Corvane::XmlFlowRequest& request);
  // Builds the converted flow in the serializer; the runner keeps its flow.
  void convert_flow(const Halvex::Corvane::XmlFlowRequest& request, const std::optional<std::string>& linearFlowPath,
                    const std::optional<std::string>& dotPath);

  void set_host_services(const corvane_host_services& services, void* user);

  // One or more size-prefixed ParameterSets back to back, applied in order.
  void set_parameters(gsl::span<const uint8_t> bytes);
  void set_parameters_from_file(const std::string& path);

  void run(corvane_stop_function stop, void* user);
  void initialize_flow();
  void run_flow_once();
  void cleanup_flow();

  // The data vector that a VariantArray's type names: first element,
  // element count and byte size (0: no data).
  struct RawData {
    const void* data = nullptr;
    size_t count = 0;
    size_t byteSize = 0;
  };
  static RawData DataRaw(const Halvex::Serialization::VariantArray& array);

  // Run control, stored by run() for its duration.
  corvane_stop_function shouldStop = nullptr;
  void* stopUser = nullptr;
  corvane_host_services hostServices{};
  void* hostUser = nullptr;
  bool initialised = false;
  std::unique_ptr<Halvex::Corvane::NodeFactoryNative> factory;
  std::unique_ptr<Halvex::Corvane::LinearFlowSerializer<Halvex::Corvane::NodeFactoryNative>> serializer;

 private:
  bool HasFlow() const { return !Frames().empty(); }
  // Nodes still built (by an initialised flow, or an initialisation that
  // failed) are torn down before their flow goes.
  void ReleaseBuiltFlow();
  // Tears down every node still built after a failed run; failures of the
  // nodes' TearDown are only logged.
  void TearDownAfterFailure();
};
