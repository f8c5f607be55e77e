#include "ContextTls.h"

#include <pthread.h>

#include "Config.h"
#include "Debug.h"
#include "Guard.h"
#include "Program.h"
#include "zq_program_stack.h"

namespace ZQ {
namespace {
pthread_once_t g_keyOnce = PTHREAD_ONCE_INIT;
pthread_key_t g_key;
}  // namespace

__thread CContextTls* CContextTls::t_pContext = nullptr;

void CContextTls::CreateKey() { pthread_key_create(&g_key, &CContextTls::DestroyInstance); }

CContextTls* CContextTls::Create() {
  pthread_once(&g_keyOnce, &CContextTls::CreateKey);
  auto* context = static_cast<CContextTls*>(pthread_getspecific(g_key));
  if (!context) {
    context = new CContextTls();
    pthread_setspecific(g_key, context);
  }
  t_pContext = context;
  return context;
}

void CContextTls::DestroyInstance(void* context) {
  // The thread library has cleared the key's value; a destructor that runs
  // from here on and asks again gets a new context, as it would from the key.
  if (t_pContext == context) t_pContext = nullptr;
  delete static_cast<CContextTls*>(context);
}

CContextTls::~CContextTls() { ReleaseProgramStack(); }

void CContextTls::ReleaseProgramStack() {
  // Taken off the stack before the release, so that a destructor that looks
  // at the stack never sees a dying program.
  while (!m_kProgramStack.empty()) {
    TRef<CObject> top = std::move(m_kProgramStack.back());
    m_kProgramStack.pop_back();
  }
}

}  // namespace ZQ

using ZQ::CConfig;
using ZQ::CContextTls;

extern "C" {

ZQ_API uint32_t ZQProgramStack_Push(ZQProgram* program) try {
  if (!CConfig::GetInstance().m_bRecordEnable.load(std::memory_order_relaxed)) return ZQ::ZQ_OK;
  if (!program) {
    ZQ_LOG_INVALID_PARAMETER();
    return ZQ::ZQ_ERR_INVALID_PARAMETER;
  }
  CContextTls::GetInstance()->m_kProgramStack.emplace_back(program);
  return ZQ::ZQ_OK;
} ZQ_CATCH_ALL(ZQ::ZQ_ERR_FAILED)

ZQ_API void ZQProgramStack_Pop(void) try {
  if (!CConfig::GetInstance().m_bRecordEnable.load(std::memory_order_relaxed)) return;
  auto& stack = CContextTls::GetInstance()->m_kProgramStack;
  if (stack.empty()) return;
  ZQ::TRef<ZQ::CObject> top = std::move(stack.back());
  stack.pop_back();
} ZQ_CATCH_ALL_VOID

ZQ_API ZQProgram* ZQProgramStack_GetTop(void) try {
  CContextTls* context = CContextTls::GetInstance();
  if (context->m_kProgramStack.empty() || !context->m_bRecordEnable) return nullptr;
  // The push takes any object; the top is handed out as a program untested.
  return static_cast<ZQ::CProgram*>(context->m_kProgramStack.back().get());
} ZQ_CATCH_ALL(nullptr)

}  // extern "C"
