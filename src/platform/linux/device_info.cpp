// Device facts on Linux: machine-id files, gethostname, /etc/os-release, OpenSSL SHA-256 and random.
#include "platform/device_info.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <climits>
#include <fstream>

namespace velmora::platform {
namespace {

std::optional<std::string> FirstLine(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
  if (line.empty()) return std::nullopt;
  return line;
}

}  // namespace

std::optional<std::string> ReadMachineId() {
  if (auto id = FirstLine("/etc/machine-id")) return id;
  return FirstLine("/var/lib/dbus/machine-id");
}

std::string ReadHostName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof(name) - 1) != 0) return "";
  return name;
}

// A Linux client says so: the device headers name "Linux" and the distribution's PRETTY_NAME
// where the Windows client names Windows and its build. Claiming to be Windows would tell the
// provider something false about the device, and providers that tell systems apart (or show the
// user a device list) would file this machine wrongly.
const char* DeviceOsName() { return "Linux"; }
const char* DefaultComputerName() { return "Linux-PC"; }
bool OsVersionIsBuildNumber() { return false; }

std::optional<std::string> ReadOsVersionValue() {
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream in(path, std::ios::binary);
    if (!in) continue;
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
      std::string value = line.substr(12);
      while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.pop_back();
      if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
      }
      if (value.empty()) return std::nullopt;
      return value;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::array<unsigned char, 32>> Sha256(std::string_view bytes) {
  std::array<unsigned char, 32> digest{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 || length != 32) {
    return std::nullopt;
  }
  return digest;
}

bool RandomBytes(unsigned char* out, size_t count) {
  return count <= INT_MAX && RAND_bytes(out, static_cast<int>(count)) == 1;
}

}  // namespace velmora::platform
