/*
 * Drives the simulated bridge through the FTDI library calls and checks what the host gets back
 * and what an attached peripheral receives. The tests share the one bridge behind Bridge::Get():
 * each configures it first, and the fixture resets it afterwards. The usual path is to configure,
 * attach a peripheral, open a port by its description, initialise it and transfer. The interrupt
 * and timer tests also wait in real time, so their limits depend on the speed given in the layout.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "ftdi/Ft4222.h"
#include "ftdi/sim/RecordingPeripheral.h"
#include "ftdi/sim/SimulatedBridge.h"

using namespace Halvex::FtdiSim;
using namespace std::chrono_literals;

namespace {

// Works as a host does: the first call builds the list and gives its length, the second fills that
// many nodes. An empty list is a valid result.
std::vector<std::string> Descriptions() {
  DWORD count = 0;
  EXPECT_EQ(FT_CreateDeviceInfoList(&count), FT_OK);
  std::vector<FT_DEVICE_LIST_INFO_NODE> nodes(count);
  EXPECT_EQ(FT_GetDeviceInfoList(nodes.data(), &count), FT_OK);
  std::vector<std::string> texts;
  for (const auto& node : nodes) texts.push_back(node.Description);
  return texts;
}

// Opens the port whose description names `port` and returns its handle.
FT_HANDLE Open(const char* description) {
  // The position in a freshly built list is the index FT_Open expects.
  const auto texts = Descriptions();
  for (size_t i = 0; i < texts.size(); ++i)
    if (texts[i] == description) {
      FT_HANDLE handle = nullptr;
      EXPECT_EQ(FT_Open(static_cast<int>(i), &handle), FT_OK);
      return handle;
    }
  // Records the failure without ending the test, so the caller goes on with a null handle.
  ADD_FAILURE() << description << " not listed";
  return nullptr;
}

// The event handle as the host arms it, with a count of its wake-ups.
struct EventWatcher {
  // Its address is given to the bridge, so a watcher has to live until the port is closed or the
  // bridge is configured anew.
  EVENT_HANDLE eh;
  EventWatcher() {
    pthread_mutex_init(&eh.eMutex, nullptr);
    pthread_cond_init(&eh.eCondVar, nullptr);
    eh.iVar = 0;
  }
  ~EventWatcher() {
    pthread_cond_destroy(&eh.eCondVar);
    pthread_mutex_destroy(&eh.eMutex);
  }
  // Waits for the next signal; false after `timeout`.
  bool WaitSignal(std::chrono::milliseconds timeout) {
    pthread_mutex_lock(&eh.eMutex);
    timespec until{};
    // The condition variable has default attributes, so its deadline is measured on the realtime
    // clock.
    clock_gettime(CLOCK_REALTIME, &until);
    const auto ns = until.tv_nsec + std::chrono::nanoseconds(timeout).count();
    // Carries whole seconds over, as tv_nsec must stay below one billion. 980000000 ns plus 50 ms
    // is 1030000000 ns, which becomes one more second and 30000000 ns.
    until.tv_sec += ns / 1000000000;
    until.tv_nsec = ns % 1000000000;
    // The loop guards against spurious wake-ups. A signal sent before the wait began is not lost,
    // because iVar is already set and the wait is skipped.
    while (!eh.iVar)
      if (pthread_cond_timedwait(&eh.eCondVar, &eh.eMutex, &until) != 0) break;
    const bool signalled = eh.iVar != 0;
    // Uses up the signal, so the next wait needs a new one. Several signals before one wait count
    // as one.
    eh.iVar = 0;
    pthread_mutex_unlock(&eh.eMutex);
    return signalled;
  }
};

// A kind whose own word "checkword" takes only "good".
const PeripheralRegistrar checkingKind({"checkchip", {"checkword"}, [](const DeviceConfig& config) {
                                          if (config.Word("checkword", "good") != "good")
                                            ReportConfigurationProblem("CORVANE_DEVICE: bad value in \"checkword\"");
                                          return std::make_shared<RecordingPeripheral>();
                                        }});

class SimulatedBridge : public ::testing::Test {
 protected:
  // Runs after a failed assertion as well, so one test's layout and peripherals do not reach the
  // next.
  void TearDown() override { Bridge::Get().Reset(); }
};

}  // namespace

TEST_F(SimulatedBridge, DeviceListFollowsTheLayout) {
  struct Case {
    BridgeLayout layout;
    std::vector<std::string> descriptions;
  };
  // The layout gives mode, number of foreign devices and speed. Mode -1 lists no ports, mode 0 two
  // and mode 1 four; foreign devices come before the ports and shift their indices.
  const Case cases[] = {
      {{-1, 0, 1}, {}},
      {{0, 0, 1}, {"FT4222 A", "FT4222 B"}},
      {{1, 0, 1}, {"FT4222 A", "FT4222 B", "FT4222 C", "FT4222 D"}},
      {{0, 1, 1}, {"USB <-> Serial Converter", "FT4222 A", "FT4222 B"}},
  };
  for (const auto& c : cases) {
    Bridge::Get().Configure(c.layout);
    EXPECT_EQ(Descriptions(), c.descriptions);
  }
}

TEST_F(SimulatedBridge, EnvironmentWordsWithoutADeviceGiveNoBridge) {
  // Each word is valid, but without "device" the mode adds no ports and only the foreign device is
  // left.
  Bridge::Get().Configure("bus=i2c mode=1 foreign=1");
  EXPECT_EQ(Descriptions(), std::vector<std::string>{"USB <-> Serial Converter"});
}

TEST_F(SimulatedBridge, AnyWrongWordLeavesTheBridgeWithoutDevice) {
  // The correct text comes first, to show that the empty lists below are due to the wrong words
  // and not to the kind.
  Bridge::Get().Configure("device=checkchip checkword=good");
  EXPECT_EQ(Descriptions(), (std::vector<std::string>{"FT4222 A", "FT4222 B"}));
  // The first three texts fail in the parser. The last one passes it, because the parser does not
  // check values of a kind's own words, and is reported only by the factory.
  for (const char* words : {"device=checkchip scene=wlak", "device=checkchip colour=red", "device=checkchip mode=2",
                            "device=checkchip checkword=bad"}) {
    SCOPED_TRACE(words);
    Bridge::Get().Configure(words);
    EXPECT_TRUE(Descriptions().empty());
  }
}

TEST_F(SimulatedBridge, PortsOpenExclusivelyAndStaleHandlesAreRefused) {
  Bridge::Get().Configure(BridgeLayout{0, 0, 1});
  FT_HANDLE first = nullptr, second = nullptr;
  ASSERT_EQ(FT_Open(0, &first), FT_OK);
  EXPECT_EQ(FT_Open(0, &second), FT_DEVICE_NOT_OPENED);
  // Mode 0 has the indices 0 and 1, so 2 is past the end.
  EXPECT_EQ(FT_Open(2, &second), FT_DEVICE_NOT_FOUND);
  EXPECT_TRUE(Bridge::Get().IsOpen(Port::A));
  EXPECT_EQ(FT_Close(first), FT_OK);
  // A closed handle must be refused by both groups of calls, the FT_ and the FT4222_ ones.
  EXPECT_EQ(FT_Close(first), FT_INVALID_HANDLE);
  EXPECT_EQ(FT4222_SetClock(first, SYS_CLK_80), FT4222_INVALID_HANDLE);
  EXPECT_EQ(Bridge::Get().OpenHandleCount(), 0u);
}

TEST_F(SimulatedBridge, InjectedFailuresHitOnlyTheNamedCallsAndCount) {
  Bridge::Get().Configure(BridgeLayout{0, 0, 1});
  // Arms two failures for FT_Open. The list call between the two attempts must succeed and must
  // not use one up.
  Bridge::Get().FailNext("FT_Open", FT_IO_ERROR, 2);
  FT_HANDLE handle = nullptr;
  EXPECT_EQ(FT_Open(0, &handle), FT_IO_ERROR);
  DWORD count = 0;
  EXPECT_EQ(FT_CreateDeviceInfoList(&count), FT_OK);
  EXPECT_EQ(FT_Open(0, &handle), FT_IO_ERROR);
  EXPECT_EQ(FT_Open(0, &handle), FT_OK);
  // Failed calls count too: two injected failures and one success make three.
  EXPECT_EQ(Bridge::Get().CallCount("FT_Open"), 3u);
  FT_Close(handle);
}

TEST_F(SimulatedBridge, CallsOnTheWrongPortAreRefused) {
  Bridge::Get().Configure(BridgeLayout{0, 0, 1});
  FT_HANDLE data = Open("FT4222 A");
  FT_HANDLE gpio = Open("FT4222 B");
  // The index is the line number, so only GPIO2 is an output.
  GPIO_Dir dirs[4] = {GPIO_INPUT, GPIO_INPUT, GPIO_OUTPUT, GPIO_INPUT};
  EXPECT_EQ(FT4222_GPIO_Init(data, dirs), FT4222_GPIO_NOT_SUPPORTED_IN_THIS_MODE);
  EXPECT_EQ(FT4222_SPIMaster_Init(gpio, SPI_IO_SINGLE, CLK_DIV_16, CLK_IDLE_LOW, CLK_LEADING, 1),
            FT4222_IS_NOT_SPI_MODE);
  ASSERT_EQ(FT4222_GPIO_Init(gpio, dirs), FT4222_OK);
  // GPIO2 stays the suspend output until freed; GPIO3 is an input.
  EXPECT_EQ(FT4222_GPIO_Write(gpio, GPIO_PORT2, 1), FT4222_GPIO_WRITE_NOT_SUPPORTED);
  EXPECT_EQ(FT4222_GPIO_Write(gpio, GPIO_PORT3, 1), FT4222_GPIO_WRITE_NOT_SUPPORTED);
  ASSERT_EQ(FT4222_SetSuspendOut(gpio, 0), FT4222_OK);
  EXPECT_EQ(FT4222_GPIO_Write(gpio, GPIO_PORT2, 1), FT4222_OK);
  EXPECT_TRUE(Bridge::Get().Gpio().chipEnable);
  uint8 byte = 0;
  uint16 moved = 0;
  // The port is the right one this time, but it has not been initialised for SPI.
  EXPECT_EQ(FT4222_SPIMaster_SingleWrite(data, &byte, 1, &moved, 1), FT4222_IS_NOT_SPI_MODE);
  FT_Close(data);
  FT_Close(gpio);
}

TEST_F(SimulatedBridge, SpiTransactionsReachTheAttachedPeripheral) {
  Bridge::Get().Configure(BridgeLayout{0, 0, 1});
  auto peripheral = std::make_shared<RecordingPeripheral>();
  Bridge::Get().Attach(Port::A, peripheral);
  // Serves the first transfer only. The later multi-line read finds the queue empty, so only its
  // byte count is checked.
  peripheral->QueueReply({0x11, 0x22, 0x33});
  FT_HANDLE data = Open("FT4222 A");
  ASSERT_EQ(FT4222_SPIMaster_Init(data, SPI_IO_SINGLE, CLK_DIV_16, CLK_IDLE_LOW, CLK_LEADING, 1), FT4222_OK);
  uint8 out[3] = {1, 2, 3}, in[3] = {};
  uint16 moved = 0;
  ASSERT_EQ(FT4222_SPIMaster_SingleReadWrite(data, in, out, 3, &moved, 1), FT4222_OK);
  EXPECT_EQ(moved, 3);
  EXPECT_EQ(std::vector<uint8_t>(in, in + 3), (std::vector<uint8_t>{0x11, 0x22, 0x33}));
  uint32 read = 0;
  // Refused because the port is still set to a single line. Refused calls must not reach the
  // peripheral, which is why the log below holds two entries and not four.
  EXPECT_EQ(FT4222_SPIMaster_MultiReadWrite(data, in, out, 1, 0, 2, &read), FT4222_IS_NOT_SPI_MULTI_MODE);
  ASSERT_EQ(FT4222_SPIMaster_SetLines(data, SPI_IO_QUAD), FT4222_OK);
  EXPECT_EQ(FT4222_SPIMaster_MultiReadWrite(data, in, out, 1, 0, 2, nullptr), FT4222_INVALID_POINTER);
  // Splits the bytes 1, 2, 3 into one for the single line and two for the four lines, then reads
  // three.
  ASSERT_EQ(FT4222_SPIMaster_MultiReadWrite(data, in, out, 1, 2, 3, &read), FT4222_OK);
  EXPECT_EQ(read, 3u);
  const auto log = peripheral->Log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].singleTx, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(log[1].kind, Transaction::Kind::SpiMulti);
  EXPECT_EQ(log[1].singleTx, std::vector<uint8_t>{1});
  EXPECT_EQ(log[1].multiTx, (std::vector<uint8_t>{2, 3}));
  EXPECT_EQ(log[1].readCount, 3u);
  EXPECT_EQ(log[1].lines, 4u);
  // No system clock was set, so the default of 60 MHz applies: divided by 16 it gives 3750000 Hz.
  EXPECT_EQ(Bridge::Get().Bus(Port::A).BusClockHz(), 60000000u / 16);
  FT_Close(data);
}

TEST_F(SimulatedBridge, I2cStatusReportsTheTargetsAnswer) {
  Bridge::Get().Configure(BridgeLayout{0, 0, 1});
  auto peripheral = std::make_shared<RecordingPeripheral>();
  Bridge::Get().Attach(Port::A, peripheral);
  FT_HANDLE data = Open("FT4222 A");
  uint8 byte = 0x5A, status = 0;
  uint16 moved = 0;
  EXPECT_EQ(FT4222_I2CMaster_Write(data, 0x2C, &byte, 1, &moved), FT4222_IS_NOT_I2C_MODE);
  ASSERT_EQ(FT4222_I2CMaster_Init(data, 400), FT4222_OK);
  // 0x80 is the first value that does not fit a seven-bit address.
  EXPECT_EQ(FT4222_I2CMaster_Write(data, 0x80, &byte, 1, &moved), FT4222_WRONG_I2C_ADDR);
  struct Case {
    I2cAck ack;
    uint8_t status;
    uint16_t moved;
  };
  // Idle is 0x20 and error 0x02; an address nack adds 0x04 and a data nack 0x08, which gives 0x26
  // and 0x2A. The write itself returns FT4222_OK in all three cases.
  for (const Case c : {Case{I2cAck::Ack, 0x20, 1}, Case{I2cAck::AddressNack, 0x26, 0}, Case{I2cAck::DataNack, 0x2A, 1}}) {
    peripheral->QueueAck(c.ack);
    ASSERT_EQ(FT4222_I2CMaster_Write(data, 0x2C, &byte, 1, &moved), FT4222_OK);
    EXPECT_EQ(moved, c.moved);
    ASSERT_EQ(FT4222_I2CMaster_GetStatus(data, &status), FT4222_OK);
    EXPECT_EQ(status, c.status);
  }
  // The last transfer left 0x2A, so reading 0x01 shows that the queued value comes first.
  Bridge::Get().QueueI2cStatus({0x01});
  ASSERT_EQ(FT4222_I2CMaster_GetStatus(data, &status), FT4222_OK);
  EXPECT_EQ(status, 0x01);
  FT_Close(data);
}

TEST_F(SimulatedBridge, ArmedEdgesSignalTheEventHandle) {
  Bridge::Get().Configure(BridgeLayout{0, 0, 1});
  FT_HANDLE gpio = Open("FT4222 B");
  EventWatcher watcher;
  ASSERT_EQ(FT_SetEventNotification(gpio, FT_EVENT_RXCHAR, &watcher.eh), FT_OK);
  Bridge::Get().SetInterruptLine(true);
  EXPECT_FALSE(watcher.WaitSignal(50ms)) << "no wake-up interrupt armed yet";
  // Back to low, so that raising the line after arming is a real rising edge.
  Bridge::Get().SetInterruptLine(false);
  ASSERT_EQ(FT4222_SetWakeUpInterrupt(gpio, 1), FT4222_OK);
  ASSERT_EQ(FT4222_SetInterruptTrigger(gpio, GPIO_TRIGGER_RISING), FT4222_OK);
  Bridge::Get().SetInterruptLine(true);
  EXPECT_TRUE(watcher.WaitSignal(2000ms));
  Bridge::Get().SetInterruptLine(false);
  EXPECT_FALSE(watcher.WaitSignal(50ms)) << "falling edge with a rising trigger";
  ASSERT_EQ(FT4222_SetInterruptTrigger(gpio, GPIO_TRIGGER_FALLING), FT4222_OK);
  // The line was low, so it has to rise before it can fall. The wait comes after both changes.
  Bridge::Get().SetInterruptLine(true);
  Bridge::Get().SetInterruptLine(false);
  EXPECT_TRUE(watcher.WaitSignal(2000ms));
  FT_Close(gpio);
  // Both edges are produced, so the falling trigger that is still selected would have had its
  // chance to signal.
  Bridge::Get().SetInterruptLine(true);
  Bridge::Get().SetInterruptLine(false);
  EXPECT_FALSE(watcher.WaitSignal(50ms)) << "closing the port ends the notification";
}

TEST_F(SimulatedBridge, ANewConfigurationForgetsTheEventHandle) {
  Bridge::Get().Configure(BridgeLayout{0, 0, 1});
  EventWatcher watcher;
  ASSERT_EQ(FT_SetEventNotification(Open("FT4222 B"), FT_EVENT_RXCHAR, &watcher.eh), FT_OK);
  // The host may free its handle now without closing the port it armed.
  Bridge::Get().Configure(BridgeLayout{0, 0, 1});
  // The wake-up and the trigger are armed again, but no event handle is given to this
  // configuration. A signal could only come through the handle from before.
  FT_HANDLE gpio = Open("FT4222 B");
  ASSERT_EQ(FT4222_SetWakeUpInterrupt(gpio, 1), FT4222_OK);
  ASSERT_EQ(FT4222_SetInterruptTrigger(gpio, GPIO_TRIGGER_RISING), FT4222_OK);
  Bridge::Get().SetInterruptLine(true);
  EXPECT_FALSE(watcher.WaitSignal(50ms));
  FT_Close(gpio);
}

namespace {
// Raises the interrupt line from a timer task, as an emulated chip does at
// the end of a frame.
class TimedInterrupt : public Peripheral {
 public:
  // Atomic because the timer task writes it while the test thread polls it. Zero means that the
  // task has not run.
  std::atomic<uint64_t> firedAt{0};
  // Only the rise of chip enable starts the delay of 100000 simulated microseconds; a fall is
  // ignored.
  void ChipEnableChanged(bool high) override {
    if (high)
      host_->CallAfter(100000, [this] {
        firedAt = host_->NowMicroseconds();
        host_->SetInterruptLine(true);
      });
  }
};
}  // namespace

TEST_F(SimulatedBridge, TimerTasksRunInSimulatedTime) {
  // At speed 50 the 100 ms delay should take about 2 ms of real time.
  Bridge::Get().Configure(BridgeLayout{0, 0, 50});
  auto peripheral = std::make_shared<TimedInterrupt>();
  Bridge::Get().Attach(Port::A, peripheral);
  FT_HANDLE gpio = Open("FT4222 B");
  GPIO_Dir dirs[4] = {GPIO_INPUT, GPIO_INPUT, GPIO_OUTPUT, GPIO_INPUT};
  ASSERT_EQ(FT4222_GPIO_Init(gpio, dirs), FT4222_OK);
  ASSERT_EQ(FT4222_SetSuspendOut(gpio, 0), FT4222_OK);
  // Taken before the write, because raising chip enable is what schedules the task.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(FT4222_GPIO_Write(gpio, GPIO_PORT2, 1), FT4222_OK);
  while (!peripheral->firedAt && std::chrono::steady_clock::now() - start < 5s) std::this_thread::sleep_for(1ms);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_NE(peripheral->firedAt.load(), 0u);
  // Compares simulated time, which must have advanced by the full delay whatever the speed.
  EXPECT_GE(peripheral->firedAt.load(), 100000u);
  EXPECT_LT(elapsed, 1s) << "100 ms of simulated time at speed 50";
  BOOL high = 0;
  ASSERT_EQ(FT4222_GPIO_Read(gpio, GPIO_PORT3, &high), FT4222_OK);
  EXPECT_TRUE(high);
  FT_Close(gpio);
}

TEST_F(SimulatedBridge, DetachingDropsPendingTasks) {
  Bridge::Get().Configure(BridgeLayout{0, 0, 1});
  auto peripheral = std::make_shared<TimedInterrupt>();
  Bridge::Get().Attach(Port::A, peripheral);
  FT_HANDLE gpio = Open("FT4222 B");
  GPIO_Dir dirs[4] = {GPIO_INPUT, GPIO_INPUT, GPIO_OUTPUT, GPIO_INPUT};
  ASSERT_EQ(FT4222_GPIO_Init(gpio, dirs), FT4222_OK);
  ASSERT_EQ(FT4222_SetSuspendOut(gpio, 0), FT4222_OK);
  ASSERT_EQ(FT4222_GPIO_Write(gpio, GPIO_PORT2, 1), FT4222_OK);
  // Detaches well before the task is due, 100 ms after the write at speed 1.
  Bridge::Get().Detach(Port::A);
  // Waits 50 ms beyond the deadline, so a task that survived the detach would have run by now. The
  // test's own pointer keeps the peripheral alive for the check.
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(peripheral->firedAt.load(), 0u);
  FT_Close(gpio);
}

namespace {
// Counts the timer tasks it was given that have run.
class CountedTasks : public Peripheral {
 public:
  std::atomic<int> ran{0};
  // Reaches the timer through host_, so the peripheral has to be attached before the first call.
  void Schedule(uint64_t delayMicroseconds) { host_->CallAfter(delayMicroseconds, [this] { ++ran; }); }
};
}  // namespace

TEST_F(SimulatedBridge, TasksScheduledWhileTheTimerWaitsAllRun) {
  Bridge::Get().Configure(BridgeLayout{0, 0, 1});
  auto peripheral = std::make_shared<CountedTasks>();
  Bridge::Get().Attach(Port::A, peripheral);
  // The longest delay goes first, so the timer settles on a deadline later than those of the tasks
  // added next.
  peripheral->Schedule(150000);
  std::this_thread::sleep_for(20ms);  // the timer now waits for that deadline
  // Each task wakes the timer and grows its task list while it waits.
  constexpr int kMore = 64;
  // These delays run from 100000 to 100063 microseconds and start some 20 ms later, so they are
  // due at about 120 ms, before the first task at 150 ms. The timer has to give up its wait for
  // the later deadline.
  for (int i = 0; i < kMore; ++i) peripheral->Schedule(100000 + i);
  const auto start = std::chrono::steady_clock::now();
  // Expects the first task and the 64 later ones, 65 in all. The limit of five seconds keeps a
  // lost task from hanging the test.
  while (peripheral->ran < kMore + 1 && std::chrono::steady_clock::now() - start < 5s) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(peripheral->ran.load(), kMore + 1);
  Bridge::Get().Detach(Port::A);
}
