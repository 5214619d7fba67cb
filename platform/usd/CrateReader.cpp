/*
 * Turns the bytes of a binary USD layer into a UsdLayer. The bootstrap leads to a table of
 * contents, its sections fill index tables of tokens, strings, fields, field sets, paths and
 * specs, and buildLayer then walks the specs and unpacks their field values into prims and
 * properties. The sections are read in a fixed order, because later ones resolve indexes into
 * tables filled earlier. A position and section name kept along the way go into error messages.
 * Reads are checked against the file's size, while a byte budget and a value count limit what
 * unpacking may use.
 */
#include "platform/usd/CrateReader.h"

#include <lz4.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "platform/usd/UsdError.h"

namespace lanternfly::platform {
namespace {

// Requiring this many bytes up front also puts the fixed-position reads of magic, version and
// table offset, which end at byte 24, in range.
constexpr size_t kBootstrapSize = 88;
// unpack recurses for values inside values, so this bounds the stack it can take.
constexpr int kMaxValueNesting = 32;
constexpr int kMaxPathDepth = 256;
// Arrays with fewer elements are read as plain elements even when their compressed flag is set.
constexpr size_t kMinCompressedArraySize = 16;
// LZ4 expands a block by at most about 255 times.
constexpr uint64_t kMaxLz4Ratio = 256;
// Values unpacked per file: bounds the work of shared or self-referencing
// out-of-line values.
constexpr uint64_t kMaxUnpackedValues = uint64_t{1} << 22;

// Value types of the crate's value representation (bits 48..55).
enum CrateType : uint8_t {
  // These numbers are the type byte stored in the file, so the order must not change: Bool is 1
  // and the others count up from it, which makes Token 11.
  Bool = 1, UChar, Int, UInt, Int64, UInt64, Half, Float, Double, String, Token, AssetPath,
  Matrix2d, Matrix3d, Matrix4d, Quatd, Quatf, Quath,
  Vec2d, Vec2f, Vec2h, Vec2i, Vec3d, Vec3f, Vec3h, Vec3i, Vec4d, Vec4f, Vec4h, Vec4i,
  Dictionary, TokenListOp, StringListOp, PathListOp, ReferenceListOp, IntListOp, Int64ListOp, UIntListOp,
  UInt64ListOp, PathVector, TokenVector, Specifier, Permission, Variability, VariantSelectionMap, TimeSamples,
  Payload, DoubleVector, LayerOffsetVector, StringVector, ValueBlock, Value, UnregisteredValue,
  UnregisteredValueListOp, PayloadListOp, TimeCode,
};

// The numbers come from the file. buildLayer keeps the pseudo-root, prims, variants, attributes
// and relationships and passes over the others.
enum SpecType : uint32_t {
  SpecAttribute = 1, SpecConnection = 2, SpecPrim = 6, SpecPseudoRoot = 7, SpecRelationship = 8,
  SpecRelationshipTarget = 9, SpecVariant = 10, SpecVariantSet = 11,
};

// One 64-bit value word: flags in the top four bits, the type below them and a 48-bit payload,
// which is the value itself when inlined and otherwise a file offset. For example
// 0x400B000000000005 has bit 62 set (inlined), type 11 (Token) and payload 5, so it means token
// number 5.
struct Rep {
  uint64_t bits = 0;
  bool isArray() const { return bits >> 63; }
  bool isInlined() const { return (bits >> 62) & 1; }
  bool isCompressed() const { return (bits >> 61) & 1; }
  bool isArrayEdit() const { return (bits >> 60) & 1; }
  uint8_t type() const { return static_cast<uint8_t>((bits >> 48) & 0xFF); }
  uint64_t payload() const { return bits & ((uint64_t{1} << 48) - 1); }
};

// Widens a 16-bit float. Exponent 0 scales the bare mantissa; the normal case adds the implicit
// bit, 1024, first. 0x3C00 has exponent 15 and mantissa 0, which gives 1024 scaled by 2 to the
// power -10, or 1.
double halfToDouble(uint16_t h) {
  const int sign = (h >> 15) & 1;
  const int exponent = (h >> 10) & 0x1F;
  const int mantissa = h & 0x3FF;
  double value;
  if (exponent == 0) {
    value = std::ldexp(mantissa, -24);
  } else if (exponent == 31) {
    value = mantissa ? std::nan("") : INFINITY;
  } else {
    value = std::ldexp(mantissa + 1024, exponent - 25);
  }
  return sign ? -value : value;
}

struct Section {
  uint64_t start = 0;
  uint64_t size = 0;
};

// Meant for one read per object, since the tables are filled once and some are appended to. It
// keeps a view of the bytes and a reference to the file name, so both must outlive it.
class Crate {
public:
  Crate(std::span<const uint8_t> bytes, const std::string& file, UsdAbandonFlag abandon)
      : bytes_(bytes), file_(file), abandon_(abandon) {
    // The allowance grows with the file, plus 1 MiB so that small files have room: 1,000 bytes
    // allow 256,000 + 1,048,576 = 1,304,576, unless kMaxDecompressedBytes is lower.
    budget_ = std::min<uint64_t>(CrateReader::kMaxDecompressedBytes, uint64_t{256} * bytes.size() + (1 << 20));
  }

  std::unique_ptr<UsdLayer> read() {
    // The order matters: sections are found through the table of contents, readPaths looks up
    // tokens, and buildLayer expects SPECS to be the section entered last.
    readBootstrap();
    readTableOfContents();
    readTokens();
    readStrings();
    readFields();
    readFieldSets();
    readPaths();
    readSpecs();
    return buildLayer();
  }

private:
  // --- errors and bounded reads ---------------------------------------------
  [[noreturn]] void fail(const std::string& message) const {
    throw UsdError(file_, "section " + section_ + ", offset " + std::to_string(at_), message);
  }
  void need(uint64_t offset, uint64_t size) const {
    // Subtracting, instead of adding offset and size, avoids a wrap on huge values. In a 100-byte
    // file, 8 bytes at offset 96 fail because only 4 are left.
    if (offset > bytes_.size() || size > bytes_.size() - offset) {
      fail("reads past the end of the file (truncated or damaged)");
    }
  }
  template <class T> T readAt(uint64_t offset) const {
    need(offset, sizeof(T));
    T value;
    // A value can start at any offset, so it is copied rather than read through a possibly
    // misaligned pointer.
    std::memcpy(&value, bytes_.data() + offset, sizeof(T));
    return value;
  }
  template <class T> T take(uint64_t& cursor) {
    // Set before the read, so that a failure reports where the value should have been.
    at_ = cursor;
    T value = readAt<T>(cursor);
    cursor += sizeof(T);
    return value;
  }
  // A count of elements of `size` bytes each that must fit in what follows.
  uint64_t checkedCount(uint64_t count, uint64_t cursor, uint64_t elementSize, uint64_t limit) const {
    // A cursor past the limit leaves no room, so only a count of zero passes. With limit 100,
    // cursor 60 and 8-byte elements, 5 fit and 6 fail. Dividing the room avoids multiplying a
    // count that has not been checked yet.
    if (elementSize && count > (limit - std::min(limit, cursor)) / elementSize) {
      fail("count " + std::to_string(count) + " exceeds the bytes that hold it");
    }
    return count;
  }
  // Callers charge before they allocate, so a small file cannot demand large buffers. The charge
  // stays for data that is kept, and refund returns what was unused or temporary.
  void spend(uint64_t bytes) {
    if (bytes > budget_) {
      fail("unpacked data would exceed the limit for a file of this size (256 times its size, at most " +
           std::to_string(CrateReader::kMaxDecompressedBytes >> 20) + " MB)");
    }
    budget_ -= bytes;
  }

