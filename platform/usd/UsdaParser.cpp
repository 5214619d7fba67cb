/*
 * Reads USDA text into a UsdLayer in one forward pass. UsdaParser::parse checks the header, then
 * Parser pulls tokens from Lexer one at a time, looking a single token ahead, and descends through
 * metadata, prims, variants and properties, filling the specs as it goes. With a text source,
 * Lexer fetches more text only when a token needs it, so positions are kept as offsets and not as
 * pointers. The first error throws UsdError with a line and column, and no partial layer is
 * returned. Nesting depth and the number of specs are checked along the way.
 */
#include "platform/usd/UsdaParser.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "platform/usd/UsdError.h"

namespace lanternfly::platform {
namespace {

enum class Tok { End, Identifier, String, Asset, Path, Number, Punct };

// The position is that of the token's first character, which is where errors about it point.
struct UsdaToken {
  Tok kind = Tok::End;
  std::string text; // identifier, string contents, asset path, path, punctuation
  double number = 0;
  int line = 1;
  int column = 1;
};

// Bytes from 0x80 up are accepted as they are, which lets UTF-8 names through without decoding.
// The cast is needed because plain char may be signed, and such bytes would then be negative.
bool isIdentifierStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}
// ':' belongs to the name, so "inputs:color" is one token. '.' does not, which is how
// parseProperty can split off ".connect".
bool isIdentifierChar(char c) { return isIdentifierStart(c) || (c >= '0' && c <= '9') || c == ':'; }

// Splits the text into tokens on demand, tracking line and column. From a
// source, the text is read as the tokens need it: a layer that fails early
// is never read to its end.
class Lexer {
public:
  Lexer(std::string_view text, const std::string& file) : text_(text), file_(file) {}
  Lexer(UsdTextSource& source, std::string start, const std::string& file)
      : source_(&source), owned_(std::move(start)), text_(owned_), file_(file) {}

  // The reference is to next_, which take() moves from and the next scan overwrites. A caller that
  // needs the token after taking it must copy it.
  const UsdaToken& peek() {
    if (!peeked_) {
      next_ = scan();
      peeked_ = true;
    }
    return next_;
  }
  UsdaToken take() {
    peek();
    peeked_ = false;
    return std::move(next_);
  }
  // Column and line go into the error's location as "line:column".
  [[noreturn]] void fail(int line, int column, const std::string& message) const {
    throw UsdError(file_, std::to_string(line) + ":" + std::to_string(column), message);
  }
  void skipHeaderLine() {
    while (has(pos_) && text_[pos_] != '\n') {
      advance();
    }
  }

private:
  // Text is consumed through here one byte at a time so that line and column stay right; moving
  // pos_ directly would put later errors in the wrong place. Columns count bytes, not characters.
  void advance() {
    if (text_[pos_] == '\n') {
      ++line_;
      column_ = 1;
    } else {
      ++column_;
    }
    ++pos_;
  }
  // Asks for the last byte needed first, so a mark that straddles the end of a chunk is still
  // recognized.
  bool startsWith(std::string_view s) { return has(pos_ + s.size() - 1) && text_.substr(pos_, s.size()) == s; }

  // Whether the text reaches index `i`, reading more of it when it must.
  bool has(size_t i) {
    while (i >= text_.size() && pull()) {
    }
    return i < text_.size();
  }
  bool pull() {
    if (!source_) {
      return false;
    }
    // Chunks grow with the text, so a long layer is read in few calls.
    const bool more = source_->more(owned_, std::max<size_t>(size_t{1} << 20, owned_.size() / 2));
    // Appending may move owned_, so the view is taken anew after each read. Any older view into
    // the text is invalid from here on, which is why callers keep offsets.
    text_ = owned_;
    return more;
  }
  // The first of `needles` at or after `from`, reading on until one is found.
  size_t findFirstOf(std::string_view needles, size_t from) {
    for (;;) {
      const size_t at = text_.find_first_of(needles, from);
      if (at != std::string_view::npos) {
        return at;
      }
      // The text up to here has been searched, so the next round starts with the new part.
      from = std::max(from, text_.size());
      if (!pull()) {
        return std::string_view::npos;
      }
    }
  }
  // `needle` at or after `from`, reading on until it is found.
  size_t find(std::string_view needle, size_t from) {
    for (;;) {
      const size_t at = text_.find(needle, from);
      if (at != std::string_view::npos) {
        return at;
      }
      from = std::max(from, text_.size() >= needle.size() ? text_.size() - needle.size() + 1 : 0);
      if (!pull()) {
        return std::string_view::npos;
      }
    }
  }

