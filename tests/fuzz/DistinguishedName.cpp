// Feeds arbitrary texts to the distinguished-name parser of the directory
// groups: it must never crash or read out of bounds, and a name it accepts,
// written back with every value escaped, must parse to the same types and
// values (so no escape is lost or made up).
#include "sources/network/DirectoryNames.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace norvane;

namespace {

std::string Escaped(const std::string& pValue) {
  static const char* cHex = "0123456789ABCDEF";
  std::string result;
  for (char c : pValue) {
    const auto byte = static_cast<unsigned char>(c);
    result += '\\';
    result += cHex[byte >> 4];
    result += cHex[byte & 15];
  }
  return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t pSize) {
  const std::string_view text(reinterpret_cast<const char*>(pData), pSize);
  const auto rdns = ParseDistinguishedName(text);
  (void)FirstRdnValue(text);
  if (!rdns)
    return 0;
  std::string written;
  for (size_t i = 0; i < rdns->size(); ++i) {
    if (i > 0)
      written += ',';
    const TRdn& rdn = (*rdns)[i];
    for (size_t j = 0; j < rdn.size(); ++j) {
      if (j > 0)
        written += '+';
      written += rdn[j].Type + "=" + Escaped(rdn[j].Value);
    }
  }
  const auto again = ParseDistinguishedName(written);
  if (!again || again->size() != rdns->size())
    std::abort();
  for (size_t i = 0; i < rdns->size(); ++i) {
    if ((*again)[i].size() != (*rdns)[i].size())
      std::abort();
    for (size_t j = 0; j < (*rdns)[i].size(); ++j)
      if ((*again)[i][j].Type != (*rdns)[i][j].Type || (*again)[i][j].Value != (*rdns)[i][j].Value)
        std::abort();
  }
  return 0;
}
