// The class-factory map: every loadable class, in registration order.
#include <cstdlib>

#include "Condition.h"
#include "Object.h"
#include "Program.h"
#include "StaticInit.h"

namespace ZQ {

void RegisterAllFactories() {
  static void (*const kRegistrations[])() = {
      &COp::RegisterFactory,
      &CProgram::RegisterFactory,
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
