// The device identity sent to subscription servers and shown in the settings: a stable device id
// (hash of the machine id and a per-installation salt), the computer name and the OS version text.
// Nothing is cached: every call reads the system and the salt file afresh.
#pragma once
#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

inline constexpr const char kSaltFileName[] = "hwid.salt";

using Sha256Digest = std::optional<std::array<unsigned char, 32>>;
using Sha256Function = std::function<Sha256Digest(std::string_view)>;

// 64 lowercase hexadecimal characters of the SHA-256 of bytes; all zeros when the hashing
// service is unavailable (hash: the system's by default).
std::string Sha256Hex(std::string_view bytes, const Sha256Function& hash = {});

// The first line of data_dir/hwid.salt when it is not empty; otherwise 32 new lowercase hex
// characters (16 random bytes) written to the file (no line end, private to the user). The new
// value is returned even when the file cannot be written.
std::string GetOrCreateSalt(const std::filesystem::path& data_dir);

// The first 32 characters of Sha256Hex(machine_id + ":" + salt): 32 zeros without hashing.
std::string DeviceIdFrom(std::string_view machine_id, std::string_view salt, const Sha256Function& hash = {});

// DeviceIdFrom(machine id or, when unreadable, ComputerName(), GetOrCreateSalt(data_dir)).
std::string DeviceId(const std::filesystem::path& data_dir);

// The system's computer name; never empty.
std::string ComputerName();

// Windows: "10" or "11", with " (Build N)" when the build number is known. Linux: the
// distribution's PRETTY_NAME, or "Linux" (a Linux client describes itself truthfully).
std::string OsVersionText();

// The Windows rule on a CurrentBuildNumber value: major "11" above build 21999, else "10";
// a missing or malformed value counts as build 0 and gives the major version alone.
std::string WindowsVersionText(const std::optional<std::string>& build_value);

// "Windows" / "Linux" as the device headers name the OS.
std::string DeviceOsName();

// What a subscription request tells the provider about this device.
struct DeviceFacts {
  std::string computer_name;  // ComputerName()
  std::string os_name;        // DeviceOsName()
  std::string os_version;     // OsVersionText()
  std::string device_id;      // DeviceId(data_dir)
};
DeviceFacts ReadDeviceFacts(const std::filesystem::path& data_dir);

}  // namespace velmora
