// The stand-in's ATF calls on simulated boards, with files made by the ATF
// builder: information, download checks, user commands and the bytes a
// program sends, and what the board records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "appforge/atf_builder.h"
#include "appforge/atf_crypt.h"
#include "appforge/atf_format.h"
#include "board_fixture.h"
#include "board_program.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using q4170test::ReadFile;
using q4170test::WriteFile;

// These flags open an application session. Open with no flags gives a flash-mode session instead.
constexpr std::uint32_t kAppFlags = 0xFF000001;

// This reads a little-endian 32-bit value. The top byte is cast first, so that shifting a byte of
// 0x80 or more by 24 does not overflow int. For example, 0A 00 01 00 gives 0x0001000A.
std::uint32_t U32At(const std::uint8_t* record, std::size_t offset) {
  return record[offset] | record[offset + 1] << 8 | record[offset + 2] << 16 |
         static_cast<std::uint32_t>(record[offset + 3]) << 24;
}

class AtfBoardTest : public q4170test::BoardTest {
 protected:
  // The two map files differ only in that nocmd.map has no _ATF_Command symbol. The 0x100-byte
  // image, whose byte i holds i, becomes eight 32-byte S1 records from 0x1000 to 0x10E0.
  void SetUp() override {
    BoardTest::SetUp();
    files_ = q4170test::SandboxFolder() / "atf-files";
    fs::remove_all(files_);
    fs::create_directories(files_);
    WriteFile(files_ / "prog.map",
              "SEGMENT\nP H1000 x H1100 H00001000 CODE(R)\nSYMBOL\n_ATF_TOP H1000\n_ATF_BTM H10FF\n"
              "_ATF_Main H1010\n_ATF_Command H1020\n");
    WriteFile(files_ / "nocmd.map", "SEGMENT\nP H1000 x H1100 H00001000 CODE(R)\nSYMBOL\n_ATF_TOP H1000\n_ATF_BTM H10FF\n");
    Bytes image(0x100);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i);
    std::string program;
    for (std::size_t i = 0; i < image.size(); i += 32) {
      program += q4170test::SRecord('1', 0x1000 + static_cast<std::uint32_t>(i), Bytes(image.begin() + i, image.begin() + i + 32)) + "\n";
    }
    WriteFile(files_ / "prog.mot", program);
  }

  // The description, author and both versions are fixed, and only the type, key and map change. A
  // build failure is reported with EXPECT and the path is still returned, so the calls that follow
  // fail visibly.
  std::string Build(const char* name, std::uint16_t type = appforge::kAtfPlain, const Bytes& key = {},
                    const char* map = "prog.map") {
    const fs::path out = files_ / name;
    EXPECT_EQ(appforge::BuildAtfFile({.programPath = files_ / "prog.mot",
                                      .mapPath = files_ / map,
                                      .outputPath = out,
                                      .description = std::string(32, 'D'),
                                      .author = "Brindlemar Ltd.",
                                      .programVersion = 0x0001000A,
                                      .requiredFirmwareVersion = 0x00030000,
                                      .type = type,
                                      .key = key}),
              appforge::kBuildOk);
    return out.string();
  }
  // Writes a changed copy of `source`.
  std::string Damaged(const std::string& source, const char* name, void (*damage)(std::string&)) {
    std::string bytes = ReadFile(source);
    damage(bytes);
    WriteFile(files_ / name, bytes);
    return (files_ / name).string();
  }
  // The queue count is read first, and the buffer has 4 spare bytes, so a read that gave more than
  // was reported would show up as a length mismatch.
  Bytes ReadAll(USBQ_HANDLE handle) {
    std::uint32_t waiting = 0;
    EXPECT_EQ(USBQ_GetQueueStatus(handle, &waiting), USBQ_OK);
    Bytes bytes(waiting + 4);
    std::uint32_t count = 0;
    EXPECT_EQ(USBQ_Read(handle, bytes.data(), static_cast<std::uint32_t>(bytes.size()), &count), USBQ_OK);
    bytes.resize(count);
    return bytes;
  }

  fs::path files_;
};

