/*
 * Finds where a picture file ends inside a stream that arrives in pieces. PNG, JPEG, ICO and XPM
 * each have a small state machine, which keeps its place between calls to Take. Take consumes
 * bytes up to the end it finds and returns how many it used. A PNG or JPEG that does not parse as
 * expected takes every later piece whole and never reports an end. ImageEndFor picks the tracker
 * by reader name.
 */
#include "platform/image_end.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace zelt {

namespace {

constexpr unsigned char kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// PNG allows no chunk longer than this; libpng refuses one.
constexpr uint32_t kMaxPngChunk = 0x7fffffff;

constexpr unsigned char kMarkerPrefix = 0xff;
constexpr unsigned char kSoi = 0xd8;
constexpr unsigned char kEoi = 0xd9;
constexpr unsigned char kSos = 0xda;
constexpr unsigned char kTem = 0x01;
constexpr unsigned char kRst0 = 0xd0;
constexpr unsigned char kRst7 = 0xd7;

uint32_t BigEndian32(const unsigned char* bytes) {
  return static_cast<uint32_t>(bytes[0]) << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3];
}

uint32_t LittleEndian32(const unsigned char* bytes) {
  return static_cast<uint32_t>(bytes[0]) | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

bool IsRestart(unsigned char code) { return code >= kRst0 && code <= kRst7; }

// Where the next FF lies from `at`, or `length` when there is none.
size_t NextMarkerPrefix(const unsigned char* data, size_t at, size_t length) {
  const void* found = std::memchr(data + at, kMarkerPrefix, length - at);
  return found ? static_cast<size_t>(static_cast<const unsigned char*>(found) - data) : length;
}

}  // namespace

// Collects the signature, then alternates between collecting a chunk header (length and type) in
// header_ and skipping that chunk's body and CRC. A header split across calls is completed on the
// next call.
size_t PngImageEnd::Take(const unsigned char* data, size_t length) {
  size_t at = 0;
  while (at < length && state_ != State::kFound && state_ != State::kUnknown) {
    if (state_ == State::kChunkBody) {
      const size_t skipped = static_cast<size_t>(std::min<uint64_t>(bodyLeft_, length - at));
      at += skipped;
      bodyLeft_ -= skipped;
      // Once the CRC of IEND has been skipped, the image is complete and at points just past it.
      if (bodyLeft_ == 0) state_ = lastChunk_ ? State::kFound : State::kChunkHeader;
      continue;
    }
    const size_t copied = std::min(sizeof header_ - headerUsed_, length - at);
    std::memcpy(header_ + headerUsed_, data + at, copied);
    headerUsed_ += copied;
    at += copied;
    if (headerUsed_ < sizeof header_) continue;
    headerUsed_ = 0;
    if (state_ == State::kSignature) {
      state_ = std::memcmp(header_, kPngSignature, sizeof kPngSignature) == 0 ? State::kChunkHeader : State::kUnknown;
      continue;
    }
    const uint32_t chunkLength = BigEndian32(header_);
    // A length field of 0x80000000, for example, is beyond the PNG limit, so tracking stops.
    if (chunkLength > kMaxPngChunk) {
      state_ = State::kUnknown;
      continue;
    }
    lastChunk_ = std::memcmp(header_ + 4, "IEND", 4) == 0;
    // A 13-byte IHDR, for example, leaves 17 bytes to skip: its data and its 4-byte CRC.
    bodyLeft_ = uint64_t{chunkLength} + 4;  // and its CRC
    state_ = State::kChunkBody;
  }
  // The unknown state claims the whole piece, so the caller reads on without a found end.
  return state_ == State::kUnknown ? length : at;
}

// Records whether scan data follows, which happens only after SOS, and picks the next state. EOI
// ends the image, markers without a length resume the search, and every other marker goes on to
// read its two-byte length.
JpegImageEnd::State JpegImageEnd::AfterMarker(unsigned char code) {
  scanFollows_ = code == kSos;
  if (code == kEoi) return State::kFound;
  // Markers that stand alone, without a length.
  if (code == kSoi || code == kTem || IsRestart(code)) return State::kSeekMarker;
  return State::kLengthHigh;
}

// Checks that the stream opens with FF D8, then walks from marker to marker, skipping each segment
// by its length. After SOS, the scan data is searched for an FF that starts a real marker.
size_t JpegImageEnd::Take(const unsigned char* data, size_t length) {
  size_t at = 0;
  while (at < length && state_ != State::kFound && state_ != State::kUnknown) {
    const unsigned char byte = data[at];
    switch (state_) {
      case State::kStart:
        state_ = byte == kMarkerPrefix ? State::kStartCode : State::kUnknown;
        ++at;
        break;
      case State::kStartCode:
        state_ = byte == kSoi ? State::kSeekMarker : State::kUnknown;
        ++at;
        break;
      case State::kSeekMarker:
      case State::kEntropy:
        // Jumps over bytes that cannot start a marker. If the piece holds no FF, at reaches length
        // and the state waits for the next call.
        at = NextMarkerPrefix(data, at, length);
        if (at < length) {
          ++at;
          state_ = state_ == State::kEntropy ? State::kEntropyFf : State::kMarkerCode;
        }
        break;
      case State::kMarkerCode:
        // FF FF is fill before a marker; FF 00 outside a scan is passed over
        // as the decoder does.
        ++at;
        if (byte != kMarkerPrefix) state_ = byte == 0 ? State::kSeekMarker : AfterMarker(byte);
        break;
      case State::kEntropyFf:
        ++at;
        if (byte == kMarkerPrefix) break;
        // Inside scan data, FF 00 is a stuffed byte and FF D0 to D7 are restarts, and both stay
        // part of the scan. Any other code ends the scan as a marker.
        state_ = byte == 0 || IsRestart(byte) ? State::kEntropy : AfterMarker(byte);
        break;
      case State::kLengthHigh:
        lengthHigh_ = byte;
        ++at;
        state_ = State::kLengthLow;
        break;
      case State::kLengthLow: {
        ++at;
        // The length counts its own two bytes, so FF C0 00 11 leaves 15 bytes of segment.
        const unsigned segmentLength = lengthHigh_ << 8 | byte;
        // A value below 2 cannot even cover its own bytes, so the data is not JPEG as expected.
        if (segmentLength < 2) {
          state_ = State::kUnknown;
          break;
        }
        segmentLeft_ = segmentLength - 2;
        state_ = State::kSegment;
        break;
      }
      case State::kSegment: {
        const size_t skipped = std::min<size_t>(segmentLeft_, length - at);
        at += skipped;
        segmentLeft_ -= static_cast<uint32_t>(skipped);
        // The segment of SOS is followed by the scan data itself.
        if (segmentLeft_ == 0) state_ = scanFollows_ ? State::kEntropy : State::kSeekMarker;
        break;
      }
      case State::kFound:
      case State::kUnknown:
        break;
    }
  }
  return state_ == State::kUnknown ? length : at;
}