  void skipSpaceAndComments() {
    while (has(pos_)) {
      char c = text_[pos_];
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        // Line breaks are skipped like blanks, so the grammar above does not see them; entries are
        // told apart by their tokens.
        advance();
      } else if (c == '#' || startsWith("//")) {
        while (has(pos_) && text_[pos_] != '\n') {
          advance();
        }
      } else if (startsWith("/*")) {
        // The start is remembered so that an unterminated comment is reported where it opens and
        // not at the end of the text.
        int line = line_, column = column_;
        size_t end = find("*/", pos_ + 2);
        if (end == std::string_view::npos) {
          fail(line, column, "unterminated comment");
        }
        while (pos_ < end + 2) {
          advance();
        }
      } else {
        return;
      }
    }
  }

  UsdaToken scan() {
    skipSpaceAndComments();
    UsdaToken token;
    token.line = line_;
    token.column = column_;
    // The end of the text gives a Tok::End token, and asking again gives another, so callers may
    // peek at the end repeatedly.
    if (!has(pos_)) {
      return token;
    }
    char c = text_[pos_];
    if (c == '"' || c == '\'') {
      token.kind = Tok::String;
      token.text = scanString(token);
    } else if (c == '@') {
      token.kind = Tok::Asset;
      token.text = scanAsset(token);
    } else if (c == '<') {
      token.kind = Tok::Path;
      advance();
      // Stopping at a line break as well keeps a missing '>' from swallowing the lines that
      // follow.
      size_t end = findFirstOf(">\n", pos_);
      if (end == std::string_view::npos || text_[end] == '\n') {
        fail(token.line, token.column, "unterminated path");
      }
      token.text = std::string(text_.substr(pos_, end - pos_));
      while (pos_ <= end) {
        advance();
      }
    } else if ((c >= '0' && c <= '9') || c == '-' || c == '+' || (c == '.' && has(pos_ + 1) &&
                                                                   text_[pos_ + 1] >= '0' && text_[pos_ + 1] <= '9')) {
      token.kind = Tok::Number;
      token.number = scanNumber(token);
    } else if (isIdentifierStart(c)) {
      token.kind = Tok::Identifier;
      size_t start = pos_;
      while (has(pos_) && isIdentifierChar(text_[pos_])) {
        advance();
      }
      token.text = std::string(text_.substr(start, pos_ - start));
    } else if (std::string_view("()[]{}=,:;.&").find(c) != std::string_view::npos) {
      token.kind = Tok::Punct;
      token.text = std::string(1, c);
      advance();
    } else {
      fail(token.line, token.column, std::string("unexpected character '") + c + "'");
    }
    return token;
  }

  std::string scanString(const UsdaToken& at) {
    const char quote = text_[pos_];
    // The empty string "" is safe from this test as long as no third quote follows; it then opens
    // with one quote and closes at once. Triple quotes allow line breaks inside, single ones do
    // not.
    const bool triple = startsWith(std::string(3, quote));
    const size_t open = triple ? 3 : 1;
    for (size_t i = 0; i < open; ++i) {
      advance();
    }
    std::string out;
    while (true) {
      if (!has(pos_)) {
        fail(at.line, at.column, "unterminated string");
      }
      char c = text_[pos_];
      if (triple ? startsWith(std::string(3, quote)) : c == quote) {
        for (size_t i = 0; i < open; ++i) {
          advance();
        }
        return out;
      }
      if (!triple && c == '\n') {
        fail(at.line, at.column, "unterminated string");
      }
      // A backslash takes the next character with it, so an escaped quote does not end the string.
      // An escape not listed here stands for the character itself, which covers \" and \\.
      if (c == '\\' && has(pos_ + 1)) {
        advance();
        char e = text_[pos_];
        switch (e) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case '0': out += '\0'; break;
        default: out += e; break;
        }
        advance();
        continue;
      }
      out += c;
      advance();
    }
  }

  std::string scanAsset(const UsdaToken& at) {
    // The triple form lets a path contain '@'. Inside it, \@@@ stands for a literal "@@@"; the
    // plain form has no escapes and must end on its own line.
    if (startsWith("@@@")) {
      for (int i = 0; i < 3; ++i) {
        advance();
      }
      std::string out;
      while (!startsWith("@@@")) {
        // At the end of the text startsWith is false, so the loop would go on without this test.
        if (!has(pos_)) {
          fail(at.line, at.column, "unterminated asset path");
        }
        if (startsWith("\\@@@")) {
          out += "@@@";
          for (int i = 0; i < 4; ++i) {
            advance();
          }
          continue;
        }
        out += text_[pos_];
        advance();
      }
      for (int i = 0; i < 3; ++i) {
        advance();
      }
      return out;
    }
    advance();
    size_t end = findFirstOf("@\n", pos_);
    if (end == std::string_view::npos || text_[end] == '\n') {
      fail(at.line, at.column, "unterminated asset path");
    }
    std::string out(text_.substr(pos_, end - pos_));
    while (pos_ <= end) {
      advance();
    }
    return out;
  }

  double scanNumber(const UsdaToken& at) {
    size_t start = pos_;
    if (text_[pos_] == '-' || text_[pos_] == '+') {
      advance();
    }
    // Reached for a signed word such as "-inf". Without a sign, "inf" and "nan" are scanned as
    // identifiers and parseValue turns them into numbers.
    if (startsWith("inf")) {
      for (int i = 0; i < 3; ++i) {
        advance();
      }
      return text_[start] == '-' ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    }
    if (startsWith("nan")) {
      for (int i = 0; i < 3; ++i) {
        advance();
      }
      return std::numeric_limits<double>::quiet_NaN();
    }
    while (has(pos_)) {
      char c = text_[pos_];
      // A sign belongs to the number only right after an 'e' or 'E': "1e-5" is read whole, "1-5"
      // stops before the '-'.
      bool exponentSign = (c == '-' || c == '+') && pos_ > start && (text_[pos_ - 1] == 'e' || text_[pos_ - 1] == 'E');
      if ((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || exponentSign) {
        advance();
      } else {
        break;
      }
    }
    std::string_view digits = text_.substr(start, pos_ - start);
    // std::from_chars accepts a leading '-' but not a '+', so the plus is removed first.
    if (!digits.empty() && digits.front() == '+') {
      digits.remove_prefix(1);
    }
    double value = 0;
    auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The whole run must be used up. "1.2.3" is gathered as one run, but conversion stops after
    // "1.2", so it is refused; so are a lone sign and a value too large for a double, such as
    // 1e999.
    if (result.ec != std::errc() || result.ptr != digits.data() + digits.size()) {
      fail(at.line, at.column, "malformed number \"" + std::string(text_.substr(start, pos_ - start)) + "\"");
    }
    return value;
  }

  UsdTextSource* const source_ = nullptr; // none: the whole text is `text_`
  // Declared before text_ because the source constructor makes text_ a view of it, and members are
  // initialized in order of declaration.
  std::string owned_;                     // the text read from the source so far
  std::string_view text_;
  // A reference, so the caller's string has to outlive the lexer.
  const std::string& file_;
  size_t pos_ = 0;
  int line_ = 1;
  int column_ = 1;
  bool peeked_ = false;
  UsdaToken next_;
};