  void refund(uint64_t bytes) { budget_ += bytes; }

  // "Fast compression": a chunk count byte, then LZ4 blocks (0: one block).
  // `maxSize` is the most output the caller can use (for compressed integers
  // the worst case of their encoding, which runs of equal deltas undercut by
  // far). The buffer is the smaller of that and what LZ4 can produce from
  // `compressedSize` bytes, and only the bytes produced stay charged to the
  // file's budget. With `Exact` the output must be exactly `maxSize` bytes,
  // and a size LZ4 cannot reach is refused before anything is allocated.
  enum class Size { Exact, AtMost };
  std::vector<char> decompress(uint64_t offset, uint64_t compressedSize, uint64_t maxSize, Size kind) {
    need(offset, compressedSize);
    if (compressedSize < 1 || compressedSize > INT32_MAX) {
      fail("bad compressed block sizes");
    }
    // The 64 bytes are slack on top of the ratio: 10 compressed bytes can back at most 2,624 bytes
    // of declared output.
    if (kind == Size::Exact && maxSize > kMaxLz4Ratio * compressedSize + 64) {
      fail("declared size " + std::to_string(maxSize) + " is more than LZ4 can expand " +
           std::to_string(compressedSize) + " bytes to");
    }
    const uint64_t capacity = std::min(maxSize, kMaxLz4Ratio * compressedSize + 64);
    // LZ4_decompress_safe takes its sizes as int, so a larger buffer could not be described to it.
    if (capacity > INT32_MAX) {
      fail("bad compressed block sizes");
    }
    spend(capacity);
    std::vector<char> out(capacity);
    const char* src = reinterpret_cast<const char*>(bytes_.data() + offset);
    // Read as unsigned, because a count from 128 to 255 would otherwise turn negative and skip the
    // loop.
    const int chunks = static_cast<uint8_t>(src[0]);
    size_t produced = 0;
    if (chunks == 0) {
      // This call does not write past the capacity it is given and returns a negative number for
      // malformed input.
      int n = LZ4_decompress_safe(src + 1, out.data(), static_cast<int>(compressedSize - 1), static_cast<int>(out.size()));
      if (n < 0) {
        fail("damaged LZ4 data");
      }
      produced = static_cast<size_t>(n);
    } else {
      uint64_t pos = 1;
      for (int chunk = 0; chunk < chunks; ++chunk) {
        if (pos + 4 > compressedSize) {
          fail("damaged LZ4 chunk table");
        }
        int32_t chunkSize;
        std::memcpy(&chunkSize, src + pos, 4);
        pos += 4;
        // The stored size is signed, so it must be known to be positive before the cast. The
        // subtraction cannot wrap, as the check above keeps pos within compressedSize.
        if (chunkSize <= 0 || static_cast<uint64_t>(chunkSize) > compressedSize - pos) {
          fail("LZ4 chunk lies outside its block");
        }
        // Each chunk is unpacked on its own, directly behind the output of the one before, into
        // whatever room is left.
        int n = LZ4_decompress_safe(src + pos, out.data() + produced, chunkSize, static_cast<int>(out.size() - produced));
        if (n < 0) {
          fail("damaged LZ4 data");
        }
        produced += static_cast<size_t>(n);
        pos += static_cast<uint64_t>(chunkSize);
      }
    }
    if (kind == Size::Exact && produced != maxSize) {
      fail("LZ4 data expand to " + std::to_string(produced) + " bytes, not the declared " + std::to_string(maxSize));
    }
    // Returns the unused part of the charge, so that out.size() bytes stay charged.
    // readCompressedInts relies on this when it refunds the encoded bytes.
    refund(capacity - produced);
    out.resize(produced);
    out.shrink_to_fit();
    return out;
  }

  // Integer coding: a common delta, 2-bit codes (four a byte, lowest bits
  // first), then the other deltas as small, medium or full-size signed
  // values; the integers are the running sum of the deltas.
  template <class Int> std::vector<Int> decodeIntegers(const std::vector<char>& encoded, uint64_t count) {
    using Small = std::conditional_t<sizeof(Int) == 4, int8_t, int16_t>;
    using Medium = std::conditional_t<sizeof(Int) == 4, int16_t, int32_t>;
    using Signed = std::make_signed_t<Int>;
    using Unsigned = std::make_unsigned_t<Int>;
    // Two bits for each integer, rounded up to whole bytes: 3 integers need (6 + 7) / 8 = 1 byte.
    // The check that follows covers the common delta and the codes, so the loop can read codes
    // without testing again.
    const uint64_t codesSize = (count * 2 + 7) / 8;
    if (encoded.size() < sizeof(Int) + codesSize) {
      fail("compressed integers shorter than their count");
    }
    Signed common;
    std::memcpy(&common, encoded.data(), sizeof(Int));
    const char* codes = encoded.data() + sizeof(Int);
    size_t vint = sizeof(Int) + codesSize;
    std::vector<Int> out(count);
    // The sum is kept unsigned because it may wrap, which signed arithmetic leaves undefined.
    Unsigned previous = 0;
    // Reads the next explicit delta and moves vint past it. Only the type of the argument matters,
    // as it gives the width. The bound is tested on each call, since the codes decide how many
    // bytes follow.
    auto readSigned = [&](auto zero) -> Signed {
      using T = decltype(zero);
      if (vint + sizeof(T) > encoded.size()) {
        fail("compressed integers shorter than their codes");
      }
      T value;
      std::memcpy(&value, encoded.data() + vint, sizeof(T));
      vint += sizeof(T);
      return static_cast<Signed>(value);
    };
    // Example with 32-bit integers: common delta 1, codes byte 0x04 and one further byte 5. The
    // codes are 0, 1, 0, the deltas 1, 5, 1 and the integers 1, 6, 7.
    for (uint64_t i = 0; i < count; ++i) {
      const int code = (static_cast<uint8_t>(codes[i / 4]) >> (2 * (i % 4))) & 3;
      Signed delta = common;
      if (code == 1) {
        delta = readSigned(Small{});
      } else if (code == 2) {
        delta = readSigned(Medium{});
      } else if (code == 3) {
        delta = readSigned(Signed{});
      }
      previous = static_cast<Unsigned>(previous + static_cast<Unsigned>(delta));
      out[i] = static_cast<Int>(previous);
    }
    return out;
  }

  // Reads a compressed size and the block behind it and leaves cursor after the block, so calls in
  // a row read arrays stored back to back. The limit is the section's end for tables and the
  // file's end for arrays inside values.
  template <class Int> std::vector<Int> readCompressedInts(uint64_t& cursor, uint64_t count, uint64_t limit) {
    const uint64_t compressedSize = take<uint64_t>(cursor);
    if (compressedSize > limit - std::min(limit, cursor)) {
      fail("compressed integers lie outside their section");
    }
    // Bounding the count here also keeps the size computation below from overflowing.
    if (count > budget_ / sizeof(Int)) {
      fail("count " + std::to_string(count) + " is beyond what the file can hold");
    }
    // The worst case, with each delta at full width: 100 integers of 32 bits take 4 + 25 + 400 =
    // 429 bytes.
    const uint64_t encodedSize = sizeof(Int) + (count * 2 + 7) / 8 + count * sizeof(Int);
    std::vector<char> encoded = decompress(cursor, compressedSize, encodedSize, Size::AtMost);
    cursor += compressedSize;
    // The decoded integers are charged too; the encoded bytes go back once
    // decoded.
    spend(count * sizeof(Int));
    std::vector<Int> out = decodeIntegers<Int>(encoded, count);
    refund(encoded.size());
    return out;
  }

