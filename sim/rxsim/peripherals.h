// The board's I/O functions as state machines over their commands: the
// 16-bit timer with PWM output, the D/A converter, the software counters,
// the serial channels and the 8-bit ports. Nothing runs in simulated time:
// counters, pulses and conversions stay at the values last set, so an
// application sees exactly what it wrote. Plain state, no locking.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>

#include "board_reply.h"

namespace rxsim {

struct PwmSetting {
  double frequency = 0;  // Hz
  double duty = 0;       // 0..1
  double phase = 0;      // -1..1
};
// The setting a timer counting at countClock Hz can produce: the period a
// whole number of counts (1..65536), duty and phase whole counts of it.
// nullopt when the request is outside what the timer accepts.
std::optional<PwmSetting> QuantisePwm(double countClock, const PwmSetting& requested);

class TimerUnit {
 public:
  // Bits of the channel mask that name timer channels.
  static constexpr std::uint16_t kChannelBits = 0xC7C7;
  // The mask that addresses all eight counters at once.
  static constexpr std::uint16_t kAllCounters = 0xC7C7;
  static constexpr std::size_t kPwmBlockSize = 64;

  CommandReply SetMode(std::uint16_t mask, std::span<const std::uint8_t> data);
  CommandReply SetPwm(std::uint16_t mask, std::span<const std::uint8_t> data);
  CommandReply Start(std::uint16_t mask);
  CommandReply Stop(std::uint16_t mask);
  CommandReply ReadStatus() const;
  CommandReply SetCount(std::uint16_t mask, std::span<const std::uint8_t> data);
  CommandReply GetCount(std::uint16_t mask) const;
  CommandReply SetNumberOfPulse(std::uint16_t mask, std::span<const std::uint8_t> data);
  CommandReply GetNumberOfPulse(std::uint16_t mask) const;
  void StopAll() { running_ = 0; }

 private:
  struct Channel {
    std::uint16_t modeWord = 0;
    PwmSetting pwm;
    std::uint32_t pulses = 0;
  };
  std::array<Channel, 16> channels_{};
  std::array<std::uint16_t, 8> counters_{};
  std::uint16_t running_ = 0;
};

class DaConverter {
 public:
  static constexpr std::size_t kModeBlockSize = 20;
  static constexpr double kMaxFrequency = 100000;

  CommandReply SetMode(std::uint16_t mask, std::span<const std::uint8_t> data);
  CommandReply WriteData(std::uint16_t mask, std::span<const std::uint8_t> data);
  CommandReply ReadData(std::uint16_t mask) const;
  CommandReply Start(std::uint16_t mask);
  CommandReply Stop(std::uint16_t mask);
  CommandReply GetCount(std::uint16_t mask) const;
  void StopAll() { running_ = 0; }

 private:
  struct Channel {
    double frequency = 0;
    std::uint32_t conversions = 0;  // the fifth argument of the mode block
    std::uint16_t value = 0;
  };
  std::array<Channel, 2> channels_{};
  std::uint16_t running_ = 0;
};

class SoftwareCounters {
 public:
  static constexpr std::uint16_t kAllCounters = 0xFF;

  CommandReply SetMode(std::uint16_t mask, std::span<const std::uint8_t> data);
  CommandReply Start(std::uint16_t mask);
  CommandReply Stop(std::uint16_t mask);
  CommandReply SetCount(std::uint16_t mask, std::span<const std::uint8_t> data);
  CommandReply GetCount(std::uint16_t mask) const;
  void StopAll() { running_ = 0; }

 private:
  std::array<std::uint16_t, 8> modes_{};
  std::array<std::uint32_t, 8> counts_{};
  std::uint16_t running_ = 0;
};

// Seven channels whose transmit side is looped back to their receive side.
class SerialChannels {
 public:
  static constexpr unsigned kChannelCount = 7;
  static constexpr std::size_t kModeBlockSize = 12;
  static constexpr std::size_t kReceiveBufferSize = 4096;

  CommandReply SetMode(std::uint16_t channel, std::span<const std::uint8_t> data);
  CommandReply ReadStatus(std::uint16_t channel);
  CommandReply Send(std::uint16_t channel, std::span<const std::uint8_t> data);
  CommandReply Receive(std::uint16_t channel, std::uint16_t wanted);
  // Bytes arriving from outside (control interface).
  bool Inject(std::uint16_t channel, std::span<const std::uint8_t> data);

 private:
  struct Channel {
    std::array<std::uint8_t, kModeBlockSize> mode{};
    std::deque<std::uint8_t> received;
    bool overrun = false;
  };
  void Append(Channel& channel, std::span<const std::uint8_t> data);
  std::array<Channel, kChannelCount> channels_{};
};

class Ports {
 public:
  static constexpr std::uint32_t kPortCount = 256;

  CommandReply Write(std::uint32_t port, std::span<const std::uint8_t> data);
  CommandReply Read(std::uint32_t port) const;

 private:
  std::array<std::uint8_t, kPortCount> latches_{};
};

}  // namespace rxsim
