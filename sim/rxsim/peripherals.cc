/*
 * Implements the command handlers of the board's simulated peripherals. Each handler masks the
 * channel bits it owns, then rejects an empty selection or a wrongly sized data block with
 * InvalidArgs. Otherwise it updates plain arrays and answers Ok, or answers with big-endian data.
 * Multi-channel writes apply one value to every selected bit through ForEachBit, while most reads
 * report only the lowest selected channel. PWM and D/A frequencies are rounded to what the timer
 * could produce, and the rounded values are echoed back in the reply block. Serial Send loops
 * bytes into the same channel's receive buffer.
 */
#include "peripherals.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "wire.h"

namespace rxsim {
namespace {

// Counter of a timer channel bit: per mask byte, channels 0..2 have a
// counter each and the pair of bits 6 and 7 (two-phase inputs) shares one.
std::optional<unsigned> TimerCounterOf(unsigned bit) {
  // Example: bit 9 is byte 1, position 1, so counter 5; bits 14 and 15 both map to counter 7.
  // Positions 3 to 5 have no counter, which is why callers mask with kChannelBits first.
  unsigned byte = bit / 8, inByte = bit % 8;
  if (inByte <= 2) return 4 * byte + inByte;
  if (inByte == 6 || inByte == 7) return 4 * byte + 3;
  return std::nullopt;
}

// Calls function for each set bit from bit 0 upward; WriteData and ReadData rely on this ascending
// order for their byte offsets.
template <typename Function>
void ForEachBit(std::uint16_t mask, Function function) {
  for (unsigned bit = 0; bit < 16; ++bit)
    if (mask & (1u << bit)) function(bit);
}

// Only called on masks already checked to be nonzero, so the result is always below 16.
unsigned LowestBit(std::uint16_t mask) { return static_cast<unsigned>(std::countr_zero(mask)); }

std::vector<std::uint8_t> BigEndian16(std::uint16_t value) {
  return {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}
// Used for the 32-bit replies; ReadStatus widens the 16-bit running mask to four bytes this way.
std::vector<std::uint8_t> BigEndian32(std::uint32_t value) {
  std::vector<std::uint8_t> bytes(4);
  StoreBigEndian32(bytes, 0, value);
  return bytes;
}

// The D/A converter's conversion timer runs from a 48 MHz peripheral clock
// through a prescaler, so its frequencies are 48 MHz / (prescale × counts).
double QuantiseConversionFrequency(double requested) {
  // Zero means the converter is off, and it stays zero rather than being quantised.
  if (requested == 0) return 0;
  constexpr double kPeripheralClock = 48e6;
  // Tries the prescalers from finest to coarsest and takes the first whose rounded count is at
  // most 65536. Example: 7000 Hz with prescale 1 gives round(6857.1) = 6857 counts, so 48e6 / 6857
  // ≈ 7000.15 Hz is applied.
  for (double prescale : {1.0, 4.0, 16.0, 64.0, 256.0, 1024.0}) {
    double counts = std::round(kPeripheralClock / prescale / requested);
    // max(counts, 1) keeps a request above the clock from rounding to zero counts and dividing by
    // zero.
    if (counts <= 65536) return kPeripheralClock / prescale / std::max(counts, 1.0);
  }
  // Requests too slow even for prescale 1024, such as 0.5 Hz (93750 counts), get the slowest rate,
  // about 0.715 Hz.
  return kPeripheralClock / 1024 / 65536;
}

}  // namespace

std::optional<PwmSetting> QuantisePwm(double countClock, const PwmSetting& requested) {
  constexpr double kMaxFrequency = 3e6;
  // Written as positive tests so that NaN fails every one of them.
  bool valid = std::isfinite(countClock) && countClock > 0 && requested.frequency > 0 &&
               requested.frequency <= kMaxFrequency && requested.frequency <= countClock && requested.duty >= 0 &&
               requested.duty <= 1 && requested.phase >= -1 && requested.phase <= 1;
  if (!valid) return std::nullopt;
  // Example: countClock 1e6 and 3000 Hz give round(333.3) = 333 counts, so 3003.0 Hz; duty 0.5
  // becomes round(166.5)/333 = 167/333 ≈ 0.5015. A request below countClock/65536 is clamped to
  // 65536 counts, the lowest frequency reachable. Requiring frequency <= countClock keeps the
  // period at one count or more.
  double counts = std::clamp(std::round(countClock / requested.frequency), 1.0, 65536.0);
  return PwmSetting{
      .frequency = countClock / counts,
      .duty = std::round(requested.duty * counts) / counts,
      .phase = std::round(requested.phase * counts) / counts,
  };
}

// ---- 16-bit timer ----

CommandReply TimerUnit::SetMode(std::uint16_t mask, std::span<const std::uint8_t> data) {
  // kChannelBits (0xC7C7) keeps bits 0..2 and 6..7 of each byte; other bits are silently dropped,
  // and a mask with none of them left is rejected.
  mask &= kChannelBits;
  if (mask == 0 || data.size() != 2) return CommandReply::InvalidArgs();
  // The mode word is stored as sent; a board takes invalid field values
  // without complaint and simply produces no output for them.
  std::uint16_t modeWord = LoadBigEndian16(data, 0);
  ForEachBit(mask, [&](unsigned bit) { channels_[bit].modeWord = modeWord; });
  return CommandReply::Ok();
}

CommandReply TimerUnit::SetPwm(std::uint16_t mask, std::span<const std::uint8_t> data) {
  mask &= kChannelBits;
  if (mask == 0 || data.size() != kPwmBlockSize) return CommandReply::InvalidArgs();
  // The 64-byte block holds big-endian doubles: count clock at offset 0, frequency at 8, duty at
  // 16 and phase at 48.
  PwmSetting requested{LoadBigEndianDouble(data, 8), LoadBigEndianDouble(data, 16), LoadBigEndianDouble(data, 48)};
  auto applied = QuantisePwm(LoadBigEndianDouble(data, 0), requested);
  // Rejected before any channel changes, so an invalid request leaves every channel as it was.
  if (!applied) return CommandReply::InvalidArgs();
  ForEachBit(mask, [&](unsigned bit) { channels_[bit].pwm = *applied; });
  // The reply is the request block with the three quantised values written over the requested
  // ones; all other bytes are echoed unchanged.
  std::vector<std::uint8_t> answer(data.begin(), data.end());
  StoreBigEndianDouble(answer, 8, applied->frequency);
  StoreBigEndianDouble(answer, 16, applied->duty);
  StoreBigEndianDouble(answer, 48, applied->phase);
  return CommandReply::Data(std::move(answer));
}

CommandReply TimerUnit::Start(std::uint16_t mask) {
  mask &= kChannelBits;
  if (mask == 0) return CommandReply::InvalidArgs();
  running_ |= mask;
  return CommandReply::Ok();
}

CommandReply TimerUnit::Stop(std::uint16_t mask) {
  mask &= kChannelBits;
  if (mask == 0) return CommandReply::InvalidArgs();
  running_ &= static_cast<std::uint16_t>(~mask);
  return CommandReply::Ok();
}

CommandReply TimerUnit::ReadStatus() const { return CommandReply::Data(BigEndian32(running_)); }

CommandReply TimerUnit::SetCount(std::uint16_t mask, std::span<const std::uint8_t> data) {
  // A mask exactly equal to kAllCounters, tested before masking, selects the bulk form: eight
  // counters, two bytes each, 16 bytes in counter order. Since kAllCounters equals kChannelBits,
  // selecting exactly every channel bit takes this form.
  if (mask == kAllCounters) {
    if (data.size() != 2 * counters_.size()) return CommandReply::InvalidArgs();
    for (std::size_t i = 0; i < counters_.size(); ++i) counters_[i] = LoadBigEndian16(data, 2 * i);
    return CommandReply::Ok();
  }
  mask &= kChannelBits;
  if (mask == 0 || data.size() != 2) return CommandReply::InvalidArgs();
  std::uint16_t value = LoadBigEndian16(data, 0);
  // Bits that share a counter (the two-phase pair) write the same value; the dereference never
  // meets nullopt because only channel bits remain.
  ForEachBit(mask, [&](unsigned bit) { counters_[*TimerCounterOf(bit)] = value; });
  return CommandReply::Ok();
}

CommandReply TimerUnit::GetCount(std::uint16_t mask) const {
  if (mask == kAllCounters) {
    std::vector<std::uint8_t> answer(2 * counters_.size());
    for (std::size_t i = 0; i < counters_.size(); ++i) StoreBigEndian16(answer, 2 * i, counters_[i]);
    return CommandReply::Data(std::move(answer));
  }
  mask &= kChannelBits;
  if (mask == 0) return CommandReply::InvalidArgs();
  // Reads one counter, the one belonging to the lowest selected bit; other selected bits are
  // ignored.
  return CommandReply::Data(BigEndian16(counters_[*TimerCounterOf(LowestBit(mask))]));
}

CommandReply TimerUnit::SetNumberOfPulse(std::uint16_t mask, std::span<const std::uint8_t> data) {
  mask &= kChannelBits;
  if (mask == 0 || data.size() != 4) return CommandReply::InvalidArgs();
  std::uint32_t pulses = LoadBigEndian32(data, 0);
  ForEachBit(mask, [&](unsigned bit) { channels_[bit].pulses = pulses; });
  return CommandReply::Ok();
}

CommandReply TimerUnit::GetNumberOfPulse(std::uint16_t mask) const {
  mask &= kChannelBits;
  if (mask == 0) return CommandReply::InvalidArgs();
  // Pulse count of the lowest selected channel only.
  return CommandReply::Data(BigEndian32(channels_[LowestBit(mask)].pulses));
}

// ---- D/A converter ----

CommandReply DaConverter::SetMode(std::uint16_t mask, std::span<const std::uint8_t> data) {
  // Two D/A channels, bits 0 and 1; higher bits are dropped.
  mask &= 3;
  if (mask == 0 || data.size() != kModeBlockSize) return CommandReply::InvalidArgs();
  double frequency = LoadBigEndianDouble(data, 0);
  // The 20-byte block carries the frequency as a double at offset 0 and the conversion count at
  // offset 12.
  std::uint32_t conversions = LoadBigEndian32(data, 12);
  // Written as a negated range test so NaN fails too; a nonzero frequency also needs a nonzero
  // conversion count, while frequency 0 accepts any count.
  if (!(frequency >= 0 && frequency <= kMaxFrequency) || (frequency != 0 && conversions == 0))
    return CommandReply::InvalidArgs();
  double applied = QuantiseConversionFrequency(frequency);
  // Replaces frequency and conversions but keeps the channel's last written output value.
  ForEachBit(mask, [&](unsigned bit) { channels_[bit] = {applied, conversions, channels_[bit].value}; });
  std::vector<std::uint8_t> answer(data.begin(), data.end());
  StoreBigEndianDouble(answer, 0, applied);
  return CommandReply::Data(std::move(answer));
}

CommandReply DaConverter::WriteData(std::uint16_t mask, std::span<const std::uint8_t> data) {
  mask &= 3;
  // Two bytes per selected channel: mask 3 needs 4 bytes, channel 0 from bytes 0..1 and channel 1
  // from bytes 2..3.
  if (mask == 0 || data.size() != 2u * std::popcount(mask)) return CommandReply::InvalidArgs();
  std::size_t offset = 0;
  ForEachBit(mask, [&](unsigned bit) {
    channels_[bit].value = LoadBigEndian16(data, offset);
    offset += 2;
  });
  return CommandReply::Ok();
}

CommandReply DaConverter::ReadData(std::uint16_t mask) const {
  mask &= 3;
  if (mask == 0) return CommandReply::InvalidArgs();
  std::vector<std::uint8_t> answer;
  // Replies in the same ascending channel order, two bytes each.
  ForEachBit(mask, [&](unsigned bit) {
    auto value = BigEndian16(channels_[bit].value);
    answer.insert(answer.end(), value.begin(), value.end());
  });
  return CommandReply::Data(std::move(answer));
}

CommandReply DaConverter::Start(std::uint16_t mask) {
  mask &= 3;
  if (mask == 0) return CommandReply::InvalidArgs();
  running_ |= mask;
  return CommandReply::Ok();
}

CommandReply DaConverter::Stop(std::uint16_t mask) {
  mask &= 3;
  if (mask == 0) return CommandReply::InvalidArgs();
  running_ &= static_cast<std::uint16_t>(~mask);
  return CommandReply::Ok();
}

CommandReply DaConverter::GetCount(std::uint16_t mask) const {
  mask &= 3;
  if (mask == 0) return CommandReply::InvalidArgs();
  // Reports the conversion count stored by SetMode for the lowest selected channel; it stays at
  // that value.
  return CommandReply::Data(BigEndian32(channels_[LowestBit(mask)].conversions));
}

// ---- software counters ----

CommandReply SoftwareCounters::SetMode(std::uint16_t mask, std::span<const std::uint8_t> data) {
  // Eight counters on bits 0..7; higher bits are dropped.
  mask &= 0xFF;
  if (mask == 0 || data.size() != 2) return CommandReply::InvalidArgs();
  ForEachBit(mask, [&](unsigned bit) { modes_[bit] = LoadBigEndian16(data, 0); });
  return CommandReply::Ok();
}

CommandReply SoftwareCounters::Start(std::uint16_t mask) {
  mask &= 0xFF;
  if (mask == 0) return CommandReply::InvalidArgs();
  running_ |= mask;
  return CommandReply::Ok();
}

CommandReply SoftwareCounters::Stop(std::uint16_t mask) {
  mask &= 0xFF;
  if (mask == 0) return CommandReply::InvalidArgs();
  running_ &= static_cast<std::uint16_t>(~mask);
  return CommandReply::Ok();
}

CommandReply SoftwareCounters::SetCount(std::uint16_t mask, std::span<const std::uint8_t> data) {
  // Exactly 0xFF, tested before masking, is the bulk form: 32 bytes, one 32-bit count per counter
  // in order. A mask such as 0x1FF instead sets all eight counters to one 4-byte value.
  if (mask == kAllCounters) {
    if (data.size() != 4 * counts_.size()) return CommandReply::InvalidArgs();
    for (std::size_t i = 0; i < counts_.size(); ++i) counts_[i] = LoadBigEndian32(data, 4 * i);
    return CommandReply::Ok();
  }
  mask &= 0xFF;
  if (mask == 0 || data.size() != 4) return CommandReply::InvalidArgs();
  ForEachBit(mask, [&](unsigned bit) { counts_[bit] = LoadBigEndian32(data, 0); });
  return CommandReply::Ok();
}

CommandReply SoftwareCounters::GetCount(std::uint16_t mask) const {
  if (mask == kAllCounters) {
    std::vector<std::uint8_t> answer(4 * counts_.size());
    for (std::size_t i = 0; i < counts_.size(); ++i) StoreBigEndian32(answer, 4 * i, counts_[i]);
    return CommandReply::Data(std::move(answer));
  }
  mask &= 0xFF;
  if (mask == 0) return CommandReply::InvalidArgs();
  // Any other mask reads just the lowest selected counter.
  return CommandReply::Data(BigEndian32(counts_[LowestBit(mask)]));
}

// ---- serial channels ----

CommandReply SerialChannels::SetMode(std::uint16_t channel, std::span<const std::uint8_t> data) {
  // Channel 4 runs with fixed settings on the board, so it takes no mode.
  if (channel >= kChannelCount || channel == 4 || data.size() != kModeBlockSize) return CommandReply::InvalidArgs();
  // The 12-byte mode block is stored verbatim, not interpreted.
  std::copy(data.begin(), data.end(), channels_[channel].mode.begin());
  return CommandReply::Ok();
}

CommandReply SerialChannels::ReadStatus(std::uint16_t channel) {
  if (channel >= kChannelCount) return CommandReply::InvalidArgs();
  Channel& state = channels_[channel];
  // The reply is three bytes: the buffered byte count, capped to 16 bits, then an overrun flag
  // byte.
  std::size_t waiting = std::min<std::size_t>(state.received.size(), 0xFFFF);
  std::vector<std::uint8_t> answer = BigEndian16(static_cast<std::uint16_t>(waiting));
  answer.push_back(state.overrun ? 0x01 : 0x00);
  state.overrun = false;  // reading the status clears the error flag, as on the chip
  return CommandReply::Data(std::move(answer));
}

CommandReply SerialChannels::Send(std::uint16_t channel, std::span<const std::uint8_t> data) {
  if (channel >= kChannelCount) return CommandReply::InvalidArgs();
  // Loopback: sent bytes land in the same channel's receive buffer, under the same size limit as
  // injected bytes.
  Append(channels_[channel], data);
  return CommandReply::Ok();
}

CommandReply SerialChannels::Receive(std::uint16_t channel, std::uint16_t wanted) {
  if (channel >= kChannelCount) return CommandReply::InvalidArgs();
  auto& received = channels_[channel].received;
  // Returns at most wanted bytes, fewer or none when less is buffered, and removes them from the
  // front.
  std::size_t count = std::min<std::size_t>(wanted, received.size());
  std::vector<std::uint8_t> answer(received.begin(), received.begin() + static_cast<std::ptrdiff_t>(count));
  received.erase(received.begin(), received.begin() + static_cast<std::ptrdiff_t>(count));
  return CommandReply::Data(std::move(answer));
}

bool SerialChannels::Inject(std::uint16_t channel, std::span<const std::uint8_t> data) {
  if (channel >= kChannelCount) return false;
  Append(channels_[channel], data);
  return true;
}

void SerialChannels::Append(Channel& channel, std::span<const std::uint8_t> data) {
  // received never grows past kReceiveBufferSize, so room cannot wrap. Example: with 4000 bytes
  // waiting and 200 arriving, 96 are kept and overrun is set; the other 104 are lost.
  std::size_t room = kReceiveBufferSize - channel.received.size();
  std::size_t kept = std::min(room, data.size());
  channel.received.insert(channel.received.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(kept));
  if (kept < data.size()) channel.overrun = true;
}

// ---- ports ----

CommandReply Ports::Write(std::uint32_t port, std::span<const std::uint8_t> data) {
  // Data is a value byte followed by a mask byte.
  if (port >= kPortCount || data.size() != 2) return CommandReply::InvalidArgs();
  std::uint8_t value = data[0], mask = data[1];
  // Only masked bits change. Example: latch 0xF0, value 0x0F and mask 0x3C give (0xF0 & 0xC3) |
  // 0x0C = 0xCC.
  latches_[port] = static_cast<std::uint8_t>((latches_[port] & ~mask) | (value & mask));
  return CommandReply::Ok();
}

CommandReply Ports::Read(std::uint32_t port) const {
  if (port >= kPortCount) return CommandReply::InvalidArgs();
  // Returns the latch as a single byte.
  return CommandReply::Data({latches_[port]});
}

}  // namespace rxsim
