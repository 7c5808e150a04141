/*
 * A C11 host of the library: the public header compiles as C, and the
 * handle's main paths work from C.
 *
 *   c_host_test FLOW FRAME   (the example flow and frame)
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <corvane/corvane.h>

/* Drives one handle through a fixed sequence of runs and refusals, counting failed checks rather
   than stopping at them, so one execution reports them together. A single host struct is the user
   pointer of the logger, the frame supply, the tap and the stop function. Before each run, reset
   sets how many frames are supplied and what the callbacks answer; afterwards main compares the
   call counts they left behind. The exit code is 1 if a check failed. */
static int failures = 0;

/* The condition is evaluated once, so calls with side effects can stand inside it. Execution
   continues after a failure, so code that needs the result must test it again. */
#define CHECK(condition)                                                  \
  do {                                                                    \
    if (!(condition)) {                                                   \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      ++failures;                                                         \
    }                                                                     \
  } while (0)

typedef struct {
  const uint8_t* frame;
  size_t frameSize;
  int framesLeft;
  int taps;
  int tapAnswer;
  int stopCalls;
  int stopAnswer;
  char lastLog[512];
} host;

/* 32-bit FNV-1a with each byte sign-extended first, so the result does not depend on whether plain
   char is signed. A byte 0xE9 is mixed in as 0xFFFFFFE9; ASCII names hash as usual. */
static uint32_t name_id(const char* name) {
  uint32_t hash = 0x811c9dc5u;
  for (; *name != '\0'; ++name) {
    hash ^= (uint32_t)(int32_t)(signed char)*name;
    hash *= 16777619u;
  }
  return hash;
}

static void keep_log(void* user, uint32_t level, const char* text) {
  host* h = (host*)user;
  (void)level;
  /* Keeps just the latest line, cut to 511 characters, so a check on it must directly follow the
     call that logged it. */
  snprintf(h->lastLog, sizeof h->lastLog, "%s", text);
}

static void other_log(void* user, uint32_t level, const char* text) {
  (void)user;
  (void)level;
  (void)text;
}

static int supply(void* user, uint32_t id, const uint8_t** data, size_t* size) {
  host* h = (host*)user;
  (void)id;
  /* After reset(h, 3), three calls hand out the same frame and the fourth ends the data, leaving
     the outputs untouched. The buffer still belongs to main. */
  if (h->framesLeft == 0) {
    return CORVANE_END_OF_DATA;
  }
  --h->framesLeft;
  *data = h->frame;
  *size = h->frameSize;
  return CORVANE_CONTINUE;
}

static int tap(void* user, uint32_t id, const uint8_t* data, size_t size) {
  host* h = (host*)user;
  int16_t type = -1;
  const uint16_t* shape = NULL;
  size_t dimensions = 0;
  const void* values = NULL;
  size_t count = 0;
  ++h->taps;
  CHECK(id == name_id("frameInput"));
  CHECK(size == h->frameSize);
  CHECK(corvane_get_frame_array(data, size, name_id("exampleSignal"), name_id("exampleArray"), &type, &shape,
                                &dimensions, &values, &count) == CORVANE_OK);
  CHECK(type == CORVANE_KIND_FLOAT32 && dimensions == 1 && shape[0] == 4 && count == 4);
  /* The count is tested again because a failed check above does not return, and the fourth value
     may be read only if it exists. */
  CHECK(count == 4 && ((const float*)values)[3] == 3.5f);
  CHECK(corvane_get_frame_array(data, size, name_id("exampleSignal"), 1, &type, NULL, NULL, &values, &count) ==
        CORVANE_ERROR_NOT_FOUND);
  CHECK(corvane_get_frame_statechange_parameter_array(data, size, 0, 1, 1, &type, NULL, NULL, &values, &count) ==
        CORVANE_ERROR_NOT_FOUND);
  return h->tapAnswer;
}

static int stop(void* user) {
  host* h = (host*)user;
  ++h->stopCalls;
  return h->stopAnswer;
}

static uint8_t* read_file(const char* path, size_t* size) {
  FILE* file = fopen(path, "rb");
  if (file == NULL) {
    return NULL;
  }
  /* Reads at most 65536 bytes; a longer file is cut there. The caller frees the buffer. */
  uint8_t* bytes = (uint8_t*)malloc(1 << 16);
  *size = bytes != NULL ? fread(bytes, 1, 1 << 16, file) : 0;
  fclose(file);
  return bytes;
}

