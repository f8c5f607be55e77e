// The class-factory map: every loadable class, in registration order.
#include <cstdlib>

#include "Condition.h"
#include "Data.h"
#include "MemoryCopy.h"
#include "Object.h"
#include "Program.h"
#include "StaticInit.h"
#include "Tensors.h"

namespace ZQ {

void RegisterAllFactories() {
  static void (*const kRegistrations[])() = {
      &COp::RegisterFactory,
      &CProgram::RegisterFactory,
      &CMemoryCopy::RegisterFactory,
      &CStaticData::RegisterFactory,
      &CDynamicData::RegisterFactory,
      &CInputTensors::RegisterFactory,
      &COutputTensors::RegisterFactory,
      &CUpdateBool::RegisterFactory,
      &CDummyCommand::RegisterFactory,
      &CBool::RegisterFactory,
  };
  for (auto reg : kRegistrations) reg();
}

void StaticInitClassRegistry() {
  CObject::RegisterFactory();
  std::atexit(&DestroyFactoryMap);
  RegisterAllFactories();
}

}  // namespace ZQ
