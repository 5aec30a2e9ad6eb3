// Device id, salt file, computer name and OS version text over the OS facts of platform/device_info.h.
#include "net/device_identity.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "platform/device_info.h"
#include "platform/file_io.h"

namespace velmora {
namespace {

constexpr size_t kMaxSaltFileBytes = 4096;

std::string Hex(const unsigned char* bytes, size_t count) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(count * 2);
  for (size_t i = 0; i < count; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 0x0f];
  }
  return out;
}

}  // namespace

std::string Sha256Hex(std::string_view bytes, const Sha256Function& hash) {
  Sha256Digest digest = hash ? hash(bytes) : platform::Sha256(bytes);
  // Without a hashing service the digest bytes stay zero: the id is then 32 zeros, never empty.
  std::array<unsigned char, 32> bytes_out = digest.value_or(std::array<unsigned char, 32>{});
  return Hex(bytes_out.data(), bytes_out.size());
}

std::string GetOrCreateSalt(const std::filesystem::path& data_dir) {
  const std::filesystem::path path = data_dir / kSaltFileName;
  // Only a small regular file counts; anything else in its place is replaced by a new salt.
  std::string text;
  if (platform::ReadRegularFile(path, kMaxSaltFileBytes, text) == platform::ReadStatus::Ok) {
    const std::string line = text.substr(0, text.find('\n'));
    if (!line.empty()) return line;
  }
  unsigned char random[16] = {};
  platform::RandomBytes(random, sizeof(random));
  std::string salt = Hex(random, sizeof(random));
  platform::WriteFileDurably(path, salt);
  return salt;
}

std::string DeviceIdFrom(std::string_view machine_id, std::string_view salt, const Sha256Function& hash) {
  std::string input(machine_id);
  input += ':';
  input.append(salt);
  return Sha256Hex(input, hash).substr(0, 32);
}

std::string DeviceId(const std::filesystem::path& data_dir) {
  std::optional<std::string> machine = platform::ReadMachineId();
  return DeviceIdFrom(machine ? *machine : ComputerName(), GetOrCreateSalt(data_dir));
}

std::string ComputerName() {
  std::string name = platform::ReadHostName();
  return name.empty() ? platform::DefaultComputerName() : name;
}

std::string WindowsVersionText(const std::optional<std::string>& build_value) {
  long long build = 0;
  if (build_value) {
    // The C library's leading-part rules: white space skipped, digits up to the first non-digit.
    const char* text = build_value->c_str();
    char* end = nullptr;
    errno = 0;
    long long parsed = std::strtoll(text, &end, 10);
    if (end != text && errno != ERANGE && parsed >= INT32_MIN && parsed <= INT32_MAX) build = parsed;
  }
  std::string major = build > 21999 ? "11" : "10";
  if (build <= 0) return major;
  return major + " (Build " + std::to_string(build) + ")";
}

std::string OsVersionText() {
  std::optional<std::string> value = platform::ReadOsVersionValue();
  if (platform::OsVersionIsBuildNumber()) return WindowsVersionText(value);
  return value ? *value : std::string(platform::DeviceOsName());
}

std::string DeviceOsName() { return platform::DeviceOsName(); }

DeviceFacts ReadDeviceFacts(const std::filesystem::path& data_dir) {
  return {ComputerName(), DeviceOsName(), OsVersionText(), DeviceId(data_dir)};
}

}  // namespace velmora
