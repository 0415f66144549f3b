/* Stands in for the LabVIEW run time in tests: a module that exports
 * PostLVUserEvent and remembers every call, for the tests to read back. */
#include <pthread.h>
#include <stdint.h>
#include <string.h>

#define RECORDER_CAPACITY 1024

typedef struct RecordedLabviewEvent {
  uint32_t eventRef;
  uint32_t message;
  uint32_t wParam;
  uint32_t lParam;
} RecordedLabviewEvent;

static pthread_mutex_t recorderLock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t released = PTHREAD_COND_INITIALIZER;
static RecordedLabviewEvent recorded[RECORDER_CAPACITY];
static uint32_t recordedCount;
static int holding;

__attribute__((visibility("default"))) int32_t PostLVUserEvent(uint32_t eventRef, void *data) {
  uint32_t values[3];
  memcpy(values, data, sizeof values);
  pthread_mutex_lock(&recorderLock);
  if (recordedCount < RECORDER_CAPACITY) {
    RecordedLabviewEvent event = {eventRef, values[0], values[1], values[2]};
    recorded[recordedCount] = event;
  }
  ++recordedCount;
  while (holding) pthread_cond_wait(&released, &recorderLock);
  pthread_mutex_unlock(&recorderLock);
  return 0;
}

/* While held, a call is recorded and then waits inside PostLVUserEvent
 * until released: the caller's thread stands still at a known point. */
__attribute__((visibility("default"))) void HoldLabviewPosts(int hold) {
  pthread_mutex_lock(&recorderLock);
  holding = hold;
  if (!hold) pthread_cond_broadcast(&released);
  pthread_mutex_unlock(&recorderLock);
}

/* Copies up to max calls, oldest first, and forgets them all; returns how
 * many calls there were. */
__attribute__((visibility("default"))) uint32_t TakeRecordedLabviewEvents(RecordedLabviewEvent *out, uint32_t max) {
  pthread_mutex_lock(&recorderLock);
  uint32_t count = recordedCount;
  uint32_t kept = count < RECORDER_CAPACITY ? count : RECORDER_CAPACITY;
  memcpy(out, recorded, (kept < max ? kept : max) * sizeof *out);
  recordedCount = 0;
  pthread_mutex_unlock(&recorderLock);
  return count;
}