// The image count is the 16-bit little-endian field at bytes 4 and 5 of the directory header.
size_t IconDirectory::Count(const unsigned char* data) { return data[4] | data[5] << 8; }

// Each entry is kEntrySize bytes long and follows the header. An image's byte length sits at 8
// within its entry, and its offset at 12.
uint32_t IconDirectory::ImageLength(const unsigned char* data, size_t entry) {
  return LittleEndian32(data + kHeaderSize + entry * kEntrySize + 8);
}

uint32_t IconDirectory::ImageOffset(const unsigned char* data, size_t entry) {
  return LittleEndian32(data + kHeaderSize + entry * kEntrySize + 12);
}

// Collects the header to learn the count, then the whole directory, then takes bytes up to the
// furthest end that any entry names. offset_ counts every byte taken since the start of the file.
size_t IconImageEnd::Take(const unsigned char* data, size_t length) {
  size_t at = 0;
  while (at < length && state_ != State::kFound) {
    if (state_ == State::kImages) {
      const size_t taken = static_cast<size_t>(std::min<uint64_t>(end_ - offset_, length - at));
      at += taken;
      offset_ += taken;
      if (offset_ >= end_) state_ = State::kFound;
      continue;
    }
    const auto* directory = reinterpret_cast<const unsigned char*>(read_.data());
    // The count is read only once the header is complete. It then sets the directory's size, so
    // the same loop goes on to collect the entries.
    const size_t count = read_.size() < IconDirectory::kHeaderSize ? 0 : IconDirectory::Count(directory);
    const size_t wanted = state_ == State::kHeader ? IconDirectory::kHeaderSize
                                                   : IconDirectory::kHeaderSize + count * IconDirectory::kEntrySize;
    const size_t copied = std::min(wanted - read_.size(), length - at);
    read_.append(reinterpret_cast<const char*>(data) + at, copied);
    at += copied;
    offset_ += copied;
    if (read_.size() < wanted) continue;
    if (state_ == State::kHeader) {
      state_ = State::kDirectory;
      continue;
    }
    directory = reinterpret_cast<const unsigned char*>(read_.data());
    end_ = offset_;
    // Each entry ends at its offset plus its length, with the length capped at kMaxImageBytes.
    // Entries (22, 1000) and (1022, 500), for example, end at 1022 and 1522, so end_ becomes 1522.
    for (size_t entry = 0; entry < count; ++entry)
      end_ = std::max(end_, IconDirectory::ImageOffset(directory, entry) +
                                std::min<uint64_t>(IconDirectory::ImageLength(directory, entry), kMaxImageBytes));
    // The directory is not needed once end_ is known, and its memory is released.
    read_.clear();
    read_.shrink_to_fit();
    // With zero entries, or with none reaching past the directory, the file ends right after the
    // directory.
    state_ = offset_ >= end_ ? State::kFound : State::kImages;
  }
  return at;
}

size_t XpmImageEnd::Take(const unsigned char* data, size_t length) {
  size_t at = 0;
  while (at < length && state_ != State::kFound) {
    const unsigned char c = data[at++];
    const unsigned char before = std::exchange(previous_, c);
    switch (state_) {
      case State::kBeforeArray:
      case State::kArray:
        if (before == '/' && c == '*') {
          outside_ = state_;
          state_ = State::kComment;
          previous_ = 0;  // "/*/" opens a comment and does not close it
        } else if (state_ == State::kBeforeArray && c == '{') {
          state_ = State::kArray;
        } else if (state_ == State::kArray && c == '"') {
          state_ = State::kString;
        } else if (state_ == State::kArray && c == '}') {
          state_ = State::kFound;
        }
        break;
      case State::kString:
        if (c == '"') state_ = State::kArray;
        break;
      case State::kComment:
        if (before == '*' && c == '/') {
          state_ = outside_;
          // Cleared so that the '/' closing this comment cannot pair with a following '*' and open
          // another.
          previous_ = 0;
        }
        break;
      case State::kFound:
        break;
    }
  }
  return at;
}

// Any other reader name gives null, meaning there is no end tracker for that format.
std::unique_ptr<ImageEnd> ImageEndFor(const std::string& reader) {
  if (reader == "png") return std::make_unique<PngImageEnd>();
  if (reader == "jpeg") return std::make_unique<JpegImageEnd>();
  if (reader == "ico") return std::make_unique<IconImageEnd>();
  if (reader == "xpm") return std::make_unique<XpmImageEnd>();
  return nullptr;
}

}  // namespace zelt
