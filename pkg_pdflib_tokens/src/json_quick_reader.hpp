#pragma once
// A quick reader of the JSON the program itself writes, feeding the same events as nlohmann's SAX
// parser in the same order. It knows only the common forms; anything else (a syntax error, a
// \u escape, a number it cannot keep exactly, a byte-order mark) makes it give up, and the caller
// parses the text again with nlohmann, which then gives the values or the error message.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kj::data::detail {

enum class QuickRead {
  done,     // the whole text was read and every event accepted
  stopped,  // an event handler refused to go on (as sax_parse returning false)
  gaveUp,   // a form it does not read: parse the text again with nlohmann
};

template <class Sax>
class QuickJsonReader {
 public:
  QuickJsonReader(std::string_view text, Sax& sax) : p_(text.data()), end_(text.data() + text.size()), sax_(sax) {}

  QuickRead read() {
    // The containers open, innermost last: true for an object.
    std::vector<bool> open;
    open.reserve(64);
    skipSpace();
    // Each step reads one value, then the commas and closing brackets after it.
    for (;;) {
      if (p_ == end_) return QuickRead::gaveUp;
      switch (*p_) {
        case '{':
          ++p_;
          if (!sax_.start_object(static_cast<std::size_t>(-1))) return QuickRead::stopped;
          skipSpace();
          if (p_ != end_ && *p_ == '}') {
            ++p_;
            if (!sax_.end_object()) return QuickRead::stopped;
            break;
          }
          open.push_back(true);
          if (const QuickRead r = readKey(); r != QuickRead::done) return r;
          continue;
        case '[':
          ++p_;
          if (!sax_.start_array(static_cast<std::size_t>(-1))) return QuickRead::stopped;
          skipSpace();
          if (p_ != end_ && *p_ == ']') {
            ++p_;
            if (!sax_.end_array()) return QuickRead::stopped;
            break;
          }
          open.push_back(false);
          continue;
        case '"': {
          std::string text;
          if (!readString(text)) return QuickRead::gaveUp;
          if (!sax_.string(text)) return QuickRead::stopped;
          break;
        }
        case 't':
          if (!literal("true")) return QuickRead::gaveUp;
          if (!sax_.boolean(true)) return QuickRead::stopped;
          break;
        case 'f':
          if (!literal("false")) return QuickRead::gaveUp;
          if (!sax_.boolean(false)) return QuickRead::stopped;
          break;
        case 'n':
          if (!literal("null")) return QuickRead::gaveUp;
          if (!sax_.null()) return QuickRead::stopped;
          break;
        default:
          if (const QuickRead r = readNumber(); r != QuickRead::done) return r;
          break;
      }
      // After a value: a comma and the next entry, or the end of containers.
      for (;;) {
        skipSpace();
        if (open.empty()) return p_ == end_ ? QuickRead::done : QuickRead::gaveUp;
        if (p_ == end_) return QuickRead::gaveUp;
        const char c = *p_++;
        if (c == ',') {
          skipSpace();
          if (open.back()) {
            if (const QuickRead r = readKey(); r != QuickRead::done) return r;
          }
          break;
        }
        if (c != (open.back() ? '}' : ']')) return QuickRead::gaveUp;
        const bool object = open.back();
        open.pop_back();
        if (!(object ? sax_.end_object() : sax_.end_array())) return QuickRead::stopped;
      }
    }
  }

