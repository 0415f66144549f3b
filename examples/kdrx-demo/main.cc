// A small application of kdrx: it loads the library, turns the user log on,
// shows the settings in force and exercises the library frame.
#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "frame/settings.h"
#include "kdrx/kdrx.h"

namespace {

std::string UserLog() {
  uint32_t size = 0;
  KD_RX_GetLogA(nullptr, &size);
  std::string text(size, '\0');
  KD_RX_GetLogA(text.data(), &size);
  text.resize(text.size() ? text.size() - 1 : 0);
  std::string out;
  for (char c : text) {
    if (c != '\r') out += c;
  }
  return out;
}

void ShowSettings() {
  const kdrx::Settings s = kdrx::LoadSettings();
  std::printf("Settings file: %s\n", s.path.empty() ? "(none found; built-in defaults)" : s.path.c_str());
  char localNet[32] = "(no restriction)";
  if (s.localNet != 0xFFFFFFFF) inet_ntop(AF_INET, &s.localNet, localNet, sizeof localNet);
  std::printf("  [COMM] MaxDevice=%u\n", s.maxDevice);
  std::printf("  [LAN]  PortNumber=%u ListupPortNumber=%u ListenPortNumber=%u MaxDataSize=%d\n", s.portNumber,
              s.listupPortNumber, s.listenPortNumber, s.maxDataSize);
  std::printf("         ConnectTimeout=%u ms DisconnectTimeout=%u ms AcceptTimeout=%u ms LocalNet=%s\n",
              s.connectTimeout, s.disconnectTimeout, s.acceptTimeout, localNet);
}

}  // namespace

int main() {
  std::printf("kdrx demo: the library frame\n\n");
  ShowSettings();

  KD_RX_LogEnable();
  std::printf("\nUser log enabled.\n");

  std::printf("KD_RX_GetPortNumber() = %u\n", KD_RX_GetPortNumber());
  KD_RX_SetPortNumber(50000);
  std::printf("KD_RX_SetPortNumber(50000); KD_RX_GetPortNumber() = %u\n", KD_RX_GetPortNumber());
  KD_RX_SetPortNumber(0);
  std::printf("KD_RX_SetPortNumber(0);     KD_RX_GetPortNumber() = %u\n", KD_RX_GetPortNumber());

  int bogus = 0;
  std::printf("KD_RX_CheckHandle(not a handle) = %d\n", KD_RX_CheckHandle(&bogus));
  std::printf("KD_RX_GetInterfaceType(not a handle) = 0x%08X\n", KD_RX_GetInterfaceType(&bogus));
  std::printf("KD_RX_SetMisc(not a handle) = %u (KD_INVALID_HANDLE)\n", KD_RX_SetMisc(&bogus, "x", 1));

  std::printf("KD_RX_CloseAll() = %u\n", KD_RX_CloseAll());
  std::printf("\nUser log:\n%s", UserLog().c_str());
  return EXIT_SUCCESS;
}
