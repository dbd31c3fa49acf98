#include "tools/provision/text/json_parser.h"

#include <algorithm>
#include <set>

#include "tools/provision/text/json_scanner.h"
#include "words/json_text.h"

namespace business {
namespace {

bool isLetter(unsigned char byte) { return (byte | 0x20) >= 'a' && (byte | 0x20) <= 'z'; }

class JsonParser {
 public:
  JsonParser(std::string_view text, std::size_t maxDepth)
      : cursor_{.text = text, .offset = 0, .position = {}},
        maxDepth_(std::min(maxDepth, kMaxJsonDepth)) {}

  JsonError parse(JsonValue& value) {
    if (parseDocument(value)) return {};
    return std::move(error_);
  }

 private:
  bool parseDocument(JsonValue& value) {
    if (cursor_.text.starts_with("\xef\xbb\xbf")) {
      return fail(cursor_.position,
                  "the text begins with a byte order mark; save it as UTF-8 without one");
    }
    if (!parseValue(value)) return false;
    cursor_.skipWhiteSpace();
    if (cursor_.atEnd()) return true;
    return fail(cursor_.position, cursor_.peek() == 0
                                      ? "a NUL byte after the end of the document"
                                      : "unexpected " + describeByte(cursor_.peek()) +
                                            " after the end of the document");
  }

  bool fail(TextPosition at, std::string message) {
    error_.position = at;
    error_.path = path_;
    error_.message = std::move(message);
    return false;
  }

  bool parseValue(JsonValue& value) {
    cursor_.skipWhiteSpace();
    value.position = cursor_.position;
    if (cursor_.atEnd()) {
      return fail(cursor_.position, "expected a value, found the end of the text");
    }
    const unsigned char byte = cursor_.peek();
    if (byte == '{') return parseObject(value);
    if (byte == '[') return parseArray(value);
    if (byte == '"') {
      value.type = JsonType::String;
      return parseString(value.text);
    }
    if (byte == '-' || isAsciiDigit(byte)) return parseNumber(value);
    if (isLetter(byte)) return parseWord(value);
    return fail(cursor_.position, "expected a value, found " + cursor_.found());
  }

  bool enterContainer() {
    if (++depth_ <= maxDepth_) return true;
    return fail(cursor_.position, "arrays and objects are nested more than " +
                                      std::to_string(maxDepth_) + " levels deep");
  }

  // The members of an object or the elements of an array, up to |closing|: each read by
  // |parseItem|, which finds the white space before it skipped.
  template <typename ParseItem>
  bool parseItems(char closing, const char* item, ParseItem parseItem) {
    if (!enterContainer()) return false;
    cursor_.advance();
    cursor_.skipWhiteSpace();
    if (cursor_.at(closing)) {
      cursor_.advance();
      --depth_;
      return true;
    }
    for (;;) {
      cursor_.skipWhiteSpace();
      if (!parseItem()) return false;
      cursor_.skipWhiteSpace();
      if (cursor_.at(',')) {
        cursor_.advance();
        continue;
      }
      if (cursor_.at(closing)) break;
      return fail(cursor_.position, std::string("expected ',' or '") + closing + "' after " + item +
                                        ", found " + cursor_.found());
    }
    cursor_.advance();
    --depth_;
    return true;
  }

  bool parseObject(JsonValue& value) {
    value.type = JsonType::Object;
    std::set<std::string> names;
    return parseItems('}', "a field", [&] {
      if (!cursor_.at('"')) {
        const bool closing = cursor_.at('}');
        return fail(cursor_.position,
                    "expected a field name in double quotes, found " + cursor_.found() +
                        (closing ? " (a ',' may not follow the last field)" : ""));
      }
      JsonMember member;
      member.position = cursor_.position;
      if (!parseString(member.name)) return false;
      if (!names.insert(member.name).second) {
        return fail(member.position,
                    "the field " + quoteJson(member.name, true) + " appears twice in one object");
      }
      cursor_.skipWhiteSpace();
      if (!cursor_.at(':')) {
        return fail(cursor_.position,
                    "expected ':' after the field name, found " + cursor_.found());
      }
      cursor_.advance();
      const std::size_t pathLength = path_.size();
      appendJsonPathName(path_, member.name);
      if (!parseValue(member.value)) return false;
      path_.resize(pathLength);
      value.members.push_back(std::move(member));
      return true;
    });
  }

  bool parseArray(JsonValue& value) {
    value.type = JsonType::Array;
    return parseItems(']', "an element", [&] {
      if (cursor_.at(']')) {
        return fail(cursor_.position,
                    "expected a value, found ']' (a ',' may not follow the last element)");
      }
      const std::size_t pathLength = path_.size();
      appendJsonPathIndex(path_, value.elements.size());
      value.elements.emplace_back();
      if (!parseValue(value.elements.back())) return false;
      path_.resize(pathLength);
      return true;
    });
  }

  bool parseString(std::string& out) {
    error_ = readJsonString(cursor_, out);
    if (!error_.failed()) return true;
    error_.path = path_;
    return false;
  }

  void skipDigits() {
    while (cursor_.atDigit()) cursor_.advance();
  }

  bool parseNumber(JsonValue& value) {
    value.type = JsonType::Number;
    value.isInteger = true;
    const std::size_t start = cursor_.offset;
    if (cursor_.peek() == '-') cursor_.advance();
    if (!cursor_.atDigit()) return fail(cursor_.position, "expected a digit after '-'");
    if (cursor_.peek() == '0') {
      cursor_.advance();
      if (cursor_.atDigit()) {
        return fail(cursor_.position, "a number may not begin with 0 followed by more digits");
      }
    } else {
      skipDigits();
    }
    if (cursor_.at('.')) {
      value.isInteger = false;
      cursor_.advance();
      if (!cursor_.atDigit()) {
        return fail(cursor_.position, "expected a digit after the decimal point");
      }
      skipDigits();
    }
    if (cursor_.at('e') || cursor_.at('E')) {
      value.isInteger = false;
      cursor_.advance();
      if (cursor_.at('+') || cursor_.at('-')) cursor_.advance();
      if (!cursor_.atDigit()) return fail(cursor_.position, "expected a digit in the exponent");
      skipDigits();
    }
    value.text = cursor_.text.substr(start, cursor_.offset - start);
    return true;
  }

  bool parseWord(JsonValue& value) {
    const TextPosition start = cursor_.position;
    const std::size_t begin = cursor_.offset;
    while (!cursor_.atEnd() && (isLetter(cursor_.peek()) || cursor_.atDigit() || cursor_.at('_'))) {
      cursor_.advance();
    }
    const std::string_view word = cursor_.text.substr(begin, cursor_.offset - begin);
    if (word == "true" || word == "false") {
      value.type = JsonType::Boolean;
      value.boolean = word == "true";
      return true;
    }
    if (word == "null") {
      value.type = JsonType::Null;
      return true;
    }
    constexpr std::size_t kShownBytes = 24;
    return fail(start, "unknown word " + quoteJsonShortened(word, kShownBytes) +
                           "; a string needs double quotes, and the only words are true, false "
                           "and null");
  }

  JsonCursor cursor_;
  std::size_t maxDepth_;
  std::size_t depth_ = 0;
  std::string path_;
  JsonError error_;
};

}  // namespace

const JsonValue* JsonValue::find(std::string_view name) const {
  for (const JsonMember& member : members) {
    if (member.name == name) return &member.value;
  }
  return nullptr;
}

JsonError parseJson(std::string_view text, std::size_t maxDepth, JsonValue& value) {
  value = JsonValue{};
  return JsonParser(text, maxDepth).parse(value);
}

}  // namespace business
