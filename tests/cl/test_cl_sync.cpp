#include <gtest/gtest.h>

#include "cl/CLFinish.h"
#include "support/LiveCL.h"
#include "support/LogCapture.h"

using namespace ZQ;

namespace {

using SyncCommands = LiveCL;

TEST_F(SyncCommands, FinishOnTheLiveQueue) {
  CCLFinish finish;
  finish.Record(Recorded<cl_command_queue>(kQueue));
  EXPECT_EQ(finish.m_cmdQueue, kQueue);
  EXPECT_EQ(finish.Run(ZQ_PROGRAM_ANY, &m_play), 0u);
}

TEST_F(SyncCommands, FinishWithoutItsQueue) {
  // Recorded 0, never entered, entered with live value 0, no play context.
  SetHandleEntry(m_play.m_mapHandle, 0x99, nullptr, 0);
  for (u32 queue : {0u, 0x77u, 0x99u}) {
    CCLFinish finish;
    finish.m_cmdQueue = queue;
    LogCapture log;
    EXPECT_EQ(finish.Run(ZQ_PROGRAM_ANY, &m_play), ZQ_ERR_HANDLE_UNRESOLVED) << queue;
    EXPECT_TRUE(log.Contains("CCLFinish: commandQueue is null")) << queue;
  }
  CCLFinish finish;
  finish.m_cmdQueue = kQueue;
  EXPECT_EQ(finish.Run(), ZQ_ERR_HANDLE_UNRESOLVED);
}

}  // namespace
