// The class-factory map: every loadable class, in registration order.
#include <cstdlib>

#include "Condition.h"
#include "Data.h"
#include "MemoryCopy.h"
#include "Object.h"
#include "Program.h"
#include "StaticInit.h"
#include "Tensors.h"
#include "cl/CLBuildProgram.h"
#include "cl/CLCreateBuffer.h"
#include "cl/CLCreateCommandQueue.h"
#include "cl/CLCreateContext.h"
#include "cl/CLCreateImage.h"
#include "cl/CLCreateKernel.h"
#include "cl/CLCreateKernelsInProgram.h"
#include "cl/CLCreateProgramWithBinary.h"
#include "cl/CLCreateProgramWithSource.h"
#include "cl/CLEnqueueCopyBufferToImage.h"
#include "cl/CLEnqueueMapBuffer.h"
#include "cl/CLEnqueueMarker.h"
#include "cl/CLEnqueueMarkerWithWaitList.h"
#include "cl/CLEnqueueMemoryCopy.h"
#include "cl/CLEnqueueNDRangeKernel.h"
#include "cl/CLEnqueueReadBuffer.h"
#include "cl/CLEnqueueSVMMap.h"
#include "cl/CLEnqueueSVMUnmap.h"
#include "cl/CLEnqueueUnmapMemObject.h"
#include "cl/CLEnqueueWriteBuffer.h"
#include "cl/CLFinish.h"
#include "cl/CLFlush.h"
#include "cl/CLImportMemory.h"
#include "cl/CLPrepareMemoryCopy.h"
#include "cl/CLRetainRelease.h"
#include "cl/CLSVMAlloc.h"
#include "cl/CLSVMFree.h"
#include "cl/CLSetKernelArg.h"
#include "cl/CLWaitForEvents.h"

namespace ZQ {

void RegisterAllFactories() {
  static void (*const kRegistrations[])() = {
      &CCLCreateContext::RegisterFactory,
      &CCLCreateCommandQueue::RegisterFactory,
      &CCLCreateBuffer::RegisterFactory,
      &CCLCreateImage::RegisterFactory,
      &CCLCreateProgramWithSource::RegisterFactory,
      &CCLCreateProgramWithBinary::RegisterFactory,
      &CCLCreateKernel::RegisterFactory,
      &CCLCreateKernelsInProgram::RegisterFactory,
      &CCLSVMAlloc::RegisterFactory,
      &CCLSVMFree::RegisterFactory,
      &CCLImportMemory::RegisterFactory,
      &CCLPrepareMemoryCopy::RegisterFactory,
      &CCLEnqueueMemoryCopy::RegisterFactory,
      &CCLEnqueueReadBuffer::RegisterFactory,
      &CCLEnqueueWriteBuffer::RegisterFactory,
      &CCLEnqueueMapBuffer::RegisterFactory,
      &CCLEnqueueCopyBufferToImage::RegisterFactory,
      &CCLEnqueueUnmapMemObject::RegisterFactory,
      &CCLEnqueueSVMMap::RegisterFactory,
      &CCLEnqueueSVMUnmap::RegisterFactory,
      &CCLEnqueueNDRangeKernel::RegisterFactory,
      &CCLEnqueueMarker::RegisterFactory,
      &CCLEnqueueMarkerWithWaitList::RegisterFactory,
      &CCLFinish::RegisterFactory,
      &CCLFlush::RegisterFactory,
      &CCLSetKernelArg::RegisterFactory,
      &CCLWaitForEvents::RegisterFactory,
      &CCLRetainContext::RegisterFactory,
      &CCLReleaseContext::RegisterFactory,
      &CCLReleaseCommandQueue::RegisterFactory,
      &CCLRetainCommandQueue::RegisterFactory,
      &CCLRetainMemObject::RegisterFactory,
      &CCLReleaseMemObject::RegisterFactory,
      &CCLBuildProgram::RegisterFactory,
      &CCLRetainProgram::RegisterFactory,
      &CCLReleaseProgram::RegisterFactory,
      &CCLRetainKernel::RegisterFactory,
      &CCLReleaseKernel::RegisterFactory,
      &CCLRetainEvent::RegisterFactory,
      &CCLReleaseEvent::RegisterFactory,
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
