// A USB board served in the test process behind the backend interface (see
// in_process_usb.h): the library's whole USB path — enumeration, the open
// by serial number, the command channel, the sub channel and its event
// thread — without umockdev.
#include <gtest/gtest.h>

#include "in_process_usb.h"
#include "kdrx/kdrx.h"
#include "library_fixture.h"

namespace kdrx {
namespace {

using testing::InProcessUsbBoards;

TEST(InProcessUsbBoard, OpensBySerialRunsACommandAndDeliversAnEvent) {
  testing::LoadedLibrary library;
  const auto boards = InProcessUsbBoards::Install({"RXINPR01", "RXINPR02"});
  InProcessUsbBoards::Board& second = *(*boards)[1];

  KD_HANDLE handle = nullptr;
  ASSERT_EQ(KD_RX_OpenByAddrW(&handle, u"RXINPR02", KD_IF_USB), KD_OK);
  std::uint32_t version = 0;
  EXPECT_EQ(KD_RX_GetFirmwareVersion(handle, &version), KD_OK);
  EXPECT_EQ(version, 0x00010000u);  // the board model's

  std::uint32_t queue = 0;
  ASSERT_EQ(KD_MQ_Create(&queue), KD_OK);
  KD_EVENT_PARAM param{};
  param.targetWindow = queue;
  param.eventMessage = 0x400;
  param.enableMask = 0x10;
  for (int i = 0; i < 4; ++i) param.ad[i] = 1000, param.adCmp[i] = 100;
  ASSERT_EQ(KD_RX_EVENT_SetMonitoring(handle, &param, nullptr), KD_OK);
  EXPECT_FALSE((*boards)[0]->model().eventNotificationOn());  // the other board heard nothing
  ASSERT_TRUE(second.SendEvent(0, 1, 2));                      // 0: the registered message
  ASSERT_TRUE(second.SendEvent(9, 3, 4));
  KD_MESSAGE message{};
  ASSERT_EQ(KD_MQ_Take(queue, &message, 5000), KD_OK);
  EXPECT_EQ(message.message, 0x400u);
  EXPECT_EQ(message.wParam, 1u);
  EXPECT_EQ(message.lParam, 2u);
  ASSERT_EQ(KD_MQ_Take(queue, &message, 5000), KD_OK);
  EXPECT_EQ(message.message, 9u);
  EXPECT_EQ(message.lParam, 4u);

  EXPECT_EQ(KD_RX_Close(handle), KD_OK);
  EXPECT_FALSE(second.model().eventNotificationOn());  // the close stopped the monitoring
  KD_MQ_Destroy(queue);
}

}  // namespace
}  // namespace kdrx