  // --- structure --------------------------------------------------------------
  void readBootstrap() {
    section_ = "bootstrap";
    need(0, kBootstrapSize);
    if (std::memcmp(bytes_.data(), "PXR-USDC", 8) != 0) {
      fail("not a USDC layer (no \"PXR-USDC\" magic)");
    }
    major_ = bytes_[8];
    minor_ = bytes_[9];
    patch_ = bytes_[10];
    const std::string version =
        std::to_string(major_) + "." + std::to_string(minor_) + "." + std::to_string(patch_);
    // Versions 0.4 to 0.10 pass. minor_ is needed later, because array counts and payloads change
    // their layout within that range.
    if (major_ != 0 || minor_ > 10) {
      fail("USDC version " + version + " is newer than this reader supports (up to 0.10)");
    }
    if (minor_ < 4) {
      fail("USDC version " + version + " is older than this reader supports (from 0.4.0)");
    }
    tocOffset_ = readAt<uint64_t>(16);
  }

  // Each entry takes 32 bytes: a 16-byte name, then start and size as 64-bit numbers. A repeated
  // name replaces the earlier entry.
  void readTableOfContents() {
    section_ = "table of contents";
    uint64_t cursor = tocOffset_;
    const uint64_t count = take<uint64_t>(cursor);
    checkedCount(count, cursor, 32, bytes_.size());
    for (uint64_t i = 0; i < count; ++i) {
      need(cursor, 32);
      std::string name(reinterpret_cast<const char*>(bytes_.data() + cursor), 16);
      // A name that fills its 16 bytes has no terminator; find then returns npos and substr keeps
      // the whole text.
      name = name.substr(0, name.find('\0'));
      cursor += 16;
      Section s;
      s.start = take<uint64_t>(cursor);
      s.size = take<uint64_t>(cursor);
      // Makes an error point to the section's claimed start rather than to its table entry. Once
      // the range has passed, start + size in sectionEnd cannot wrap.
      at_ = s.start;
      need(s.start, s.size);
      sections_[name] = s;
    }
  }

  // Makes a section current for sectionEnd and for error messages, and returns where to start
  // reading. The name is set before the lookup, so that the error for a missing section can tell
  // which one it was.
  uint64_t enterSection(const char* name) {
    section_ = name;
    at_ = 0;
    auto it = sections_.find(name);
    if (it == sections_.end()) {
      fail("section missing");
    }
    current_ = it->second;
    at_ = current_.start;
    return current_.start;
  }
  uint64_t sectionEnd() const { return current_.start + current_.size; }

  // The section unpacks to one block of NUL-terminated texts, and a token's index is its place in
  // that block.
  void readTokens() {
    uint64_t cursor = enterSection("TOKENS");
    const uint64_t count = take<uint64_t>(cursor);
    const uint64_t uncompressedSize = take<uint64_t>(cursor);
    const uint64_t compressedSize = take<uint64_t>(cursor);
    if (compressedSize > sectionEnd() - std::min(sectionEnd(), cursor)) {
      fail("token data lie outside the section");
    }
    // Each token needs at least its terminator, so this bounds the reserve below by the size that
    // decompress has already accepted.
    if (count > uncompressedSize) {
      fail("more tokens than bytes to hold them");
    }
    std::vector<char> text = decompress(cursor, compressedSize, uncompressedSize, Size::Exact);
    tokens_.reserve(count);
    size_t start = 0;
    for (uint64_t i = 0; i < count; ++i) {
      // For the bytes a, NUL, b, c, NUL the first token ends at 1 and the next starts at 2 and
      // ends at 4. Empty tokens are allowed, and text beyond the counted tokens is ignored.
      auto end = std::find(text.begin() + static_cast<std::ptrdiff_t>(start), text.end(), '\0');
      if (end == text.end()) {
        fail("token " + std::to_string(i) + " is not terminated");
      }
      tokens_.emplace_back(text.data() + start, static_cast<size_t>(end - text.begin()) - start);
      start = static_cast<size_t>(end - text.begin()) + 1;
    }
  }

  // A string is stored as a token index. The indexes are not checked here but when stringAt
  // resolves one.
  void readStrings() {
    uint64_t cursor = enterSection("STRINGS");
    const uint64_t count = checkedCount(take<uint64_t>(cursor), cursor, 4, sectionEnd());
    strings_.resize(count);
    for (uint64_t i = 0; i < count; ++i) {
      strings_[i] = take<uint32_t>(cursor);
    }
  }

  // Fills two parallel tables: entry i holds the name's token index and the value word of field i.
  // The values stay packed until a spec uses the field.
  void readFields() {
    uint64_t cursor = enterSection("FIELDS");
    const uint64_t count = take<uint64_t>(cursor);
    fieldTokens_ = readCompressedInts<uint32_t>(cursor, count, sectionEnd());
    const uint64_t repsSize = take<uint64_t>(cursor);
    if (repsSize > sectionEnd() - std::min(sectionEnd(), cursor)) {
      fail("field values lie outside the section");
    }
    // The multiplication cannot wrap, because readCompressedInts has just refused any count beyond
    // the budget.
    std::vector<char> reps = decompress(cursor, repsSize, count * 8, Size::Exact);
    if (reps.size() != count * 8) {
      fail("field values shorter than their count");
    }
    fieldReps_.resize(count);
    for (uint64_t i = 0; i < count; ++i) {
      std::memcpy(&fieldReps_[i].bits, reps.data() + i * 8, 8);
    }
  }

  // The result is one flat list in which 0xFFFFFFFF ends each set; fieldsOf picks the sets out of
  // it.
  void readFieldSets() {
    uint64_t cursor = enterSection("FIELDSETS");
    const uint64_t count = take<uint64_t>(cursor);
    fieldSets_ = readCompressedInts<uint32_t>(cursor, count, sectionEnd());
  }

  // Indexes come from the file unchecked, so lookups go through here. The returned reference stays
  // valid because tokens_ no longer changes after readTokens.
  const std::string& token(uint64_t index) const {
    if (index >= tokens_.size()) {
      fail("token index " + std::to_string(index) + " out of range");
    }
    return tokens_[index];
  }
  const std::string& stringAt(uint64_t index) const {
    if (index >= strings_.size()) {
      fail("string index " + std::to_string(index) + " out of range");
    }
    return token(strings_[index]);
  }
  // pathSet_ tells a path that the tree has filled in from a slot within range that was never
  // reached and holds an empty string.
  const std::string& pathAt(uint64_t index) const {
    if (index >= paths_.size() || !pathSet_[index]) {
      fail("path index " + std::to_string(index) + " out of range");
    }
    return paths_[index];
  }

