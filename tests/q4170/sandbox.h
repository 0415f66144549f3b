// The per-process sandbox of the Q4170 tests (see sandbox_main.cc) and
// small helpers the tests share.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace q4170test {

inline constexpr char kSandboxVariable[] = "Q4170_TEST_SANDBOX";

// The process's own temporary folder; removed when the tests end. Its
// sub-folder tmp is the process's TMPDIR.
std::filesystem::path SandboxFolder();

// Runs `tests` in a process of its own whose settings store, simulated
// boards and temporary files live in a fresh folder (sandbox.cc); the
// result is the tests' exit code.
int RunInSandbox(int argc, char** argv, const std::function<int(int&, char**)>& tests);

inline void WriteFile(const std::filesystem::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One S-record line (without line end) with a correct checksum. `type` is
// '1', '2' or '3' for data, or any other type with `addressBytes` given.
inline std::string SRecord(char type, std::uint32_t address, const std::vector<std::uint8_t>& data,
                           int addressBytes = 0) {
  if (addressBytes == 0) addressBytes = type == '1' ? 2 : type == '2' ? 3 : type == '3' ? 4 : 2;
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string line = {'S', type};
  auto put = [&](unsigned byte) {
    line.push_back(kDigits[byte >> 4]);
    line.push_back(kDigits[byte & 0xF]);
  };
  const unsigned count = static_cast<unsigned>(addressBytes) + static_cast<unsigned>(data.size()) + 1;
  unsigned sum = count;
  put(count);
  for (int i = addressBytes - 1; i >= 0; --i) {
    const unsigned byte = (address >> (8 * i)) & 0xFF;
    sum += byte;
    put(byte);
  }
  for (std::uint8_t byte : data) {
    sum += byte;
    put(byte);
  }
  put(~sum & 0xFF);
  return line;
}

}  // namespace q4170test
