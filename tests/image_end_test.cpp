// Where a picture's image ends in its file, walked as the bytes go by.
#include "platform/image_end.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelt::testing {
namespace {

// Each int is cast to char, so byte values from 0x80 to 0xFF can be written as plain numbers.
std::string Bytes(std::initializer_list<int> values) {
  std::string bytes;
  for (int value : values) bytes += static_cast<char>(value);
  return bytes;
}

// The image's length as the walker finds it when the file comes in pieces
// of `piece` bytes; npos while it finds no end.
size_t EndFound(ImageEnd& end, const std::string& file, size_t piece) {
  size_t taken = 0;
  for (size_t at = 0; at < file.size(); at += piece) {
    const size_t length = std::min(piece, file.size() - at);
    const size_t took = end.Take(reinterpret_cast<const unsigned char*>(file.data()) + at, length);
    EXPECT_LE(took, length);
    taken += took;
    // A piece only partly taken means the end fell inside it, so the walker must report Found from
    // then on; later pieces are still fed.
    if (took < length) {
      EXPECT_TRUE(end.Found());
    }
  }
  // For a 10-byte image in pieces of 3 the walker takes 3, 3, 3 and 1, and taken must equal the
  // image length.
  return end.Found() ? taken : std::string::npos;
}

struct Walk {
  std::string name;
  std::string image;   // the bytes up to the end of the image
  std::string after;   // what the file holds after it
  bool ends = true;    // false: no end is found, all of it belongs to the image
};

void ExpectEnds(const char* reader, const std::vector<Walk>& cases) {
  for (const Walk& c : cases)
    for (size_t piece : {size_t{1}, size_t{3}, size_t{65536}}) {
      auto end = ImageEndFor(reader);
      ASSERT_NE(end, nullptr);
      const size_t found = EndFound(*end, c.image + c.after, piece);
      EXPECT_EQ(found, c.ends ? c.image.size() : std::string::npos) << c.name << " in pieces of " << piece;
    }
}

// A 4-byte big-endian data length, the type, the data, then "CRC!" in the four CRC bytes.
std::string PngChunk(const std::string& type, const std::string& data) {
  const size_t n = data.size();
  return Bytes({int(n >> 24 & 0xff), int(n >> 16 & 0xff), int(n >> 8 & 0xff), int(n & 0xff)}) + type + data +
         "CRC!";
}

TEST(ImageEndTest, APngEndsWithTheCrcOfItsIendChunk) {
  const std::string signature = Bytes({0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'});
  const std::string header = PngChunk("IHDR", std::string(13, '\1'));
  // Chunk data that looks like an IEND chunk ends nothing.
  const std::string decoy = PngChunk("tEXt", "x" + PngChunk("IEND", ""));
  // The 70000-byte IDAT spans thousands of 1- and 3-byte pieces and two pieces of 65536.
  const std::string png = signature + header + decoy + PngChunk("IDAT", std::string(70000, '\0')) + PngChunk("IEND", "");
  // "chunk longer than PNG allows" gives a length with the top bit set, above the format's limit
  // of 2^31 - 1.
  ExpectEnds("png", {
                        {"padded", png, std::string(100000, '\0')},
                        {"alone", png, ""},
                        {"followed by a second one", png, png},
                        {"no IEND", signature + header, std::string(100, '\0') + "IEND", false},
                        {"no PNG", "GIF89a", std::string(100, '\0'), false},
                        {"chunk longer than PNG allows", signature + Bytes({0x80, 0, 0, 0}) + "IDAT", "", false},
                    });
}

// SOI, a quantisation table and a frame header: enough to walk.
const std::string kJpegHead = Bytes({0xff, 0xd8, 0xff, 0xdb, 0, 4, 1, 2, 0xff, 0xc0, 0, 3, 8});

// FF, the marker code, then a big-endian length that counts its own two bytes plus the data.
std::string Segment(int code, const std::string& data) {
  const size_t n = data.size() + 2;
  return Bytes({0xff, code, int(n >> 8), int(n & 0xff)}) + data;
}

// A start-of-scan segment with a six-byte header, followed by entropy-coded bytes that carry no
// length and must be read for markers.
std::string Scan(const std::string& entropy) { return Segment(0xda, Bytes({1, 1, 0, 0, 63, 0})) + entropy; }

const std::string kEoi = Bytes({0xff, 0xd9});

TEST(ImageEndTest, AJpegEndsWithTheEoiMarkerThatTheDecoderReaches) {
  const std::string thumbnail = Bytes({0xff, 0xd8}) + Scan("\x12\x34") + kEoi;
  // Each case hides an FF D9 where it ends nothing: inside a segment's data, after a stuffed FF
  // 00, or in an APP1 thumbnail, so segments must be skipped by length and the scan read byte by
  // byte. A length of 1 is less than its own two bytes, so no end is found.
  ExpectEnds("jpeg", {
      {"padded", kJpegHead + Scan("\x01\x02") + kEoi, std::string(100000, '\0')},
      {"alone", kJpegHead + Scan("\x01\x02") + kEoi, ""},
      {"thumbnail in an APP1 segment", kJpegHead + Segment(0xe1, "Exif\0\0" + thumbnail) + Scan("\x01") + kEoi,
       std::string(10, '\0')},
      {"FF D9 in a comment", kJpegHead + Segment(0xfe, "a" + kEoi + "b") + Scan("\x01") + kEoi, kEoi},
      {"stuffed FF 00 before D9 in the scan", kJpegHead + Scan(Bytes({0x05, 0xff, 0x00, 0xd9, 0x07})) + kEoi,
       std::string(5, '\0')},
      {"restart markers in the scan",
       kJpegHead + Segment(0xdd, Bytes({0, 1})) + Scan(Bytes({0x3f, 0xff, 0xd0, 0x3f, 0xff, 0xd7, 0x3f})) + kEoi,
       std::string(5, '\0')},
      {"fill bytes before a marker", kJpegHead + Scan(Bytes({0x3f, 0xff, 0xff, 0xff})) + kEoi, kEoi},
      {"fill bytes between segments", kJpegHead + Bytes({0xff, 0xff}) + Scan("\x01") + kEoi, ""},
      {"several scans", kJpegHead + Scan("\x01") + Segment(0xc4, "\x10") + Scan("\x02") + kEoi, kEoi},
      {"bytes between segments passed over", kJpegHead + "garbage" + Scan("\x01") + kEoi, ""},
      {"a segment whose length ends in the next piece", kJpegHead + Segment(0xe2, std::string(300, '\xff')) + kEoi,
       ""},
      {"no EOI", kJpegHead + Scan("\x01"), std::string(100, '\0'), false},
      {"no SOI", Bytes({0xff, 0xd9}), "", false},
      {"a length shorter than itself", kJpegHead + Bytes({0xff, 0xe0, 0, 1}), kEoi, false},
  });
}

// A 32-bit value as four little-endian bytes.
std::string Le32(uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }

// A directory of entries, each given by where its image lies and its size.
std::string IconDirectory(std::initializer_list<std::pair<uint32_t, uint32_t>> entries) {
  // A 6-byte header, then 16 bytes per entry ending with the image's size and offset, so two
  // entries take 38 bytes.
  std::string directory = Bytes({0, 0, 1, 0, int(entries.size()), 0});
  for (const auto& [at, size] : entries) directory += Bytes({16, 16, 0, 0, 1, 0, 32, 0}) + Le32(size) + Le32(at);
  return directory;
}

TEST(ImageEndTest, AnIconEndsWhereTheLastImageOfItsDirectoryEnds) {
  // Images at 38 for 100 bytes and at 138 for 50 end at 188, which is 38 + 150; in reversed the
  // first entry, at 88 for 100, ends last, also at 188.
  const std::string two = IconDirectory({{38, 100}, {138, 50}});
  const std::string reversed = IconDirectory({{88, 100}, {38, 50}});
  // A one-entry directory is 22 bytes; the expected end of 22 + kMaxImageBytes shows the claimed
  // size is taken only up to kMaxImageBytes.
  const std::string lying = IconDirectory({{22, 0xffffffff}});
  // With no entries the six-byte header is the whole icon, and "rest" lies after it.
  ExpectEnds("ico", {
                        {"two images", two + std::string(150, 'i'), std::string(1000, '\0')},
                        {"the first image last", reversed + std::string(150, 'i'), std::string(1000, '\0')},
                        {"a size no icon needs", lying + std::string(IconImageEnd::kMaxImageBytes, 'i'),
                         std::string(1000, '\0')},
                        {"no images", IconDirectory({}), "rest"},
                    });
}

TEST(ImageEndTest, AnXpmEndsWithTheBraceThatClosesItsArray) {
  const std::string head = "/* XPM */\nstatic char *a[] = {\n";
  ExpectEnds("xpm", {
                        {"plain", head + "\"2 1 1 1\",\n\"r c #FF0000\",\n\"rr\"}", ";\n" + std::string(100, '\0')},
                        {"braces in strings", head + "\"2 1 2 1\",\n\"} c #FF0000\",\n\"{ c red\",\n\"}{\"}", ";"},
                        {"braces and quotes in comments", head + "/* } \" */\"1 1 1 1\", /*}*/\". c red\",\".\"}", ""},
                        {"a brace in the comment before the array", "/* XPM { } */ static char *a[] = {\"\"}", ";"},
                        {"\"/*/\" opens a comment", head + "/*/ } */\"\"}", ""},
                        {"no array", "this is not a picture", "", false},
                    });
}

TEST(ImageEndTest, BmpAndNetpbmAreNotWalked) {
  // No walker exists for these readers.
  for (const char* reader : {"bmp", "pnm"}) EXPECT_EQ(ImageEndFor(reader), nullptr) << reader;
}

}  // namespace
}  // namespace zelt::testing
