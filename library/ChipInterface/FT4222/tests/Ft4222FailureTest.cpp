// A failing bridge call during construction: every call of every interface
// kind gives its failure text and leaves no port open and no thread running.
#include "Ft4222TestBridge.h"

namespace Halvex::Testing {
namespace {

// Walks a table of bridge functions, makes the named one fail while an interface is being built,
// and compares the thrown text with the table's. A row picks the kind of interface, the function,
// how many of its calls pass first and the status it returns. Create builds the interface, while
// the fixture's simulated bridge injects the failure and reports open handles. After a row the
// thread count must be back at its earlier value, and a second construction of the same kind must
// succeed.
enum class Kind { I2c, Spi, QSpiEdge, QSpiLevel };

// The two quad-SPI kinds differ so that together they reach both trigger expressions: edge mode
// and level mode pass different constants to FT4222_SetInterruptTrigger. The edge kind asks for
// four lines, which is why its expected text names SPI_IO_QUAD.
std::unique_ptr<ChipInterface> Create(Kind kind) {
  using Q = QSpiChipInterface;
  switch (kind) {
    case Kind::I2c:
      return CreateI2cChipInterface<Type::FT4222>(400000, 0x2C);
    case Kind::Spi:
      return CreateSpiChipInterface<Type::FT4222>(5000000, 0);
    case Kind::QSpiEdge:
      return CreateQSpiChipInterface<Type::FT4222>(ChipInterface::BusClockFrequency::Hz6000000,
                                                   Q::ClockPolarity::Low, Q::ClockPhase::Trailing,
                                                   Q::TriggerEdge::Rising, ChipInterface::TriggerMode::Edge, 0,
                                                   Q::SpiLineNumber::Quad);
    case Kind::QSpiLevel:
      return CreateQSpiChipInterface<Type::FT4222>(ChipInterface::BusClockFrequency::Hz6000000,
                                                   Q::ClockPolarity::Low, Q::ClockPhase::Trailing,
                                                   Q::TriggerEdge::Falling, ChipInterface::TriggerMode::Level, 0,
                                                   Q::SpiLineNumber::Single);
  }
  // Reached by none of the four enumerators; it gives the function a value on the path after the
  // switch.
  return nullptr;
}

struct Case {
  Kind kind;
  const char* function;
  unsigned after;  // calls of the function that succeed first
  // Holds FT_ and FT4222_ codes alike. A number without a name, such as 42 or 77, is expected back
  // as unknown(42) or unknown(77).
  uint32_t status;
  // Empty when construction must succeed, since ErrorOf returns an empty string if nothing is
  // thrown.
  const char* expected;
};

// The texts carry the failing call as source text, arguments included, so renaming a variable in
// such a call changes the text expected here. The skip count separates calls of the same function:
// FT_Open with 0 fails on the GPIO port; with 1 that call passes and the one for the data port
// fails.
const Case kCases[] = {
    {Kind::Spi, "FT_CreateDeviceInfoList", 0, FT_IO_ERROR,
     "Failure: \"FT_CreateDeviceInfoList(&len_u32)\" = FT_IO_ERROR(4)"},
    {Kind::Spi, "FT_GetDeviceInfoDetail", 1, FT_DEVICE_LIST_NOT_READY,
     "Failure: \"FT_GetDeviceInfoDetail((DWORD)i, &info->Flags, &info->Type, &info->ID, &info->LocId, "
     "&info->SerialNumber, &info->Description, &info->ftHandle)\" = FT_DEVICE_LIST_NOT_READY(19)"},
    {Kind::Spi, "FT_Open", 0, FT_DEVICE_NOT_OPENED,
     "Failure: \"FT_Open(gpio_loc, &gpio_handle)\" = FT_DEVICE_NOT_OPENED(3)"},
    {Kind::Spi, "FT_Open", 1, 42,
     "Failure: \"FT_Open(gpio_->GetDataPortForInstance(instance), &data_handle)\" = unknown(42)"},
    {Kind::Spi, "FT4222_SetClock", 0, FT4222_CLK_NOT_SUPPORTED,
     "Failure: \"FT4222_SetClock(data_handle, SYS_CLK_80)\" = FT4222_CLK_NOT_SUPPORTED(1001)"},
    {Kind::Spi, "FT4222_SPIMaster_Init", 0, FT4222_IS_NOT_SPI_MODE,
     "Failure: \"FT4222_SPIMaster_Init(data_handle, SPI_IO_SINGLE, CLK_DIV_16, CLK_IDLE_LOW, CLK_LEADING, "
     "GetSlaveSelectOutputForInstance(instance))\" = FT4222_IS_NOT_SPI_MODE(1003)"},
    {Kind::Spi, "FT4222_GPIO_Init", 0, FT4222_GPIO_NOT_SUPPORTED_IN_THIS_MODE,
     "Failure: \"FT4222_GPIO_Init(gpio_->gpio_handle, dirs)\" = FT4222_GPIO_NOT_SUPPORTED_IN_THIS_MODE(1013)"},
    {Kind::Spi, "FT4222_SetSuspendOut", 0, FT4222_FUN_NOT_SUPPORT,
     "Failure: \"FT4222_SetSuspendOut(gpio_->gpio_handle, false)\" = FT4222_FUN_NOT_SUPPORT(1022)"},
    {Kind::Spi, "FT4222_SetWakeUpInterrupt", 0, FT4222_INTERRUPT_NOT_SUPPORTED,
     "Failure: \"FT4222_SetWakeUpInterrupt(gpio_->gpio_handle, true)\" = FT4222_INTERRUPT_NOT_SUPPORTED(1019)"},
    {Kind::Spi, "FT4222_SetInterruptTrigger", 0, FT4222_EVENT_NOT_SUPPORTED,
     "Failure: \"FT4222_SetInterruptTrigger(gpio_->gpio_handle, GPIO_TRIGGER_RISING)\" = "
     "FT4222_EVENT_NOT_SUPPORTED(1021)"},
    {Kind::Spi, "FT_SetEventNotification", 0, FT_INSUFFICIENT_RESOURCES,
     "Failure: \"FT_SetEventNotification(gpio_handle, FT_EVENT_RXCHAR, (void*)&eh)\" = "
     "FT_INSUFFICIENT_RESOURCES(5)"},
    // The last step: the interrupt thread is running by then.
    {Kind::Spi, "FT4222_GPIO_Write", 0, FT4222_GPIO_WRITE_NOT_SUPPORTED,
     "Failure: \"FT4222_GPIO_Write(gpio_->gpio_handle, GPIO_J5_J9_ENABLE, 1)\" = "
     "FT4222_GPIO_WRITE_NOT_SUPPORTED(1015)"},
    {Kind::I2c, "FT4222_I2CMaster_Init", 0, FT4222_I2C_NOT_SUPPORTED_IN_THIS_MODE,
     "Failure: \"FT4222_I2CMaster_Init(data_handle, 400)\" = FT4222_I2C_NOT_SUPPORTED_IN_THIS_MODE(1012)"},
    {Kind::I2c, "FT_VendorCmdSet", 1, FT_NOT_SUPPORTED,
     "Failure: \"FT_VendorCmdSet( gpio_->gpio_handle, I2C_MASTER_SET_I2CMTP, i2cmtp_400, sizeof(i2cmtp_400))\" = "
     "FT_NOT_SUPPORTED(17)"},
    {Kind::I2c, "FT_VendorCmdSet", 0, FT_NOT_SUPPORTED, ""},  // the unlocking command's status is ignored
    {Kind::I2c, "FT4222_GPIO_Write", 0, 77, "Failure: \"FT4222_GPIO_Write(gpio_->gpio_handle, GPIO_J5_J9_ENABLE, "
                                            "1)\" = unknown(77)"},
    {Kind::QSpiEdge, "FT4222_SetClock", 0, FT4222_CLK_NOT_SUPPORTED,
     "Failure: \"FT4222_SetClock(data_handle, FTClockRate_)\" = FT4222_CLK_NOT_SUPPORTED(1001)"},
    {Kind::QSpiEdge, "FT4222_SPIMaster_Init", 0, FT4222_INVALID_PARAMETER,
     "Failure: \"FT4222_SPIMaster_Init(data_handle, SPI_IO_QUAD, FTSpiClockDiv_, ((clkPolarity == "
     "ClockPolarity::Low) ? CLK_IDLE_LOW : CLK_IDLE_HIGH), ((clkPhase == ClockPhase::Trailing) ? CLK_TRAILING : "
     "CLK_LEADING), GetSlaveSelectOutputForInstance(instance))\" = FT4222_INVALID_PARAMETER(6)"},
    {Kind::QSpiEdge, "FT4222_SPI_SetDrivingStrength", 0, FT4222_IO_ERROR,
     "Failure: \"FT4222_SPI_SetDrivingStrength(data_handle, DS_4MA, DS_4MA, DS_4MA)\" = FT4222_IO_ERROR(4)"},
    {Kind::QSpiEdge, "FT4222_SetInterruptTrigger", 0, FT4222_OTHER_ERROR,
     "Failure: \"FT4222_SetInterruptTrigger(gpio_->gpio_handle, ((trigEdge == TriggerEdge::Rising) ? "
     "GPIO_TRIGGER_RISING : GPIO_TRIGGER_FALLING))\" = FT4222_OTHER_ERROR(18)"},
    {Kind::QSpiLevel, "FT4222_SetInterruptTrigger", 0, FT4222_OTHER_ERROR,
     "Failure: \"FT4222_SetInterruptTrigger(gpio_->gpio_handle, ((trigEdge == TriggerEdge::Rising) ? "
     "GPIO_TRIGGER_LEVEL_HIGH : GPIO_TRIGGER_LEVEL_LOW))\" = FT4222_OTHER_ERROR(18)"},
    {Kind::QSpiEdge, "FT4222_SPIMaster_SetLines", 0, FT4222_IS_NOT_SPI_MULTI_MODE,
     "Failure: \"FT4222_SPIMaster_SetLines(data_handle, ftmode)\" = FT4222_IS_NOT_SPI_MULTI_MODE(1006)"},
};

class Ft4222ConstructionFailure : public Ft4222Test {};

TEST_F(Ft4222ConstructionFailure, GivesTheCallTextAndReleasesEverything) {
  // Warm-up: the bridge's own helper threads exist from the first event on.
  {
    auto spi = Create(Kind::Spi);
    // A GPIO read shows that a pulse reached the interrupt thread. The interface is destroyed at
    // the end of this block, so the baselines below include the helper threads but no interface
    // thread.
    ASSERT_TRUE(PulseUntil([] { return Bridge::Get().CallCount("FT4222_GPIO_Read") > 0; }));
  }
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.function) + " after " + std::to_string(c.after));
    UseBridge(0);
    // Taken while no interface exists, so a higher count later means that the construction left a
    // thread behind.
    const size_t threads = ThreadCount();
    // One failure after c.after good calls. The first construction uses it up, so the second one
    // below runs undisturbed.
    Bridge::Get().FailNext(c.function, c.status, 1, c.after);
    // Declared outside the lambda because one row constructs successfully; the reset below then
    // destroys that interface before handles and threads are counted.
    std::unique_ptr<ChipInterface> chip;
    EXPECT_EQ(ErrorOf([&] { chip = Create(c.kind); }), c.expected);
    chip.reset();
    EXPECT_EQ(Bridge::Get().OpenHandleCount(), 0u);
    EXPECT_EQ(ThreadCount(), threads);
    // The chip must end up disabled as well, even when the failure comes in the last set-up step.
    EXPECT_FALSE(Bridge::Get().Gpio().chipEnable);
    // Nothing stale is left behind: the next construction succeeds.
    EXPECT_NO_THROW(chip = Create(c.kind));
    chip.reset();
  }
}

}  // namespace
}  // namespace Halvex::Testing