enum class ListEdit { Explicit, Prepend, Append, Delete, Reorder };

// Works on the list as it stands at this point of the text. Starting from {b}, prepending {a}
// gives {a, b}, and an explicit {c} after that leaves just {c}. Reorder leaves the list unchanged.
template <class T> void applyListEdit(std::vector<T>& list, ListEdit edit, std::vector<T> items) {
  switch (edit) {
  case ListEdit::Explicit:
    list = std::move(items);
    break;
  case ListEdit::Prepend:
    list.insert(list.begin(), items.begin(), items.end());
    break;
  case ListEdit::Append:
    list.insert(list.end(), items.begin(), items.end());
    break;
  case ListEdit::Delete:
    for (const T& item : items) {
      list.erase(std::remove(list.begin(), list.end(), item), list.end());
    }
    break;
  case ListEdit::Reorder:
    break;
  }
}

class Parser {
public:
  Parser(std::string_view text, const std::string& file, UsdAbandonFlag abandon)
      : lexer_(text, file), file_(file), abandon_(abandon) {}
  Parser(UsdTextSource& source, std::string start, const std::string& file, UsdAbandonFlag abandon)
      : lexer_(source, std::move(start), file), file_(file), abandon_(abandon) {}

  std::unique_ptr<UsdLayer> parseLayer() {
    auto layer = std::make_unique<UsdLayer>();
    layer->identifier = file_;
    lexer_.skipHeaderLine();
    if (isPunct("(")) {
      lexer_.take();
      parseLayerMetadata(*layer);
    }
    // Depth 0 marks the top level, where only prims are accepted.
    while (lexer_.peek().kind != Tok::End) {
      parsePrimOrStatement(layer->root, 0);
    }
    return layer;
  }

private:
  // --- token helpers -------------------------------------------------------
  bool isPunct(const char* p) {
    const UsdaToken& t = lexer_.peek();
    return t.kind == Tok::Punct && t.text == p;
  }
  bool isWord(const char* w) {
    const UsdaToken& t = lexer_.peek();
    return t.kind == Tok::Identifier && t.text == w;
  }
  [[noreturn]] void failAt(const UsdaToken& t, const std::string& message) {
    lexer_.fail(t.line, t.column, message);
  }
  // Short tokens are quoted in the message; strings, paths and numbers are named by kind, so long
  // contents do not end up in an error.
  std::string describe(const UsdaToken& t) {
    switch (t.kind) {
    case Tok::End: return "end of file";
    case Tok::Identifier: return "'" + t.text + "'";
    case Tok::String: return "a string";
    case Tok::Asset: return "an asset path";
    case Tok::Path: return "a path";
    case Tok::Number: return "a number";
    case Tok::Punct: return "'" + t.text + "'";
    }
    return "?";
  }
  void expectPunct(const char* p) {
    UsdaToken t = lexer_.take();
    if (t.kind != Tok::Punct || t.text != p) {
      failAt(t, std::string("expected '") + p + "' but found " + describe(t));
    }
  }
  UsdaToken expect(Tok kind, const char* what) {
    UsdaToken t = lexer_.take();
    if (t.kind != kind) {
      failAt(t, std::string("expected ") + what + " but found " + describe(t));
    }
    return t;
  }
  // Counts one more spec against its bound, and looks now and then whether
  // the load was abandoned.
  void countSpec(const UsdaToken& at, size_t& count, size_t limit, const char* what) {
    // Callers count before they create the spec, so the one over the limit is never stored. Prims
    // and properties have their own counts, while specs_ runs over both to pace the look at the
    // abandon flag.
    if (++count > limit) {
      failAt(at, std::string("more than ") + std::to_string(limit) + " " + what + " in one layer");
    }
    if ((++specs_ & 1023) == 0) {
      throwIfAbandoned(abandon_, file_);
    }
  }
  void enter(const UsdaToken& at, int& depth) {
    // Raises the caller's own by-value copy of the depth, so the level ends when that function
    // returns and nothing has to lower it. This bounds the recursion on deeply nested text.
    if (++depth > UsdaParser::kMaxNesting) {
      failAt(at, "nesting deeper than " + std::to_string(UsdaParser::kMaxNesting) + " levels");
    }
  }
  void skipSeparators() {
    while (isPunct(";") || isPunct(",")) {
      lexer_.take();
    }
  }
  std::optional<ListEdit> takeListEdit() {
    // Takes the word if there is one and leaves the token alone otherwise. "add" is treated like
    // "append".
    static const std::pair<const char*, ListEdit> kEdits[] = {{"prepend", ListEdit::Prepend},
                                                              {"append", ListEdit::Append},
                                                              {"add", ListEdit::Append},
                                                              {"delete", ListEdit::Delete},
                                                              {"reorder", ListEdit::Reorder}};
    for (const auto& [word, edit] : kEdits) {
      if (isWord(word)) {
        lexer_.take();
        return edit;
      }
    }
    return std::nullopt;
  }

