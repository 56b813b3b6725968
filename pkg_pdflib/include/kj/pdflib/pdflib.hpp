#pragma once
// The one road from the program to the native PDF library.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "kj/pdflib/native_library.hpp"
#include "kj/pdflib/pcos_cache.hpp"
#include "kj/pdflib/plop.hpp"

namespace kj {

// The version tag this build binds to ("10_0_0" unless configured otherwise).
const std::string& buildVersionTag();

// The loaded library record: which flavour, from where, and its binding table.
class _Pdflib final {
 public:
  // Loads the flavour of `versionTag` from the package folder findPdflibFolder() gives.
  explicit _Pdflib(const std::string& versionTag);
  // Loads it from libraryPath(folder, versionTag). A missing or unloadable file throws
  // std::runtime_error naming the file and the loader's reason.
  _Pdflib(const std::string& versionTag, const std::string& folder);
  // Binds through `resolver` instead of opening a file (recording tables in tests).
  _Pdflib(std::string versionTag, std::string folder, SymbolResolver resolver);

  // folder + "/bin/pdflib/<os>/java_" + tag + "/libpdf_java.<ext>"
  static std::string libraryPath(const std::string& folder, const std::string& versionTag);

  const std::string& versionTag() const { return _versionTag; }
  const std::string& folder() const { return _folder; }
  int major() const { return _major; }
  int minor() const { return _minor; }
  int revision() const { return _revision; }
  // major, minor and revision joined with "_".
  std::string version() const;

  // The binding table; std::logic_error once closed.
  NativeLibrary& bindings();
  // Forgets the binding table. The library file itself stays loaded.
  void close();

 private:
  std::string _versionTag;
  std::string _folder;
  std::optional<NativeLibrary> _bindings;
  int _major;
  int _minor;
  int _revision;
};

// The folders behind the resource search paths a wrapper registers at start.
struct PdflibSearchFolders {
  std::string userFonts;      // the user's fonts folder
  std::string systemFonts;    // the platform's font folder ("/Library/Fonts" on macOS)
  std::string workingFolder;  // the current working directory

  // Paths' fonts folder, the settings' system fonts folder, the working folder.
  static PdflibSearchFolders current();
};

// Makes the PLOP wrapper of a version-8 binding.
using PlopFactory = std::function<std::unique_ptr<PlopWrapper>()>;

// Offers every PDF library operation the generator needs under its native name without "PDF_".
// Each call is passed the native object first; after each call the library's error state is
// checked and a raised error is thrown as PdflibException. Results, -1 handles included, are
// returned unchanged. Not safe for concurrent use.
class PdflibWrapper final {
 public:
  // The build's flavour from the found package folder, this process's folders.
  PdflibWrapper();
  PdflibWrapper(const std::string& versionTag, const PdflibSearchFolders& folders);
  // Over a loaded record; `makePlop` is used only below major version 10.
  PdflibWrapper(std::unique_ptr<_Pdflib> pdflib, const PdflibSearchFolders& folders, const PlopFactory& makePlop = {});
  ~PdflibWrapper();
  PdflibWrapper(const PdflibWrapper&) = delete;
  PdflibWrapper& operator=(const PdflibWrapper&) = delete;

  // Life cycle and configuration. delete_ is the operation "delete".
  void delete_();
  void set_option(const std::string& optlist);
  void set_parameter(const std::string& key, const std::string& value);
  double get_option(const std::string& keyword, const std::string& optlist);
  std::string get_parameter(const std::string& key, double modifier);
  std::string get_string(int index);
  int get_majorversion();
  int get_minorversion();
  int get_revision();
  std::string get_version();
  void set_info(const std::string& key, const std::string& value);
  // Where the library reads the resource file `filename` from, in its own search order (the name
  // itself, else the search path entries, the one set last first); with "fontface=true" also the
  // installed face a font file name stands for. "" when there is none.
  std::string locate_resource(const std::string& filename, const std::string& optlist);

  // Documents, pages, layers, containers, annotations.
  int begin_document(const std::string& filename, const std::string& optlist);
  void end_document();
  void begin_page_ext(const std::string& optlist, double width, double height);
  void end_page_ext(const std::string& optlist);
  int define_layer(const std::string& name, const std::string& optlist);
  void begin_layer(int layer);
  void end_layer();
  int poca_new(const std::string& optlist);
  void poca_insert(int container, const std::string& optlist);
  void poca_delete(int container, const std::string& optlist);
  void create_annotation(const std::string& type, const std::string& optlist, double llx, double lly, double urx,
                         double ury);

