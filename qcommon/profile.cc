// The profile and tool-option exports: argument checks, text conversion of
// the A forms, and the store's outcome turned into the result codes.
#include <arpa/inet.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "library.h"
#include "qcommon/qcommon.h"
#include "text.h"

namespace qcommon {
namespace {

// The section of the six tool-option values; ReadAddress names it through the A form as "Option".
constexpr char16_t kOptionSection[] = u"Option";
constexpr std::int32_t kToolOptionSize = sizeof(Q4170_TOOL_OPTION);
static_assert(kToolOptionSize == 24);

// Every failure returns Q4170_PROFILE_FAILED, so the reason goes in errno: EINVAL for a missing
// name, ENOENT from the store for an unknown one.
std::int32_t Failed(int error) {
  errno = error;
  return Q4170_PROFILE_FAILED;
}

// Runs `body` with the open store; the ABI's guard: no exception leaves.
template <typename Body>
std::int32_t WithStore(Body body) {
  const SettingsStore* store = Store();
  // Without a store the result is NOT_OPEN before `body` runs, so it outranks any argument error.
  if (!store) return Q4170_PROFILE_NOT_OPEN;
  // No exception crosses the C boundary: out-of-memory gives ENOMEM, anything else EIO.
  try {
    return body(*store);
  } catch (const std::bad_alloc&) {
    return Failed(ENOMEM);
  } catch (...) {
    return Failed(EIO);
  }
}

// Null names are checked inside the guard, so without a store the caller gets NOT_OPEN, not
// EINVAL.
std::int32_t WriteValue(const char16_t* section, const char16_t* name, const StoredValue& value) {
  return WithStore([&](const SettingsStore& store) {
    if (!section || !name) return Failed(EINVAL);
    const int error = store.Write(section, name, value);
    return error == 0 ? Q4170_PROFILE_OK : Failed(error);
  });
}

std::optional<std::u16string> FromLocale(const char* text) {
  if (!text) return std::nullopt;
  return LocaleToUtf16(text);
}

// The A forms' argument conversion: nullopt (errno set) when a text is
// missing or not valid in the locale's charset.
struct Converted {
  std::u16string section, name;
};
std::optional<Converted> ConvertNames(const char* section, const char* name) {
  if (!section || !name) {
    errno = EINVAL;
    return std::nullopt;
  }
  auto s = FromLocale(section);
  auto n = FromLocale(name);
  if (!s || !n) {
    errno = EILSEQ;
    return std::nullopt;
  }
  return Converted{std::move(*s), std::move(*n)};
}

// The longest prefix of `text` whose locale form fits `room` bytes, cut
// between code points only.
std::string FitToLocale(std::u16string_view text, std::size_t room) {
  std::string whole = Utf16ToLocale(text);
  if (whole.size() <= room) return whole;
  // Cuts count UTF-16 units and never split a surrogate pair: a, é, U+1F600 give cuts 0, 1, 2, 4;
  // the last cut, the whole text, is known not to fit.
  std::vector<std::size_t> cuts{0};  // prefix lengths that end between code points
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool pairStart = text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < text.size() &&
                           text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
    if (pairStart) ++i;
    cuts.push_back(i + 1);
  }
  // The converted length grows with the prefix: find the last cut that fits.
  std::size_t fits = 0, tooLong = cuts.size() - 1;
  // cuts[fits] fits and cuts[tooLong] does not; in a UTF-8 locale with room 3, mid 1 ("a", 1 byte)
  // and then mid 2 ("aé", 3 bytes) fit, so "aé" is returned.
  while (tooLong - fits > 1) {
    const std::size_t mid = fits + (tooLong - fits) / 2;
    (Utf16ToLocale(text.substr(0, cuts[mid])).size() <= room ? fits : tooLong) = mid;
  }
  return Utf16ToLocale(text.substr(0, cuts[fits]));
}

// inet_pton leaves s_addr in network byte order; a text that is not a dotted quad gives
// 0xFFFFFFFF.
std::uint32_t ParseDottedAddress(const char* text) {
  in_addr address{};
  // Not a dotted address: all ones, as the original conversion gives.
  return ::inet_pton(AF_INET, text, &address) == 1 ? address.s_addr : 0xFFFFFFFFu;
}

void WriteDottedAddress(const char16_t* name, std::uint32_t networkOrder) {
  char text[INET_ADDRSTRLEN] = "";
  in_addr address{networkOrder};
  ::inet_ntop(AF_INET, &address, text, sizeof text);
  Q4170_WriteProfileStringW(kOptionSection, name, std::u16string(text, text + std::strlen(text)).c_str());
}

// A stored address text, or `fallback` when it is absent, unreadable or empty.
std::uint32_t ReadAddress(const char* name, std::uint32_t fallback) {
  // Read through the A form, so the text is converted to the locale and cut to 256 bytes; a
  // non-empty text that is no address yields 0xFFFFFFFF, not `fallback`.
  char text[256] = "";
  if (Q4170_ReadProfileStringA("Option", name, text, sizeof text) != Q4170_PROFILE_OK || text[0] == '\0') {
    return fallback;
  }
  return ParseDottedAddress(text);
}

}  // namespace
}  // namespace qcommon

