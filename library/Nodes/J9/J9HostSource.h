#pragma once
// The J9 radar source: the root of a J9 flow. BuildUp opens the link to the
// target (a KT board or the simulator, by the link type), puts an HXRPC
// client on it, configures the radar (KT40Configuration.cpp) and writes the
// metadata files; the first Process opens the frame stream, and each
// Process then writes one J9 RF frame.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Core/FlowNode.h"
#include "Core/ParameterHelper.h"
#include "Core/VariantElement.h"
#include "Nodes/J9/AdcTrimData.h"
#include "Service/Connection/ConnectionParams.h"
#include "Service/Connection/CorvaneConnection.h"
#include "Service/Connection/HXRPCCall.h"
#include "Service/Connection/HXRPCClient.h"

namespace Halvex::Corvane {

using J9Client = HXRPCClient<std::shared_ptr<CorvaneConnection>>;

// What both registered instances share; they differ only in the link.
class J9HostSourceBase : public FlowNode {
 public:
  explicit J9HostSourceBase(uint32_t nodeId) : FlowNode(nodeId) {}
  ~J9HostSourceBase() override;

  void SetParameters(const FlowContext& context, gsl::span<const uint8_t> parameters,
                     gsl::span<const ParameterSection> sections) override;
  void BuildUp() override;
  ProcessResult Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs, SignalFrameIndex output) override;
  void TearDown() override;

  uint32_t ReadTimeoutMs() const { return readTimeoutMs_; }

 protected:
  // Makes the link from the connection parameters; throws when it cannot.
  virtual std::shared_ptr<CorvaneConnection> OpenConnection(const ConnectionParams& params) = 0;

 private:
  // Up to this a frame rate counts as never set (so does one that is no
  // number): the configuration refuses it.
  static constexpr float kUnsetFps = 1.1920929e-7f;

  void ReadSection(const FlowContext& context, ParameterHelper::SectionRef section);
  // The KT40 radar configuration (KT40Configuration.cpp).
  void configureKT40Parameters();
  template <typename T>
  void loadParameter(const char* name, const typename VariantElement<T>::Stored* values, std::size_t count);
  void readADCTrimData(gsl::span<const uint8_t> parameters);
  void WriteMetadataFiles();
  // The read time-out for frame rates under 2 per second; none for faster or
  // unset rates. Refuses rates whose time-out passes a day.
  std::optional<uint32_t> SlowReadTimeoutMs() const;
  // Refuses metadata paths that name something other than a regular file.
  void CheckMetadataPaths() const;
  // The next frame, waited for at most the read time-out in short slices;
  // `stopped` when the host asked the run to end meanwhile.
  const Serialization::SignalFrame* ReadFrame(bool& stopped);
  // Reads a call's replies until it ends or the read time-out has passed;
  // the status it then has.
  template <typename T>
  uint8_t AwaitEnd(HXRPCCall<T>& call);

  bool stateChangesSent_ = false;
  uint32_t lastFrameCounter_ = 0;
  uint32_t wrapCount_ = 0;
  std::string metadataPath_;
  std::string userMetadataPath_;
  std::string mode_;
  int32_t sampleId_ = 0;
  bool doRadarConfig_ = true;
  float fps_ = 0.0f;
  uint32_t readTimeoutMs_ = 1000;
  int32_t pulsePeriod_ = 12;
  int32_t mframesPerPulse_ = 6;
  int32_t pulsesPerIteration_ = 35;
  int32_t iterationsPerFrame_ = 30;
  int32_t txPower_ = 3;
  int32_t interleavedFrames_ = 10;
  // Released in reverse order: the frame stream goes before the client it
  // belongs to, the client before the connection.
  std::shared_ptr<CorvaneConnection> connection_;
  std::unique_ptr<J9Client> client_;
  ConnectionParams connectionParams_;
  AdcTrimTable adcTrims_;
  std::unique_ptr<HXRPCCall<Serialization::SignalFrame>> frameStream_;
};

// One instance per link: `Link::Open(params)` makes the connection.
template <typename Link>
class J9HostSource final : public J9HostSourceBase {
 public:
  explicit J9HostSource(const uint32_t& nodeId) : J9HostSourceBase(nodeId) {}

 protected:
  std::shared_ptr<CorvaneConnection> OpenConnection(const ConnectionParams& params) override {
    return Link::Open(params);
  }
};

}  // namespace Halvex::Corvane
