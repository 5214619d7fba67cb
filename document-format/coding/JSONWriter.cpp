/*
 * Writes a JSON tree as text in one recursive pass that appends to a single string.
 * Writer::value() dispatches on the kind of each value; array() and object() call it again for
 * their children, one level deeper. Alongside the depth runs a chain of WritePath links on the
 * stack, which becomes a coding path only when something cannot be encoded. An exception abandons
 * the writer together with its unfinished text, so writeJSON() returns a whole document or
 * nothing.
 */
#include "document-format/coding/JSONWriter.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "document-format/coding/JSONReader.h"

namespace zeph::coding {

namespace {

// Where the writer is, for error paths; built only on failure.
struct WritePath {
  // An object member sets key and an array element sets index; the root sets neither and adds
  // nothing to the path. The pointers refer to stack links and to keys inside the tree, so a link
  // must not outlive the call that made it.
  const WritePath* parent = nullptr;
  const std::string* key = nullptr;
  int64_t index = -1;

  CodingPath path() const {
    CodingPath out;
    for (const WritePath* p = this; p; p = p->parent) {
      if (p->key) {
        out.push_back(CodingKey::key(*p->key));
      } else if (p->index >= 0) {
        out.push_back(CodingKey::arrayIndex(p->index));
      }
    }
    std::reverse(out.begin(), out.end());
    return out;
  }
};

// Length of the valid UTF-8 sequence starting at s[i], or 0 when invalid
// (overlong forms, surrogates and code points above U+10FFFF are invalid).
size_t utf8SequenceLength(const std::string& s, size_t i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  size_t n = 0;
  // Bounds of the second byte only; later bytes always span 80 to BF. The narrowed bounds below
  // reject bad forms early: E0 80 80 would be an overlong NUL, and ED A0 80 a surrogate.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c < 0x80) {
    return 1;
  }
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    lo = c == 0xE0 ? 0xA0 : 0x80;
    hi = c == 0xED ? 0x9F : 0xBF;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    lo = c == 0xF0 ? 0x90 : 0x80;
    hi = c == 0xF4 ? 0x8F : 0xBF;
  } else {
    return 0;
  }
  // Must come before the continuation bytes are read, since a string may end in the middle of a
  // sequence.
  if (i + n > s.size()) {
    return 0;
  }
  if (byte(i + 1) < lo || byte(i + 1) > hi) {
    return 0;
  }
  for (size_t k = 2; k < n; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) {
      return 0;
    }
  }
  return n;
}

class Writer {
public:
  explicit Writer(const JSONWriteOptions& options) : options_(options) {}

  // `depth` counts the arrays and objects around v, so it is 0 for the root and also gives the
  // indentation level.
  void value(const json& v, const WritePath& at, int depth) {
    switch (v.type()) {
    case json::value_t::null:
      out_ += "null";
      return;
    case json::value_t::boolean:
      out_ += v.get<bool>() ? "true" : "false";
      return;
    case json::value_t::number_integer:
      integer(v.get<int64_t>());
      return;
    case json::value_t::number_unsigned:
      integer(v.get<uint64_t>());
      return;
    case json::value_t::number_float:
      number(v.get<double>(), at);
      return;
    case json::value_t::string:
      string(v.get_ref<const std::string&>(), at);
      return;
    case json::value_t::array:
      array(v, at, depth);
      return;
    case json::value_t::object:
      object(v, at, depth);
      return;
    default:
      throw EncodingError(at.path(), "Unable to encode a value that has no JSON form.");
    }
  }

  std::string take() { return std::move(out_); }

private:
  void enter(const WritePath& at, int depth) const {
    // The outermost container arrives with depth 0, so exactly maxDepth nested containers pass.
    // Callers check before their shortcut for empty containers, because an empty one counts as a
    // level too.
    if (depth >= maxDepth) {
      throw EncodingError(at.path(), "Nesting deeper than " + std::to_string(maxDepth) + " levels.");
    }
  }

