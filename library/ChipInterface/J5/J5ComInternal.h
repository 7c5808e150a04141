#pragma once
/* Shared by the SPI and I2C forms of the command layer. */
#include "J5Com.h"

/* Stores the host's callbacks and user, sets the check flag and leaves no read buffer. */
void j5_com_take_callbacks(J5Com_t* com, void* user, J5ComCallbacks callbacks);