  // Imported documents and pCOS.
  int open_pdi_document(const std::string& filename, const std::string& optlist);
  void close_pdi_document(int doc);
  int open_pdi_page(int doc, int pagenumber, const std::string& optlist);
  void close_pdi_page(int page);
  void fit_pdi_page(int page, const std::string& optlist);
  double info_pdi_page(int page, const std::string& keyword, const std::string& optlist);
  std::string pcos_get_string(int doc, const std::string& path);
  double pcos_get_number(int doc, const std::string& path);
  int fill_imageblock(int page, const std::string& blockname, int image, const std::string& optlist);
  int fill_pdfblock(int page, const std::string& blockname, int contents, const std::string& optlist);

  // Text, fonts, images, graphics.
  int load_font(const std::string& fontname, const std::string& encoding, const std::string& optlist);
  double info_font(int font, const std::string& keyword, const std::string& optlist);
  void setfont(int font, double fontsize);
  void show_xy(const std::string& text, double x, double y);
  int create_textflow(const std::string& text, const std::string& optlist);
  std::string fit_textflow(int textflow, const std::string& optlist, double llx, double lly, double urx, double ury);
  double info_textflow(int textflow, const std::string& keyword);
  double info_matchbox(const std::string& boxname, int num, const std::string& keyword);
  int load_image(const std::string& filename);
  double info_image(int image, const std::string& keyword, const std::string& optlist);
  void fit_image(int image, const std::string& optlist);
  int load_graphics(const std::string& filename);
  void fit_graphics(int graphics, const std::string& optlist);
  int load_iccprofile(const std::string& profilename, const std::string& optlist);
  int makespotcolor(const std::string& spotname);
  void setcolor(const std::string& fstype, const std::string& colorspace, double c1, double c2, double c3, double c4);
  int create_gstate(const std::string& optlist);
  void set_gstate(int gstate);

  // Coordinates, paths and painting.
  void save();
  void restore();
  void translate(double tx, double ty);
  void scale(double sx, double sy);
  void rotate(double phi);
  void skew(double alpha, double beta);
  void setlinewidth(double width);
  void setlinejoin(int linejoin);
  void setlinecap(int linecap);
  void setmiterlimit(double miter);
  void moveto(double x, double y);
  void lineto(double x, double y);
  void arc(double x, double y, double r, double alpha, double beta);
  void arcn(double x, double y, double r, double alpha, double beta);
  void circle(double x, double y, double r);
  void ellipse(double x, double y, double rx, double ry);
  void closepath();
  void stroke();
  void fill();
  void fill_stroke();
  void closepath_stroke();
  void clip();
  int add_path_point(int path, const std::string& type, const std::string& optlist, double x, double y);
  void draw_path(int path, const std::string& optlist, double x, double y);
  void delete_path(int path);

  // The native object; nullptr after delete.
  PDF* handle() const { return _handle; }
  const _Pdflib& pdflib() const { return *_pdflib; }
  // Every search path registered at start, each once, in registration order.
  const std::vector<std::string>& searchPaths() const { return _searchPaths; }
  // Present only below major version 10.
  PlopWrapper* plopWrapper() const { return _plopWrapper.get(); }
  // Counts set_option and set_parameter calls, the only ways the library's resource search
  // path changes: what was looked up on the search path stays valid while this is unchanged.
  std::uint64_t settingsChanges() const { return _settingsChanges; }

 private:
  template <PdfFunction F, class... Args>
  auto _native(Args... args);
  void _checkError();
  void _configure(const PdflibSearchFolders& folders);
  const std::string& _storeSearchPath(const std::string& path);
  int _plopDocument(int doc) const;

  std::shared_ptr<spdlog::logger> _log;
  std::unique_ptr<_Pdflib> _pdflib;
  PDF* _handle = nullptr;
  std::vector<std::string> _searchPaths;
  std::unique_ptr<PlopWrapper> _plopWrapper;
  std::map<int, int> _plopDocuments;
  PcosCache _pcos;
  std::uint64_t _settingsChanges = 0;
};

}  // namespace kj