  // --- values --------------------------------------------------------------
  UsdValue parseValue(int depth) {
    // Leaves the lexer just after the value. The token's form alone decides the kind here; where a
    // type is declared, the caller corrects the kind with retype.
    const UsdaToken& t = lexer_.peek();
    switch (t.kind) {
    case Tok::Number: {
      return UsdValue::number(lexer_.take().number);
    }
    case Tok::String:
      return UsdValue::text(UsdValue::Kind::String, lexer_.take().text);
    case Tok::Asset:
      return UsdValue::text(UsdValue::Kind::AssetPath, lexer_.take().text);
    case Tok::Path:
      return UsdValue::text(UsdValue::Kind::Path, lexer_.take().text);
    case Tok::Identifier: {
      UsdaToken word = lexer_.take();
      if (word.text == "None") {
        return UsdValue::blocked();
      }
      if (word.text == "true" || word.text == "false") {
        return UsdValue::boolean(word.text == "true");
      }
      if (word.text == "inf" || word.text == "nan") {
        return UsdValue::number(word.text == "inf" ? std::numeric_limits<double>::infinity()
                                                   : std::numeric_limits<double>::quiet_NaN());
      }
      // A bare word that is none of the above is kept as a token value.
      return UsdValue::text(UsdValue::Kind::Token, word.text);
    }
    case Tok::Punct:
      if (t.text == "(") {
        return parseSequence(depth, ")", false);
      }
      if (t.text == "[") {
        return parseSequence(depth, "]", true);
      }
      if (t.text == "{") {
        return parseDictionary(depth);
      }
      break;
    case Tok::End:
      break;
    }
    failAt(t, "expected a value but found " + describe(t));
  }

  // A tuple "( ... )" or a list "[ ... ]": numbers (tuples flattened with a
  // width), texts, or nested tuples.
  UsdValue parseSequence(int depth, const char* close, bool isArray) {
    UsdaToken open = lexer_.take();
    enter(open, depth);
    std::vector<UsdValue> items;
    while (!isPunct(close)) {
      items.push_back(parseValue(depth));
      // The closing mark is tested again at the top of the loop, so a trailing comma as in "[1,
      // 2,]" is accepted.
      if (isPunct(",")) {
        lexer_.take();
      } else if (!isPunct(close)) {
        UsdaToken bad = lexer_.take();
        failAt(bad, std::string("expected ',' or '") + close + "' but found " + describe(bad));
      }
    }
    lexer_.take();
    UsdValue out;
    out.isArray = isArray;
    // With no items there is nothing to tell the kind from, so an empty sequence is a Number
    // holding no numbers.
    if (items.empty()) {
      out.kind = UsdValue::Kind::Number;
      return out;
    }
    const UsdValue& first = items.front();
    if (first.isNumeric()) {
      out.kind = UsdValue::Kind::Number;
      // A tuple of tuples (a matrix) is flattened into one element.
      out.width = isArray ? static_cast<int>(first.numbers.size()) : 1;
      for (const UsdValue& item : items) {
        // Items of a list must all have the first one's size, otherwise the flat numbers could not
        // be split by a single width. [(1, 2), (1, 2, 3)] is refused.
        if (!item.isNumeric() || (isArray && item.numbers.size() != first.numbers.size())) {
          failAt(open, "mixed value kinds in a list");
        }
        out.numbers.insert(out.numbers.end(), item.numbers.begin(), item.numbers.end());
      }
      if (!isArray) {
        // A tuple is a single element as wide as all its numbers: ((1, 0), (0, 1)) gives four
        // numbers of width 4.
        out.width = static_cast<int>(out.numbers.size());
      }
      // A list of empty tuples would otherwise get width 0.
      if (out.width < 1) {
        out.width = 1;
      }
      return out;
    }
    if (first.isText()) {
      // The first item decides the kind for the whole list; later items need only be text of some
      // kind.
      out.kind = first.kind;
      for (const UsdValue& item : items) {
        if (!item.isText()) {
          failAt(open, "mixed value kinds in a list");
        }
        out.texts.insert(out.texts.end(), item.texts.begin(), item.texts.end());
      }
      return out;
    }
    failAt(open, "unsupported list element");
  }

