// Samples of the synchronisation commands.
#include "cl/CLFinish.h"
#include "roundtrip/Samples.h"

using namespace ZQ;

namespace {

const bool kRegistered = RegisterSamples({
    {"CCLFinish",
     [] {
       auto* c = new CCLFinish;
       c->Record(Fake<cl_command_queue>(0x1100));
       return c;
     }},
});

}  // namespace
