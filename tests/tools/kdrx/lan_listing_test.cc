// `kdrx list --lan` and the LAN-searching targets (`lan`, `pi:`) on a virtual
// LAN of their own: the tool runs in the lab's PC namespace, each board in
// its namespace, so the search never reaches the host's networks. Needs
// root; skips with the reason elsewhere.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "netlab.h"
#include "rxsim_process.h"

namespace {

using rxsim_testing::InNetworkNamespace;
using rxsim_testing::RxsimProcess;

struct Outcome {
  int status = -1;
  std::string output;
};

// The tool's stdout, run in the PC's namespace (stderr joins it on failure).
Outcome RunToolIn(const std::string& netns, const std::string& arguments) {
  const std::string command = "timeout 30 ip netns exec " + netns + " " KDRX_TOOL " " + arguments + " 2>&1";
  Outcome outcome;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return outcome;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) outcome.output.append(buffer, n);
  const int status = pclose(pipe);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

std::vector<std::string> Board(const std::string& number, const std::string& productType) {
  return {"--address", "0.0.0.0", "--port", "49152", "--discovery-port", "49152", "--device-number", number,
          "--product-type", productType};
}

TEST(ToolOnALan, ListsTheBoardsThatAnswerAndOpensThemBySearch) {
  if (const std::string why = netlab::Unavailable(); !why.empty()) GTEST_SKIP() << why;
  netlab::Lab lab;
  const int network = lab.AddNetwork({"10.74.0.1/24"});
  const std::string typeA = "aaaaaaaa-0000-0000-0000-000000000001", typeB = "bbbbbbbb-0000-0000-0000-000000000002";
  RxsimProcess first(InNetworkNamespace{lab.AddHost(network, "10.74.0.10/24")}, Board("3", typeA));
  RxsimProcess second(InNetworkNamespace{lab.AddHost(network, "10.74.0.11/24")}, Board("4", typeB));

  const Outcome listed = RunToolIn(lab.pc(), "list --lan --json");
  ASSERT_EQ(listed.status, 0) << listed.output;
  std::set<std::string> addresses;
  const auto list = nlohmann::json::parse(listed.output);
  for (const auto& board : list["boards"]) {
    EXPECT_EQ(board["interface"], "lan");
    EXPECT_EQ(board["target"], "lan:" + board["address"].get<std::string>());
    addresses.insert(board["address"].get<std::string>());
  }
  EXPECT_EQ(addresses, (std::set<std::string>{"10.74.0.10", "10.74.0.11"}));

  const Outcome any = RunToolIn(lab.pc(), "info lan --json");
  ASSERT_EQ(any.status, 0) << any.output;
  EXPECT_EQ(nlohmann::json::parse(any.output)["interface"], "lan");

  const Outcome byProduct = RunToolIn(lab.pc(), "info pi:" + typeB + "/4 --json");
  ASSERT_EQ(byProduct.status, 0) << byProduct.output;
  const auto info = nlohmann::json::parse(byProduct.output);
  EXPECT_EQ(info["product_info"]["product_type"], typeB);
  EXPECT_EQ(info["product_info"]["device_number"], 4);

  const Outcome nobody = RunToolIn(lab.pc(), "info pi:" + typeA + "/9");
  EXPECT_EQ(nobody.status, 1);
  EXPECT_NE(nobody.output.find("KD_DEVICE_NOT_FOUND"), std::string::npos) << nobody.output;
}

}  // namespace
