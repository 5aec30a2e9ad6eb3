// The OS facts behind the device identity: machine id, host name, OS version value, SHA-256 and
// cryptographic random bytes (CNG on Windows, OpenSSL on Linux).
#pragma once
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::platform {

// Windows: MachineGuid (64-bit registry view). Linux: /etc/machine-id, then
// /var/lib/dbus/machine-id (first line). nullopt when none can be read or it is empty.
std::optional<std::string> ReadMachineId();

// Windows: the DNS host name, else the NetBIOS name. Linux: the host name. Empty when none.
std::string ReadHostName();

// "Windows" or "Linux": the device OS named to subscription servers (each system tells the
// provider the truth about itself).
const char* DeviceOsName();
// The computer name used when the system gives none.
const char* DefaultComputerName();

// Whether the OS version is reported as a Windows build number.
bool OsVersionIsBuildNumber();
// Windows: CurrentBuildNumber. Linux: PRETTY_NAME of /etc/os-release (quotes removed).
std::optional<std::string> ReadOsVersionValue();

// SHA-256 of bytes; nullopt when the hashing service is unavailable.
std::optional<std::array<unsigned char, 32>> Sha256(std::string_view bytes);

// Fills out with bytes from the system's cryptographic generator.
bool RandomBytes(unsigned char* out, size_t count);

}  // namespace velmora::platform
