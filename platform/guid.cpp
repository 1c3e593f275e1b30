/*
 * Makes a braced, upper-case UUID. It takes the kernel's random UUID when that reads as valid, and
 * otherwise builds one from getrandom bytes. A failing getrandom raises Exception.
 */
#include "platform/guid.h"

#include <sys/random.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <fstream>

#include "platform/exceptions.h"
#include "platform/hex_digits.h"

namespace zelt {
namespace {

constexpr size_t kUuidLength = 36;

// Accepts exactly 36 characters, with hyphens at 8, 13, 18 and 23 and hex digits of either case
// everywhere else.
bool IsUuidText(const std::string& text) {
  if (text.size() != kUuidLength) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    bool hyphenPlace = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphenPlace ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

// The kernel's fresh random UUID, or empty when it cannot be read.
std::string KernelUuid() {
  std::ifstream in("/proc/sys/kernel/random/uuid");
  std::string line;
  if (!in || !std::getline(in, line) || !IsUuidText(line)) return "";
  // Upper-cased to match the digits that AppendHexByte writes in the fallback.
  for (char& c : line) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return line;
}

std::string UuidFromRandomBytes() {
  uint8_t bytes[16];
  size_t filled = 0;
  while (filled < sizeof bytes) {
    ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw Exception("Unable to create a unique file name: " + SystemErrorText(errno));
    filled += static_cast<size_t>(got);
  }
  // Marked as a random (version 4) identifier like the kernel's own.
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
  // The top two bits of byte 8 become 10, the RFC 4122 variant.
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
  std::string text;
  for (size_t i = 0; i < sizeof bytes; ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping of the 32 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    AppendHexByte(text, bytes[i]);
  }
  return text;
}

}  // namespace

std::string NewGuidText() {
  std::string uuid = KernelUuid();
  if (uuid.empty()) uuid = UuidFromRandomBytes();
  return "{" + uuid + "}";
}

}  // namespace zelt
