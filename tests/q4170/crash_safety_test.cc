// Writers of qcommon's store and of a simulated board's files killed
// (SIGKILL) at random moments, thousands of times: after every kill the
// files parse, every value is the old or the new one whole, and the
// temporary files of killed writers do not pile up, because the next
// writer removes them under the lock.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>

#include "board.h"
#include "sandbox.h"
#include "settings_store.h"

namespace {

namespace fs = std::filesystem;

constexpr int kKills = 2000;
constexpr int kKeys = 8;

std::size_t CountTemporaries(const fs::path& folder, std::string_view prefix) {
  std::size_t count = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with(prefix)) ++count;
  }
  return count;
}

// Starts `writer` in a child process, lets it run a random moment, kills it.
template <typename Writer>
void KillWhileWriting(std::mt19937& random, std::chrono::microseconds longest, Writer writer) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    writer();
    ::_exit(0);
  }
  std::this_thread::sleep_for(std::chrono::microseconds(
      std::uniform_int_distribution<long>(0, longest.count())(random)));
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
}

std::u16string KeyName(int key) { return u"Key" + std::u16string(1, static_cast<char16_t>(u'0' + key)); }

TEST(CrashSafety, KilledStoreWritersLoseNothingAndLeaveNoTemporaries) {
  const fs::path folder = q4170test::SandboxFolder() / "crash-store";
  auto store = qcommon::SettingsStore::Open(folder);
  ASSERT_TRUE(store);
  // Key k only ever holds numbers n with n % kKeys == k, counting up; the
  // text beside it names the same number, at a length that changes the
  // file's size from one write to the next.
  auto text = [](std::uint32_t n) { return u"value-" + std::u16string(n % 97, u'x') + u"-end"; };
  for (int k = 0; k < kKeys; ++k) {
    ASSERT_EQ(store->Write(u"Crash", KeyName(k), {qcommon::StoredValue::Kind::Number, std::uint32_t(k), {}}), 0);
  }
  ASSERT_EQ(store->Write(u"Crash", u"Text", {qcommon::StoredValue::Kind::Text, 0, text(0)}), 0);

  std::mt19937 random(20261213);
  std::uint32_t seen[kKeys] = {0, 1, 2, 3, 4, 5, 6, 7};
  std::uint32_t next = kKeys;
  int killedWithTemporary = 0;
  for (int kill = 0; kill < kKills; ++kill) {
    const std::uint32_t start = next;
    KillWhileWriting(random, std::chrono::microseconds(3000), [&] {
      for (std::uint32_t n = start;; ++n) {
        store->Write(u"Crash", KeyName(static_cast<int>(n % kKeys)), {qcommon::StoredValue::Kind::Number, n, {}});
        store->Write(u"Crash", u"Text", {qcommon::StoredValue::Kind::Text, 0, text(n)});
      }
    });
    next += 1000;  // the killed writer got no further than this

    const std::string file = q4170test::ReadFile(store->file());
    const qcommon::SettingsData data = qcommon::SettingsData::Parse(file);
    ASSERT_EQ(data.Format(), file) << "after kill " << kill << ": a damaged or partial file";
    for (int k = 0; k < kKeys; ++k) {
      const qcommon::StoredValue* value = data.Find(u"Crash", KeyName(k));
      ASSERT_TRUE(value) << "after kill " << kill << ": key " << k << " lost";
      ASSERT_EQ(value->number % kKeys, std::uint32_t(k)) << "after kill " << kill;
      ASSERT_GE(value->number, seen[k]) << "after kill " << kill << ": an older value came back";
      seen[k] = value->number;
    }
    const qcommon::StoredValue* words = data.Find(u"Crash", u"Text");
    ASSERT_TRUE(words);
    ASSERT_TRUE(words->text.starts_with(u"value-") && words->text.ends_with(u"-end")) << "after kill " << kill;

    const std::size_t temporaries = CountTemporaries(folder, "settings.conf.");
    ASSERT_LE(temporaries, 1u) << "after kill " << kill << ": temporary files pile up";
    killedWithTemporary += temporaries == 1 ? 1 : 0;
  }
  ASSERT_EQ(store->Write(u"Crash", u"Text", {qcommon::StoredValue::Kind::Text, 0, text(1)}), 0);
  EXPECT_EQ(CountTemporaries(folder, "settings.conf."), 0u);
  std::printf("%d kills, %d of them left a temporary file (removed by the next writer)\n", kKills,
              killedWithTemporary);
  // Without any kill inside a write the test would prove nothing.
  EXPECT_GT(killedWithTemporary, kKills / 20);
}

