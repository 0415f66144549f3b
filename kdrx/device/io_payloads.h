// The byte layouts of the I/O function commands (16-bit timer and PWM, D/A
// converter, software counters, serial channels), all big-endian, and the
// channel rules they share. Pure functions over bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kdrx::io {

// Channel masks: the board sees the low 16 bits (Param16). A mask must name
// at least one channel of its unit; one value addresses every channel at
// once and then carries one value per channel.
struct ChannelMask {
  std::uint16_t channelBits;
  std::uint16_t allChannels;
  std::size_t allChannelValues;

  bool Valid(std::uint32_t mask) const { return (mask & channelBits) != 0; }
  // How many values a command for this mask carries: the board decides by
  // the mask it sees, so the comparison uses the low 16 bits.
  std::size_t ValuesFor(std::uint32_t mask) const {
    return static_cast<std::uint16_t>(mask) == allChannels ? allChannelValues : 1;
  }
};
inline constexpr ChannelMask kTimerChannels{0xC7C7, 0xC7C7, 8};
inline constexpr ChannelMask kDacChannels{0x0003, 0x0003, 2};
inline constexpr ChannelMask kCounterChannels{0x00FF, 0x00FF, 8};

inline constexpr std::uint32_t kSerialChannelCount = 7;
// Channel 4 runs with the board's fixed settings and takes no mode.
inline constexpr std::uint32_t kSerialFixedChannel = 4;
inline constexpr std::uint32_t kSerialDataLimit = 512;  // sizes from here on are refused

// Runs of big-endian values, in the caller's order.
void StoreBe16Values(const std::uint16_t* values, std::size_t count, std::uint8_t* out);
void LoadBe16Values(const std::uint8_t* bytes, std::size_t count, std::uint16_t* values);
void StoreBe32Values(const std::uint32_t* values, std::size_t count, std::uint8_t* out);
void LoadBe32Values(const std::uint8_t* bytes, std::size_t count, std::uint32_t* values);

// PWM parameter block, 64 bytes both ways: count clock at 0, frequency at
// 8, duty at 16, phase at 48 (doubles). The bytes the library does not use
// go out as 0.
inline constexpr std::size_t kPwmBlockSize = 64;
using PwmBlock = std::array<std::uint8_t, kPwmBlockSize>;
struct PwmValues {
  double frequency = 0;
  double duty = 0;
  double phase = 0;
};
PwmBlock EncodePwmBlock(double countClock, const PwmValues& requested);
// The values the board applied, from its answer.
PwmValues DecodePwmBlock(const PwmBlock& block);
inline constexpr double kMaxPwmFrequency = 3000000;
inline constexpr double kDefaultPwmDuty = 0.5;
inline constexpr double kDefaultPwmPhase = 0.0;
// The argument rule of a PWM request; false also for NaN values.
bool PwmRequestValid(double frequency, const double* duty, const double* phase);

// D/A mode block, 20 bytes both ways: frequency (double) at 0, then the
// sixth, fifth and fourth arguments of the call (32-bit) at 8, 12 and 16.
inline constexpr std::size_t kDacModeBlockSize = 20;
using DacModeBlock = std::array<std::uint8_t, kDacModeBlockSize>;
inline constexpr double kMaxDacFrequency = 100000;
DacModeBlock EncodeDacModeBlock(double frequency, std::uint32_t param4, std::uint32_t conversionCount,
                                std::uint32_t param6);
double DecodeDacFrequency(const DacModeBlock& block);
// No frequency given is valid; a given one lies in 0..100000 Hz, and a
// running conversion (frequency not 0) needs a conversion count.
bool DacModeValid(const double* frequency, std::uint32_t conversionCount);

// Serial mode block, 12 bytes: the two mode values at 0 and 4, up to two
// characters at 8 and 9, the character count (16-bit) at 10. With count -1
// the characters are not used and go out as 0.
inline constexpr std::size_t kSerialModeBlockSize = 12;
using SerialModeBlock = std::array<std::uint8_t, kSerialModeBlockSize>;
SerialModeBlock EncodeSerialModeBlock(std::uint32_t mode1, std::uint32_t mode2, const char* characters,
                                      std::int32_t characterCount);

}  // namespace kdrx::io
