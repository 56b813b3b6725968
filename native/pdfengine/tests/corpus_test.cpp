// The engine against the PDF corpus, through the C interface only: every file places its first
// page or fails with a clear message of the kind its manifest row expects (each in a child
// process bounded in CPU time and memory), and pCOS agrees
// with what qpdf --json reports for the same objects.
#include "pdfengine.h"
#include "test_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace kjtest;

namespace {

// Used by both tests. The environment variable KJ_CORPUS_DIR takes precedence over the
// KJ_CORPUS_DIR value compiled into the test, so a run can point at another corpus without
// rebuilding.
fs::path corpusDir() {
  if (const char* env = std::getenv("KJ_CORPUS_DIR")) return env;
  return KJ_CORPUS_DIR;
}

// file name -> expectation column of the corpus manifest ("place", "error:...", "place|error", ...)
std::map<std::string, std::string> manifest() {
  // A row counts only if it has at least six tab-separated columns and its first column starts
  // with "pdf/". Its key is the name after that prefix, so "pdf/a.pdf" with "place" in the sixth
  // column gives out["a.pdf"] = "place". Shorter rows are ignored, and a later row for the same
  // name overwrites an earlier one.
  std::map<std::string, std::string> out;
  std::istringstream lines(readFile((corpusDir() / "MANIFEST.tsv").string()));
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> cols;
    std::istringstream fields(line);
    std::string field;
    while (std::getline(fields, field, '\t')) cols.push_back(field);
    if (cols.size() > 5 && cols[0].rfind("pdf/", 0) == 0) out[cols[0].substr(4)] = cols[5];
  }
  return out;
}

std::vector<fs::path> corpusPdfs() {
  std::vector<fs::path> files;
  // The error_code overload turns a missing corpus directory into an empty list instead of an
  // exception, so both tests skip.
  std::error_code ec;
  for (auto& entry : fs::directory_iterator(corpusDir() / "pdf", ec)) files.push_back(entry.path());
  // Directory iteration order is unspecified, so the files are sorted to make the order of runs
  // and failures repeatable.
  std::sort(files.begin(), files.end());
  return files;
}

// Runs in the child: imports page 1 into an in-memory document and writes it to `out`.
std::string placeFirstPage(const std::string& file, const std::string& out) {
  PDF* p = PDF_new();
  // Gives an empty string while no error is latched, otherwise "error:<api name>: <message>". The
  // parent later requires the "error:PDF_" prefix.
  auto failed = [&]() -> std::string {
    if (PDF_get_errnum(p) == 0) return "";
    return std::string("error:") + PDF_get_apiname(p) + ": " + PDF_get_errmsg(p);
  };
  std::string result;
  // An empty file name keeps the output in memory, where PDF_get_buffer fetches it after
  // PDF_end_document.
  PDF_begin_document(p, "", 0, "");
  int doc = PDF_open_pdi_document(p, file.c_str(), 0, "");
  // Each stage is checked before the next starts, so a file refused at opening never reaches the
  // page import, and the first error is the one reported.
  if ((result = failed()).empty()) {
    int page = PDF_open_pdi_page(p, doc, 1, "");
    if ((result = failed()).empty()) {
      PDF_begin_page_ext(p, 300, 300, "");
      PDF_fit_pdi_page(p, page, 0, 0, "boxsize={300 300} fitmethod=meet position=center");
      PDF_end_page_ext(p, "");
      PDF_end_document(p, "");
      // Errors raised while fitting the page or finishing the document only surface here.
      if ((result = failed()).empty()) {
        long size = 0;
        const char* data = PDF_get_buffer(p, &size);
        // The written file is what the parent hands to qpdf --check.
        std::ofstream(out, std::ios::binary).write(data, size);
        result = "ok";
      }
    }
  }
  // Reached on every path, refused or placed.
  PDF_delete(p);
  return result;
}