  void newline(int depth) {
    if (options_.pretty) {
      out_ += '\n';
      out_.append(static_cast<size_t>(depth) * 2, ' ');
    }
  }

  void array(const json& v, const WritePath& at, int depth) {
    enter(at, depth);
    if (v.empty()) {
      out_ += "[]";
      return;
    }
    out_ += '[';
    int64_t i = 0;
    for (const auto& element : v) {
      if (i > 0) {
        out_ += ',';
      }
      newline(depth + 1);
      WritePath here{&at, nullptr, i++};
      value(element, here, depth + 1);
    }
    newline(depth);
    out_ += ']';
  }

  void object(const json& v, const WritePath& at, int depth) {
    enter(at, depth);
    if (v.empty()) {
      out_ += "{}";
      return;
    }
    out_ += '{';
    bool first = true;
    for (const auto& [key, member] : v.get_ref<const json::object_t&>()) {
      if (!first) {
        out_ += ',';
      }
      first = false;
      newline(depth + 1);
      // Built before the key is written, so that a key with invalid UTF-8 is reported at its own
      // path.
      WritePath here{&at, &key, -1};
      string(key, here);
      out_ += options_.pretty ? " : " : ":";
      value(member, here, depth + 1);
    }
    newline(depth);
    out_ += '}';
  }

  template <class I> void integer(I i) {
    // Room for 20 characters is enough: the largest unsigned value has 20 digits, the smallest
    // signed one 19 and a sign. to_chars adds no terminating NUL, so r.ptr marks the end.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, i);
    out_.append(buf, r.ptr);
  }

  void number(double d, const WritePath& at) {
    if (!std::isfinite(d)) {
      throw EncodingError(at.path(), "Unable to encode the non-finite number " +
                                         std::string(std::isnan(d) ? "nan" : "inf") + " directly in JSON.");
    }
    // Below 2^53 a whole double converts to int64_t exactly, so 2.0 is written as 2. Larger or
    // fractional values take the shortest form further down.
    if (d == std::trunc(d) && std::fabs(d) < 9007199254740992.0) {
      // The integer conversion would drop the sign of negative zero.
      if (d == 0 && std::signbit(d)) {
        out_ += "-0";
      } else {
        integer(static_cast<int64_t>(d));
      }
      return;
    }
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, d);
    out_.append(buf, r.ptr);
  }

  void string(const std::string& s, const WritePath& at) {
    static constexpr char hex[] = "0123456789abcdef";
    out_ += '"';
    for (size_t i = 0; i < s.size();) {
      auto c = static_cast<unsigned char>(s[i]);
      if (c >= 0x80) {
        size_t n = utf8SequenceLength(s, i);
        if (n == 0) {
          throw EncodingError(at.path(), "Unable to encode a string that is not valid UTF-8.");
        }
        // A valid multi-byte sequence is copied whole and unescaped, and i moves past all its
        // bytes.
        out_.append(s, i, n);
        i += n;
        continue;
      }
      switch (c) {
      case '"':
        out_ += "\\\"";
        break;
      case '\\':
        out_ += "\\\\";
        break;
      case '/':
        out_ += options_.escapeSlashes ? "\\/" : "/";
        break;
      case '\b':
        out_ += "\\b";
        break;
      case '\f':
        out_ += "\\f";
        break;
      case '\n':
        out_ += "\\n";
        break;
      case '\r':
        out_ += "\\r";
        break;
      case '\t':
        out_ += "\\t";
        break;
      default:
        if (c < 0x20) {
          out_ += "\\u00";
          out_ += hex[c >> 4];
          out_ += hex[c & 0xF];
        } else {
          out_ += static_cast<char>(c);
        }
      }
      ++i;
    }
    out_ += '"';
  }

  // A reference, so the options must outlive the writer.
  const JSONWriteOptions& options_;
  std::string out_;
};

} // namespace

std::string writeJSON(const json& value, const JSONWriteOptions& options) {
  Writer writer(options);
  writer.value(value, WritePath{}, 0);
  return writer.take();
}

} // namespace zeph::coding
