// The class-factory map: every loadable class, in registration order.
#include <cstdlib>

#include "Object.h"

namespace ZQ {

void RegisterAllFactories() {
  static void (*const kRegistrations[])() = {
      nullptr,
  };
  for (auto reg : kRegistrations)
    if (reg) reg();
}

void StaticInitClassRegistry() {
  CObject::RegisterFactory();
  std::atexit(&DestroyFactoryMap);
  RegisterAllFactories();
}

}  // namespace ZQ
