#include "ThreadJobQ.h"

#include "Config.h"
#include "Debug.h"
#include "Guard.h"

namespace ZQ {

namespace {

class CLock {
 public:
  explicit CLock(pthread_mutex_t& mutex) : m_mutex(mutex) { pthread_mutex_lock(&m_mutex); }
  ~CLock() { pthread_mutex_unlock(&m_mutex); }
  CLock(const CLock&) = delete;
  CLock& operator=(const CLock&) = delete;

 private:
  pthread_mutex_t& m_mutex;
};

}  // namespace

CThreadJobQ& CThreadJobQ::GetInstance() {
  // The profiling jobs write to the configuration's log; building it first
  // makes it outlive the queue, whose destructor waits for a running job.
  CConfig::GetInstance();
  static CThreadJobQ s_queue;
  return s_queue;
}

CThreadJobQ::CThreadJobQ() {
  int error = pthread_create(&m_thread, nullptr, &CThreadJobQ::WorkerMain, this);
  if (error != 0) {
    ZQ_LOG(ZQ_LOG_FATAL, nullptr, "Vopa-ThreadJobQ is fail(%d)", error);
    return;
  }
  m_bStarted = true;
}

CThreadJobQ::~CThreadJobQ() {
  pthread_mutex_lock(&m_mutex);
  m_bExit = 1;
  pthread_mutex_unlock(&m_mutex);
  pthread_cond_broadcast(&m_cond);
  if (m_bStarted) pthread_join(m_thread, nullptr);
  m_kJobs.clear();
  pthread_cond_destroy(&m_cond);
  pthread_mutex_destroy(&m_mutex);
}

void CThreadJobQ::Push(CJob* job) {
  // Held before the lock: a queue that cannot grow releases the job, and
  // the lock is given back either way.
  TRef<CJob> held(job);
  {
    CLock lock(m_mutex);
    m_kJobs.push_back(std::move(held));
  }
  pthread_cond_broadcast(&m_cond);
}

bool CThreadJobQ::ExitRequested() {
  pthread_mutex_lock(&m_mutex);
  bool exit = m_bExit != 0;
  pthread_mutex_unlock(&m_mutex);
  return exit;
}

void* CThreadJobQ::WorkerMain(void* queue) {
  static_cast<CThreadJobQ*>(queue)->Work();
  return nullptr;
}

void CThreadJobQ::Work() {
  for (;;) {
    pthread_mutex_lock(&m_mutex);
    // Once the exit flag is up no further job starts, even with jobs queued.
    while (!m_bExit && m_kJobs.empty()) pthread_cond_wait(&m_cond, &m_mutex);
    if (m_bExit) {
      pthread_mutex_unlock(&m_mutex);
      return;
    }
    TRef<CJob> job = std::move(m_kJobs.front());
    m_kJobs.pop_front();
    pthread_mutex_unlock(&m_mutex);
    // Outside the lock: a job may take locks of its own.
    // An exception would end the process on this thread.
    GuardedVoid("CThreadJobQ", [&] { job->Execute(); });
  }
}

}  // namespace ZQ
