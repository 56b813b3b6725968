// The quick JSON reader against nlohmann's parser: whatever it reads to the end gives the same
// events, and whatever nlohmann refuses it never reads to the end.
#include "../src/json_quick_reader.hpp"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;
using kj::data::detail::QuickJsonReader;
using kj::data::detail::QuickRead;

// Writes every event down, numbers with their kind and exact value.
struct Recorder final : nlohmann::json_sax<Json> {
  // Events in the order the parser sent them; the two recorders are compared list to list.
  std::vector<std::string> events;
  std::size_t refuseAt = SIZE_MAX;  // refuses the event with this number

  bool add(std::string event) {
    events.push_back(std::move(event));
    // Events are numbered from 1: refuseAt 3 refuses the third event, and the default SIZE_MAX is
    // never reached.
    return events.size() != refuseAt;
  }
  bool null() override { return add("null"); }
  bool boolean(bool v) override { return add(v ? "true" : "false"); }
  bool number_integer(number_integer_t v) override { return add("int " + std::to_string(v)); }
  bool number_unsigned(number_unsigned_t v) override { return add("unsigned " + std::to_string(v)); }
  bool number_float(number_float_t v, const string_t&) override {
    char text[64];
    // %a writes the double exactly in hex, so two readers differing in the last bit record
    // different events.
    std::snprintf(text, sizeof text, "float %a", v);
    return add(text);
  }
  bool string(string_t& v) override { return add("string " + v); }
  bool binary(binary_t&) override { return add("binary"); }
  bool start_object(std::size_t) override { return add("{"); }
  bool key(string_t& v) override { return add("key " + v); }
  bool end_object() override { return add("}"); }
  bool start_array(std::size_t) override { return add("["); }
  bool end_array() override { return add("]"); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return add("error");
  }
};

// Fails when the quick reader disagrees with nlohmann on `text`; returns what the reader did.
QuickRead compare(const std::string& text) {
  // quick records the reader's events, full records nlohmann's.
  Recorder quick, full;
  const QuickRead result = QuickJsonReader<Recorder>(text, quick).read();
  // sax_parse returns false when the text is refused or a handler refuses an event.
  const bool accepted = Json::sax_parse(text, &full);
  // Only done is checked; gaveUp and stopped make no claim about the text.
  if (result == QuickRead::done) {
    EXPECT_TRUE(accepted) << "read what nlohmann refuses: " << text;
    EXPECT_EQ(quick.events, full.events) << text;
  }
  return result;
}

TEST(QuickJsonReader, ReadsTheCommonFormsAsNlohmannDoes) {
  const char* texts[] = {
      R"({"type":"Pdflib","children":[{"type":"Page","width":"396.85","masterpage":1,"rotate":0.0,
          "alpha":1.5e-3,"x":-0,"y":-12,"big":123456789012345678,"neg":-123456789012345678,
          "e":1E+2,"f":2e-2,"ok":true,"no":false,"none":null,"empty":{},"list":[],"nested":[[1,[2]],{"a":[]}]}]})",
      " \t\r\n{ \"a\" : [ 1 , 2 ] , \"b\" : { } } \n",
      R"({"esc":"quote \" back \\ slash \/ \b\f\n\r\t end"})",
      "{\"utf8\":\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x83\x8F \xED\x9F\xBF \xF4\x8F\xBF\xBF\"}",
      "\"just a string\"",
      "3",
      "-0.5",
      "[]",
      "0.1",
      "17976931348623157e292",
      "4.9e-324",
      "0.30000000000000004",
  };
  // The long numbers sit at the ends of the double range and on rounding edges, where the reader
  // must round exactly as nlohmann does.
  for (const char* text : texts) EXPECT_EQ(compare(text), QuickRead::done) << text;
}

TEST(QuickJsonReader, LeavesRareFormsAndEveryFaultToNlohmann) {
  const char* texts[] = {
      // Read by nlohmann, left to it: \u escapes, long integers, numbers out of range, a byte-order mark.
      R"({"u":"\u00e9"})",
      "{\"n\":1234567890123456789}",
      "{\"n\":1e400}",
      "\xEF\xBB\xBF{}",
      // Faults.
      "",
      "{",
      "}",
      "{\"a\":}",
      "{\"a\" 1}",
      "{\"a\":1,}",
      "[1,]",
      "[1 2]",
      "{1:2}",
      "01",
      "1.",
      ".5",
      "1e",
      "-",
      "+1",
      "tru",
      "nul",
      "[true false]",
      "{} {}",
      "\"open",
      "\"tab\there\"",
      "\"bad \\x escape\"",
      "\"\xC0\xAF overlong\"",
      "\"\xED\xA0\x80 surrogate\"",
      "\"\xF4\x90\x80\x80 too high\"",
      "\"\x80 lone\"",
      "\"\xE2\x82 cut\"",
      "[1]]",
      "{\"a\":1}}",
      "NaN",
      "Infinity",
  };
  // Whether nlohmann reads these or refuses them, the reader must give up on every one.
  for (const char* text : texts) EXPECT_EQ(compare(text), QuickRead::gaveUp) << text;
}

TEST(QuickJsonReader, StopsWhenAHandlerRefuses) {
  Recorder sax;
  sax.refuseAt = 3;
  // The third event, "[", is refused, so the reader stops there and records nothing after it.
  EXPECT_EQ(QuickJsonReader<Recorder>(R"({"a":[1,2]})", sax).read(), QuickRead::stopped);
  EXPECT_EQ(sax.events, (std::vector<std::string>{"{", "key a", "["}));
}

// Random changes to a token file: never a text nlohmann refuses, never different events.
TEST(QuickJsonReader, AgreesWithNlohmannOnDamagedFiles) {
  const std::string sample = R"({"type":"Page","width":"396.85","n":12,"f":-1.25e3,"ok":true,"z":null,"k":[{"a":"caf)"
                             "\xC3\xA9"
                             R"("},[]],"s":"a\"b"})";
  // Changes draw from JSON punctuation, digits, the letters of true, false and null, a backslash
  // and non-ASCII bytes.
  const std::string alphabet = "{}[]\":,.-+eE0123456789 \\tfnul\xC3\xA9\x80";
  // A fixed seed makes every run try the same 20000 texts.
  std::mt19937 random(27);
  for (int round = 0; round < 20000; ++round) {
    std::string text = sample;
    // One to three changes per round, each a replace, an erase or an insert at a random place; at
    // most three erasures cannot empty the sample, so the modulo on text.size() never divides by
    // zero.
    for (int changes = 1 + static_cast<int>(random() % 3); changes > 0; --changes) {
      const std::size_t at = random() % text.size();
      switch (random() % 3) {
        case 0:
          text[at] = alphabet[random() % alphabet.size()];
          break;
        case 1:
          text.erase(at, 1);
          break;
        default:
          text.insert(at, 1, alphabet[random() % alphabet.size()]);
          break;
      }
    }
    compare(text);
    // HasFailure stops the rounds after the first disagreement instead of repeating failures
    // across thousands of texts.
    if (::testing::Test::HasFailure()) break;
  }
}

}  // namespace
