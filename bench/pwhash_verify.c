/* The anchor of a sign-in with a PIN: crypto_pwhash_str_verify of one stored
 * hash, run on THREADS threads for SECONDS seconds. Prints verifications per
 * second and the median time of one.
 *   pwhash_verify HASH_FILE PIN THREADS SECONDS */
#include <pthread.h>
#include <sodium.h>
#include <time.h>

#include "floor_common.h"

/* Filled by main before any thread starts and only read by the workers. */
static char g_hash[crypto_pwhash_STRBYTES];
static const char *g_pin;
static double g_seconds;

/* One per thread; count goes on past cap, but only the first cap durations are stored. */
struct Worker {
  pthread_t thread;
  long count;
  double *samples;
  long cap;
};

/* A monotonic clock, so a change of wall-clock time cannot skew the durations. */
static double now_s(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

static void *run(void *arg) {
  struct Worker *w = arg;
  /* Each worker sets its own deadline; a verification begun before it always runs to the end. */
  const double end = now_s() + g_seconds;
  for (;;) {
    const double start = now_s();
    if (start >= end) break;
    /* A failed verification ends the whole process with status 1 rather than timing the failure
       path. */
    if (crypto_pwhash_str_verify(g_hash, g_pin, strlen(g_pin)) != 0) {
      fprintf(stderr, "pwhash_verify: the PIN does not verify\n");
      exit(1);
    }
    if (w->count < w->cap) w->samples[w->count] = now_s() - start;
    w->count++;
  }
  return NULL;
}

static int by_value(const void *a, const void *b) {
  const double x = *(const double *)a, y = *(const double *)b;
  return (x > y) - (x < y);
}

int main(int argc, char **argv) {
  if (argc != 5 || sodium_init() < 0) return 2;
  char text[4096];
  size_t len = read_file(argv[1], text, sizeof text);
  while (len > 0 && (text[len - 1] == '\n' || text[len - 1] == ' ')) text[--len] = '\0';
  /* The hash and its NUL must fit crypto_pwhash_STRBYTES. */
  if (len >= sizeof g_hash) return 2;
  memcpy(g_hash, text, len + 1);
  g_pin = argv[2];
  const int threads = atoi(argv[3]);
  g_seconds = atof(argv[4]);
  if (threads < 1 || threads > 64) return 2;

  /* 64 slots, matching the limit on THREADS checked above. */
  struct Worker workers[64] = {0};
  const double start = now_s();
  for (int i = 0; i < threads; ++i) {
    workers[i].cap = 100000;
    workers[i].samples = malloc(sizeof(double) * (size_t)workers[i].cap);
    pthread_create(&workers[i].thread, NULL, run, &workers[i]);
  }
  long total = 0;
  for (int i = 0; i < threads; ++i) {
    pthread_join(workers[i].thread, NULL);
    total += workers[i].count;
  }
  /* Measured from before the first thread starts to after the last join. */
  const double elapsed = now_s() - start;
  double *all = malloc(sizeof(double) * (size_t)total);
  long k = 0;
  for (int i = 0; i < threads; ++i)
    for (long j = 0; j < workers[i].count && j < workers[i].cap; ++j) all[k++] = workers[i].samples[j];
  /* With k = 5 sorted samples the median is all[2]; with k = 4 it is also all[2], the upper middle
     one. */
  qsort(all, (size_t)k, sizeof *all, by_value);
  /* per_second divides verifications by elapsed time across all threads together. */
  printf("{\"verifications\": %ld, \"seconds\": %.6f, \"per_second\": %.3f, \"median_ms\": %.3f}\n", total,
         elapsed, (double)total / elapsed, k ? all[k / 2] * 1e3 : 0.0);
  return 0;
}