  // "{ type name = value ... }": the dictionaries of metadata.
  UsdValue parseDictionary(int depth) {
    UsdaToken open = lexer_.take();
    enter(open, depth);
    auto dictionary = std::make_shared<UsdDictionary>();
    while (!isPunct("}")) {
      UsdaToken type = lexer_.take();
      // Also ends the loop when the text runs out, since the end token is not an identifier.
      if (type.kind != Tok::Identifier) {
        failAt(type, "expected a dictionary entry type but found " + describe(type));
      }
      if (isPunct("[")) {
        lexer_.take();
        expectPunct("]");
      }
      UsdaToken key = lexer_.take();
      if (key.kind != Tok::Identifier && key.kind != Tok::String) {
        failAt(key, "expected a dictionary key but found " + describe(key));
      }
      expectPunct("=");
      UsdValue value = parseValue(depth);
      retype(value, type.text);
      (*dictionary)[key.text] = std::move(value);
      skipSeparators();
    }
    lexer_.take();
    UsdValue out;
    out.kind = UsdValue::Kind::Dictionary;
    out.dictionary = std::move(dictionary);
    return out;
  }

  // Text values are written as strings; the declared type says which kind.
  static void retype(UsdValue& value, std::string_view typeName) {
    // Booleans may be written as 0 or 1, which parse as numbers, so the declared type decides.
    // Other non-text values, `None` among them, are left alone.
    if (!value.isText()) {
      if (typeName == "bool" && value.kind == UsdValue::Kind::Number) {
        value.kind = UsdValue::Kind::Bool;
      }
      return;
    }
    // Compares the type without its brackets, so "token[]" is matched as "token". A type not
    // listed keeps the kind the literal had.
    std::string_view base = typeName.substr(0, typeName.find('['));
    if (base == "token") {
      value.kind = UsdValue::Kind::Token;
    } else if (base == "string") {
      value.kind = UsdValue::Kind::String;
    } else if (base == "asset") {
      value.kind = UsdValue::Kind::AssetPath;
    }
    value.isArray = typeName.find("[]") != std::string_view::npos;
  }

  // References and payloads: "@a@</P>", "</P>", a list of those, or None.
  std::vector<UsdReference> parseReferences(int depth) {
    // Not left to parseValue, which would not join "@a.usda@</P>" into one arc or accept the
    // parentheses that may follow it.
    std::vector<UsdReference> out;
    if (isWord("None")) {
      lexer_.take();
      return out;
    }
    bool list = isPunct("[");
    if (list) {
      UsdaToken open = lexer_.take();
      enter(open, depth);
    }
    while (true) {
      if (list && isPunct("]")) {
        lexer_.take();
        break;
      }
      UsdReference reference;
      UsdaToken t = lexer_.take();
      if (t.kind == Tok::Asset) {
        reference.assetPath = t.text;
        // A path straight after an asset belongs to it. With a comma between, "[@a.usda@, </P>]"
        // is two references, the second within the same layer stack.
        if (lexer_.peek().kind == Tok::Path) {
          reference.primPath = lexer_.take().text;
        }
      } else if (t.kind == Tok::Path) {
        reference.primPath = t.text;
      } else {
        // Reached at the end of the text too, so an unclosed list fails instead of looping.
        failAt(t, "expected a reference but found " + describe(t));
      }
      if (isPunct("(")) { // layer offset or custom data: not used
        skipBalanced(depth);
      }
      out.push_back(std::move(reference));
      if (!list) {
        break;
      }
      if (isPunct(",")) {
        lexer_.take();
      }
    }
    return out;
  }