// How the child ended, plus whatever text it wrote to the pipe, even for a crash.
struct ChildResult {
  enum { Finished, Crashed, Hung } how;
  std::string text;
};

// Every corpus file is placed or refused within these bounds: CPU seconds (not wall time, so a
// busy machine does not matter; sanitizers make everything about three times slower) and, without
// AddressSanitizer (which reserves terabytes of address space), 512 MiB of memory.
#if defined(__SANITIZE_ADDRESS__)
constexpr rlim_t kCpuSeconds = 15;
#else
constexpr rlim_t kCpuSeconds = 5;
constexpr rlim_t kMemoryBytes = rlim_t{512} << 20;
#endif

ChildResult inChild(const std::function<std::string()>& work, int seconds) {
  int fds[2];
  if (pipe(fds) != 0) return {ChildResult::Crashed, "pipe failed"};
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    // Soft and hard CPU limits are equal. Passing the soft limit delivers SIGXCPU, whose default
    // action ends the child abnormally, so the parent sees Crashed rather than Hung.
    const rlimit cpu{kCpuSeconds, kCpuSeconds};
    setrlimit(RLIMIT_CPU, &cpu);
#if !defined(__SANITIZE_ADDRESS__)
    const rlimit memory{kMemoryBytes, kMemoryBytes};
    // Allocations beyond 512 MiB of address space fail inside the child only.
    setrlimit(RLIMIT_AS, &memory);
#endif
    std::string text = work();
    ssize_t written = write(fds[1], text.data(), text.size());
    // _exit skips atexit handlers and static destructors of the forked copy of the test process. A
    // short write exits with status 1, so the parent reports Crashed.
    _exit(written == static_cast<ssize_t>(text.size()) ? 0 : 1);
  }
  // The parent closes its write end so that read() reports end of file once the child's copy is
  // gone.
  close(fds[1]);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  // WNOHANG returns 0 while the child still runs. The parent polls every 5 ms against a wall-clock
  // deadline that is separate from the child's CPU limit.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      // Reaps the killed child so no zombie is left.
      waitpid(pid, &status, 0);
      close(fds[0]);
      return {ChildResult::Hung, ""};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  // A signal, including SIGXCPU or SIGKILL, or a nonzero exit status counts as Crashed; the text
  // read so far is still returned.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {ChildResult::Crashed, text};
  return {ChildResult::Finished, text};
}