  // Rebuilds full path texts from three parallel arrays that describe a tree: the slot in paths_
  // to fill, the token of the last element and the jump. Other sections refer to the slot number,
  // not to the place in the tree.
  void readPaths() {
    uint64_t cursor = enterSection("PATHS");
    const uint64_t pathCount = take<uint64_t>(cursor);
    const uint64_t encodedCount = take<uint64_t>(cursor);
    // Allows one path for each 64 bytes of remaining budget before the tables are allocated. There
    // may be fewer tree entries than slots, but not more.
    if (pathCount > budget_ / 64 || encodedCount > pathCount) {
      fail("path count " + std::to_string(pathCount) + " is beyond what the file can hold");
    }
    auto pathIndexes = readCompressedInts<uint32_t>(cursor, encodedCount, sectionEnd());
    auto elementTokens = readCompressedInts<int32_t>(cursor, encodedCount, sectionEnd());
    auto jumps = readCompressedInts<int32_t>(cursor, encodedCount, sectionEnd());
    paths_.assign(pathCount, std::string());
    pathSet_.assign(pathCount, false);
    isPropertyPath_.assign(pathCount, false);
    std::vector<int> depth(pathCount, 0);
    std::vector<bool> visited(encodedCount, false);

    // The tree is a pre-order list: each entry's jump says whether its child
    // follows it (-1), its sibling follows it (0), both (>0: the sibling is
    // that far ahead) or neither (-2). Walked with an explicit stack so a
    // hostile file cannot recurse the reader off its stack.
    struct Pending {
      uint64_t index;
      int64_t parent; // path index, -1 for the root entry
    };
    // Example with jumps -1, 2, -2, -2 for the entries root, A, B, C: the root leads to A, A
    // pushes entry 1 + 2 = 3 and becomes the parent, B ends the run, and C is popped with the root
    // as its parent. The paths are /, /A, /A/B and /C.
    std::vector<Pending> stack;
    if (encodedCount > 0) {
      stack.push_back({0, -1});
    }
    while (!stack.empty()) {
      Pending pending = stack.back();
      stack.pop_back();
      uint64_t current = pending.index;
      int64_t parent = pending.parent;
      // Follows children and adjacent siblings until an entry has neither. Only siblings that lie
      // behind a subtree go on the stack.
      while (true) {
        // Refusing a second visit ends the walk after at most encodedCount entries, even when two
        // jumps lead to the same one.
        if (current >= encodedCount || visited[current]) {
          fail("damaged path tree");
        }
        visited[current] = true;
        const uint64_t thisIndex = current++;
        const uint32_t pathIndex = pathIndexes[thisIndex];
        // A slot may be filled only once, which also means that the parent's text cannot change
        // while parentPath refers to it.
        if (pathIndex >= pathCount || pathSet_[pathIndex]) {
          fail("damaged path tree");
        }
        if (parent < 0) {
          paths_[pathIndex] = "/";
        } else {
          const std::string& parentPath = paths_[static_cast<size_t>(parent)];
          // Nothing may lie below a property. The depth limit bounds how long a path can grow
          // through its parents.
          if (isPropertyPath_[static_cast<size_t>(parent)] || depth[static_cast<size_t>(parent)] >= kMaxPathDepth) {
            fail(depth[static_cast<size_t>(parent)] >= kMaxPathDepth ? "paths nested deeper than 256 levels"
                                                                    : "damaged path tree");
          }
          // A negative number marks a property, and its magnitude is the token index. It is
          // widened to 64 bits before the negation, because the lowest 32-bit value has no
          // positive counterpart.
          const int32_t raw = elementTokens[thisIndex];
          const bool isProperty = raw < 0;
          const std::string& element = token(isProperty ? -static_cast<int64_t>(raw) : raw);
          if (isProperty) {
            paths_[pathIndex] = parentPath + "." + element;
            isPropertyPath_[pathIndex] = true;
          } else if (!element.empty() && element.front() == '{') {
            // A variant selection attaches to its prim without a slash, as in /Car{paint=red}.
            paths_[pathIndex] = parentPath + element;
          } else {
            // The root's own text is already a slash, so its children must not get a second one.
            paths_[pathIndex] = (parentPath == "/" ? "/" : parentPath + "/") + element;
          }
          depth[pathIndex] = depth[static_cast<size_t>(parent)] + 1;
        }
        pathSet_[pathIndex] = true;
        const int32_t jump = jumps[thisIndex];
        const bool hasChild = jump > 0 || jump == -1;
        const bool hasSibling = jump >= 0;
        if (hasChild) {
          if (hasSibling) {
            // Pushed before parent changes, as the sibling shares this entry's parent and is not a
            // child of the entry.
            stack.push_back({thisIndex + static_cast<uint64_t>(jump), parent});
          }
          parent = pathIndex;
        } else if (!hasSibling) {
          break;
        }
      }
    }
  }

  // The path slot, the start of a run in fieldSets_ and a SpecType number, as stored. They are
  // checked or interpreted only when buildLayer uses them.
  struct Spec {
    uint32_t path;
    uint32_t fieldSet;
    uint32_t type;
  };

  void readSpecs() {
    uint64_t cursor = enterSection("SPECS");
    const uint64_t count = take<uint64_t>(cursor);
    auto pathIndexes = readCompressedInts<uint32_t>(cursor, count, sectionEnd());
    auto fieldSetIndexes = readCompressedInts<uint32_t>(cursor, count, sectionEnd());
    auto types = readCompressedInts<uint32_t>(cursor, count, sectionEnd());
    specs_.resize(count);
    for (uint64_t i = 0; i < count; ++i) {
      specs_[i] = {pathIndexes[i], fieldSetIndexes[i], types[i]};
    }
  }

  // --- values -----------------------------------------------------------------
  uint64_t arrayCount(uint64_t& cursor) {
    // Array counts take 64 bits from version 0.7 on and 32 bits before it.
    return minor_ >= 7 ? take<uint64_t>(cursor) : take<uint32_t>(cursor);
  }

  template <class T> std::vector<T> rawElements(uint64_t& cursor, uint64_t count) {
    // The elements must be present in the file, so the allocation below cannot exceed the file's
    // own size.
    checkedCount(count, cursor, sizeof(T), bytes_.size());
    std::vector<T> out(count);
    if (count) {
      std::memcpy(out.data(), bytes_.data() + cursor, count * sizeof(T));
    }
    cursor += count * sizeof(T);
    return out;
  }

  // Scalars of the crate's numeric types as doubles.
  static double numberOf(uint8_t type, const uint8_t* p) {
    // Does no bounds check: p must have scalarSize(type) readable bytes. The default case reads
    // Double and TimeCode. 64-bit integers beyond 2 to the power 53 may lose their lowest digits
    // as doubles.
    switch (type) {
    case Bool:
    case UChar: return p[0];
    case Int: { int32_t v; std::memcpy(&v, p, 4); return v; }
    case UInt: { uint32_t v; std::memcpy(&v, p, 4); return v; }
    case Int64: { int64_t v; std::memcpy(&v, p, 8); return static_cast<double>(v); }
    case UInt64: { uint64_t v; std::memcpy(&v, p, 8); return static_cast<double>(v); }
    case Half: { uint16_t v; std::memcpy(&v, p, 2); return halfToDouble(v); }
    case Float: { float v; std::memcpy(&v, p, 4); return v; }
    default: { double v; std::memcpy(&v, p, 8); return v; }
    }
  }
  // Must agree with the widths numberOf reads; the default of 8 covers Int64, UInt64, Double and
  // TimeCode.
  static size_t scalarSize(uint8_t type) {
    switch (type) {
    case Bool:
    case UChar: return 1;
    case Half: return 2;
    case Int:
    case UInt:
    case Float: return 4;
    default: return 8;
    }
  }