/* Leaves the frame, its size and the last log line alone, as they outlive single runs. */
static void reset(host* h, int frames) {
  h->framesLeft = frames;
  h->taps = 0;
  h->tapAnswer = 0;
  h->stopCalls = 0;
  h->stopAnswer = 0;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s FLOW FRAME\n", argv[0]);
    return 2;
  }
  host h;
  memset(&h, 0, sizeof h);
  uint8_t* frame = read_file(argv[2], &h.frameSize);
  CHECK(frame != NULL);
  if (frame == NULL) {
    return 1;
  }
  h.frame = frame;

  int32_t version[3] = {0, 0, 0};
  CHECK(corvane_get_version(version) == CORVANE_OK);
  CHECK(version[0] == 4 && version[1] == 7 && version[2] == 6);
  CHECK(corvane_delete(NULL) == CORVANE_ERROR_NULL_HANDLE);

  /* The first log function installed stays the only one allowed. */
  CHECK(corvane_set_logger(keep_log, &h) == CORVANE_OK);
  CHECK(corvane_set_logger(other_log, &h) == CORVANE_ERROR_LOGGER_CONFLICT);
  /* Passing NULL does not give up the first function's claim: other_log is still refused
     afterwards, while keep_log can be installed again. */
  CHECK(corvane_set_logger(NULL, &h) == CORVANE_OK);
  CHECK(corvane_set_logger(other_log, &h) == CORVANE_ERROR_LOGGER_CONFLICT);
  CHECK(corvane_set_logger(keep_log, &h) == CORVANE_OK);

  corvane_context* handle = corvane_create();
  CHECK(handle != NULL);
  if (handle == NULL) {
    return 1;
  }

  /* No flow yet: the run ends at once without asking the stop function. */
  reset(&h, 0);
  CHECK(corvane_run(handle, stop, &h) == CORVANE_OK);
  CHECK(h.stopCalls == 0);

  const corvane_host_services services = {tap, supply};
  CHECK(corvane_set_host_services(handle, &services, &h) == CORVANE_OK);
  CHECK(corvane_load_flow_linear(handle, argv[1]) == CORVANE_OK);

  reset(&h, 3);
  CHECK(corvane_run(handle, stop, &h) == CORVANE_OK);
  CHECK(h.taps == 3);

  /* A stop answer other than 1 does not stop; 1 stops before any cycle. */
  reset(&h, 2);
  h.stopAnswer = 2;
  /* With the answer 2 ignored, the run ends when the two supplied frames are used up. */
  CHECK(corvane_run(handle, stop, &h) == CORVANE_OK);
  CHECK(h.taps == 2);
  reset(&h, 2);
  h.stopAnswer = 1;
  CHECK(corvane_run(handle, stop, &h) == CORVANE_OK);
  CHECK(h.taps == 0 && h.stopCalls == 1);

  /* A refused tapped frame ends the run. */
  reset(&h, 5);
  h.tapAnswer = 1;
  CHECK(corvane_run(handle, NULL, NULL) == CORVANE_OK);
  /* One tap out of five available frames shows that the refusal, not the end of data, ended the
     run. */
  CHECK(h.taps == 1);

  /* The run in steps. */
  reset(&h, 5);
  CHECK(corvane_initialize_flow(handle) == CORVANE_OK);
  CHECK(corvane_run_flow_once(handle) == CORVANE_OK);
  CHECK(corvane_run_flow_once(handle) == CORVANE_OK);
  CHECK(corvane_cleanup_flow(handle) == CORVANE_OK);
  /* A second cleanup in a row is also accepted. */
  CHECK(corvane_cleanup_flow(handle) == CORVANE_OK);
  CHECK(h.taps == 2);

  /* Errors come back as codes with one Error line. */
  CHECK(corvane_load_flow_linear(handle, "/nonexistent/flow.bin") == CORVANE_ERROR_FILE);
  /* 35 is the length of the expected prefix; the text after it is not compared. */
  CHECK(strncmp(h.lastLog, "File error: /nonexistent/flow.bin: ", 35) == 0);
  const uint8_t garbage[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  CHECK(corvane_parse_flow_linear(handle, garbage, sizeof garbage) == CORVANE_ERROR_CONFIGURATION);
  CHECK(strncmp(h.lastLog, "Flow load error: ", 17) == 0);
  CHECK(corvane_load_flow(handle, "/nonexistent/flow.xml", NULL, 0, NULL) == CORVANE_ERROR_CONFIGURATION);
  const double gain = 1.0;
  CHECK(corvane_set_parameter_array(handle, 0, 1, 2, CORVANE_KIND_DOUBLE, NULL, 0, &gain, 1) ==
        CORVANE_ERROR_BAD_KIND);

  /* The flow is still there after the refusals. */
  reset(&h, 1);
  CHECK(corvane_run(handle, NULL, NULL) == CORVANE_OK);
  CHECK(h.taps == 1);

  /* The handle goes first, since its services point at h and the frame freed below. */
  CHECK(corvane_delete(handle) == CORVANE_OK);
  CHECK(corvane_set_logger(NULL, NULL) == CORVANE_OK);
  free(frame);
  if (failures != 0) {
    fprintf(stderr, "%d checks failed\n", failures);
    return 1;
  }
  printf("all checks passed\n");
  return 0;
}