TEST(Corpus, EveryPdfPlacesItsFirstPageOrFailsClearly) {
  auto files = corpusPdfs();
  if (files.empty()) GTEST_SKIP() << "no corpus at " << corpusDir();
  auto expectations = manifest();
  // mkdtemp rewrites the X's in place, so `pattern` becomes the real folder name that holds every
  // output PDF.
  char pattern[] = "/tmp/kj_corpus_XXXXXX";
  fs::path out = mkdtemp(pattern);
  int placed = 0, refused = 0;
  for (const auto& file : files) {
    const std::string name = file.filename().string();
    SCOPED_TRACE(name);
    const std::string output = (out / (name + ".out.pdf")).string();
    // The 60 wall-clock seconds also catch a child that waits without spending CPU, which
    // RLIMIT_CPU would never stop.
    ChildResult r = inChild([&] { return placeFirstPage(file.string(), output); }, 60);
    // ASSERT ends the whole loop at the first file that hangs or crashes.
    ASSERT_NE(r.how, ChildResult::Hung) << "hangs";
    ASSERT_NE(r.how, ChildResult::Crashed)
        << "crashes or exceeds " << kCpuSeconds << " CPU seconds or the memory bound";
    // A file with no manifest row may be either placed or refused.
    const std::string expect = expectations.count(name) ? expectations[name] : "place|error";
    if (r.text == "ok") {
      ++placed;
      // rfind(…, 0) == 0 tests for a prefix, so only expectations starting with "error" reject a
      // placed page; "place|error" accepts it.
      EXPECT_NE(expect.rfind("error", 0), 0u) << "should have been refused";
      // Damaged image data of the input is passed through untouched; anything else qpdf
      // finds in our output is our fault.
      auto check = run("qpdf --check " + quote(output));
      // qpdf exits with 3 when it found only warnings. That still passes, but only if every
      // WARNING line concerns stream data that could not be decoded.
      bool onlyPassedThroughData = check.status == 3;
      std::istringstream lines(check.output);
      for (std::string line; std::getline(lines, line);)
        if (line.rfind("WARNING", 0) == 0 && line.find("decoding stream data") == std::string::npos &&
            line.find("re-processed without filtering") == std::string::npos)
          onlyPassedThroughData = false;
      EXPECT_TRUE(check.status == 0 || onlyPassedThroughData) << check.output;
    } else {
      ++refused;
      // Only the plain "place" expectation rejects a refusal.
      EXPECT_NE(expect, "place") << r.text;
      ASSERT_EQ(r.text.rfind("error:PDF_", 0), 0u) << r.text;
      // The message names the file it could not use.
      EXPECT_NE(r.text.find(name), std::string::npos) << r.text;
      // The classified refusals say what kind of problem the file has.
      const std::map<std::string, std::string> saying = {
          {"error:password", "protected by a password"},
          {"error:not-pdf", "is not a PDF file"},
          {"error:unsupported", "which is not supported"},
      };
      // The three classified kinds must also carry their sentence. Any other "error:..."
      // expectation only needs the prefix and the file name.
      if (saying.count(expect)) {
        EXPECT_NE(r.text.find(saying.at(expect)), std::string::npos) << r.text;
      }
    }
  }
  fs::remove_all(out);
  // Printed so that a run shows how much of the corpus each outcome covered.
  std::printf("corpus: %d placed, %d refused with a message\n", placed, refused);
}

// qpdf's JSON: resolves "N 0 R" references among the objects of the file.
struct QpdfJson {
  nlohmann::json root;
  // In qpdf's JSON the second element of the "qpdf" array holds the objects, keyed like "obj:12 0
  // R", with "trailer" among them.
  const nlohmann::json& objects() const { return root["qpdf"][1]; }
  // A string longer than four characters that ends in " R" is a reference. "12 0 R" looks up
  // "obj:12 0 R" and gives the object's "value", or the dictionary of a stream; an unknown
  // reference gives null. Any other value comes back unchanged.
  nlohmann::json resolve(const nlohmann::json& value) const {
    if (value.is_string()) {
      std::string text = value.get<std::string>();
      if (text.size() > 4 && text.substr(text.size() - 2) == " R") {
        auto key = "obj:" + text;
        if (objects().contains(key)) {
          const auto& object = objects()[key];
          if (object.contains("value")) return object["value"];
          if (object.contains("stream")) return object["stream"]["dict"];
        }
        return nullptr;
      }
    }
    return value;
  }
  // Only /MediaBox, /CropBox and /Rotate are looked up through the /Parent chain; other keys are
  // read from the page itself. The depth of 32 ends a chain whose parents form a cycle.
  nlohmann::json pageKey(const std::string& pageRef, const std::string& key) const {
    nlohmann::json node = resolve(pageRef);
    for (int depth = 0; depth < 32 && node.is_object(); ++depth) {
      if (node.contains(key)) return resolve(node[key]);
      if (key != "/MediaBox" && key != "/CropBox" && key != "/Rotate") break;
      node = node.contains("/Parent") ? resolve(node["/Parent"]) : nullptr;
    }
    return nullptr;
  }
};