  // Shape of the vector, matrix and quaternion types: component type, count.
  static bool tupleShape(uint8_t type, uint8_t& component, int& width) {
    static const struct { uint8_t type, component; int width; } kShapes[] = {
        {Matrix2d, Double, 4}, {Matrix3d, Double, 9}, {Matrix4d, Double, 16}, {Quatd, Double, 4},
        {Quatf, Float, 4},     {Quath, Half, 4},      {Vec2d, Double, 2},     {Vec2f, Float, 2},
        {Vec2h, Half, 2},      {Vec2i, Int, 2},       {Vec3d, Double, 3},     {Vec3f, Float, 3},
        {Vec3h, Half, 3},      {Vec3i, Int, 3},       {Vec4d, Double, 4},     {Vec4f, Float, 4},
        {Vec4h, Half, 4},      {Vec4i, Int, 4},
    };
    // component and width stay untouched when nothing matches, so a caller can set scalar defaults
    // first, as numericValue does.
    for (const auto& shape : kShapes) {
      if (shape.type == type) {
        component = shape.component;
        width = shape.width;
        return true;
      }
    }
    return false;
  }
  static bool isQuat(uint8_t type) { return type == Quatd || type == Quatf || type == Quath; }
  // Together with tupleShape this decides which types unpack hands to numericValue.
  static bool isScalarNumber(uint8_t type) {
    return type == Bool || type == UChar || type == Int || type == UInt || type == Int64 || type == UInt64 ||
           type == Half || type == Float || type == Double || type == TimeCode;
  }

  // Quaternions are stored imaginary part first; values keep the text
  // form's order (real, i, j, k).
  static void reorderQuats(std::vector<double>& numbers) {
    // Rotating each group of four by one brings its last number to the front: 0, 0, 1, 5 becomes
    // 5, 0, 0, 1.
    for (size_t i = 0; i + 3 < numbers.size(); i += 4) {
      std::rotate(numbers.begin() + static_cast<std::ptrdiff_t>(i), numbers.begin() + static_cast<std::ptrdiff_t>(i + 3),
                  numbers.begin() + static_cast<std::ptrdiff_t>(i + 4));
    }
  }

  // Decodes a compressed array to doubles and leaves cursor behind it. The four integer types are
  // coded directly, while the others begin with a byte that names their coding.
  std::vector<double> compressedNumbers(uint8_t type, uint64_t& cursor, uint64_t count) {
    std::vector<double> out;
    if (type == Int || type == UInt || type == Int64 || type == UInt64) {
      if (type == Int || type == UInt) {
        auto ints = readCompressedInts<uint32_t>(cursor, count, bytes_.size());
        out.reserve(count);
        for (uint32_t v : ints) {
          // Both types share the unsigned decoder and the cast restores the sign: 0xFFFFFFFF is -1
          // for Int and 4294967295 for UInt.
          out.push_back(type == Int ? static_cast<double>(static_cast<int32_t>(v)) : v);
        }
      } else {
        auto ints = readCompressedInts<uint64_t>(cursor, count, bytes_.size());
        out.reserve(count);
        for (uint64_t v : ints) {
          out.push_back(type == Int64 ? static_cast<double>(static_cast<int64_t>(v)) : static_cast<double>(v));
        }
      }
      return out;
    }
    // Floating point: integral values as compressed ints ('i') or a lookup
    // table of distinct values with compressed indices ('t').
    const char code = static_cast<char>(take<uint8_t>(cursor));
    if (code == 'i') {
      auto ints = readCompressedInts<uint32_t>(cursor, count, bytes_.size());
      out.reserve(count);
      for (uint32_t v : ints) {
        out.push_back(static_cast<int32_t>(v));
      }
    } else if (code == 't') {
      const uint32_t lutSize = take<uint32_t>(cursor);
      const size_t size = scalarSize(type);
      // Has to come before the loop, as numberOf does not check what it reads.
      checkedCount(lutSize, cursor, size, bytes_.size());
      std::vector<double> lut(lutSize);
      for (uint32_t i = 0; i < lutSize; ++i) {
        lut[i] = numberOf(type, bytes_.data() + cursor + i * size);
      }
      cursor += uint64_t{lutSize} * size;
      // With a table of 0.5 and 2, the indexes 1, 0, 1 give 2, 0.5, 2.
      auto indexes = readCompressedInts<uint32_t>(cursor, count, bytes_.size());
      out.reserve(count);
      for (uint32_t index : indexes) {
        if (index >= lutSize) {
          fail("lookup index out of range");
        }
        out.push_back(lut[index]);
      }
    } else {
      fail("unknown float array coding");
    }
    return out;
  }

  // Gives a flat list of doubles, width of them to an element, taken from the payload, from a
  // compressed array or from plain elements in the file. width is an output only; the value passed
  // in is overwritten.
  UsdValue numericValue(Rep rep, int& width) {
    const uint8_t type = rep.type();
    uint8_t component = type;
    width = 1;
    const bool tuple = tupleShape(type, component, width);
    std::vector<double> numbers;
    if (rep.isInlined()) {
      if (rep.isArray()) {
        return {};
      }
      const uint64_t payload = rep.payload();
      if (!tuple) {
        // Only the low 32 bits are copied, so the eight-byte types need their own conversions
        // below; numberOf would read past these four bytes for them.
        uint8_t raw[4];
        const uint32_t low = static_cast<uint32_t>(payload);
        std::memcpy(raw, &low, 4);
        // Inlined doubles are stored as floats.
        numbers.push_back(type == Double || type == TimeCode ? numberOf(Float, raw)
                          : type == Int64                    ? static_cast<int32_t>(low)
                          : type == UInt64                   ? low
                                                             : numberOf(type, raw));
      } else {
        // Small-integer tuples: one signed byte per component; matrices
        // inline only their diagonal.
        const bool matrix = type == Matrix2d || type == Matrix3d || type == Matrix4d;
        const int side = type == Matrix2d ? 2 : type == Matrix3d ? 3 : 4;
        numbers.assign(static_cast<size_t>(width), 0.0);
        for (int i = 0; i < (matrix ? side : width); ++i) {
          // For a Vec3f the payload 0x00FF01 gives 1, -1, 0, lowest byte first.
          const double v = static_cast<int8_t>((payload >> (8 * i)) & 0xFF);
          // Diagonal entry i lies at i times side plus i, which is 0, 5, 10 and 15 for a Matrix4d.
          // The other entries keep the zero assigned above.
          numbers[static_cast<size_t>(matrix ? i * side + i : i)] = v;
        }
      }
      return UsdValue::numbers_(std::move(numbers), width, false);
    }
    uint64_t cursor = rep.payload();
    const size_t elementSize = scalarSize(component) * static_cast<size_t>(width);
    uint64_t count = 1;
    if (rep.isArray()) {
      count = arrayCount(cursor);
      // The compressed flag counts only for scalars other than Bool and UChar. For tuples and
      // those two types the data are read as plain elements whatever the flag says.
      if (rep.isCompressed() && !tuple && type != Bool && type != UChar && count >= kMinCompressedArraySize) {
        return UsdValue::numbers_(compressedNumbers(type, cursor, count), 1, true);
      }
    }
    checkedCount(count, cursor, elementSize, bytes_.size());
    // Charged by the size in memory, which can exceed that in the file: 1,000 Half values take
    // 2,000 bytes there and 8,000 as doubles.
    spend(count * static_cast<uint64_t>(width) * sizeof(double));
    numbers.resize(count * static_cast<size_t>(width));
    for (size_t i = 0; i < numbers.size(); ++i) {
      numbers[i] = numberOf(component, bytes_.data() + cursor + i * scalarSize(component));
    }
    if (isQuat(type)) {
      reorderQuats(numbers);
    }
    return UsdValue::numbers_(std::move(numbers), width, rep.isArray());
  }

