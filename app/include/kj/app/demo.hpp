#pragma once
// The self-contained demo: a SQLite media database, a media volume folder with the order folders
// and card PDFs it names, a home folder with Documents and Downloads, and a settings file.
#include <filesystem>
#include <string>

namespace kj::demo {

struct DemoFolder {
  std::filesystem::path root;
  std::filesystem::path database;      // root/kj_demo.sqlite
  std::filesystem::path home;          // root/home, with Documents and Downloads
  std::filesystem::path volume;        // root/volume, the mount directory
  std::filesystem::path volumeRoot;    // root/volume/Printshop/PS_KJ
  std::filesystem::path settingsFile;  // root/settings.json
  int cardCount = 0;
};

// Builds the demo in `root`, which must be absent or empty. The database is a copy of
// `database`; every folder and card file it names is made below the volume root, the card
// PDFs drawn in the format the database records for them, with bleed. The settings point the bridge at `bridgePort` and
// keep the caller's Mono search path.
DemoFolder build(const std::filesystem::path& root, const std::filesystem::path& database, int bridgePort,
                 const std::string& monoSearchPath);

// Draws one card PDF of the card kind folder ("004", "005" or "006") for the file name, in the
// format "WIDTHxHEIGHT" (mm, bleed included), else in its stack's page size.
void writeCardPdf(const std::filesystem::path& file, const std::string& kind, const std::string& folderPath,
                  const std::string& format = "");

// The demo database built with the program's assets.
std::filesystem::path stagedDatabase();

// A port on the loopback interface that nothing listens on right now.
int freeLoopbackPort();

}  // namespace kj::demo
