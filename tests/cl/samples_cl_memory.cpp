// Samples of the context, queue, buffer, image and import commands.
#include <CL/cl_ext.h>

#include "cl/CLCreateBuffer.h"
#include "cl/CLCreateCommandQueue.h"
#include "cl/CLCreateContext.h"
#include "cl/CLCreateImage.h"
#include "cl/CLImportMemory.h"
#include "support/Samples.h"

using namespace ZQ;

namespace {

// Registers one sample for each of five commands under its class name. Each lambda builds its
// command from made-up handles, through Record or, for the context, by setting the fields. The
// samples share handles: context 0x2230 recurs in the later ones, and the image refers to buffer
// 0x2250.
const bool kRegistered = RegisterSamples({
    {"CCLCreateContext",
     [] {
       // Filled as a load would: Record needs live devices.
       auto* c = new CCLCreateContext;
       c->m_properties = {CL_CONTEXT_PLATFORM, 0x2200, 0};
       c->m_deviceIds = {{"gpu-a", 0x2210}, {"gpu-b", 0x2220}};
       c->m_deviceVersions = {{"gpu-a", "OpenCL 3.0 a"}, {"gpu-b", ""}};
       c->m_context = 0x2230;
       return c;
     }},
    {"CCLCreateCommandQueue",
     [] {
       auto* c = new CCLCreateCommandQueue;
       // Bit 40 lies above the low 32 bits, so flags cut to 32 bits anywhere would lose it; u64 is
       // needed for the shift itself.
       c->Record(Fake<cl_context>(0x2230), Fake<cl_device_id>(0x2210), CL_QUEUE_PROFILING_ENABLE | (u64{1} << 40),
                 Fake<cl_command_queue>(0x2240));
       return c;
     }},
    {"CCLCreateBuffer",
     [] {
       auto* c = new CCLCreateBuffer;
       c->Record(Fake<cl_context>(0x2230), CL_MEM_USE_HOST_PTR | (u64{1} << 33), 4096, Fake(0x2300),
                 Fake<cl_mem>(0x2250));
       return c;
     }},
    {"CCLCreateImage",
     [] {
       cl_image_format format = {CL_RGBA, CL_FLOAT};
       cl_image_desc desc = {};
       desc.image_type = CL_MEM_OBJECT_IMAGE2D;
       desc.image_width = 16;
       desc.image_height = 8;
       desc.image_depth = 1;
       desc.image_array_size = 1;
       // 16 pixels of 4 floats are 256 bytes a row, and 8 rows make the slice of 2048.
       desc.image_row_pitch = 256;
       desc.image_slice_pitch = 2048;
       desc.num_mip_levels = 0;
       desc.num_samples = 0;
       desc.buffer = Fake<cl_mem>(0x2250);
       auto* c = new CCLCreateImage;
       c->Record(Fake<cl_context>(0x2230), CL_MEM_READ_ONLY, &format, &desc, Fake(0x2400), Fake<cl_mem>(0x2260));
       return c;
     }},
    {"CCLImportMemory",
     [] {
       // The list is passed without a length, so the 0 has to end it.
       const cl_import_properties_arm properties[] = {CL_IMPORT_TYPE_ARM, CL_IMPORT_TYPE_DMA_BUF_ARM, 0};
       auto* c = new CCLImportMemory;
       c->Record(Fake<cl_context>(0x2230), CL_MEM_READ_WRITE, properties, Fake(0x2500), 8192, Fake<cl_mem>(0x2270));
       return c;
     }},
});

}  // namespace