  // kind selects the table: 0 for tokens, 1 for strings and otherwise paths. The count is checked
  // against the file before it is multiplied for the charge.
  std::vector<std::string> indexedTexts(uint64_t& cursor, uint64_t count, int kind) {
    checkedCount(count, cursor, 4, bytes_.size());
    spend(count * sizeof(std::string));
    std::vector<std::string> out;
    out.reserve(count);
    for (uint64_t i = 0; i < count; ++i) {
      const uint32_t index = take<uint32_t>(cursor);
      out.push_back(kind == 0 ? token(index) : kind == 1 ? stringAt(index) : pathAt(index));
    }
    return out;
  }

  // A value written out of line: an int64 offset, relative to the offset
  // itself, to the value's representation; reading goes on after that
  // representation (the value's own data were written before it).
  template <class F> auto recursive(uint64_t& cursor, F&& read) {
    // The offset may be negative: the unsigned sum then wraps to the right place, and need refuses
    // a target outside the file. With start 1000 and offset 48 the value word is at 1048 and
    // reading goes on at 1056.
    const uint64_t start = cursor;
    const int64_t offset = take<int64_t>(cursor);
    const uint64_t target = start + static_cast<uint64_t>(offset);
    need(target, 8);
    // The cursor moves before read runs, so the callback has to work from target.
    cursor = target + 8;
    return read(target);
  }

  // Each entry is a string index for the key and a value reached through recursive. A repeated key
  // keeps its last value. Passing depth + 1 lets unpack stop a dictionary that contains itself.
  std::shared_ptr<UsdDictionary> dictionaryAt(uint64_t cursor, int depth) {
    auto dictionary = std::make_shared<UsdDictionary>();
    // An entry takes at least 12 bytes here: 4 for the key's index and 8 for the offset.
    const uint64_t count = checkedCount(take<uint64_t>(cursor), cursor, 12, bytes_.size());
    for (uint64_t i = 0; i < count; ++i) {
      std::string key = stringAt(take<uint32_t>(cursor));
      UsdValue value = recursive(cursor, [&](uint64_t target) { return unpack({readAt<uint64_t>(target)}, depth + 1); });
      (*dictionary)[key] = std::move(value);
    }
    return dictionary;
  }

  // List ops: a header of flags, then the explicit, added, prepended,
  // appended, deleted and ordered item lists that are present. Reduced to
  // one list: the explicit items, or prepended + added + appended without
  // the deleted ones.
  template <class Item, class ReadItem> std::vector<Item> listOp(uint64_t cursor, ReadItem&& readItem) {
    // Bit 0 makes the list explicit, and the other flags tell which lists follow. The flags array
    // is in file order, not bit order: prepended and appended items are stored before deleted and
    // ordered ones.
    const uint8_t header = take<uint8_t>(cursor);
    std::vector<Item> lists[6];
    const uint8_t flags[6] = {1 << 1, 1 << 2, 1 << 5, 1 << 6, 1 << 3, 1 << 4};
    for (int i = 0; i < 6; ++i) {
      if (header & flags[i]) {
        const uint64_t count = checkedCount(take<uint64_t>(cursor), cursor, 4, bytes_.size());
        for (uint64_t n = 0; n < count; ++n) {
          lists[i].push_back(readItem(cursor));
        }
      }
    }
    // An explicit list stands alone, even when it is empty.
    if (header & 1) {
      return lists[0];
    }
    // With A prepended, B and C appended and B deleted, the result is A, C. Deletion comes last so
    // that it reaches items from the three joined lists.
    std::vector<Item> out = lists[2];
    out.insert(out.end(), lists[1].begin(), lists[1].end());
    out.insert(out.end(), lists[3].begin(), lists[3].end());
    for (const Item& deleted : lists[4]) {
      out.erase(std::remove(out.begin(), out.end(), deleted), out.end());
    }
    return out;
  }

  // A payload: asset path, prim path and (from 0.8) a layer offset.
  UsdReference referenceAt(uint64_t& cursor) {
    UsdReference reference;
    reference.assetPath = stringAt(take<uint32_t>(cursor));
    reference.primPath = pathAt(take<uint32_t>(cursor));
    // The root path stands for no particular prim, which the result expresses as an empty
    // primPath.
    if (reference.primPath == "/") {
      reference.primPath.clear();
    }
    // The two numbers are not kept, but they must be read so that the cursor reaches the next item
    // of a list.
    if (minor_ >= 8) {
      take<double>(cursor);
      take<double>(cursor);
    }
    return reference;
  }

public:
  // Nested values pass through here as well, so the two limits hold for the whole file: depth
  // stops endless recursion, and unpacked_ stops a few stored values from being referred to over
  // and over.
  UsdValue unpack(Rep rep, int depth) {
    if (depth > kMaxValueNesting) {
      fail("values nested deeper than " + std::to_string(kMaxValueNesting) + " levels");
    }
    if (++unpacked_ > kMaxUnpackedValues) {
      fail("more than " + std::to_string(kMaxUnpackedValues) + " values");
    }
    if (rep.isArrayEdit()) {
      return {};
    }
    const uint8_t type = rep.type();
    uint8_t component;
    int width;
    if (isScalarNumber(type) || tupleShape(type, component, width)) {
      UsdValue value = numericValue(rep, width);
      if (type == Bool) {
        value.kind = UsdValue::Kind::Bool;
      }
      return value;
    }
    const uint64_t payload = rep.payload();
    switch (type) {
    case String:
    case Token:
    case AssetPath: {
      const UsdValue::Kind kind = type == String ? UsdValue::Kind::String
                                  : type == Token ? UsdValue::Kind::Token
                                                  : UsdValue::Kind::AssetPath;
      // Strings go through strings_ to reach their token, whereas tokens and asset paths index
      // tokens_ directly.
      const int indexKind = type == String ? 1 : 0;
      if (rep.isInlined()) {
        const uint32_t index = static_cast<uint32_t>(payload);
        return UsdValue::text(kind, indexKind ? stringAt(index) : token(index));
      }
      uint64_t cursor = payload;
      if (rep.isArray()) {
        const uint64_t count = arrayCount(cursor);
        return UsdValue::texts_(kind, indexedTexts(cursor, count, indexKind), true);
      }
      return UsdValue::text(kind, indexKind ? stringAt(take<uint32_t>(cursor)) : token(take<uint32_t>(cursor)));
    }
    case Specifier:
    case Permission:
    case Variability:
      // These enumerations sit in the payload itself and become plain numbers, which the apply
      // functions interpret.
      return UsdValue::number(static_cast<double>(static_cast<uint32_t>(payload)));
    case ValueBlock:
      return UsdValue::blocked();
    case Dictionary: {
      UsdValue value;
      value.kind = UsdValue::Kind::Dictionary;
      // An inlined dictionary is an empty one, and its payload is not used as an offset.
      value.dictionary = rep.isInlined() ? std::make_shared<UsdDictionary>() : dictionaryAt(payload, depth);
      return value;
    }
    case TokenVector:
    case StringVector:
    case PathVector: {
      uint64_t cursor = payload;
      const uint64_t count = take<uint64_t>(cursor);
      return UsdValue::texts_(type == PathVector ? UsdValue::Kind::Path
                              : type == TokenVector ? UsdValue::Kind::Token
                                                    : UsdValue::Kind::String,
                              indexedTexts(cursor, count, type == PathVector ? 2 : type == TokenVector ? 0 : 1), true);
    }
    case DoubleVector: {
      uint64_t cursor = payload;
      const uint64_t count = take<uint64_t>(cursor);
      // The check comes before the charge, so that count * 8 cannot wrap.
      checkedCount(count, cursor, 8, bytes_.size());
      spend(count * 8);
      auto values = rawElements<double>(cursor, count);
      return UsdValue::numbers_(std::move(values), 1, true);
    }
    case TokenListOp:
    case StringListOp:
    case PathListOp: {
      const int kind = type == TokenListOp ? 0 : type == StringListOp ? 1 : 2;
      // The callback takes one 4-byte index and moves the cursor, which is how listOp steps from
      // item to item.
      auto items = listOp<std::string>(payload, [&](uint64_t& cursor) {
        const uint32_t index = take<uint32_t>(cursor);
        return kind == 0 ? token(index) : kind == 1 ? stringAt(index) : pathAt(index);
      });
      return UsdValue::texts_(kind == 2 ? UsdValue::Kind::Path : kind == 0 ? UsdValue::Kind::Token
                                                                            : UsdValue::Kind::String,
                              std::move(items), true);
    }
    case ReferenceListOp:
    case PayloadListOp:
    case Payload: {
      UsdValue value;
      value.kind = UsdValue::Kind::References;
      // A single payload is stored without the flag header that the list forms begin with.
      if (type == Payload) {
        uint64_t cursor = payload;
        value.references.push_back(referenceAt(cursor));
      } else {
        value.references = listOp<UsdReference>(payload, [&](uint64_t& cursor) {
          // The items differ in size: a reference has its layer offset in each version and custom
          // data behind it, a payload has only the offset, and that from 0.8 on.
          return type == ReferenceListOp ? referenceWithData(cursor, depth) : referenceAt(cursor);
        });
      }
      return value;
    }
    case VariantSelectionMap: {
      uint64_t cursor = payload;
      // An entry takes 8 bytes, one string index for the set and one for the selection.
      const uint64_t count = checkedCount(take<uint64_t>(cursor), cursor, 8, bytes_.size());
      auto dictionary = std::make_shared<UsdDictionary>();
      for (uint64_t i = 0; i < count; ++i) {
        std::string set = stringAt(take<uint32_t>(cursor));
        (*dictionary)[set] = UsdValue::text(UsdValue::Kind::String, stringAt(take<uint32_t>(cursor)));
      }
      UsdValue value;
      value.kind = UsdValue::Kind::Dictionary;
      value.dictionary = std::move(dictionary);
      return value;
    }
    // Types without a case give a default value instead of an error, so one unsupported field does
    // not make the layer unreadable. TimeSamples is among them and is read by readTimeSamples.
    default:
      return {};
    }
  }

private:
  // A reference: asset path, prim path, layer offset and custom data.
  UsdReference referenceWithData(uint64_t& cursor, int depth) {
    UsdReference reference;
    reference.assetPath = stringAt(take<uint32_t>(cursor));
    reference.primPath = pathAt(take<uint32_t>(cursor));
    if (reference.primPath == "/") {
      reference.primPath.clear();
    }
    take<double>(cursor);
    take<double>(cursor);
    const uint64_t count = checkedCount(take<uint64_t>(cursor), cursor, 12, bytes_.size());
    // The custom data are dropped, but they must be walked, because the place of the next
    // reference is known only after the last entry.
    for (uint64_t i = 0; i < count; ++i) {
      stringAt(take<uint32_t>(cursor));
      recursive(cursor, [&](uint64_t target) { return unpack({readAt<uint64_t>(target)}, depth + 1); });
    }
    return reference;
  }

