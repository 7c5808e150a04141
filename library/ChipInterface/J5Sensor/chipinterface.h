#ifndef CHIPINTERFACE_H
#define CHIPINTERFACE_H
/* C glue between the sensor-module library and the process's one chip
 * interface. Every call returns 0 on success; calls other than create and
 * delete give -1 while no interface exists. */
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { CHIPINTERFACE_NO_TIMEOUT = 0xFFFFFFFFu, CHIPINTERFACE_TIMEOUT = -2 };

int chipinterface_create_i2c(uint32_t bus_speed, uint8_t address);
int chipinterface_create_spi(uint32_t bus_speed);
int chipinterface_delete_i2c(void);
int chipinterface_delete_spi(void);
int chipinterface_set_chip_enabled(bool enabled);
int chipinterface_wait_us(uint32_t microseconds);
int chipinterface_get_time_microseconds(uint32_t* microseconds);
/* Stores 1 when the interrupt line reads low, else 0. */
int chipinterface_get_interrupt_state(int* state);
/* 0 when an interrupt was taken, CHIPINTERFACE_TIMEOUT when none came in
 * time; CHIPINTERFACE_NO_TIMEOUT waits without limit. */
int chipinterface_wait_for_interrupt(uint32_t timeout_us);
int chipinterface_read_i2c(uint8_t* buffer, size_t count);
int chipinterface_write_i2c(const uint8_t* bytes, size_t count);
int chipinterface_transfer_spi(const uint8_t* write, size_t write_count, uint8_t* read, size_t read_count);

#ifdef __cplusplus
}
#endif

#endif