// No board is made, because the information comes from the file alone. As checked, the record
// holds the required firmware at 4, the 32-byte description at 8, the author at 40, the program
// version at 72, _ATF_TOP and _ATF_BTM at 76 and 80, the command handler at 84, the image size at
// 88 and the main function at 92. The 0xEE fill means the author text must come with its own
// terminator.
TEST_F(AtfBoardTest, InformationComesFromTheFileWithoutABoard) {
  const std::string path = Build("prog.atf");
  std::uint8_t record[USBQ_ATF_INFO_SIZE];
  std::memset(record, 0xEE, sizeof record);
  ASSERT_EQ(USBQ_ATFGetInfo(path.c_str(), record), USBQ_OK);
  EXPECT_EQ(U32At(record, 0), 0x00020000u);
  EXPECT_EQ(U32At(record, 4), 0x00030000u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(record + 8), 32), std::string(32, 'D'));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(record + 40)), "Brindlemar Ltd.");
  EXPECT_EQ(U32At(record, 72), 0x0001000Au);
  EXPECT_EQ(U32At(record, 76), 0x1000u);
  EXPECT_EQ(U32At(record, 80), 0x10FFu);
  EXPECT_EQ(U32At(record, 84), 0x1020u);
  EXPECT_EQ(U32At(record, 88), 0x100u);
  EXPECT_EQ(U32At(record, 92), 0x1010u);

  // Dropping one byte or changing the first byte makes the file invalid. A missing file is a file
  // error, and a null path is an invalid parameter.
  const std::string truncated = Damaged(path, "short.atf", [](std::string& b) { b.pop_back(); });
  const std::string magic = Damaged(path, "magic.atf", [](std::string& b) { b[0] = 'x'; });
  EXPECT_EQ(USBQ_ATFGetInfo(truncated.c_str(), record), USBQ_ATF_INVALID);
  EXPECT_EQ(USBQ_ATFGetInfo(magic.c_str(), record), USBQ_ATF_INVALID);
  EXPECT_EQ(USBQ_ATFGetInfo((files_ / "none.atf").c_str(), record), USBQ_FILE_ERROR);
  EXPECT_EQ(USBQ_ATFGetInfo(nullptr, record), USBQ_INVALID_PARAMETER);
}

TEST_F(AtfBoardTest, ADownloadedProgramAnswersUserCommands) {
  const fs::path board = MakeBoard("board");
  const USBQ_HANDLE handle = Open(kAppFlags);
  ASSERT_NE(handle, 0u);
  EXPECT_EQ(USBQ_ATFUserCommand(handle, 1, 2, 3, 0, 0), USBQ_ATF_NOT_RUNNING);  // no program yet

  // The board keeps a byte-identical copy of the file and takes the handler and main addresses
  // from the map.
  ASSERT_EQ(USBQ_ATFDownload(handle, Build("prog.atf").c_str(), 0), USBQ_OK);
  EXPECT_EQ(ReadFile(board / "program.atf"), ReadFile(files_ / "prog.atf"));
  EXPECT_EQ(usbq4170::ReadProgramState(board).commandHandler, 0x1020u);
  EXPECT_EQ(usbq4170::ReadProgramState(board).mainFunction, 0x1010u);

  // The answer is 12 bytes: the three arguments as little-endian 32-bit values, 100, 0x64 and
  // 0xA1B2C3D4. Reading one byte leaves the other 11 queued. A read from the empty queue still
  // returns OK, with a count of 0.
  ASSERT_EQ(USBQ_ATFUserCommand(handle, 100, 0x64, 0xA1B2C3D4, 0, 0), USBQ_OK);
  std::uint32_t waiting = 0;
  ASSERT_EQ(USBQ_GetQueueStatus(handle, &waiting), USBQ_OK);
  EXPECT_EQ(waiting, 12u);
  std::uint8_t one = 0;
  std::uint32_t count = 0;
  ASSERT_EQ(USBQ_Read(handle, &one, 1, &count), USBQ_OK);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(one, 100);
  EXPECT_EQ(ReadAll(handle), (Bytes{0, 0, 0, 0x64, 0, 0, 0, 0xD4, 0xC3, 0xB2, 0xA1}));
  ASSERT_EQ(USBQ_Read(handle, &one, 1, &count), USBQ_OK);
  EXPECT_EQ(count, 0u);

  // Bytes the program sends on its own, from another process.
  const std::string tool = std::string(USBQ4170_BOARD_TOOL) + " send board --hex '01 AB'";
  // The tool writes from another process, and its bytes arrive in the same queue.
  ASSERT_EQ(std::system(tool.c_str()), 0);
  EXPECT_EQ(ReadAll(handle), (Bytes{0x01, 0xAB}));

  // A stopped command handler answers nothing.
  ASSERT_EQ(USBQ_ATFSetCommand(handle, 0), USBQ_OK);
  EXPECT_EQ(USBQ_ATFUserCommand(handle, 1, 2, 3, 0, 0), USBQ_ATF_NOT_RUNNING);
  EXPECT_EQ(ReadAll(handle), Bytes{});
}