  // Two linked parts follow each other: the times as an ordinary value, then a count with one
  // 8-byte value word for each time. They are paired by position, so the counts must match. An
  // inlined word carries no samples.
  void readTimeSamples(Rep rep, UsdPropertySpec& property) {
    if (rep.isInlined()) {
      return;
    }
    uint64_t cursor = rep.payload();
    UsdValue times = recursive(cursor, [&](uint64_t target) { return unpack({readAt<uint64_t>(target)}, 1); });
    recursive(cursor, [&](uint64_t target) {
      uint64_t valuesCursor = target;
      const uint64_t count = checkedCount(take<uint64_t>(valuesCursor), valuesCursor, 8, bytes_.size());
      if (count != times.numbers.size()) {
        fail("time sample count differs from the number of times");
      }
      for (uint64_t i = 0; i < count; ++i) {
        UsdValue value = unpack({take<uint64_t>(valuesCursor)}, 1);
        property.timeSamples.emplace_back(times.numbers[i], std::move(value));
      }
      return 0;
    });
    // Puts the samples in ascending time; being stable, the sort keeps samples with equal times in
    // file order.
    std::stable_sort(property.timeSamples.begin(), property.timeSamples.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
  }

  // --- the layer ----------------------------------------------------------------
  std::vector<std::pair<std::string, Rep>> fieldsOf(const Spec& spec) {
    std::vector<std::pair<std::string, Rep>> out;
    // For the list 3, 5, end, 7, end, a spec that starts at 0 gets fields 3 and 5, and one that
    // starts at 3 gets field 7. A start beyond the list gives no fields.
    for (uint64_t i = spec.fieldSet; i < fieldSets_.size() && fieldSets_[i] != ~0u; ++i) {
      const uint32_t field = fieldSets_[i];
      if (field >= fieldTokens_.size()) {
        fail("field index out of range");
      }
      out.emplace_back(token(fieldTokens_[field]), fieldReps_[field]);
    }
    return out;
  }

  // The prim spec for a prim path (variant selections included), created as
  // needed.
  UsdPrimSpec* primSpecFor(UsdLayer& layer, const std::string& path) {
    std::vector<std::string> elements;
    if (!splitUsdPrimPath(path, elements)) {
      fail("bad prim path \"" + path + "\"");
    }
    UsdPrimSpec* spec = &layer.root;
    for (const std::string& element : elements) {
      // An element in braces selects a variant inside the prim reached so far, and later elements
      // continue below that variant.
      if (element.front() == '{') {
        const size_t eq = element.find('=');
        // In {shade=} the equals sign is at 6 and the size is 8, so 6 + 2 >= 8 shows that no
        // selection follows it.
        if (eq == std::string::npos || eq + 2 >= element.size()) {
          return nullptr; // a variant set spec, not a variant
        }
        // For {shade=red}, eq is 6 and the size 11: the set is 5 characters from position 1, and
        // the selection 11 - 6 - 2 = 3 characters from position 7.
        spec = &spec->variantOrNew(element.substr(1, eq - 1), element.substr(eq + 1, element.size() - eq - 2));
      } else {
        spec = &spec->childOrNew(element);
      }
    }
    return spec;
  }

  // Does not depend on parents coming first, since primSpecFor creates missing prims along a path.
  // Each spec is counted against the layer's limits before anything is built for it.
  std::unique_ptr<UsdLayer> buildLayer() {
    section_ = "SPECS";
    auto layer = std::make_unique<UsdLayer>();
    layer->identifier = file_;
    size_t prims = 0;
    size_t properties = 0;
    size_t seen = 0;
    for (const Spec& spec : specs_) {
      at_ = current_.start;
      // Asks on each 1,024th spec whether the caller has given up, which keeps the test cheap in
      // large layers.
      if ((++seen & 1023) == 0) {
        throwIfAbandoned(abandon_, file_);
      }
      if (spec.type == SpecPrim || spec.type == SpecVariant) {
        if (++prims > UsdLoadBounds::kMaxPrims) {
          fail("more than " + std::to_string(UsdLoadBounds::kMaxPrims) + " prims in one layer");
        }
      } else if (spec.type == SpecAttribute || spec.type == SpecRelationship) {
        if (++properties > UsdLoadBounds::kMaxProperties) {
          fail("more than " + std::to_string(UsdLoadBounds::kMaxProperties) + " properties in one layer");
        }
      }
      const std::string& path = pathAt(spec.path);
      auto fields = fieldsOf(spec);
      switch (spec.type) {
      case SpecPseudoRoot:
        applyLayerFields(*layer, fields);
        break;
      case SpecPrim:
      case SpecVariant:
        // Null means a path that ends in a variant set without a selection, and such a spec is
        // skipped.
        if (UsdPrimSpec* prim = primSpecFor(*layer, path)) {
          applyPrimFields(*prim, fields, spec.type == SpecVariant);
        }
        break;
      case SpecAttribute:
      case SpecRelationship: {
        const size_t dot = path.rfind('.');
        // In /Car{paint=red}.size the last dot comes after the brace, so size is the property. A
        // last dot before the final slash or brace belongs to an element's name, and the path then
        // names no property.
        const size_t slash = path.find_last_of("/}");
        if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
          fail("bad property path \"" + path + "\"");
        }
        UsdPrimSpec* prim = primSpecFor(*layer, dot == 0 ? "/" : path.substr(0, dot));
        if (!prim) {
          break;
        }
        UsdPropertySpec& property = prim->propertyOrNew(path.substr(dot + 1));
        property.isRelationship = spec.type == SpecRelationship;
        applyPropertyFields(property, fields);
        break;
      }
      default:
        break; // connections, relationship targets, variant sets: nothing to keep
      }
    }
    return layer;
  }