TEST(CrashSafety, KilledBoardWritersLeaveWholeFilesAndNoTemporaries) {
  const fs::path folder = q4170test::SandboxFolder() / "crash-board";
  usbq4170::BoardConfig config;
  config.uuid = usbq4170::RandomUuid();
  config.hardwareCode = 0;
  ASSERT_TRUE(usbq4170::CreateBoard(folder, config, usbq4170::BoardContents{}));
  constexpr std::uint32_t kArea = 0x40000;
  constexpr std::uint32_t kUnits = 64;
  constexpr std::uint32_t kUnit = 128;
  {
    auto flash = usbq4170::Flash::Open(folder);
    ASSERT_TRUE(flash && flash->Erase(kArea, kUnits * kUnit));
  }

  // Write n sets the hardware code to n and the fault switches to n's low
  // bits, and rewrites flash unit n % kUnits with the byte n & 0x7F.
  auto faultsOf = [](std::uint32_t n) {
    return usbq4170::BoardFaults{(n & 1) != 0, (n & 2) != 0, (n & 4) != 0, (n & 8) != 0, (n & 16) != 0};
  };
  std::mt19937 random(20261214);
  std::uint32_t next = 1;
  std::uint32_t seenCode = 0;
  int killedWithTemporary = 0;
  for (int kill = 0; kill < kKills; ++kill) {
    const std::uint32_t start = next;
    KillWhileWriting(random, std::chrono::microseconds(2000), [&] {
      auto flash = usbq4170::Flash::Open(folder);
      for (std::uint32_t n = start; flash; ++n) {
        usbq4170::BoardConfig changed = config;
        changed.hardwareCode = n;
        changed.faults = faultsOf(n);
        usbq4170::WriteBoardConfig(folder, changed);
        const std::uint32_t unit = kArea + n % kUnits * kUnit;
        const std::vector<std::uint8_t> bytes(kUnit, static_cast<std::uint8_t>(n & 0x7F));
        flash->Erase(unit, kUnit);
        flash->Program(unit, bytes, false);
      }
    });
    next += 100000;

    const auto read = usbq4170::ReadBoardConfig(folder);
    ASSERT_TRUE(read) << "after kill " << kill << ": board.conf does not parse";
    ASSERT_EQ(read->uuid, config.uuid);
    ASSERT_GE(read->hardwareCode, seenCode) << "after kill " << kill << ": an older board.conf came back";
    seenCode = read->hardwareCode;
    const usbq4170::BoardFaults faults = faultsOf(read->hardwareCode);
    ASSERT_TRUE(read->faults.noAnswer == faults.noAnswer && read->faults.echoFails == faults.echoFails &&
                read->faults.lanOpenFails == faults.lanOpenFails &&
                read->faults.corruptWrites == faults.corruptWrites && read->faults.readFails == faults.readFails)
        << "after kill " << kill << ": a board.conf of two writes";

    ASSERT_EQ(fs::file_size(folder / "flash.bin"), usbq4170::kFlashSize);
    auto flash = usbq4170::Flash::Open(folder);
    ASSERT_TRUE(flash);
    std::vector<std::uint8_t> area(kUnits * kUnit);
    ASSERT_TRUE(flash->Read(kArea, area));
    for (std::uint32_t u = 0; u < kUnits; ++u) {
      const std::uint8_t first = area[u * kUnit];
      for (std::uint32_t i = 1; i < kUnit; ++i) {
        ASSERT_EQ(area[u * kUnit + i], first) << "after kill " << kill << ": unit " << u << " torn";
      }
    }

    const std::size_t temporaries = CountTemporaries(folder, "board.conf.tmp-");
    ASSERT_LE(temporaries, 1u) << "after kill " << kill << ": temporary files pile up";
    killedWithTemporary += temporaries == 1 ? 1 : 0;
  }
  usbq4170::BoardConfig last = config;
  last.hardwareCode = next;
  ASSERT_TRUE(usbq4170::WriteBoardConfig(folder, last));
  EXPECT_EQ(CountTemporaries(folder, "board.conf.tmp-"), 0u);
  std::printf("%d kills, %d of them left a temporary board.conf (removed by the next writer)\n", kKills,
              killedWithTemporary);
  EXPECT_GT(killedWithTemporary, 0);
}

}  // namespace