TEST(Corpus, PcosAgreesWithQpdfJson) {
  auto files = corpusPdfs();
  if (files.empty()) GTEST_SKIP() << "no corpus at " << corpusDir();
  auto expectations = manifest();
  int compared = 0;
  for (const auto& file : files) {
    const std::string name = file.filename().string();
    // operator[] inserts an empty expectation for files without a row, and those are skipped along
    // with everything not plainly "place".
    if (expectations[name] != "place") continue;  // files qpdf reads without repair
    SCOPED_TRACE(name);
    auto json = run("timeout 60 qpdf --json=2 --json-key=pages --json-key=qpdf " + quote(file.string()));
    // qpdf exit status 3 (warnings only) still gives usable JSON.
    if (json.status != 0 && json.status != 3) continue;  // qpdf itself gave up
    // Parsing starts at the first '{' to skip anything printed before the JSON. The non-throwing
    // parse marks bad output as discarded instead of failing the test.
    QpdfJson q{nlohmann::json::parse(json.output.substr(json.output.find('{')), nullptr, false)};
    if (q.root.is_discarded()) continue;
    PDF* p = PDF_new();
    int doc = PDF_open_pdi_document(p, file.c_str(), 0, "");
    // pCOS reads the input document without an output document being begun.
    ASSERT_GE(doc, 0) << PDF_get_errmsg(p);
    const auto& pages = q.root["pages"];
    ASSERT_EQ(PDF_pcos_get_number(p, doc, "length:pages"), static_cast<double>(pages.size()));
    // Compares at most the first five pages of each file.
    for (size_t i = 0; i < std::min<size_t>(pages.size(), 5); ++i) {
      const std::string ref = pages[i]["object"];
      auto media = q.pageKey(ref, "/MediaBox");
      // Each MediaBox entry may itself be a reference, so it is resolved before being compared.
      if (media.is_array() && media.size() == 4) {
        for (int k = 0; k < 4; ++k) {
          EXPECT_NEAR(PDF_pcos_get_number(p, doc, "pages[%d]/MediaBox[%d]", (int)i, k),
                      q.resolve(media[static_cast<size_t>(k)]).get<double>(), 1e-6);
        }
      }
      auto annots = q.pageKey(ref, "/Annots");
      // A page without /Annots must report zero annotations through pCOS.
      EXPECT_EQ(PDF_pcos_get_number(p, doc, "length:pages[%d]/annots", (int)i),
                annots.is_array() ? (double)annots.size() : 0.0);
      if (annots.is_array())
        for (size_t j = 0; j < annots.size(); ++j) {
          auto annot = q.resolve(annots[j]);
          if (!annot.is_object() || !annot.contains("/Subtype")) continue;
          // substr(1) drops the slash of the PDF name, so "/Link" is compared with pCOS's "Link".
          std::string subtype = q.resolve(annot["/Subtype"]).get<std::string>().substr(1);
          EXPECT_STREQ(PDF_pcos_get_string(p, doc, "pages[%d]/annots[%d]/Subtype", (int)i, (int)j), subtype.c_str());
        }
    }
    auto trailer = q.objects().contains("trailer") ? q.objects()["trailer"]["value"] : nlohmann::json();
    if (trailer.is_object() && trailer.contains("/Info")) {
      auto info = q.resolve(trailer["/Info"]);
      for (auto& [key, value] : info.items()) {
        auto v = q.resolve(value);
        if (!v.is_string()) continue;
        std::string text = v.get<std::string>();
        // Only strings that qpdf's JSON marks with the "u:" prefix are compared; the prefix is
        // stripped before comparing.
        if (text.rfind("u:", 0) != 0) continue;
        // The Info key "/Title" becomes the pCOS path "/Info/Title".
        std::string path = "/Info/" + key.substr(1);
        EXPECT_STREQ(PDF_pcos_get_string(p, doc, "type:%s", path.c_str()), "string") << path;
        EXPECT_STREQ(PDF_pcos_get_string(p, doc, "%s", path.c_str()), text.substr(2).c_str()) << path;
      }
    }
    // Checks that no pCOS call on this file latched an error.
    EXPECT_EQ(PDF_get_errnum(p), 0) << PDF_get_errmsg(p);
    PDF_delete(p);
    ++compared;
  }
  // Guards against a corpus where nearly every file was skipped.
  EXPECT_GT(compared, 5);
}

}  // namespace
