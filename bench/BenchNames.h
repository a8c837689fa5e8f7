// Realistic file names for the benchmarks that build large indexes: camera
// pictures, long package-cache names, words with extensions, numbers and
// non-ASCII letters, reproducible from one random engine.
#pragma once

#include <cstdint>
#include <fmt/format.h>
#include <iterator>
#include <random>
#include <string>

namespace norvane::bench {

/// The name of entry pRecord, drawn from pRandom.
inline std::string MakeName(std::mt19937_64& pRandom, int64_t pRecord) {
  static const char* const cWords[] = {"report",    "Invoice", "backup", "photo",  "setup",
                                       "Übersicht", "notes",   "index",  "config", "Résumé",
                                       "project",   "data",    "readme", "build",  "Документ",
                                       "holiday",   "draft",   "final",  "budget", "meeting"};
  static const char* const cExtensions[] = {".txt",  ".jpg", ".dll", ".docx", ".pdf",      ".js",
                                            ".json", ".png", ".xml", ".exe",  ".manifest", ""};
  const auto word = [&] { return cWords[pRandom() % std::size(cWords)]; };
  const auto extension = [&] { return cExtensions[pRandom() % std::size(cExtensions)]; };
  switch (pRandom() % 8) {
  case 0: // camera pictures
    return fmt::format("IMG_20{:02}{:02}{:02}_{:06}.jpg", 10 + pRandom() % 15, 1 + pRandom() % 12,
                       1 + pRandom() % 28, pRandom() % 1000000);
  case 1: // package caches: long names
    return fmt::format("amd64_microsoft-windows-{}-{}_31bf3856ad364e35_10.0.19041.{}_none_{:016x}",
                       word(), word(), pRandom() % 5000, pRandom());
  case 2:
    return fmt::format("{}{}", word(), extension());
  case 3:
    return fmt::format("{} ({}){}", word(), pRandom() % 20, extension());
  case 4:
    return fmt::format("{}-{}.{}.{}{}", word(), pRandom() % 10, pRandom() % 30, pRandom() % 100,
                       extension());
  case 5:
    return fmt::format("{:08x}{}", static_cast<uint64_t>(pRecord) * 2654435761u, extension());
  case 6:
    return fmt::format("{}_{}_{}{}", word(), word(), pRandom() % 1000, extension());
  default:
    return fmt::format("{}{}", word(), pRecord % 1000);
  }
}

} // namespace norvane::bench
