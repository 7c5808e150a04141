/*
 * Gives a command object its starting state for both bus forms, before their init functions fill
 * the operation slots.
 */
#include <stddef.h>

#include "J5ComInternal.h"

void j5_com_take_callbacks(J5Com_t* com, void* user, J5ComCallbacks callbacks) {
  com->read_buffer = NULL;
  com->read_buffer_allocation = NULL;
  com->read_buffer_size = 0;
  com->check_flag = 1;
  com->wait_us = callbacks.wait_us;
  com->transfer = callbacks.transfer;
  com->write = callbacks.write;
  com->read = callbacks.read;
  com->set_enable = callbacks.set_enable;
  com->user = user;
}