// With no _ATF_Command in the map, a nonzero handler address set afterwards still gives no running
// handler.
TEST_F(AtfBoardTest, AProgramWithoutCommandHandlerAnswersNothing) {
  MakeBoard("board");
  const USBQ_HANDLE handle = Open(kAppFlags);
  ASSERT_EQ(USBQ_ATFDownload(handle, Build("nocmd.atf", appforge::kAtfPlain, {}, "nocmd.map").c_str(), 0), USBQ_OK);
  ASSERT_EQ(USBQ_ATFSetCommand(handle, 0x1234), USBQ_OK);
  EXPECT_EQ(USBQ_ATFUserCommand(handle, 1, 2, 3, 0, 0), USBQ_ATF_NOT_RUNNING);
}

// In each refused case, the error comes back and program.atf stays equal to the good file. The
// cases cut 10 bytes, flip a bit of the last byte, flip a bit at 200 and set byte 104 to 3.
// otherkey.atf is built with a key from the environment variable. The variable is unset before
// one.atf is built, so that file uses the built-in key.
TEST_F(AtfBoardTest, DownloadRefusesDamagedFilesAndKeepsTheProgramItHas) {
  const fs::path board = MakeBoard("board");
  const USBQ_HANDLE handle = Open(kAppFlags);
  const std::string good = Build("prog.atf");
  ASSERT_EQ(USBQ_ATFDownload(handle, good.c_str(), 0), USBQ_OK);

  const Bytes key = {1, 2, 3};
  const std::string typeTwo = Build("two.atf", appforge::kAtfCallerKey, key);
  ::setenv(appforge::kAtfKeyVariable, "00112233445566778899AABBCCDDEEFF", 1);
  const std::string otherKey = Build("otherkey.atf", appforge::kAtfBuiltInKey);
  ::unsetenv(appforge::kAtfKeyVariable);
  const std::string builtIn = Build("one.atf", appforge::kAtfBuiltInKey);

  struct Case {
    std::string path;
    USBQ_STATUS result;
  } refused[] = {
      {Damaged(good, "short.atf", [](std::string& b) { b.resize(b.size() - 10); }), USBQ_ATF_INVALID},
      {Damaged(good, "sum.atf", [](std::string& b) { b[b.size() - 1] ^= 1; }), USBQ_ATF_INVALID},
      {Damaged(good, "image.atf", [](std::string& b) { b[200] ^= 0x40; }), USBQ_ATF_INVALID},
      {Damaged(good, "type.atf", [](std::string& b) { b[104] = 3; }), USBQ_ATF_INVALID},
      {otherKey, USBQ_ATF_INVALID},
      {(files_ / "none.atf").string(), USBQ_FILE_ERROR},
  };
  for (const Case& c : refused) {
    EXPECT_EQ(USBQ_ATFDownload(handle, c.path.c_str(), 0), c.result) << c.path;
    EXPECT_EQ(ReadFile(board / "program.atf"), ReadFile(good));
  }
  // A type 1 file with the built-in key, and type 2 whatever its key (the board has it).
  EXPECT_EQ(USBQ_ATFDownload(handle, builtIn.c_str(), 0), USBQ_OK);
  EXPECT_EQ(USBQ_ATFDownload(handle, typeTwo.c_str(), 0), USBQ_OK);
  EXPECT_EQ(ReadFile(board / "program.atf"), ReadFile(typeTwo));
}

TEST_F(AtfBoardTest, TheBoardRecordsTheCallsAndTheCloseOfAnApplication) {
  const fs::path board = MakeBoard("board");
  // The flash session is opened and closed first, so a call log that holds only the application's
  // calls shows that flash sessions are not logged.
  const USBQ_HANDLE flash = Open();  // a flash-mode session is not an application's
  ASSERT_EQ(USBQ_Close(flash), USBQ_OK);
  USBQ_HANDLE handle = 0;
  ASSERT_EQ(USBQ_OpenA(&handle, nullptr, kAppFlags), USBQ_OK);
  EXPECT_EQ(USBQ_ATFSetMain(handle, 0), USBQ_OK);
  EXPECT_EQ(USBQ_ATFSetCommand(handle, 0), USBQ_OK);
  EXPECT_EQ(USBQ_Close(handle), USBQ_OK);
  // The log keeps the calls in order, and the closing of the application session appears as its
  // last entry.
  EXPECT_EQ(usbq4170::AtfCallLog(board),
            (std::vector<std::string>{"set-main 0x00000000", "set-command 0x00000000", "close"}));
  // After the close, the handle is no longer valid.
  EXPECT_EQ(USBQ_ATFSetMain(handle, 0), USBQ_INVALID_HANDLE);
}

}  // namespace
