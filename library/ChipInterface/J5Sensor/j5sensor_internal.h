#ifndef J5SENSOR_INTERNAL_H
#define J5SENSOR_INTERNAL_H
/* Pieces shared by the library and its two bus protocols (and their tests). */
#include "j5sensor.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  J5SENSOR_STATUS_MARKER = 0xE1,
  J5SENSOR_FIRMWARE_INTERFACE_VERSION = 7,
  J5SENSOR_SPI_MAX_MESSAGE = 398,
  /* Status-register polls give up after this long, so a module that stops
   * answering cannot hold the caller for ever. */
  J5SENSOR_POLL_LIMIT_US = 200000
};

/* Chip enable off, 500 us, on, 1000 us; any failure switches the chip off
 * and gives -12. */
int8_t j5sensor_power_cycle(void);

/* Marker, interface version and hash of the module's status reply. */
int8_t j5sensor_check_status_reply(const uint8_t reply[3]);

/* The two power-cycled operations of both buses around the bus's own
 * steps: a firmware load that switches the module off again on any
 * failure, and an information read that always leaves it off. */
int8_t j5sensor_powered_upload(int8_t (*load)(const uint8_t* image, size_t size), const uint8_t* image, size_t size);
int8_t j5sensor_powered_info_read(int8_t (*read_info)(j5sensor_info_t* info), j5sensor_info_t* info);

/* Start of a report read: no bytes read yet, and the size the read will
 * fill (19, or 19 + 4 per radar bin while recording) in *total; -14 when
 * the capacity is below it. */
int8_t j5sensor_begin_report_read(size_t capacity, size_t* bytes_read, size_t* total);

/* Bytes of one report read: 19, plus 4 per radar bin while recording. */
size_t j5sensor_report_size(void);

/* Per-mille deviation of the module oscillator from an interval of
 * elapsed_us measured for the nominal 145635 us. */
int32_t j5sensor_oscillator_deviation(uint32_t elapsed_us);

/* Tracks a bounded poll: start with j5sensor_poll_begin, then ask
 * j5sensor_poll_expired before every further attempt. */
typedef struct {
  uint32_t start_us;
} j5sensor_poll_t;
int j5sensor_poll_begin(j5sensor_poll_t* poll);
bool j5sensor_poll_expired(const j5sensor_poll_t* poll);

/* The operation table chosen by the last initialise call, and the recorder
 * of a failure as the last error (returns the code). */
const j5sensor_vtable_t* j5sensor_bus(void);
int j5sensor_fail(int code);

/* Sends one SPI message in boot form (register writes) or command form
 * (bytes for the firmware), chunked as the module's queue allows. */
int8_t j5sensor_spi_send(const uint8_t* message, size_t length, bool boot);

#ifdef __cplusplus
}
#endif

#endif