  void skipBalanced(int depth) {
    UsdaToken open = lexer_.take();
    enter(open, depth);
    // Works on tokens, so a ')' inside a string or comment does not count as the closing one.
    while (!isPunct(")")) {
      if (lexer_.peek().kind == Tok::End) {
        failAt(open, "unbalanced '('");
      }
      if (isPunct("(")) {
        skipBalanced(depth);
      } else {
        lexer_.take();
      }
    }
    lexer_.take();
  }

  std::vector<std::string> textsOf(const UsdValue& value, const UsdaToken& at) {
    // `None` gives an empty list, so an explicit edit with it clears what was there.
    if (value.kind == UsdValue::Kind::Blocked) {
      return {};
    }
    if (!value.isText()) {
      failAt(at, "expected text values");
    }
    return value.texts;
  }

  // --- metadata ------------------------------------------------------------
  void parseLayerMetadata(UsdLayer& layer) {
    while (!isPunct(")")) {
      // Called with the '(' already taken, unlike the prim and property versions, which take it
      // themselves.
      const UsdaToken at = lexer_.peek();
      if (at.kind == Tok::String) { // the layer's doc string
        layer.metadata["doc"] = UsdValue::text(UsdValue::Kind::String, lexer_.take().text);
        continue;
      }
      auto edit = takeListEdit();
      UsdaToken key = expect(Tok::Identifier, "a metadata name");
      expectPunct("=");
      if (key.text == "subLayers") {
        UsdValue value = parseSubLayers();
        applyListEdit(layer.subLayers, edit.value_or(ListEdit::Explicit), textsOf(value, key));
      } else {
        UsdValue value = parseValue(0);
        if (key.text == "defaultPrim" && value.firstText()) {
          layer.defaultPrim = *value.firstText();
        } else if (key.text == "upAxis" && value.firstText()) {
          layer.upAxis = *value.firstText();
        } else if (key.text == "metersPerUnit" && value.scalar()) {
          layer.metersPerUnit = *value.scalar();
        }
        // Moved last: firstText() points into the value, so the fields above have to copy from it
        // first. A known key whose value has the wrong kind is kept here but does not set its
        // field.
        layer.metadata[key.text] = std::move(value);
      }
      skipSeparators();
    }
    lexer_.take();
  }

  // A sublayer may be followed by parentheses, which are skipped; the general list parser would
  // stop at them.
  UsdValue parseSubLayers() {
    UsdaToken open = lexer_.peek();
    UsdValue out;
    out.kind = UsdValue::Kind::AssetPath;
    out.isArray = true;
    expectPunct("[");
    while (!isPunct("]")) {
      out.texts.push_back(expect(Tok::Asset, "a sublayer asset path").text);
      if (isPunct("(")) {
        skipBalanced(0);
      }
      if (isPunct(",")) {
        lexer_.take();
      }
    }
    lexer_.take();
    return out;
  }

  void parsePrimMetadata(UsdPrimSpec& prim, int depth) {
    lexer_.take(); // (
    while (!isPunct(")")) {
      if (lexer_.peek().kind == Tok::String) {
        prim.metadata["doc"] = UsdValue::text(UsdValue::Kind::String, lexer_.take().text);
        continue;
      }
      // Without an edit word the statement is explicit and replaces the list gathered so far in
      // this spec.
      auto edit = takeListEdit().value_or(ListEdit::Explicit);
      UsdaToken key = expect(Tok::Identifier, "a metadata name");
      expectPunct("=");
      if (key.text == "references") {
        applyListEdit(prim.references, edit, parseReferences(depth));
      } else if (key.text == "payload") {
        applyListEdit(prim.payloads, edit, parseReferences(depth));
      } else if (key.text == "inherits" || key.text == "specializes") {
        UsdValue value = parseValue(depth);
        applyListEdit(key.text == "inherits" ? prim.inherits : prim.specializes, edit, textsOf(value, key));
      } else if (key.text == "variants") {
        UsdValue value = parseValue(depth);
        if (value.kind != UsdValue::Kind::Dictionary) {
          failAt(key, "variants must be a dictionary");
        }
        // Only text selections are taken over; an entry of another kind is passed over.
        for (const auto& [set, selection] : *value.dictionary) {
          if (const std::string* text = selection.firstText()) {
            prim.variantSelections[set] = *text;
          }
        }
      } else {
        prim.metadata[key.text] = parseValue(depth);
      }
      skipSeparators();
    }
    lexer_.take();
  }

  void parsePropertyMetadata(UsdPropertySpec& property, int depth) {
    lexer_.take(); // (
    while (!isPunct(")")) {
      if (lexer_.peek().kind == Tok::String) {
        property.metadata["doc"] = UsdValue::text(UsdValue::Kind::String, lexer_.take().text);
        continue;
      }
      // The edit word is taken off so that the name can be read, and the value is stored as it
      // stands.
      takeListEdit();
      UsdaToken key = expect(Tok::Identifier, "a metadata name");
      expectPunct("=");
      property.metadata[key.text] = parseValue(depth);
      skipSeparators();
    }
    lexer_.take();
  }