using namespace qcommon;

extern "C" {

// Stored as its 32-bit pattern: -1 becomes dword:FFFFFFFF and reads back as -1.
int32_t Q4170_WriteProfileIntW(const char16_t* section, const char16_t* name, int32_t number) {
  return WriteValue(section, name,
                    {.kind = StoredValue::Kind::Number, .number = static_cast<std::uint32_t>(number), .text = {}});
}

int32_t Q4170_WriteProfileStringW(const char16_t* section, const char16_t* name, const char16_t* text) {
  // Checked here because the StoredValue's text is built from `text` before WriteValue's guard
  // runs; NOT_OPEN still comes first.
  if (!text) return Store() ? Failed(EINVAL) : Q4170_PROFILE_NOT_OPEN;
  return WriteValue(section, name, {.kind = StoredValue::Kind::Text, .number = 0, .text = text});
}

int32_t Q4170_ReadProfileIntW(const char16_t* section, const char16_t* name, int32_t* number) {
  return WithStore([&](const SettingsStore& store) {
    if (!section || !name || !number) return Failed(EINVAL);
    int error = 0;
    auto value = store.Read(section, name, error);
    if (!value) return Failed(error);
    // The raw bytes are copied whatever the kind: text "A" is 41 00 00 00, so *number becomes 0x41
    // with WRONG_KIND; a longer text gives EOVERFLOW with *number untouched.
    const std::string raw = value->RawBytes();
    if (raw.size() > sizeof *number) return Failed(EOVERFLOW);
    std::memcpy(number, raw.data(), raw.size());
    return value->kind == StoredValue::Kind::Number ? Q4170_PROFILE_OK : Q4170_PROFILE_WRONG_KIND;
  });
}

int32_t Q4170_ReadProfileStringW(const char16_t* section, const char16_t* name, char16_t* buffer,
                                 uint32_t bufferBytes) {
  return WithStore([&](const SettingsStore& store) {
    if (!section || !name || !buffer) return Failed(EINVAL);
    int error = 0;
    auto value = store.Read(section, name, error);
    if (!value) return Failed(error);
    const std::string raw = value->RawBytes();
    // Sizes count bytes including the two-byte terminator ("ab" needs 6) and are checked before
    // the kind, so a number read into a 2-byte buffer gives ERANGE.
    if (raw.size() > bufferBytes) return Failed(ERANGE);
    if (value->kind != StoredValue::Kind::Text) {
      if (bufferBytes >= sizeof(char16_t)) buffer[0] = u'\0';
      return Q4170_PROFILE_WRONG_KIND;
    }
    // The size check leaves room: 2 x (length + 1) bytes fit in bufferBytes.
    std::memcpy(buffer, value->text.data(), value->text.size() * sizeof(char16_t));
    buffer[value->text.size()] = u'\0';
    return Q4170_PROFILE_OK;
  });
}

int32_t Q4170_WriteProfileIntA(const char* section, const char* name, int32_t number) {
  // The store is checked before conversion; a FAILED result carries the errno ConvertNames set.
  if (!Store()) return Q4170_PROFILE_NOT_OPEN;
  auto names = ConvertNames(section, name);
  if (!names) return Q4170_PROFILE_FAILED;
  return Q4170_WriteProfileIntW(names->section.c_str(), names->name.c_str(), number);
}

int32_t Q4170_ReadProfileIntA(const char* section, const char* name, int32_t* number) {
  if (!Store()) return Q4170_PROFILE_NOT_OPEN;
  auto names = ConvertNames(section, name);
  if (!names) return Q4170_PROFILE_FAILED;
  return Q4170_ReadProfileIntW(names->section.c_str(), names->name.c_str(), number);
}

int32_t Q4170_WriteProfileStringA(const char* section, const char* name, const char* text) {
  if (!Store()) return Q4170_PROFILE_NOT_OPEN;
  auto names = ConvertNames(section, name);
  if (!names) return Q4170_PROFILE_FAILED;
  if (!text) return Failed(EINVAL);
  auto wide = LocaleToUtf16(text);
  if (!wide) return Failed(EILSEQ);
  return Q4170_WriteProfileStringW(names->section.c_str(), names->name.c_str(), wide->c_str());
}

int32_t Q4170_ReadProfileStringA(const char* section, const char* name, char* buffer, uint32_t bufferBytes) {
  if (!Store()) return Q4170_PROFILE_NOT_OPEN;
  if (!buffer) return Failed(EINVAL);
  // Emptied first, so every later failure leaves an empty string.
  if (bufferBytes > 0) buffer[0] = '\0';
  auto names = ConvertNames(section, name);
  if (!names) return Q4170_PROFILE_FAILED;
  try {
    // The W call gets the same byte count, so the UTF-16 form with its terminator must fit: with
    // bufferBytes 10, texts of up to four units pass.
    std::u16string wide(bufferBytes / sizeof(char16_t) + 1, u'\0');
    const int32_t rc = Q4170_ReadProfileStringW(names->section.c_str(), names->name.c_str(), wide.data(),
                                                bufferBytes);
    if (rc != Q4170_PROFILE_OK || bufferBytes == 0) return rc;
    // One byte stays for the terminator; in a UTF-8 locale "日本" passes the W check at bufferBytes
    // 6 but needs 6 bytes against room 5, so the caller gets "日".
    const std::string text = FitToLocale(wide.c_str(), bufferBytes - 1);
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    return rc;
  } catch (const std::bad_alloc&) {
    return Failed(ENOMEM);
  }
}

int32_t Q4170_ReadToolOption(Q4170_TOOL_OPTION* record, int32_t* size) {
  if (!record) return Q4170_TOOL_OPTION_NO_RECORD;
  // A *size from 0 to 24 is copied as asked; a larger or negative one (through the unsigned cast),
  // or no size pointer, copies all 24 bytes.
  const std::int32_t copied =
      size && static_cast<std::uint32_t>(*size) <= kToolOptionSize ? *size : kToolOptionSize;

  Q4170_TOOL_OPTION option{};
  // A flag that is missing, unreadable or stored as text reads as 1.
  auto readFlag = [](const char16_t* name) -> std::uint32_t {
    std::int32_t value = 0;
    return Q4170_ReadProfileIntW(kOptionSection, name, &value) == Q4170_PROFILE_OK ? static_cast<std::uint32_t>(value)
                                                                                   : 1;
  };
  option.ConnectUSB = readFlag(u"ConnectUSB");
  option.ConnectLAN = readFlag(u"ConnectLAN");
  option.DHCP = readFlag(u"DHCP");
  option.IPAddress = ReadAddress("IPAddress", ParseDottedAddress("192.168.0.10"));
  // The end address defaults to the start address just read.
  option.IPAddressEnd = ReadAddress("IPAddressEnd", option.IPAddress);
  option.Subnetmask = ReadAddress("Subnetmask", ParseDottedAddress("255.255.255.0"));
  std::memcpy(record, &option, static_cast<std::size_t>(copied));

  // *size receives the bytes copied: 30 gives 24 and SIZE_MISMATCH, 8 copies 8 bytes and gives OK.
  if (!size) return Q4170_TOOL_OPTION_OK;
  const std::int32_t asked = *size;
  *size = copied;
  return asked > copied ? Q4170_TOOL_OPTION_SIZE_MISMATCH : Q4170_TOOL_OPTION_OK;
}

int32_t Q4170_WriteToolOption(const Q4170_TOOL_OPTION* record, const int32_t* size) {
  if (!record) return Q4170_TOOL_OPTION_NO_RECORD;
  // A size above 24, or negative, rejects the call before any write; a smaller size still writes
  // every field.
  if (size && static_cast<std::uint32_t>(*size) > kToolOptionSize) return Q4170_TOOL_OPTION_SIZE_MISMATCH;
  Q4170_WriteProfileIntW(kOptionSection, u"ConnectUSB", static_cast<std::int32_t>(record->ConnectUSB));
  Q4170_WriteProfileIntW(kOptionSection, u"ConnectLAN", static_cast<std::int32_t>(record->ConnectLAN));
  Q4170_WriteProfileIntW(kOptionSection, u"DHCP", static_cast<std::int32_t>(record->DHCP));
  // With DHCP on, the stored addresses keep their earlier values; the individual write results do
  // not change the OK returned.
  if (record->DHCP == 0) {
    WriteDottedAddress(u"IPAddress", record->IPAddress);
    WriteDottedAddress(u"IPAddressEnd", record->IPAddressEnd);
    WriteDottedAddress(u"Subnetmask", record->Subnetmask);
  }
  return Q4170_TOOL_OPTION_OK;
}

}  // extern "C"
