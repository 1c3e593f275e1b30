/*
 * Builds ZIP archives in memory with libzip and makes altered copies of them for tests of damaged
 * or forged input. MakeZip adds the entries to an archive backed by a growable buffer source,
 * closes it, and reads the finished bytes back from that source. WithDeclaredSize and
 * WithFlippedByte patch raw bytes directly, by searching for header signatures or for the content.
 * EmptyZip is only the end-of-central-directory record. Any libzip failure or missing target
 * throws std::runtime_error.
 */
#include "tests/support/zip_builder.h"

#include <zip.h>

#include <stdexcept>

namespace zelt::testing {
namespace {

[[noreturn]] void Fail(const std::string& what, zip_error_t* error) {
  throw std::runtime_error("cannot build the test archive: " + what + ": " + zip_error_strerror(error));
}

// kDeflate breaks out of the switch, so that it, and any value outside the enum, maps to deflate.
zip_int32_t LibzipMethod(ZipMethod method) {
  switch (method) {
    case ZipMethod::kStore: return ZIP_CM_STORE;
    case ZipMethod::kBzip2: return ZIP_CM_BZIP2;
    case ZipMethod::kDeflate: break;
  }
  return ZIP_CM_DEFLATE;
}

// A name with a trailing slash becomes a folder entry, and its content is ignored. ZIP_FL_ENC_RAW
// stores the name bytes without conversion.
void AddEntry(zip_t* archive, const ZipEntry& entry) {
  zip_int64_t index;
  if (!entry.name.empty() && entry.name.back() == '/') {
    index = zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_RAW);
  } else {
    zip_source_t* data = zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0);
    if (!data) Fail(entry.name, zip_get_error(archive));
    index = zip_file_add(archive, entry.name.c_str(), data, ZIP_FL_ENC_RAW);
    // When the add fails, the source still belongs to the caller and is freed here. After a
    // successful add, the archive owns it.
    if (index < 0) zip_source_free(data);
  }
  if (index < 0) Fail(entry.name, zip_get_error(archive));
  const auto i = static_cast<zip_uint64_t>(index);
  // Unix mode bits go in the high 16 bits of the external attributes. A link, S_IFLNK | 0777 =
  // 0120777, is stored as 0120777 << 16.
  if (zip_set_file_compression(archive, i, LibzipMethod(entry.method), 0) != 0 ||
      (entry.unixMode && zip_file_set_external_attributes(archive, i, 0, entry.system, entry.unixMode << 16) != 0))
    Fail(entry.name, zip_get_error(archive));
}

std::string SourceBytes(zip_source_t* source) {
  zip_stat_t stat;
  // stat.size is the length of the finished archive, and the whole archive is read in a single
  // call.
  if (zip_source_stat(source, &stat) != 0 || zip_source_open(source) != 0) Fail("read", zip_source_error(source));
  std::string bytes(stat.size, '\0');
  const zip_int64_t got = zip_source_read(source, bytes.data(), bytes.size());
  zip_source_close(source);
  if (got != static_cast<zip_int64_t>(bytes.size())) Fail("read", zip_source_error(source));
  return bytes;
}

// Reads a 16-bit little-endian field, the byte order ZIP headers use: the bytes 0x0A 0x00 give 10.
uint32_t Uint16At(const std::string& bytes, size_t at) {
  return static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8;
}

void PutUint32(std::string& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

}  // namespace

// zip_source_keep keeps the buffer source alive through zip_close, which would otherwise free it
// along with the archive. This lets SourceBytes read the written bytes, and the source is freed
// afterwards.
std::string MakeZip(const std::vector<ZipEntry>& entries) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (!source) Fail("buffer", &error);
  zip_t* archive = zip_open_from_source(source, ZIP_TRUNCATE, &error);
  if (!archive) Fail("open", &error);
  zip_source_keep(source);
  for (const ZipEntry& entry : entries) AddEntry(archive, entry);
  if (zip_close(archive) != 0) Fail("close", zip_get_error(archive));
  std::string bytes = SourceBytes(source);
  zip_source_free(source);
  return bytes;
}

// The signature PK 5 6 is followed by 18 zero bytes, making the 22-byte record of an archive with
// no entries and no comment.
std::string EmptyZip() { return std::string("PK\x05\x06", 4) + std::string(18, '\0'); }

// Every offset is scanned for two kinds of header. A local header (PK 3 4) has its name length at
// +26, its name at +30 and its size at +22. A central header (PK 1 2) has its name length at +28,
// its name at +46 and its size at +24. Exactly two patches must result, so an absent name throws,
// and so does a name found in two entries.
std::string WithDeclaredSize(std::string archive, const std::string& name, uint32_t size) {
  int patched = 0;
  for (size_t at = 0; at + 46 <= archive.size(); ++at) {
    if (archive.compare(at, 4, "PK\x03\x04") == 0 && archive.compare(at + 30, Uint16At(archive, at + 26), name) == 0 &&
        Uint16At(archive, at + 26) == name.size()) {
      PutUint32(archive, at + 22, size);
      ++patched;
    } else if (archive.compare(at, 4, "PK\x01\x02") == 0 && Uint16At(archive, at + 28) == name.size() &&
               archive.compare(at + 46, name.size(), name) == 0) {
      PutUint32(archive, at + 24, size);
      ++patched;
    }
  }
  if (patched != 2) throw std::runtime_error("entry " + name + " not found in the test archive");
  return archive;
}

// The content must occur exactly once, so that the change lands in the intended entry. XOR with
// 0x20 flips one bit, which turns 'a' into 'A'.
std::string WithFlippedByte(std::string archive, const std::string& content) {
  const size_t at = archive.find(content);
  if (at == std::string::npos || archive.find(content, at + 1) != std::string::npos)
    throw std::runtime_error("content not found once in the test archive");
  archive[at] = static_cast<char>(archive[at] ^ 0x20);
  return archive;
}

}  // namespace zelt::testing
