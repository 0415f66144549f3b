// Removal of ARP entries: the address is checked before anything starts,
// and the tool gets it as one argument of its vector. Stand-in tools in a
// test folder record the arguments they were given.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "arp.h"
#include "qcommon/qcommon.h"
#include "sandbox.h"

namespace q4170test {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

class ArpTest : public testing::Test {
 protected:
  void SetUp() override {
    tools_ = SandboxFolder() / "tools";
    fs::remove_all(tools_);
    fs::create_directories(tools_);
  }
  // A tool that writes its arguments, one a line, into `arguments`.
  void MakeTool(const std::string& name, const std::string& extra = "") {
    WriteFile(tools_ / name, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + (tools_ / "arguments").string() + "\"\n" + extra);
    ::chmod((tools_ / name).c_str(), 0755);
  }
  int Delete(std::string_view address) { return qcommon::DeleteArpEntry(address, {tools_}, milliseconds(2000)); }
  bool ToolRan() const { return fs::exists(tools_ / "arguments"); }

  fs::path tools_;
};

TEST_F(ArpTest, ArpToolGetsTheAddressAsOneArgument) {
  MakeTool("arp");
  MakeTool("ip");
  EXPECT_EQ(Delete("192.0.2.7"), 0);
  EXPECT_EQ(ReadFile(tools_ / "arguments"), "-d\n192.0.2.7\n");
}

TEST_F(ArpTest, IpFlushesTheEntryWhereThereIsNoArp) {
  MakeTool("ip");
  EXPECT_EQ(Delete("10.0.0.1"), 0);
  EXPECT_EQ(ReadFile(tools_ / "arguments"), "neigh\nflush\nto\n10.0.0.1\nnud\nall\n");
}

TEST_F(ArpTest, AnythingButADottedAddressStartsNothing) {
  MakeTool("arp");
  for (const char* text : {"", "192.168.0", "192.168.0.256", "192.168.0.010", " 192.168.0.1", "192.168.0.1 ",
                           "1.2.3.4; touch x", "$(reboot)", "::1", "a.b.c.d", "192.168.0.1\n"}) {
    EXPECT_EQ(Delete(text), 1) << text;
    EXPECT_FALSE(ToolRan()) << text;
  }
  EXPECT_EQ(Q4170_DeleteArpEntryA("1.2.3.4 && id"), 1);
  EXPECT_EQ(Q4170_DeleteArpEntryW(u"1.2.3.4|id"), 1);
  EXPECT_EQ(Q4170_DeleteArpEntryW(nullptr), 1);
}

TEST_F(ArpTest, NoToolGivesOneAndASlowToolIsLeftRunning) {
  EXPECT_EQ(Delete("192.0.2.7"), 1);
  MakeTool("arp", "sleep 5\n");
  EXPECT_EQ(qcommon::DeleteArpEntry("192.0.2.7", {tools_}, milliseconds(50)), 0);
}

}  // namespace
}  // namespace q4170test
