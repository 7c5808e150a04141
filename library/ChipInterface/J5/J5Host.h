#pragma once
// Host glue of one J5 chip: builds the bus (an FT4222 chip interface over SPI
// or I2C), the command record, the driver object with the host's services
// (recursive timed lock, timers, data-ready notification, the chip's
// interrupt) and brings the chip up; then offers a blocking frame read.
//
//   J5_t* chip = j5driver_host_spi_init(ChipInterface::InterfaceType::FT4222, 5000000);
//   j5driver_host_adjust_com_buffer(chip);             // whenever the frame size changes
//   j5driver_host_read_frame_blocking(chip, bins, values, &counter, false);
//   j5driver_host_deinit(chip);
//
// Lock order: the frame mutex of a read before the driver lock, never the
// reverse.
#include <cstdint>

#include "ChipInterface/ChipInterface.h"
#include "ChipInterface/J5/J5Driver.h"

// Where a frame read puts its samples: floats for a normalised read, bytes
// for a raw one (which may also be null: the frame is read and dropped).
union frame_data_buf {
  float* values;
  uint8_t* bytes;
};

// How a frame read ended.
enum class J5HostRead {
  Frame,      // the frame is in the destination
  TimedOut,   // no frame came within the wait bound (several frame periods, at least 1 s)
  Cancelled,  // j5driver_host_cancel_reads was called
  Failed,     // a driver call failed (logged at Error)
};

// A ready driver, or null after a logged driver failure. A type other than
// FT4222 throws std::runtime_error "Interface not supported"; a bridge that
// cannot be opened throws the chip interface's error.
J5_t* j5driver_host_spi_init(Halvex::ChipInterface::InterfaceType type, uint32_t sclkHz);
J5_t* j5driver_host_i2c_init(Halvex::ChipInterface::InterfaceType type, uint32_t busSpeed, uint8_t address);
// Releases everything the init built, the driver object included.
void j5driver_host_deinit(J5_t* driver);

// Waits for the next frame and reads `count` bins of it; true on success.
bool j5driver_host_read_frame_blocking(J5_t* driver, uint32_t count, frame_data_buf destination,
                                       uint32_t* frameCounter, bool raw);
// The same read, telling a time-out and a cancelled wait from a failure. A
// raw read copies at most `count` bins (count pairs with downconversion) of
// `bytes per counter` bytes, without the counters ahead of the first bin.
J5HostRead j5driver_host_read_frame(J5_t* driver, uint32_t count, frame_data_buf destination, uint32_t* frameCounter,
                                    bool raw);
// Ends every wait for a frame, now and later: reads return Cancelled.
void j5driver_host_cancel_reads(J5_t* driver);

// Resizes the read buffer to the driver's current frame read size.
void j5driver_host_adjust_com_buffer(J5_t* driver);