  // --- prims and properties ------------------------------------------------
  void parsePrimOrStatement(UsdPrimSpec& parent, int depth) {
    const UsdaToken& t = lexer_.peek();
    if (t.kind == Tok::Identifier && (t.text == "def" || t.text == "over" || t.text == "class")) {
      parsePrim(parent, depth);
      return;
    }
    // The layer itself holds no properties or variant sets, so anything but a prim is an error
    // here.
    if (depth == 0) {
      failAt(t, "expected 'def', 'over' or 'class' but found " + describe(t));
    }
    if (t.kind == Tok::Identifier && t.text == "variantSet") {
      parseVariantSet(parent, depth);
      return;
    }
    if (t.kind == Tok::Identifier && t.text == "reorder") {
      lexer_.take();
      expect(Tok::Identifier, "'nameChildren' or 'properties'");
      expectPunct("=");
      // Parsed to move past it; the order it states is not kept.
      parseValue(depth);
      return;
    }
    parseProperty(parent, depth);
  }

  void parsePrim(UsdPrimSpec& parent, int depth) {
    UsdaToken keyword = lexer_.take();
    enter(keyword, depth);
    UsdSpecifier specifier = keyword.text == "def"    ? UsdSpecifier::Def
                             : keyword.text == "over" ? UsdSpecifier::Over
                                                      : UsdSpecifier::Class;
    std::string typeName;
    // The type is optional and the name is quoted, so the token kind tells `def "A"` from `def
    // Mesh "A"`.
    if (lexer_.peek().kind == Tok::Identifier) {
      typeName = lexer_.take().text;
    }
    UsdaToken name = expect(Tok::String, "a prim name");
    // These characters separate the parts of a path. A name containing '/' or '{' would be read as
    // several elements or as a variant selection once joined into one.
    if (name.text.empty() || name.text.find_first_of("/{}.<>[]") != std::string::npos) {
      failAt(name, "invalid prim name \"" + name.text + "\"");
    }
    countSpec(keyword, prims_, UsdLoadBounds::kMaxPrims, "prims");
    UsdPrimSpec& prim = parent.childOrNew(name.text);
    prim.specifier = specifier;
    prim.typeName = typeName;
    if (isPunct("(")) {
      parsePrimMetadata(prim, depth);
    }
    parsePrimBody(prim, depth);
  }

  void parsePrimBody(UsdPrimSpec& prim, int depth) {
    expectPunct("{");
    while (!isPunct("}")) {
      // Without this check the missing brace would be reported as a bad property.
      if (lexer_.peek().kind == Tok::End) {
        failAt(lexer_.peek(), "unexpected end of file inside prim \"" + prim.name + "\"");
      }
      parsePrimOrStatement(prim, depth);
      skipSeparators();
    }
    lexer_.take();
  }

  void parseVariantSet(UsdPrimSpec& prim, int depth) {
    UsdaToken keyword = lexer_.take();
    enter(keyword, depth);
    std::string set = expect(Tok::String, "a variant set name").text;
    expectPunct("=");
    expectPunct("{");
    while (!isPunct("}")) {
      UsdaToken variantName = expect(Tok::String, "a variant name");
      // A variant counts as a prim, since it holds a full prim spec of its own.
      countSpec(variantName, prims_, UsdLoadBounds::kMaxPrims, "prims");
      UsdPrimSpec& spec = prim.variantOrNew(set, variantName.text);
      // `over` keeps a variant from defining its prim: composePrim skips it when it looks for the
      // specifier.
      spec.specifier = UsdSpecifier::Over;
      if (isPunct("(")) {
        parsePrimMetadata(spec, depth);
      }
      parsePrimBody(spec, depth);
    }
    lexer_.take();
  }