  // Known fields are copied to members of the layer, yet each unpacked field also goes into
  // metadata. For prims and properties metadata gets only the fields that no other branch has
  // taken.
  void applyLayerFields(UsdLayer& layer, const std::vector<std::pair<std::string, Rep>>& fields) {
    for (const auto& [name, rep] : fields) {
      if (name == "primChildren") {
        continue;
      }
      UsdValue value = unpack(rep, 0);
      if (name == "defaultPrim" && value.firstText()) {
        layer.defaultPrim = *value.firstText();
      } else if (name == "upAxis" && value.firstText()) {
        layer.upAxis = *value.firstText();
      } else if (name == "metersPerUnit" && value.scalar()) {
        layer.metersPerUnit = *value.scalar();
      } else if (name == "subLayers") {
        layer.subLayers = value.texts;
      }
      // Moved last, because the branches above still read from value.
      layer.metadata[name] = std::move(value);
    }
  }

  static std::vector<std::string> textsOf(const UsdValue& value) { return value.isText() ? value.texts : std::vector<std::string>{}; }

  void applyPrimFields(UsdPrimSpec& prim, const std::vector<std::pair<std::string, Rep>>& fields, bool isVariant) {
    // The default for a spec whose fields hold no specifier.
    prim.specifier = UsdSpecifier::Over;
    for (const auto& [name, rep] : fields) {
      if (name == "primChildren") {
        UsdValue children = unpack(rep, 0);
        for (const std::string& child : textsOf(children)) {
          // Creates the listed children even when their own specs come later in the file.
          prim.childOrNew(child);
        }
        continue;
      }
      // Skipped before unpacking, as properties and variants are built from their own specs.
      if (name == "properties" || name == "variantSetNames" || name == "variantChildren") {
        continue;
      }
      UsdValue value = unpack(rep, 0);
      if (name == "specifier") {
        // 0 is a def, 2 a class, and 1, a missing number or anything else an over. A variant stays
        // an over whatever is stored.
        const double s = value.scalar().value_or(1);
        prim.specifier = isVariant ? UsdSpecifier::Over
                         : s == 0  ? UsdSpecifier::Def
                         : s == 2  ? UsdSpecifier::Class
                                   : UsdSpecifier::Over;
      } else if (name == "typeName" && value.firstText()) {
        prim.typeName = *value.firstText();
      } else if (name == "references") {
        prim.references = value.references;
      } else if (name == "payload") {
        prim.payloads = value.references;
      } else if (name == "inherits") {
        prim.inherits = textsOf(value);
      } else if (name == "specializes") {
        prim.specializes = textsOf(value);
      } else if (name == "variantSelection" && value.dictionary) {
        for (const auto& [set, selection] : *value.dictionary) {
          // A selection without text is left out rather than stored as an empty one.
          if (const std::string* text = selection.firstText()) {
            prim.variantSelections[set] = *text;
          }
        }
      } else {
        prim.metadata[name] = std::move(value);
      }
    }
  }

  void applyPropertyFields(UsdPropertySpec& property, const std::vector<std::pair<std::string, Rep>>& fields) {
    for (const auto& [name, rep] : fields) {
      // Taken out before unpack, which would give only a default value for this type.
      if (name == "timeSamples") {
        readTimeSamples(rep, property);
        continue;
      }
      if (name == "targetChildren" || name == "connectionChildren") {
        continue;
      }
      UsdValue value = unpack(rep, 0);
      if (name == "typeName" && value.firstText()) {
        property.typeName = *value.firstText();
      } else if (name == "default") {
        property.defaultValue = std::move(value);
      } else if (name == "connectionPaths") {
        property.connections = textsOf(value);
      } else if (name == "targetPaths") {
        property.targets = textsOf(value);
      } else if (name == "variability") {
        // 1 means uniform; a value without a number counts as not uniform.
        property.uniform = value.scalar().value_or(0) == 1;
      } else if (name == "custom") {
        property.custom = value.scalar().value_or(0) != 0;
      } else {
        property.metadata[name] = std::move(value);
      }
    }
  }

  std::span<const uint8_t> bytes_;
  const std::string& file_;
  std::string section_;
  // Serves error messages only; the reading itself follows local cursors.
  uint64_t at_ = 0;
  uint64_t budget_ = 0; // bytes all decompression and unpacked values may still take
  UsdAbandonFlag abandon_ = nullptr;
  // Counts values over the whole file and is not reset between fields or specs.
  uint64_t unpacked_ = 0;
  int major_ = 0, minor_ = 0, patch_ = 0;
  uint64_t tocOffset_ = 0;
  std::map<std::string, Section> sections_;
  // The section entered last. sectionEnd depends on it, so one section must be read to its end
  // before the next is entered.
  Section current_;
  std::vector<std::string> tokens_;
  std::vector<uint32_t> strings_;
  std::vector<uint32_t> fieldTokens_;
  std::vector<Rep> fieldReps_;
  std::vector<uint32_t> fieldSets_;
  std::vector<std::string> paths_;
  std::vector<bool> pathSet_;
  std::vector<bool> isPropertyPath_;
  std::vector<Spec> specs_;
};

} // namespace

// The size is tested first, because the comparison reads 8 bytes.
bool CrateReader::looksLikeCrate(std::span<const uint8_t> bytes) {
  return bytes.size() >= 8 && std::memcmp(bytes.data(), "PXR-USDC", 8) == 0;
}

std::unique_ptr<UsdLayer> CrateReader::read(std::span<const uint8_t> bytes, const std::string& identifier,
                                            UsdAbandonFlag abandon) {
  // The reader object lives for this one call, so each file starts with its own budget, value
  // count and tables.
  return Crate(bytes, identifier, abandon).read();
}

} // namespace lanternfly::platform
