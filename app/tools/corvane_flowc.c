/*
 * corvane_flowc: converts an XML flow graph into a linear flow file, the
 * form in which definition bundles carry their flows.
 *
 *   corvane_flowc [-D NAME=VALUE]... FLOW.xml OUTPUT
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <corvane/corvane.h>

/* Hands the command line to corvane_convert_flow and turns the outcome into an exit status: 0 for
   success, 2 for wrong usage, 1 for any other failure. The logger is installed before the context
   is created and removed after it is deleted, so messages from both steps reach stderr. */
static void print_log(void* user, uint32_t level, const char* text) {
  (void)user;
  fprintf(stderr, "[%u] %s", level, text);
}

int main(int argc, char** argv) {
  /* One slot per argument is more than enough, as each variable takes two arguments. The entries
     point into argv, so just the array is freed. */
  const char** variables = (const char**)calloc((size_t)argc, sizeof *variables);
  size_t variableCount = 0;
  int next = 1;
  if (variables == NULL) {
    return 1;
  }
  for (; next + 1 < argc && strcmp(argv[next], "-D") == 0; next += 2) {
    variables[variableCount++] = argv[next + 1];
  }
  if (argc - next != 2) {
    fprintf(stderr, "usage: corvane_flowc [-D NAME=VALUE]... FLOW.xml OUTPUT\n");
    free(variables);
    return 2;
  }
  corvane_set_logger(print_log, NULL);
  corvane_context* handle = corvane_create();
  int result = handle != NULL ? CORVANE_OK : CORVANE_ERROR_UNSPECIFIED;
  if (result == CORVANE_OK) {
    result = corvane_convert_flow(handle, argv[next], variables, variableCount, NULL, argv[next + 1], NULL);
  }
  if (handle != NULL) {
    corvane_delete(handle);
  }
  corvane_set_logger(NULL, NULL);
  free(variables);
  if (result != CORVANE_OK) {
    fprintf(stderr, "corvane_flowc: converting %s failed with %d\n", argv[next], result);
    return 1;
  }
  return 0;
}
