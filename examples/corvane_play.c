/*
 * corvane_play: runs a flow over frames the host supplies.
 *
 *   corvane_play [-D NAME=VALUE]... FLOW FRAME [COUNT [PARAMETER_FILE...]]
 *
 * Loads FLOW, an XML flow graph (".xml", its ${NAME} and ${scope.NAME}
 * references set by the -D definitions) or a linear flow file, applies the
 * parameter files in order, and runs the flow. Every "frameInput" node of the flow receives the
 * size-prefixed SignalFrame stored in FRAME, COUNT times (default 5), then
 * end of data. Every frame a tap node hands back is printed with the values
 * of its array "exampleArray" in signal "exampleSignal". Ctrl-C stops the
 * run early.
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

/* Ids of names are 32-bit FNV-1a hashes, bytes taken as signed chars. */
static uint32_t name_id(const char* name) {
  uint32_t hash = 0x811c9dc5u;
  for (; *name != '\0'; ++name) {
    hash ^= (uint32_t)(int32_t)(signed char)*name;
    hash *= 16777619u;
  }
  return hash;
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

static int print_tapped_frame(void* user, uint32_t id, const uint8_t* data, size_t size) {
  player* p = (player*)user;
  int16_t type = 0;
  const void* values = NULL;
  size_t count = 0;
  ++p->framesTapped;
  printf("tap %u: frame of %zu bytes", id, size);
  if (corvane_get_frame_array(data, size, name_id("exampleSignal"), name_id("exampleArray"), &type, NULL, NULL,
                              &values, &count) == CORVANE_OK &&
      type == CORVANE_KIND_FLOAT32) {
    const float* floats = (const float*)values;
    printf(", exampleArray:");
    for (size_t i = 0; i < count; ++i) {
      printf(" %g", floats[i]);
    }
  }
  printf("\n");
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

int main(int argc, char** argv) {
  /* Leading "-D NAME=VALUE" options define the flow's variables; the
   * positional arguments follow them. */
  const char** variables = (const char**)calloc((size_t)argc, sizeof *variables);
  size_t variableCount = 0;
  int next = 1;
  while (variables != NULL && next + 1 < argc && strcmp(argv[next], "-D") == 0) {
    variables[variableCount++] = argv[next + 1];
    next += 2;
  }
  argc -= next - 1;
  argv += next - 1;
  if (variables == NULL || argc < 3) {
    fprintf(stderr, "usage: corvane_play [-D NAME=VALUE]... FLOW FRAME [COUNT [PARAMETER_FILE...]]\n");
    free(variables);
    return 2;
  }
  player p = {NULL, 0, argc > 3 ? strtoul(argv[3], NULL, 10) : 5, 0};
  p.frame = read_file(argv[2], &p.frameSize);
  if (p.frame == NULL) {
    free(variables);
    return 1;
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
    result = corvane_load_flow(handle, argv[1], variables, variableCount, NULL);
  }
  for (int i = 4; result == CORVANE_OK && i < argc; ++i) {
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
