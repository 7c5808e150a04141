/*
 * corvane_play: runs a flow and prints every frame its tap nodes hand back.
 *
 *   corvane_play [-D NAME=VALUE]... [-f FRAME [-n COUNT]] FLOW [PARAMETER_FILE...]
 *
 * Loads FLOW (an XML flow graph, or a linear flow file), with the -D
 * variables for an XML flow, applies the parameter files in order and runs
 * the flow until its sources end or Ctrl-C. With -f, every "frameInput"
 * node receives the size-prefixed SignalFrame stored in FRAME, COUNT times
 * (default 5), then end of data. Each tapped frame is printed as one line:
 * tap id, frame counter, timestamp and byte size.
 */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <corvane/corvane.h>

typedef struct {
  uint8_t* frame;
  size_t frameSize;
  unsigned long framesLeft;
  unsigned long framesTapped;
} player;

static volatile sig_atomic_t interrupted = 0;

static void on_interrupt(int signalNumber) {
  (void)signalNumber;
  interrupted = 1;
}

static void print_log(void* user, uint32_t level, const char* text) {
  (void)user;
  fprintf(stderr, "[%u] %s", level, text);
}

static int supply_frame(void* user, uint32_t id, const uint8_t** data, size_t* size) {
  player* p = (player*)user;
  (void)id;
  if (p->framesLeft == 0) {
    return CORVANE_END_OF_DATA;
  }
  --p->framesLeft;
  *data = p->frame;
  *size = p->frameSize;
  return CORVANE_CONTINUE;
}

/* Reads a little-endian unsigned value of `width` bytes. */
static uint64_t read_le(const uint8_t* bytes, size_t width) {
  uint64_t value = 0;
  for (size_t i = width; i > 0; --i) {
    value = (value << 8) | bytes[i - 1];
  }
  return value;
}

/* Reads scalar field `field` (0 = counter, 1 = timestamp) of the frame's
 * root table, checking every offset against the buffer; absent reads 0. */
static uint64_t frame_field(const uint8_t* data, size_t size, unsigned field, size_t width) {
  if (size < 8) {
    return 0;
  }
  const uint64_t table = 4 + read_le(data + 4, 4);
  if (table + 4 > size) {
    return 0;
  }
  const int64_t vtable = (int64_t)table - (int32_t)read_le(data + table, 4);
  if (vtable < 4 || (uint64_t)vtable + 4 > size) {
    return 0;
  }
  const uint64_t vtableSize = read_le(data + vtable, 2);
  const uint64_t entry = 4 + 2 * (uint64_t)field;
  if (entry + 2 > vtableSize || (uint64_t)vtable + entry + 2 > size) {
    return 0;
  }
  const uint64_t offset = read_le(data + vtable + entry, 2);
  if (offset == 0 || table + offset + width > size) {
    return 0;
  }
  return read_le(data + table + offset, width);
}

static int print_tapped_frame(void* user, uint32_t id, const uint8_t* data, size_t size) {
  player* p = (player*)user;
  ++p->framesTapped;
  printf("tap %u counter %llu timestamp %llu bytes %zu\n", id,
         (unsigned long long)frame_field(data, size, 0, 4), (unsigned long long)frame_field(data, size, 1, 8),
         size);
  fflush(stdout);
  return 0;
}

static int should_stop(void* user) {
  (void)user;
  return interrupted ? 1 : 0;
}

static uint8_t* read_file(const char* path, size_t* size) {
  FILE* file = fopen(path, "rb");
  if (file == NULL) {
    perror(path);
    return NULL;
  }
  uint8_t* bytes = NULL;
  size_t length = 0;
  uint8_t chunk[4096];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) {
    uint8_t* grown = (uint8_t*)realloc(bytes, length + got);
    if (grown == NULL) {
      free(bytes);
      fclose(file);
      return NULL;
    }
    bytes = grown;
    memcpy(bytes + length, chunk, got);
    length += got;
  }
  fclose(file);
  *size = length;
  return bytes;
}

static int usage(void) {
  fprintf(stderr, "usage: corvane_play [-D NAME=VALUE]... [-f FRAME [-n COUNT]] FLOW [PARAMETER_FILE...]\n");
  return 2;
}

int main(int argc, char** argv) {
  const char** variables = (const char**)calloc((size_t)argc, sizeof *variables);
  size_t variableCount = 0;
  const char* framePath = NULL;
  player p = {NULL, 0, 5, 0};
  int next = 1;
  if (variables == NULL) {
    return 1;
  }
  for (; next + 1 < argc && argv[next][0] == '-'; next += 2) {
    if (strcmp(argv[next], "-D") == 0) {
      variables[variableCount++] = argv[next + 1];
    } else if (strcmp(argv[next], "-f") == 0) {
      framePath = argv[next + 1];
    } else if (strcmp(argv[next], "-n") == 0) {
      p.framesLeft = strtoul(argv[next + 1], NULL, 10);
    } else {
      break;
    }
  }
  if (next >= argc || argv[next][0] == '-') {
    free(variables);
    return usage();
  }
  const char* flowPath = argv[next++];
  if (framePath != NULL) {
    p.frame = read_file(framePath, &p.frameSize);
    if (p.frame == NULL) {
      free(variables);
      return 1;
    }
  } else {
    p.framesLeft = 0;
  }

  int32_t version[3];
  corvane_get_version(version);
  printf("libCorvane %d.%d.%d\n", version[0], version[1], version[2]);
  corvane_set_logger(print_log, NULL);

  corvane_context* handle = corvane_create();
  const corvane_host_services services = {print_tapped_frame, supply_frame};
  int result = handle != NULL ? CORVANE_OK : CORVANE_ERROR_UNSPECIFIED;
  if (result == CORVANE_OK) {
    result = corvane_set_host_services(handle, &services, &p);
  }
  if (result == CORVANE_OK) {
    result = corvane_load_flow(handle, flowPath, variables, variableCount, NULL);
  }
  for (int i = next; result == CORVANE_OK && i < argc; ++i) {
    result = corvane_set_parameters_from_file(handle, argv[i]);
  }
  if (result == CORVANE_OK) {
    signal(SIGINT, on_interrupt);
    result = corvane_run(handle, should_stop, NULL);
  }
  if (result == CORVANE_OK) {
    printf("%lu frames tapped\n", p.framesTapped);
  } else {
    fprintf(stderr, "failed with %d\n", result);
  }
  corvane_delete(handle);
  corvane_set_logger(NULL, NULL);
  free(p.frame);
  free(variables);
  return result == CORVANE_OK ? 0 : 1;
}
