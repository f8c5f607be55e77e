// The one way the handle interface takes its mutexes, so that every return
// path, an escaping exception included, gives back what it took.
#pragma once

#include <pthread.h>

#include <cerrno>
#include <cstring>

#include "Debug.h"

namespace ZQ {

// A failing mutex call is only logged; ETIMEDOUT counts as success. The
// caller goes on as though it held the mutex.
#define ZQ_PTHREAD_CHECK(call, text)                                                                  \
  do {                                                                                                \
    const int zqPthreadResult = (call);                                                               \
    if (zqPthreadResult != 0 && zqPthreadResult != ETIMEDOUT)                                         \
      ZQ_LOG(ZQ_LOG_DEBUG, nullptr, "[PTHREAD] %s: %d: %s: %s\n", __FILE__, __LINE__, (text),         \
             std::strerror(zqPthreadResult));                                                         \
  } while (0)

class CScopeLock {
 public:
  explicit CScopeLock(pthread_mutex_t* mutex) : m_mutScopeLock(mutex) {
    ZQ_PTHREAD_CHECK(pthread_mutex_lock(m_mutScopeLock), "pthread_mutex_lock(m_mutScopeLock)");
  }
  ~CScopeLock() { ZQ_PTHREAD_CHECK(pthread_mutex_unlock(m_mutScopeLock), "pthread_mutex_unlock(m_mutScopeLock)"); }

  CScopeLock(const CScopeLock&) = delete;
  CScopeLock& operator=(const CScopeLock&) = delete;

 private:
  pthread_mutex_t* m_mutScopeLock;
};

}  // namespace ZQ
