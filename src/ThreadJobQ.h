// The library's only thread: a worker that runs queued jobs one at a time,
// in the order they were pushed.
#pragma once

#include <pthread.h>

#include <deque>

#include "Job.h"
#include "Types.h"

namespace ZQ {

class CThreadJobQ {
 public:
  // Built on the first push of the process, destroyed at exit.
  static CThreadJobQ& GetInstance();

  CThreadJobQ();
  // Stops the worker after the job it runs, if any, and releases the jobs
  // that did not run.
  virtual ~CThreadJobQ();
  CThreadJobQ(const CThreadJobQ&) = delete;
  CThreadJobQ& operator=(const CThreadJobQ&) = delete;

  // Takes a reference on the job; see CJob for who may hold one.
  void Push(CJob* job);
  // True once the destructor has begun; no job starts after that.
  bool ExitRequested();

 private:
  static void* WorkerMain(void* queue);
  void Work();

  pthread_t m_thread{};
  pthread_mutex_t m_mutex = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t m_cond = PTHREAD_COND_INITIALIZER;
  std::deque<TRef<CJob>> m_kJobs;
  u8 m_bExit = 0;
  bool m_bStarted = false;
};

}  // namespace ZQ
