// Catalogues for the translation tests: .po texts compiled with the system's
// msgfmt at run time, and a message sink that records what is reported.
#pragma once

#include "platform/Diagnostics.h"
#include "tests/platform/FileSystemTestSupport.h"
#include "tests/support/TestPaths.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace norvane::l10ntest {

inline std::vector<uint8_t> ReadBytes(const std::string& pPath) {
  std::ifstream file(pPath, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

/// The .mo bytes msgfmt makes of a .po file.
inline std::vector<uint8_t> CompileCatalogueFile(const std::string& pPoPath) {
  fstest::TTempDir folder;
  std::string mo = folder / "out.mo";
  std::string command = "msgfmt -o '" + mo + "' '" + pPoPath + "'";
  if (std::system(command.c_str()) != 0)
    throw std::runtime_error("msgfmt failed on " + pPoPath);
  return ReadBytes(mo);
}

/// The .mo bytes msgfmt makes of a .po text (UTF-8 header added).
inline std::vector<uint8_t> CompileCatalogue(std::string_view pEntries) {
  fstest::TTempDir folder;
  std::string po = folder / "in.po";
  fstest::WriteFile(po, std::string("msgid \"\"\nmsgstr \"\"\n"
                                    "\"Content-Type: text/plain; charset=UTF-8\\n\"\n"
                                    "\"Plural-Forms: nplurals=2; plural=(n != 1);\\n\"\n\n") +
                            std::string(pEntries));
  return CompileCatalogueFile(po);
}

/// The program's German catalogue, compiled from the source tree.
inline std::vector<uint8_t> GermanCatalogue() {
  return CompileCatalogueFile(test::SourceDir() + "/locale/de.po");
}

/// Installs itself as the message sink for its lifetime and keeps every
/// message; the debug log counts as active when asked for.
class TRecordingSink : public IMessageSink, public std::enable_shared_from_this<TRecordingSink> {
public:
  explicit TRecordingSink(bool pDebugLogActive = false) : fDebugLogActive(pDebugLogActive) {}

  void Write(std::string_view pMessage, TMessageLevel pLevel, std::string_view) override {
    std::lock_guard lock(fLock);
    fMessages.emplace_back(std::string(pMessage), pLevel);
  }
  void HandleException(std::exception_ptr pException, std::string_view) override {
    Write(DescribeException(pException), TMessageLevel::mlError, {});
  }
  bool DebugLogActive() const override { return fDebugLogActive; }
  void DebugLog(std::string_view pText, int) override { Write(pText, TMessageLevel::mlDebug, {}); }

  std::vector<std::pair<std::string, TMessageLevel>> Messages() const {
    std::lock_guard lock(fLock);
    return fMessages;
  }

private:
  const bool fDebugLogActive;
  mutable std::mutex fLock;
  std::vector<std::pair<std::string, TMessageLevel>> fMessages;
};

/// Installs a recording sink and puts the previous sink back at the end.
class TScopedSink {
public:
  explicit TScopedSink(bool pDebugLogActive = false)
      : fPrevious(GetMessageSink()), fSink(std::make_shared<TRecordingSink>(pDebugLogActive)) {
    SetMessageSink(fSink);
  }
  ~TScopedSink() { SetMessageSink(fPrevious); }
  TRecordingSink& operator*() const { return *fSink; }
  TRecordingSink* operator->() const { return fSink.get(); }

private:
  std::shared_ptr<IMessageSink> fPrevious;
  std::shared_ptr<TRecordingSink> fSink;
};

} // namespace norvane::l10ntest