  void parseProperty(UsdPrimSpec& prim, int depth) {
    auto edit = takeListEdit().value_or(ListEdit::Explicit);
    bool custom = false;
    bool uniform = false;
    // Qualifiers are accepted in any order and number. `varying` is taken without effect, and
    // `config` counts as uniform.
    while (true) {
      if (isWord("custom")) {
        custom = true;
      } else if (isWord("uniform") || isWord("config")) {
        uniform = true;
      } else if (!isWord("varying")) {
        break;
      }
      lexer_.take();
    }
    UsdaToken typeOrRel = expect(Tok::Identifier, "a property type or 'rel'");
    const bool isRelationship = typeOrRel.text == "rel";
    std::string typeName = isRelationship ? std::string() : typeOrRel.text;
    if (!isRelationship && isPunct("[")) {
      lexer_.take();
      expectPunct("]");
      typeName += "[]";
    }
    // In "inputs:color.connect" the name token is "inputs:color", and the word after the '.' says
    // which part of the property this statement sets.
    UsdaToken name = expect(Tok::Identifier, "a property name");
    std::string suffix;
    if (isPunct(".")) {
      lexer_.take();
      suffix = expect(Tok::Identifier, "'connect', 'timeSamples' or 'default'").text;
    }
    countSpec(name, properties_, UsdLoadBounds::kMaxProperties, "properties");
    // A property may be spread over several statements, such as its default and then its
    // connections, and they fill the same spec. That is why the flags below are combined instead
    // of overwritten.
    UsdPropertySpec& property = prim.propertyOrNew(name.text);
    property.isRelationship = isRelationship;
    property.custom = property.custom || custom;
    property.uniform = property.uniform || uniform;
    if (!typeName.empty()) {
      property.typeName = typeName;
    }
    if (isPunct("=")) {
      UsdaToken equals = lexer_.take();
      if (suffix == "timeSamples") {
        parseTimeSamples(property, depth);
      } else if (suffix == "connect" || isRelationship) {
        UsdValue value = parseValue(depth);
        // A relationship's values are its targets whatever the suffix, except for timeSamples
        // above.
        applyListEdit(isRelationship ? property.targets : property.connections, edit, textsOf(value, equals));
      } else if (suffix.empty() || suffix == "default") {
        UsdValue value = parseValue(depth);
        // `token a = "x"` parses as a String, and the declared type makes it a Token before it is
        // stored. A default of `None` stays Blocked, which later stops weaker values in the
        // composer.
        retype(value, property.typeName);
        property.defaultValue = std::move(value);
      } else {
        parseValue(depth); // splines and other forms are not used
      }
    }
    if (isPunct("(")) {
      parsePropertyMetadata(property, depth);
    }
  }

  void parseTimeSamples(UsdPropertySpec& property, int depth) {
    UsdaToken open = lexer_.peek();
    expectPunct("{");
    enter(open, depth);
    while (!isPunct("}")) {
      double time = expect(Tok::Number, "a sample time").number;
      expectPunct(":");
      UsdValue value = parseValue(depth);
      retype(value, property.typeName);
      // Samples are kept sorted by time however they are written, because the composer takes the
      // front one as the earliest. Writing 10 and then 0 stores 0 first, and a repeated time
      // replaces the earlier value.
      auto at = std::lower_bound(property.timeSamples.begin(), property.timeSamples.end(), time,
                                 [](const auto& sample, double t) { return sample.first < t; });
      if (at != property.timeSamples.end() && at->first == time) {
        at->second = std::move(value);
      } else {
        property.timeSamples.insert(at, {time, std::move(value)});
      }
      skipSeparators();
    }
    lexer_.take();
  }

  Lexer lexer_;
  // The caller's identifier, held by reference; it has to outlive the parser.
  const std::string& file_;
  UsdAbandonFlag abandon_ = nullptr;
  size_t prims_ = 0;
  size_t properties_ = 0;
  size_t specs_ = 0;
};

} // namespace

// substr shortens itself to what is there, so text of fewer than five bytes just compares unequal.
bool UsdaParser::looksLikeUsda(std::string_view text) { return text.substr(0, 5) == "#usda"; }

namespace {

void checkHeader(std::string_view text, const std::string& identifier) {
  if (!UsdaParser::looksLikeUsda(text)) {
    throw UsdError(identifier, "1:1", "not a USDA layer (no \"#usda\" header)");
  }
  // In "#usda 1.0" the line break is at 9, so 9 - 5 = 4 characters, " 1.0", are taken and the
  // blank is then stripped. With no line break the rest of the text is used.
  std::string_view version = text.substr(5, text.find('\n') == std::string_view::npos ? std::string_view::npos
                                                                                       : text.find('\n') - 5);
  while (!version.empty() && (version.front() == ' ' || version.front() == '\t')) {
    version.remove_prefix(1);
  }
  // Any version that starts with "1." is accepted. The message quotes at most 16 characters, in
  // case the line is long.
  if (version.substr(0, 2) != "1.") {
    throw UsdError(identifier, "1:1", "unsupported USDA version \"" + std::string(version.substr(0, 16)) + "\"");
  }
}

} // namespace

std::unique_ptr<UsdLayer> UsdaParser::parse(std::string_view text, const std::string& identifier,
                                            UsdAbandonFlag abandon) {
  checkHeader(text, identifier);
  return Parser(text, identifier, abandon).parseLayer();
}

std::unique_ptr<UsdLayer> UsdaParser::parse(UsdTextSource& source, const std::string& identifier,
                                            UsdAbandonFlag abandon) {
  // The header line is checked on the first bytes alone.
  std::string start;
  // Stops at the first line break or at 64 bytes, so a source that is not USDA is refused before
  // its large chunks are requested.
  while (start.size() < 64 && start.find('\n') == std::string::npos && source.more(start, 64 - start.size())) {
  }
  checkHeader(start.substr(0, start.find('\n')), identifier);
  // The bytes read for the check are handed on as the lexer's first text. They are part of the
  // layer, and dropping them would lose content and shift the reported lines.
  return Parser(source, std::move(start), identifier, abandon).parseLayer();
}

} // namespace lanternfly::platform
