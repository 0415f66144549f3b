/*
 * Packs and unpacks the big-endian byte blocks of the I/O commands and holds the range checks of
 * the PWM and D/A arguments. Every encoder starts from a zeroed block, so any field it does not
 * set goes out as 0.
 */
#include "device/io_payloads.h"

#include "platform/byte_order.h"

namespace kdrx::io {

using platform::LoadBeDouble;
using platform::StoreBeDouble;

// Value i takes bytes 2*i and 2*i+1, so `out` needs 2*count bytes; the 32-bit forms below use 4*i
// and 4*count.
void StoreBe16Values(const std::uint16_t* values, std::size_t count, std::uint8_t* out) {
  for (std::size_t i = 0; i < count; ++i) platform::StoreBe16(out + 2 * i, values[i]);
}
void LoadBe16Values(const std::uint8_t* bytes, std::size_t count, std::uint16_t* values) {
  for (std::size_t i = 0; i < count; ++i) values[i] = platform::LoadBe16(bytes + 2 * i);
}
void StoreBe32Values(const std::uint32_t* values, std::size_t count, std::uint8_t* out) {
  for (std::size_t i = 0; i < count; ++i) platform::StoreBe32(out + 4 * i, values[i]);
}
void LoadBe32Values(const std::uint8_t* bytes, std::size_t count, std::uint32_t* values) {
  for (std::size_t i = 0; i < count; ++i) values[i] = platform::LoadBe32(bytes + 4 * i);
}

namespace {
constexpr std::size_t kPwmClockOffset = 0;
constexpr std::size_t kPwmFrequencyOffset = 8;
constexpr std::size_t kPwmDutyOffset = 16;
// Bytes 24..47 and 56..63 lie between these fields and stay 0.
constexpr std::size_t kPwmPhaseOffset = 48;
}  // namespace

PwmBlock EncodePwmBlock(double countClock, const PwmValues& requested) {
  PwmBlock block{};
  StoreBeDouble(block.data() + kPwmClockOffset, countClock);
  StoreBeDouble(block.data() + kPwmFrequencyOffset, requested.frequency);
  StoreBeDouble(block.data() + kPwmDutyOffset, requested.duty);
  StoreBeDouble(block.data() + kPwmPhaseOffset, requested.phase);
  return block;
}

// The count clock at offset 0 is not read back.
PwmValues DecodePwmBlock(const PwmBlock& block) {
  return {LoadBeDouble(block.data() + kPwmFrequencyOffset), LoadBeDouble(block.data() + kPwmDutyOffset),
          LoadBeDouble(block.data() + kPwmPhaseOffset)};
}

// Written as ranges that hold, so that NaN fails them.
bool PwmRequestValid(double frequency, const double* duty, const double* phase) {
  if (!(frequency > 0 && frequency <= kMaxPwmFrequency)) return false;
  // A null duty or phase is not checked.
  if (duty && !(*duty >= 0 && *duty <= 1)) return false;
  if (phase && !(*phase >= -1 && *phase <= 1)) return false;
  return true;
}

// The arguments land in reverse order: param6 at 8, the conversion count at 12, param4 at 16.
DacModeBlock EncodeDacModeBlock(double frequency, std::uint32_t param4, std::uint32_t conversionCount,
                                std::uint32_t param6) {
  DacModeBlock block{};
  StoreBeDouble(block.data(), frequency);
  platform::StoreBe32(block.data() + 8, param6);
  platform::StoreBe32(block.data() + 12, conversionCount);
  platform::StoreBe32(block.data() + 16, param4);
  return block;
}

double DecodeDacFrequency(const DacModeBlock& block) { return LoadBeDouble(block.data()); }

bool DacModeValid(const double* frequency, std::uint32_t conversionCount) {
  if (!frequency) return true;
  if (!(*frequency >= 0 && *frequency <= kMaxDacFrequency)) return false;
  // Frequency 0 passes with any count; 1000 Hz with count 0 fails.
  return *frequency == 0 || conversionCount != 0;
}

SerialModeBlock EncodeSerialModeBlock(std::uint32_t mode1, std::uint32_t mode2, const char* characters,
                                      std::int32_t characterCount) {
  SerialModeBlock block{};
  platform::StoreBe32(block.data(), mode1);
  platform::StoreBe32(block.data() + 4, mode2);
  // Only the first characterCount characters are read, at most two; a count of -1 reads none and
  // goes out as 0xFFFF at offset 10.
  if (characterCount >= 1) block[8] = static_cast<std::uint8_t>(characters[0]);
  if (characterCount >= 2) block[9] = static_cast<std::uint8_t>(characters[1]);
  platform::StoreBe16(block.data() + 10, static_cast<std::uint16_t>(characterCount));
  return block;
}

}  // namespace kdrx::io
