#pragma once
// Where a picture's image ends in its file, found by walking the format's own
// structure as the bytes go by, so that whatever a file carries after its
// image is neither read nor printed.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace zelt {

class ImageEnd {
 public:
  virtual ~ImageEnd() = default;
  // Looks at the next bytes of the file and returns how many of them belong
  // to the image: all of them until the end is found, then those up to it,
  // then none.
  virtual size_t Take(const unsigned char* data, size_t length) = 0;
  // The end has been passed: nothing after it belongs to the image.
  virtual bool Found() const = 0;
};

// A PNG ends with the CRC of its IEND chunk; the chunks before it are walked
// by their lengths.
class PngImageEnd : public ImageEnd {
 public:
  size_t Take(const unsigned char* data, size_t length) override;
  bool Found() const override { return state_ == State::kFound; }

 private:
  enum class State { kSignature, kChunkHeader, kChunkBody, kFound, kUnknown };
  State state_ = State::kSignature;
  unsigned char header_[8] = {};
  size_t headerUsed_ = 0;
  uint64_t bodyLeft_ = 0;  // data and CRC of the chunk being skipped
  bool lastChunk_ = false;
};

// A JPEG ends with its EOI marker, found as the decoder finds it: from SOI,
// marker by marker, segments skipped by their lengths, and after a scan's
// header its entropy-coded data, in which FF 00 is a data byte and RSTn a
// restart, until a marker that is neither. Two bytes FF D9 inside a segment
// (an EXIF thumbnail) end nothing.
class JpegImageEnd : public ImageEnd {
 public:
  size_t Take(const unsigned char* data, size_t length) override;
  bool Found() const override { return state_ == State::kFound; }

 private:
  enum class State {
    kStart,           // before FF D8
    kStartCode,       // after the first FF
    kSeekMarker,      // between segments: any byte up to an FF is passed over
    kMarkerCode,      // after an FF between segments
    kLengthHigh,
    kLengthLow,
    kSegment,         // the rest of a segment, skipped by its length
    kEntropy,         // entropy-coded data after a scan's header
    kEntropyFf,       // after an FF in entropy-coded data
    kFound,
    kUnknown,         // not a JPEG that can be walked: the decoder decides
  };
  // A marker's code has been read: what comes next.
  State AfterMarker(unsigned char code);

  State state_ = State::kStart;
  unsigned lengthHigh_ = 0;
  uint32_t segmentLeft_ = 0;
  bool scanFollows_ = false;
};

// An icon's directory: a header of 6 bytes, whose bytes 4 and 5 count the
// entries, then one entry of 16 bytes an image, which gives the image's
// length (at 8) and its place in the file (at 12), little-endian.
struct IconDirectory {
  static constexpr size_t kHeaderSize = 6;
  static constexpr size_t kEntrySize = 16;
  // The bytes from the file's start to the end of entry `entry`.
  static constexpr size_t EndOfEntry(size_t entry) { return kHeaderSize + (entry + 1) * kEntrySize; }
  // `data` is the file from its start; the header, or the entry, is there.
  static size_t Count(const unsigned char* data);
  static uint32_t ImageLength(const unsigned char* data, size_t entry);
  static uint32_t ImageOffset(const unsigned char* data, size_t entry);
};

// An icon's images lie where its directory places them: the file's images
// end where the last of them ends. An image that the directory says goes on
// for more than an icon can need (the largest, 256 x 256 pixels, takes
// 320 KiB) counts as ending at that bound.
class IconImageEnd : public ImageEnd {
 public:
  size_t Take(const unsigned char* data, size_t length) override;
  bool Found() const override { return state_ == State::kFound; }

  static constexpr uint64_t kMaxImageBytes = uint64_t{1} << 20;

 private:
  enum class State { kHeader, kDirectory, kImages, kFound };
  State state_ = State::kHeader;
  std::string read_;   // header and directory
  uint64_t offset_ = 0;  // of the next byte taken
  uint64_t end_ = 0;
};

// An XPM is C text: its image ends with the "}" that closes the array, the
// first one outside strings and comments.
class XpmImageEnd : public ImageEnd {
 public:
  size_t Take(const unsigned char* data, size_t length) override;
  bool Found() const override { return state_ == State::kFound; }

 private:
  enum class State { kBeforeArray, kArray, kString, kComment, kFound };
  State state_ = State::kBeforeArray;
  State outside_ = State::kBeforeArray;  // where a comment returns to
  unsigned char previous_ = 0;
};

// The walker for a gdk-pixbuf reader's name ("png", "jpeg", "ico", "xpm");
// null for the formats whose end the reader itself shows by its rows.
std::unique_ptr<ImageEnd> ImageEndFor(const std::string& reader);

}  // namespace zelt
