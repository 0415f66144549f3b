// A short application session with kdrx against a simulated board: the
// board (rxsim) is started on loopback, opened by address with the LAN
// authentication, queried, written and read back, and closed; then the
// user log is printed. On the simulated board a small program image is
// also programmed into code flash and read back. Options: --board ADDRESS
// uses a board that is already running instead (e.g. 192.168.0.10 or
// host:port).
#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/settings.h"
#include "kdrx/kdrx.h"
#include "rxsim_process.h"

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
  std::printf("         ConnectTimeout=%u ms DisconnectTimeout=%u ms AcceptTimeout=%u ms LocalNet=%s\n\n",
              s.connectTimeout, s.disconnectTimeout, s.acceptTimeout, localNet);
}

bool Check(const char* what, KD_STATUS status) {
  std::printf("%-44s -> 0x%08X%s\n", what, status, status == KD_OK ? "" : "  (failed)");
  return status == KD_OK;
}

void ShowProgress(void* context, uint32_t unitAddress, uint32_t done, uint32_t total) {
  std::printf("  %s the unit at H'%08X: %u of %u bytes\n", static_cast<const char*>(context), unitAddress, done, total);
}

// Programs a small program image into the top erase block of code flash
// (EB00, block number 37) and reads it back, following both unit by unit.
bool ProgramFlashImage(KD_HANDLE board) {
  constexpr uint32_t kImageAddress = 0xFFFFF000;  // the start of EB00
  constexpr int32_t kTopBlock = 37;
  std::vector<uint8_t> image(1024);
  const char banner[] = "kdrx demo program image";
  for (std::size_t i = 0; i < image.size(); ++i) {
    image[i] = i < sizeof banner ? static_cast<uint8_t>(banner[i]) : static_cast<uint8_t>(i * 13);
  }
  const auto size = static_cast<int32_t>(image.size());
  bool ok = Check("KD_RX_FLASH_Start", KD_RX_FLASH_Start(board));
  ok = Check("KD_RX_FLASH_Erase(code flash, EB00)", KD_RX_FLASH_Erase(board, 0, kTopBlock, 1)) && ok;
  ok = Check("KD_RX_FLASH_WriteDataWithProgress(1 KiB)",
             KD_RX_FLASH_WriteDataWithProgress(board, kImageAddress, image.data(), size, ShowProgress,
                                               const_cast<char*>("wrote"))) &&
       ok;
  std::vector<uint8_t> back(image.size());
  ok = Check("KD_RX_FLASH_ReadDataWithProgress(1 KiB)",
             KD_RX_FLASH_ReadDataWithProgress(board, kImageAddress, back.data(), size, ShowProgress,
                                              const_cast<char*>("read"))) &&
       ok;
  const bool same = back == image;
  std::printf("  flash image of %zu bytes: %s\n", image.size(), same ? "same as written" : "DIFFERENT");
  ok = Check("KD_RX_FLASH_Finish", KD_RX_FLASH_Finish(board)) && ok;
  return ok && same;
}

int RunSession(const std::string& address, bool simulatedBoard) {
  KD_HANDLE board = nullptr;
  std::string call = "KD_RX_OpenByAddrA(\"" + address + "\", LAN)";
  if (!Check(call.c_str(), KD_RX_OpenByAddrA(&board, address.c_str(), KD_IF_LAN))) return EXIT_FAILURE;

  uint32_t version = 0;
  uint16_t mode = 0;
  bool ok = Check("KD_RX_GetFirmwareVersion", KD_RX_GetFirmwareVersion(board, &version));
  std::printf("  firmware version 0x%08X\n", version);
  ok = Check("KD_RX_GetOperationMode", KD_RX_GetOperationMode(board, &mode)) && ok;
  std::printf("  operation mode 0x%04X (%s)\n", mode,
              mode == KD_MODE_NORMAL ? "normal" : mode == KD_MODE_FLASH ? "flash" : "user boot");

  const char message[] = "Hello from kdrx";
  ok = Check("KD_RX_WriteData(0x00001000, 16 bytes)", KD_RX_WriteData(board, 0x1000, message, sizeof message, 0)) && ok;
  char back[sizeof message] = {};
  ok = Check("KD_RX_ReadData(0x00001000, 16 bytes)", KD_RX_ReadData(board, 0x1000, back, sizeof back, 0)) && ok;
  const bool same = std::memcmp(message, back, sizeof message) == 0;
  std::printf("  read back \"%s\": %s\n", back, same ? "same as written" : "DIFFERENT");

  // A real board's code flash holds the program it runs: the demo leaves it alone.
  if (simulatedBoard) {
    ok = ProgramFlashImage(board) && ok;
  } else {
    std::printf("(flash programming is shown on the simulated board only)\n");
  }

  ok = Check("KD_RX_Close", KD_RX_Close(board)) && ok && same;
  return ok ? EXIT_SUCCESS : EXIT_FAILURE;
}

}  // namespace

int main(int argc, char** argv) {
  std::string address;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--board") == 0 && i + 1 < argc) {
      address = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--board ADDRESS]\n", argv[0]);
      return EXIT_FAILURE;
    }
  }
  std::printf("kdrx demo: an application session with an RX board\n\n");
  ShowSettings();

  std::unique_ptr<rxsim_testing::RxsimProcess> simulated;
  if (address.empty()) {
    simulated = std::make_unique<rxsim_testing::RxsimProcess>(std::vector<std::string>{});
    address = "127.0.0.1:" + std::to_string(simulated->port());
    std::printf("Started a simulated board (rxsim) on %s\n\n", address.c_str());
  }

  KD_RX_LogEnable();
  const int result = RunSession(address, simulated != nullptr);
  std::printf("\nUser log:\n%s\n", UserLog().c_str());
  if (simulated) {
    simulated->Stop();
    std::printf("Simulated board stopped.\n");
  }
  return result;
}
