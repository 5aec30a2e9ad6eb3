// Device identity: digest, the salt file's rules, the id's composition, the version text.
#include "net/device_identity.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/device_info.h"
#include "support/test_paths.h"

namespace velmora {
namespace {

// Exercises the device id from its digest up to the stored salt, plus the Windows version text.
// Fixed inputs and injected hash functions first settle what DeviceIdFrom returns; the later tests
// then show that DeviceId gives the same result for the machine id, or the computer name if there
// is none, combined with the salt kept in hwid.salt. Tests that touch the disk work in temporary
// directories. The helper below recognises generated salts and ids, which are lower-case hex of a
// fixed length.
bool IsLowerHex(const std::string& text, size_t length) {
  if (text.size() != length) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

TEST(DeviceIdentity, Sha256HexAndTheIdOfAGivenMachineAndSalt) {
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(DeviceIdFrom("0f1e2d3c4b5a69788796a5b4c3d2e1f0", "00112233445566778899aabbccddeeff"),
            "265af94395638f1f8cdf74429babbdf7");
}

TEST(DeviceIdentity, WithoutAHashingServiceTheIdIsThirtyTwoZeros) {
  auto unavailable = [](std::string_view) -> Sha256Digest { return std::nullopt; };
  // A failed hash still yields an id of full length, so callers see 32 characters and no error.
  EXPECT_EQ(DeviceIdFrom("0f1e2d3c4b5a69788796a5b4c3d2e1f0", "00112233445566778899aabbccddeeff", unavailable),
            "00000000000000000000000000000000");
  EXPECT_EQ(Sha256Hex("abc", unavailable), std::string(64, '0'));
  // The id is the first half of the digest, written high nibble first.
  auto fixed = [](std::string_view) -> Sha256Digest {
    std::array<unsigned char, 32> d{};
    // The bytes run from 0xf0 to 0xff and then repeat. The first sixteen fill all 32 characters of
    // the id; writing the low nibble first would make it start with "0f1f".
    for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<unsigned char>(0xf0 + (i % 16));
    return d;
  };
  EXPECT_EQ(DeviceIdFrom("m", "s", fixed), "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
}

TEST(DeviceIdentity, AMissingSaltFileIsCreatedOnceAndKept) {
  test::TempDir temp;
  const auto data_dir = temp / "data";  // not there yet: created on the way
  std::string id = DeviceId(data_dir);
  EXPECT_TRUE(IsLowerHex(id, 32)) << id;
  std::string salt = test::ReadFileBytes(data_dir / "hwid.salt");
  EXPECT_TRUE(IsLowerHex(salt, 32)) << salt;  // no line end
  EXPECT_EQ(DeviceId(data_dir), id);
  EXPECT_EQ(test::ReadFileBytes(data_dir / "hwid.salt"), salt);

  auto machine = platform::ReadMachineId();
  EXPECT_EQ(id, DeviceIdFrom(machine ? *machine : ComputerName(), salt));

  // Deleting the file gives a new id.
  std::filesystem::remove(data_dir / "hwid.salt");
  // The machine part is unchanged here, so the difference comes from the new salt alone.
  EXPECT_NE(DeviceId(data_dir), id);
}

TEST(DeviceIdentity, SaltFileContents) {
  struct Case {
    std::string content;
    std::string want;  // empty: a fresh random salt replaces the content
  };
  // Only the first line of the file is the salt, so "abc\nsecond line\nthird" gives "abc". An
  // empty first line counts as no salt, even when text follows it. A salt chosen by the user
  // needn't be hex.
  const Case cases[] = {
      {"abc\nsecond line\nthird", "abc"},
      {"user-chosen salt", "user-chosen salt"},
      {"", ""},
      {"\nafter an empty first line", ""},
  };
  for (const Case& c : cases) {
    test::TempDir temp;
    test::WriteFileBytes(temp / "hwid.salt", c.content);
    std::string salt = GetOrCreateSalt(temp.path());
    if (c.want.empty()) {
      EXPECT_TRUE(IsLowerHex(salt, 32)) << salt;
      EXPECT_EQ(test::ReadFileBytes(temp / "hwid.salt"), salt);
    } else {
      EXPECT_EQ(salt, c.want);
      EXPECT_EQ(test::ReadFileBytes(temp / "hwid.salt"), c.content);  // never rewritten
    }
  }
}

TEST(DeviceIdentity, AnUnwritableDataDirectoryGivesAFreshSaltEachCall) {
  test::TempDir temp;
  test::WriteFileBytes(temp / "file", "x");
  const auto data_dir = temp / "file" / "sub";  // below a regular file: cannot be created
  std::string a = GetOrCreateSalt(data_dir);
  std::string b = GetOrCreateSalt(data_dir);
  EXPECT_TRUE(IsLowerHex(a, 32));
  EXPECT_TRUE(IsLowerHex(b, 32));
  // Neither salt could be stored, so the second call has nothing to read back and generates its
  // own.
  EXPECT_NE(a, b);
}

TEST(DeviceIdentity, WindowsVersionTextFromTheBuildValue) {
  struct Case {
    std::optional<std::string> value;
    const char* want;
  };
  // Build 22000 is the first reported as 11. Leading space and trailing letters are tolerated, so
  // " 22631xyz" reads as 22631. A missing, non-numeric, zero, negative or overflowing value gives
  // plain "10" without a build.
  const Case cases[] = {
      {"22000", "11 (Build 22000)"}, {"21999", "10 (Build 21999)"}, {"19045", "10 (Build 19045)"},
      {std::nullopt, "10"},          {"", "10"},                   {"abc", "10"},
      {" 22631xyz", "11 (Build 22631)"}, {"0", "10"},              {"-7", "10"},
      {"99999999999", "10"},
  };
  for (const Case& c : cases) EXPECT_EQ(WindowsVersionText(c.value), c.want) << c.value.value_or("<none>");
}

TEST(DeviceIdentity, NamesAreNeverEmpty) {
  EXPECT_FALSE(ComputerName().empty());
  EXPECT_FALSE(OsVersionText().empty());
  std::string os = DeviceOsName();
  EXPECT_TRUE(os == "Windows" || os == "Linux") << os;
}

}  // namespace
}  // namespace velmora
