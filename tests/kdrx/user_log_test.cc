/*
 * Checks the user-visible log of the loaded library: it is off after load, collects only the
 * formatted text of log::Write calls once KD_RX_LogEnable is called, and is read back through
 * KD_RX_GetLogW and KD_RX_GetLogA. The read calls work in two steps: a call with no buffer reports
 * the needed count including the terminator, then a second call copies into a buffer of that
 * count. Other cases cover truncation, disabling, clearing, error text, hex dumps, the separate
 * DebugLog trace calls and use from several threads.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "core/user_log.h"
#include "kdrx/kdrx.h"
#include "library_fixture.h"
#include "platform/last_error.h"

namespace kdrx {
namespace {

using testing::LoadedLibrary;

// Reads the whole log with the two-call pattern, then drops the terminator counted in `size`.
std::u16string GetLogW() {
  std::uint32_t size = 0;
  KD_RX_GetLogW(nullptr, &size);
  std::u16string text(size, u'\0');
  KD_RX_GetLogW(text.data(), &size);
  text.resize(size - 1);
  return text;
}

// The write happens before any KD_RX_LogEnable, so nothing is kept and the reported size of 1 is
// the terminator alone.
TEST(UserLog, OffAtLoadAndSizedForTheTerminator) {
  LoadedLibrary library;
  log::Write("[KD_RX_LIB]test", "ignored\r\n");
  std::uint32_t size = 0;
  KD_RX_GetLogW(nullptr, &size);
  EXPECT_EQ(size, 1u);
}

TEST(UserLog, AppendsWithoutTagOrSeparator) {
  LoadedLibrary library;
  KD_RX_LogEnable();
  // The tag never reaches the log, and the expected UTF-16 text shows this narrow formatted output
  // being widened on the way in.
  log::Write("[KD_RX_LIB]KD_RX_OpenByAddrW", "%s に接続します (%u)\r\n", "192.168.0.10", 49152u);
  log::Write("[KD_RX_LIB]x", "\r\n");
  // A null format appends nothing, so the expected log ends with the two line breaks written
  // above.
  log::Write("[KD_RX_LIB]x", nullptr);
  EXPECT_EQ(GetLogW(), u"192.168.0.10 に接続します (49152)\r\n\r\n");
}

// "abcdef" is 6 characters, so every call reports 7, counting the terminator, whatever buffer it
// was given.
TEST(UserLog, GetLogSizingAndTruncation) {
  LoadedLibrary library;
  KD_RX_LogEnable();
  log::Write("t", "abcdef");

  char16_t buffer[8];
  std::fill(std::begin(buffer), std::end(buffer), u'#');
  std::uint32_t size = 4;
  // With a count of 4, three characters and a terminator are copied; buffer[4] keeps its '#' to
  // show nothing past the count is written.
  KD_RX_GetLogW(buffer, &size);
  EXPECT_EQ(std::u16string(buffer, 4), std::u16string(u"abc\0", 4));
  EXPECT_EQ(buffer[4], u'#');
  EXPECT_EQ(size, 7u);

  size = 0;  // a buffer with a zero count receives nothing
  KD_RX_GetLogW(buffer, &size);
  EXPECT_EQ(buffer[0], u'a');
  EXPECT_EQ(size, 7u);

  buffer[0] = u'#';
  KD_RX_GetLogW(buffer, nullptr);  // a buffer without a count: nothing happens
  EXPECT_EQ(buffer[0], u'#');

  char narrow[4] = {'#', '#', '#', '#'};
  size = 3;
  // The narrow reader truncates the same way: a count of 3 yields "ab" plus a terminator.
  KD_RX_GetLogA(narrow, &size);
  EXPECT_EQ(std::string(narrow, 3), std::string("ab\0", 3));
  EXPECT_EQ(size, 7u);
}

TEST(UserLog, DisableKeepsClearEmpties) {
  LoadedLibrary library;
  KD_RX_LogEnable();
  log::Write("t", "one\r\n");
  // Disabling stops further appends but keeps what is already in the log; only KD_RX_ClearLog
  // empties it.
  KD_RX_LogDisable();
  log::Write("t", "two\r\n");
  EXPECT_EQ(GetLogW(), u"one\r\n");
  KD_RX_ClearLog();
  EXPECT_EQ(GetLogW(), u"");
  KD_RX_LogEnable();
  log::Write("t", "three");
  KD_RX_ClearLog();
  EXPECT_EQ(GetLogW(), u"");
}

TEST(UserLog, WriteWithErrorAddsNumberAndDescription) {
  LoadedLibrary library;
  KD_RX_LogEnable();
  platform::SetLastError(ECONNREFUSED);
  // WriteWithError appends a second line holding the last platform error as a decimal number
  // followed by its description.
  log::WriteWithError("t", "[Error] 接続できませんでした\r\n");
  EXPECT_EQ(GetLogW(), u"[Error] 接続できませんでした\r\nError Code = 111(DEC) : Connection refused\r\n");
}

// The listing puts 16 two-digit hex values on each line, separates them with single spaces and
// lines with CRLF, and has no trailing break.
TEST(UserLog, DumpLayout) {
  std::uint8_t bytes[20];
  for (int i = 0; i < 20; ++i) bytes[i] = static_cast<std::uint8_t>(i * 13);
  EXPECT_EQ(log::HexDump(bytes, 20),
            "00 0D 1A 27 34 41 4E 5B 68 75 82 8F 9C A9 B6 C3\r\n"
            "D0 DD EA F7");
  EXPECT_EQ(log::HexDump(bytes, 1), "00");
  EXPECT_EQ(log::HexDump(bytes, 0), "");
}

TEST(UserLog, DumpOfADhcpMessage) {
  LoadedLibrary library;
  KD_RX_LogEnable();
  // Fills a message of log::kDumpSize bytes; the null dump after it must add nothing.
  std::vector<std::uint8_t> message(log::kDumpSize, 0xA5);
  log::WriteDump(message.data());
  log::WriteDump(nullptr);
  const std::string listing = log::HexDump(message.data(), message.size());
  const std::u16string text = GetLogW();
  const std::u16string head = u"\r\n===== Dumping =====\r\n";
  const std::u16string tail = u"\r\n===== End of Dumping =====\r\n\r\n";
  ASSERT_EQ(text.size(), head.size() + listing.size() + tail.size());
  EXPECT_EQ(text.substr(0, head.size()), head);
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  // 548 bytes: 34 full lines and one of 4 values.
  EXPECT_EQ(listing.size(), 548u * 2 + (548u - 1 - 34u) + 34u * 2);
  EXPECT_EQ(listing.substr(listing.size() - 13), "\r\nA5 A5 A5 A5");
}

TEST(UserLog, TraceChannelChangesNothing) {
  LoadedLibrary library;
  KD_RX_LogEnable();
  // The DebugLog calls, dump included, must leave the enabled user log empty.
  DebugLogW(u"tag", u"%s %d %08lX %c %%", u"text", -5, 0xABCDu, u'x');
  DebugLogA("tag", "%s %d", "text", 5);
  DebugLogWithErrorW(u"tag", u"x");
  DebugLogWithWSAErrorA("tag", "x %u", 1u);
  std::uint8_t bytes[3] = {1, 2, 3};
  DebugLogDump(bytes, 3);
  EXPECT_EQ(GetLogW(), u"");
}

// Appends, reads and clears from several threads at once; run under the
// tsan preset this shows the log's own lock at work.
TEST(UserLog, ConcurrentAppendReadClear) {
  LoadedLibrary library;
  KD_RX_LogEnable();
  constexpr int kLines = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) log::Write("t", "thread %d line %d\r\n", t, i);
    });
  }
  // Reader thread: the log can grow between the sizing call and the copy, so the wide buffer gets
  // 64 spare characters; the narrow read always truncates to 64, and every 100th pass clears the
  // log.
  threads.emplace_back([] {
    for (int i = 0; i < 500; ++i) {
      std::uint32_t size = 0;
      KD_RX_GetLogW(nullptr, &size);
      std::u16string text(size + 64, u'\0');
      KD_RX_GetLogW(text.data(), &size);
      char buffer[64];
      size = sizeof buffer;
      KD_RX_GetLogA(buffer, &size);
      if (i % 100 == 0) KD_RX_ClearLog();
    }
  });
  for (auto& thread : threads) thread.join();
  // Every line still in the log is whole.
  const std::u16string text = GetLogW();
  std::size_t start = 0;
  while (start < text.size()) {
    // A line cut by a clear or by an interleaved write would lack its CRLF or its "thread " start.
    std::size_t end = text.find(u"\r\n", start);
    ASSERT_NE(end, std::u16string::npos);
    EXPECT_EQ(text.substr(start, 7), u"thread ");
    start = end + 2;
  }
}

}  // namespace
}  // namespace kdrx
