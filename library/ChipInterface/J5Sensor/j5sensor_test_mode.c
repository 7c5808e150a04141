/* Test starts: a recording start followed by a fixed sequence of module
 * register accesses that puts the module's radar into a test setting. */
#include "chipinterface.h"
#include "j5sensor_internal.h"

/* TEST_START_INTERRUPT_US bounds the wait for the first interrupt after the recording start:
   200000 us is 200 ms. */
enum { TEST_START_INTERRUPT_US = 200000, BIT5_AND_6 = 0x60 };

/* The sequence stops at the first failed access; its code is kept here. */
typedef struct {
  const j5sensor_vtable_t* bus;
  int result;
} sequence_t;

/* Yields 0 when an earlier access failed. That 0 never reaches the module, since write_reg is
   skipped by the same stored result. */
static uint8_t read_reg(sequence_t* s, uint16_t address) {
  uint8_t value = 0;
  if (s->result == J5SENSOR_OK) {
    s->result = s->bus->read_register(address, &value);
  }
  return value;
}

static void write_reg(sequence_t* s, uint16_t address, uint8_t value) {
  if (s->result == J5SENSOR_OK) {
    s->result = s->bus->write_register(address, value);
  }
}

/* Reads the register until (value & mask) == mask; -1 once the poll limit
 * has passed. */
static void poll_bits(sequence_t* s, uint16_t address, uint8_t mask) {
  j5sensor_poll_t poll;
  if (s->result == J5SENSOR_OK) {
    s->result = j5sensor_poll_begin(&poll);
  }
  /* All bits of the mask must be set at once: with mask 0x0F a value of 0x07 keeps polling. A
     failed read ends the loop with its own code, as the limit is checked only while the result is
     still OK. */
  while (s->result == J5SENSOR_OK && (read_reg(s, address) & mask) != mask) {
    if (s->result == J5SENSOR_OK && j5sensor_poll_expired(&poll)) {
      s->result = J5SENSOR_ERROR;
    }
  }
}

static void settle_receiver(sequence_t* s) {
  j5sensor_poll_t poll;
  if (s->result == J5SENSOR_OK) {
    s->result = j5sensor_poll_begin(&poll);
  }
  uint8_t value = read_reg(s, 0x806D);
  /* Each try needs bit 0x40 to go from set to clear. If the bit is already set, the first pass
     only clears it: 0x45 is written back as 0x05. Later passes find it cleared by the pass before
     and must raise it first. */
  bool raise_first = (value & 0x40) == 0;
  while (s->result == J5SENSOR_OK) {
    if (raise_first) {
      value = read_reg(s, 0x806D);
      write_reg(s, 0x806D, value | 0x40);
      write_reg(s, 0x8061, 0x03);
      write_reg(s, 0x8066, 0x03);
    }
    raise_first = true;
    write_reg(s, 0x806D, value & (uint8_t)~0x40);
    const uint8_t a = read_reg(s, 0x8064);
    const uint8_t b = read_reg(s, 0x8069);
    /* Done only when bit 7 is set in both registers; a failed access also leaves here, with its
       code kept in the sequence. */
    if (s->result != J5SENSOR_OK || ((a & 0x80) != 0 && (b & 0x80) != 0)) {
      return;
    }
    write_reg(s, 0x8061, 0x03);
    write_reg(s, 0x8066, 0x03);
    if (s->result == J5SENSOR_OK && j5sensor_poll_expired(&poll)) {
      s->result = J5SENSOR_ERROR;
    }
  }
}

static void full_test_setting(sequence_t* s, unsigned kind) {
  write_reg(s, 0x804A, 0x02);
  poll_bits(s, 0x8072, 0x40);
  write_reg(s, 0x804A, 0x62);
  write_reg(s, 0x804A, 0x63);
  write_reg(s, 0x806A, 0x60);
  poll_bits(s, 0x8072, 0x80);
  static const uint16_t trimmed[] = {0x8076, 0x8078, 0x807A, 0x807B};
  for (unsigned i = 0; i < sizeof trimmed / sizeof trimmed[0]; ++i) {
    /* Keeps the low five bits and clears the upper three, so 0xE7 becomes 0x07. If the read fails,
       the write is skipped and the register keeps its value. */
    write_reg(s, trimmed[i], read_reg(s, trimmed[i]) & 0x1F);
  }
  poll_bits(s, 0x807E, 0x0F);
  settle_receiver(s);
  const uint8_t path = read_reg(s, 0x8075);
  /* Only kinds 0, 1, 6 and 7 get here: 0 and 6 set both bits, 1 and 7 clear them. */
  write_reg(s, 0x8075, (kind == 0 || kind == 6) ? (uint8_t)(path | BIT5_AND_6) : (uint8_t)(path & ~BIT5_AND_6));
  write_reg(s, 0x800F, 0x01);
  write_reg(s, 0x802C, kind <= 1 ? 0x0E : 0x05);
  write_reg(s, 0x8035, 0x64);
  write_reg(s, 0x803B, 0x88);
  write_reg(s, 0x8036, 0xFF);
}

int j5sensor_start_test_mode(int kind) {
  const int started = j5sensor_start_recording_mode();
  if (started != J5SENSOR_OK) {
    return started;
  }
  if (chipinterface_wait_for_interrupt(TEST_START_INTERRUPT_US) != 0) {
    return j5sensor_fail(J5SENSOR_CHIPINTERFACE);
  }
  sequence_t s = {j5sensor_bus(), J5SENSOR_OK};
  /* A negative kind becomes a huge unsigned number, so -1 does not pass the k <= 1 test. Like 5 or
     9, it matches no branch and only acknowledges the interrupt. */
  const unsigned k = (unsigned)kind;
  bool acknowledge = true;
  if (k <= 1 || k == 6 || k == 7) {
    full_test_setting(&s, k);
    acknowledge = false;
  } else if (k == 2 || k == 3) {
    write_reg(&s, 0x802C, 0x0E);
    write_reg(&s, 0x8035, 0x64);
    const uint8_t path = read_reg(&s, 0x8075);
    /* Kind 3 reads the register but leaves it unchanged. */
    if (k == 2) {
      write_reg(&s, 0x8075, (uint8_t)(path & ~BIT5_AND_6));
    }
  } else if (k == 4) {
    write_reg(&s, 0x801C, 0x2D);
  }
  /* A failed sequence is reported before any acknowledge is tried. */
  if (s.result != J5SENSOR_OK) {
    return j5sensor_fail(s.result);
  }
  const int acknowledged = acknowledge ? s.bus->acknowledge() : J5SENSOR_OK;
  return acknowledged == J5SENSOR_OK ? J5SENSOR_OK : j5sensor_fail(acknowledged);
}
