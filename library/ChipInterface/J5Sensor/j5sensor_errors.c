/* Texts of the library's result codes. */
#include "j5sensor.h"

/* Indexed by the negated result code, so position matters: -5 is entry 5 and -10 is entry 10. The
   NULL entries hold the places of -6 to -9, which have no code. */
static const char* const texts[] = {
    "No error.",
    "An error happened.",
    "The configuration blob size is wrong.",
    "The configuration blob data is corrupt.",
    "The configuration blob has the wrong type.",
    "The configuration blob data format is not compatible to this j5sensor build.",
    NULL,
    NULL,
    NULL,
    NULL,
    "The firmware interface is not compatible to this version of j5sensor lib.",
    "An error happened while verfiying the firmware. Check the hardware connection.",
    "An error happened in a call to a chipinterface function. This indicates either a hardware problem or a mistake "
    "in the chipinterface implementation.",
    "The initial contact to the sensor hardware failed. Check the hardware connection.",
    "A function was called with one or more invalid parameter values.",
    "A function was called while it was not allowed.",
    "The measured J5 oscillator frequency is outside the plausible range. This indicates a problem in the "
    "chipinterface implementation.",
};

/* The negation is done in int, so even -128 becomes 128 without overflow. Positive codes give a
   negative index, -17 falls past the last entry and -7 meets a NULL; these all get the fallback
   text. */
const char* j5sensor_convert_error_to_string(int8_t code) {
  const int index = -code;
  if (index < 0 || index >= (int)(sizeof texts / sizeof texts[0]) || texts[index] == NULL) {
    return "Invalid error code";
  }
  return texts[index];
}