 private:
  void skipSpace() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
    p_ += word.size();
    return true;
  }

  // `"key"` then `:`, then the value follows.
  QuickRead readKey() {
    if (p_ == end_ || *p_ != '"') return QuickRead::gaveUp;
    std::string key;
    if (!readString(key)) return QuickRead::gaveUp;
    skipSpace();
    if (p_ == end_ || *p_ != ':') return QuickRead::gaveUp;
    ++p_;
    skipSpace();
    return sax_.key(key) ? QuickRead::done : QuickRead::stopped;
  }

  // A string without \u escapes; its UTF-8 is checked as nlohmann checks it.
  bool readString(std::string& out) {
    ++p_;  // the opening quote
    const char* start = p_;
    for (;;) {
      while (p_ != end_ && static_cast<unsigned char>(*p_) >= 0x20 && *p_ != '"' && *p_ != '\\' &&
             static_cast<unsigned char>(*p_) < 0x80) {
        ++p_;
      }
      if (p_ == end_) return false;
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        out.append(start, p_);
        ++p_;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        out.append(start, p_);
        if (++p_ == end_) return false;
        switch (*p_) {
          case '"':
            out += '"';
            break;
          case '\\':
            out += '\\';
            break;
          case '/':
            out += '/';
            break;
          case 'b':
            out += '\b';
            break;
          case 'f':
            out += '\f';
            break;
          case 'n':
            out += '\n';
            break;
          case 'r':
            out += '\r';
            break;
          case 't':
            out += '\t';
            break;
          default:
            return false;
        }
        start = ++p_;
        continue;
      }
      if (!skipUtf8()) return false;
    }
  }

  // One multi-byte UTF-8 sequence (RFC 3629: no overlong forms, no surrogates, at most U+10FFFF).
  bool skipUtf8() {
    const auto at = [this](std::ptrdiff_t i) -> unsigned {
      return end_ - p_ > i ? static_cast<unsigned char>(p_[i]) : 0u;
    };
    const auto cont = [](unsigned b, unsigned lo = 0x80, unsigned hi = 0xBF) { return b >= lo && b <= hi; };
    const unsigned b0 = at(0);
    int length = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      length = cont(at(1)) ? 2 : 0;
    } else if (b0 == 0xE0) {
      length = cont(at(1), 0xA0) && cont(at(2)) ? 3 : 0;
    } else if ((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF) {
      length = cont(at(1)) && cont(at(2)) ? 3 : 0;
    } else if (b0 == 0xED) {
      length = cont(at(1), 0x80, 0x9F) && cont(at(2)) ? 3 : 0;
    } else if (b0 == 0xF0) {
      length = cont(at(1), 0x90) && cont(at(2)) && cont(at(3)) ? 4 : 0;
    } else if (b0 >= 0xF1 && b0 <= 0xF3) {
      length = cont(at(1)) && cont(at(2)) && cont(at(3)) ? 4 : 0;
    } else if (b0 == 0xF4) {
      length = cont(at(1), 0x80, 0x8F) && cont(at(2)) && cont(at(3)) ? 4 : 0;
    }
    p_ += length;
    return length != 0;
  }

  // JSON's number grammar. Integers of up to 18 digits are kept exactly, as nlohmann keeps them
  // (unsigned when not negative); fractions and exponents are read correctly rounded, as strtod
  // reads them. Longer integers and numbers out of range are left to nlohmann.
  QuickRead readNumber() {
    const char* start = p_;
    const bool negative = *p_ == '-';
    if (negative) ++p_;
    const auto digit = [this] { return p_ != end_ && *p_ >= '0' && *p_ <= '9'; };
    if (!digit()) return QuickRead::gaveUp;
    if (*p_ == '0') {
      ++p_;
    } else {
      while (digit()) ++p_;
    }
    const char* integerEnd = p_;
    bool integer = true;
    if (p_ != end_ && *p_ == '.') {
      integer = false;
      ++p_;
      if (!digit()) return QuickRead::gaveUp;
      while (digit()) ++p_;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      integer = false;
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (!digit()) return QuickRead::gaveUp;
      while (digit()) ++p_;
    }
    if (integer) {
      const char* digits = start + (negative ? 1 : 0);
      if (integerEnd - digits > 18) return QuickRead::gaveUp;
      std::uint64_t value = 0;
      for (const char* d = digits; d != integerEnd; ++d) value = value * 10 + static_cast<unsigned>(*d - '0');
      const bool ok = negative ? sax_.number_integer(-static_cast<std::int64_t>(value)) : sax_.number_unsigned(value);
      return ok ? QuickRead::done : QuickRead::stopped;
    }
    double value = 0;
    const auto [ptr, error] = std::from_chars(start, p_, value);
    if (error != std::errc() || ptr != p_) return QuickRead::gaveUp;
    std::string text;  // the handlers here do not use the number's text
    return sax_.number_float(value, text) ? QuickRead::done : QuickRead::stopped;
  }

  const char* p_;
  const char* end_;
  Sax& sax_;
};

}  // namespace kj::data::detail
