// The registry store: hives as XML files, read from disk on every call and
// changed under an advisory lock with an atomic replace of the file.
//
// File form (one element per key and value, in creation order):
//   <registry format="1">
//     <key name="Software">
//       <value name="Count" type="REG_DWORD">12</value>
//       <value name="List" type="REG_MULTI_SZ"><string>a</string></value>
//       <value name="Blob" type="REG_BINARY">0a0b</value>
//     </key>
//   </registry>
// A text or name that XML cannot carry unchanged (control characters, bytes
// that are not UTF-8) is written as hexadecimal bytes with encoding="hex"
// (for names: the attribute name-hex), so every value round-trips.
#include "platform/Registry.h"

#include "platform/Accounts.h"
#include "platform/Diagnostics.h"
#include "platform/ErrorCodes.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <pugixml.hpp>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace norvane {

// A key outside the list, 0x80000004 for one, yields an empty view. The names are string literals,
// so a caller may keep the view.
std::string_view EnumIdentifier(HKEY pRootKey) {
  switch (static_cast<uint32_t>(pRootKey)) {
  case 0x80000000u:
    return "HKEY_CLASSES_ROOT";
  case 0x80000001u:
    return "HKEY_CURRENT_USER";
  case 0x80000002u:
    return "HKEY_LOCAL_MACHINE";
  case 0x80000003u:
    return "HKEY_USERS";
  case 0x80000005u:
    return "HKEY_CURRENT_CONFIG";
  }
  return {};
}

std::string_view EnumIdentifier(TRegDataType pType) {
  switch (pType) {
  case TRegDataType::rdNone:
    return "rdNone";
  case TRegDataType::rdString:
    return "rdString";
  case TRegDataType::rdExpandString:
    return "rdExpandString";
  case TRegDataType::rdBinary:
    return "rdBinary";
  case TRegDataType::rdInteger:
    return "rdInteger";
  case TRegDataType::rdMultiString:
    return "rdMultiString";
  case TRegDataType::rdInt64:
    return "rdInt64";
  }
  return {};
}

// Each From function sets Type and the one member that belongs to it. RawData and WriteValue
// choose the member by Type, so the two must agree.
TRegistryValue TRegistryValue::FromString(std::string_view pText) {
  TRegistryValue value;
  value.Type = TRegDataType::rdString;
  value.Text = pText;
  return value;
}
TRegistryValue TRegistryValue::FromExpandString(std::string_view pText) {
  TRegistryValue value;
  value.Type = TRegDataType::rdExpandString;
  value.Text = pText;
  return value;
}
TRegistryValue TRegistryValue::FromMultiString(std::vector<std::string> pStrings) {
  TRegistryValue value;
  value.Type = TRegDataType::rdMultiString;
  value.Strings = std::move(pStrings);
  return value;
}
TRegistryValue TRegistryValue::FromDWord(uint32_t pValue) {
  TRegistryValue value;
  value.Type = TRegDataType::rdInteger;
  value.Number = pValue;
  return value;
}
TRegistryValue TRegistryValue::FromQWord(uint64_t pValue) {
  TRegistryValue value;
  value.Type = TRegDataType::rdInt64;
  value.Number = pValue;
  return value;
}
TRegistryValue TRegistryValue::FromBinary(std::vector<uint8_t> pData) {
  TRegistryValue value;
  value.Type = TRegDataType::rdBinary;
  value.Data = std::move(pData);
  return value;
}

// Numbers come out with the lowest byte first: the rdInteger 0x01020304 gives 04 03 02 01. Single
// texts get no closing zero byte.
std::vector<uint8_t> TRegistryValue::RawData() const {
  std::vector<uint8_t> raw;
  const auto addNumber = [&raw](uint64_t pNumber, int pBytes) {
    for (int i = 0; i < pBytes; ++i)
      raw.push_back(static_cast<uint8_t>(pNumber >> (8 * i)));
  };
  switch (Type) {
  case TRegDataType::rdString:
  case TRegDataType::rdExpandString:
    raw.assign(Text.begin(), Text.end());
    break;
  case TRegDataType::rdMultiString:
    // Each string ends with a zero byte and the list has no extra one: "a", "b" gives 61 00 62 00,
    // and an empty list gives no bytes.
    for (const std::string& text : Strings) {
      raw.insert(raw.end(), text.begin(), text.end());
      raw.push_back(0);
    }
    break;
  case TRegDataType::rdInteger:
    addNumber(Number, 4);
    break;
  case TRegDataType::rdInt64:
    addNumber(Number, 8);
    break;
  case TRegDataType::rdBinary:
  case TRegDataType::rdNone:
    raw = Data;
    break;
  }
  return raw;
}

namespace {

// ---------------------------------------------------------------------------
// Names and paths

bool SameName(std::string_view pA, std::string_view pB) noexcept {
  // Only the ASCII letters are folded, so "Software" equals "SOFTWARE", while letters outside
  // ASCII must match byte for byte. That folding keeps the length, which is why unequal sizes can
  // be refused at once.
  if (pA.size() != pB.size())
    return false;
  for (size_t i = 0; i < pA.size(); ++i) {
    unsigned char a = static_cast<unsigned char>(pA[i]);
    unsigned char b = static_cast<unsigned char>(pB[i]);
    if (a >= 'A' && a <= 'Z')
      a = static_cast<unsigned char>(a + 32);
    if (b >= 'A' && b <= 'Z')
      b = static_cast<unsigned char>(b + 32);
    if (a != b)
      return false;
  }
  return true;
}

/// Splits a key path into its components; one leading and one trailing "\"
/// are allowed. False for an empty component ("a\\b").
bool SplitKeyPath(std::string_view pPath, std::vector<std::string>& pParts) {
  pParts.clear();
  if (!pPath.empty() && pPath.front() == '\\')
    pPath.remove_prefix(1);
  if (!pPath.empty() && pPath.back() == '\\')
    pPath.remove_suffix(1);
  // An empty path has no components and names the root key itself, which is valid.
  if (pPath.empty())
    return true;
  size_t start = 0;
  while (true) {
    // For "a\b" the first turn takes "a" and moves start to 2, and the second finds no further
    // separator and takes "b". With two separators in a row the middle part is empty and the path
    // is refused.
    size_t end = pPath.find('\\', start);
    std::string_view part = pPath.substr(start, end == std::string_view::npos ? end : end - start);
    if (part.empty())
      return false;
    pParts.emplace_back(part);
    if (end == std::string_view::npos)
      return true;
    start = end + 1;
  }
}

// The reverse of SplitKeyPath: components hold no "\", so splitting the joined text gives the same
// list again. No components give an empty path.
std::string JoinKeyPath(const std::vector<std::string>& pParts) {
  std::string path;
  for (const std::string& part : pParts) {
    if (!path.empty())
      path += '\\';
    path += part;
  }
  return path;
}

constexpr std::string_view cWow6432Node = "Wow6432Node";

// ---------------------------------------------------------------------------
// The tree of one hive

struct TKeyNode {
  std::string Name;
  // A vector keeps the creation order that the file has as well. A value's name may be empty,
  // whereas ReadKey refuses a key without a name.
  std::vector<std::pair<std::string, TRegistryValue>> Values;
  // A key owns its subkeys, so erasing one entry frees the whole subtree. The nodes live on the
  // heap and keep their addresses when the vector grows, so pointers from FindKey outlast later
  // additions.
  std::vector<std::unique_ptr<TKeyNode>> Keys;

  TKeyNode* FindKey(std::string_view pName) const {
    for (const auto& key : Keys)
      if (SameName(key->Name, pName))
        return key.get();
    return nullptr;
  }
  // The result points into Values and is no longer valid once a value has been added or erased.
  const TRegistryValue* FindValue(std::string_view pName) const {
    for (const auto& [name, value] : Values)
      if (SameName(name, pName))
        return &value;
    return nullptr;
  }
};

// An empty list returns the root itself. Nothing is created on the way; CreateKey does its own
// walk for that.
TKeyNode* FindPath(TKeyNode& pRoot, const std::vector<std::string>& pParts) {
  TKeyNode* node = &pRoot;
  for (const std::string& part : pParts) {
    node = node->FindKey(part);
    if (!node)
      return nullptr;
  }
  return node;
}

// ---------------------------------------------------------------------------
// XML form

bool IsValidUtf8(std::string_view pText) noexcept {
  // Decodes each sequence and then checks the decoded number. E2 82 AC, for example, starts with
  // 0x02, becomes 0x82 after the second byte and 0x20AC after the third, which is in the range for
  // three bytes.
  size_t i = 0;
  while (i < pText.size()) {
    const unsigned char c = static_cast<unsigned char>(pText[i]);
    size_t length;
    char32_t code;
    // Lead bytes C0 and C1 are not accepted because they could only spell ASCII in two bytes, and
    // those from F5 on would lie beyond 0x10FFFF.
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
      code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      code = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      code = c & 0x07;
    } else {
      return false;
    }
    // Checked before the loop reads ahead, so a sequence cut off at the end of the text is refused
    // and not read past the end.
    if (i + length > pText.size())
      return false;
    for (size_t k = 1; k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(pText[i + k]);
      if ((next & 0xC0) != 0x80)
        return false;
      code = (code << 6) | (next & 0x3F);
    }
    // Refuses overlong forms (E0 80 80 decodes to 0, which needs one byte), numbers beyond the
    // last code point, and the surrogates, which UTF-8 does not allow.
    if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF)) ||
        (code >= 0xD800 && code <= 0xDFFF))
      return false;
    i += length;
  }
  return true;
}

/// XML 1.0 text keeps only TAB, LF and CR of the controls, and a parser turns
/// CR LF into LF; a text with any control character is therefore written as
/// hexadecimal, as is one that is not UTF-8.
bool NeedsHex(std::string_view pText) noexcept {
  for (char ch : pText) {
    const unsigned char c = static_cast<unsigned char>(ch);
    // This catches a zero byte too. It matters because the XML calls in WriteName and WriteText
    // take C strings, which would end at that byte and lose the rest.
    if (c < 0x20 || c == 0x7F)
      return true;
  }
  return !IsValidUtf8(pText);
}

std::string ToHex(std::string_view pBytes) {
  static constexpr char cDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(pBytes.size() * 2);
  for (char ch : pBytes) {
    const unsigned char c = static_cast<unsigned char>(ch);
    // The high half comes first, so the byte 0xA5 becomes "a5"; FromHex relies on this order.
    hex += cDigits[c >> 4];
    hex += cDigits[c & 0xF];
  }
  return hex;
}

// On failure pBytes may hold the bytes decoded so far, so callers must look at the result first.
// An empty text is valid and gives no bytes.
bool FromHex(std::string_view pHex, std::string& pBytes) {
  pBytes.clear();
  if (pHex.size() % 2 != 0)
    return false;
  // Capital digits are accepted as well, although ToHex writes small ones.
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9')
      return c - '0';
    if (c >= 'a' && c <= 'f')
      return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
      return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < pHex.size(); i += 2) {
    const int high = digit(pHex[i]);
    const int low = digit(pHex[i + 1]);
    if (high < 0 || low < 0)
      return false;
    // "0a" gives 0 * 16 + 10 = 10.
    pBytes += static_cast<char>(high * 16 + low);
  }
  return true;
}

// Exactly one of the two attributes is written. The name "a", TAB, "b" becomes name-hex="610962".
void WriteName(pugi::xml_node pNode, std::string_view pName) {
  if (NeedsHex(pName))
    pNode.append_attribute("name-hex").set_value(ToHex(pName).c_str());
  else
    pNode.append_attribute("name").set_value(std::string(pName).c_str());
}

bool ReadName(pugi::xml_node pNode, std::string& pName) {
  // The hexadecimal form wins when it is there. An element with neither attribute is an error,
  // while an empty name attribute gives an empty name.
  if (pugi::xml_attribute hex = pNode.attribute("name-hex"))
    return FromHex(hex.value(), pName);
  pugi::xml_attribute name = pNode.attribute("name");
  if (!name)
    return false;
  pName = name.value();
  return true;
}

// An empty text writes neither text nor attribute; ReadText gets an empty string from such an
// element, so it round-trips.
void WriteText(pugi::xml_node pNode, std::string_view pText) {
  if (NeedsHex(pText)) {
    pNode.append_attribute("encoding").set_value("hex");
    pNode.text().set(ToHex(pText).c_str());
  } else if (!pText.empty()) {
    pNode.text().set(std::string(pText).c_str());
  }
}

bool ReadText(pugi::xml_node pNode, std::string& pText) {
  const char* text = pNode.text().get();
  // The encoding attribute is the only sign that the digits stand for bytes. Without it a text
  // such as "0a0b" is taken literally.
  if (std::string_view(pNode.attribute("encoding").value()) == "hex")
    return FromHex(text, pText);
  pText = text;
  return true;
}

struct TTypeName {
  TRegDataType Type;
  const char* Name;
};
// Used in both directions, by WriteValue and ReadValue. The names are part of the file form: if
// one changes, ReadValue no longer knows it in existing files and LoadHive refuses the whole hive.
// A new type needs an entry here and a case in both functions.
constexpr TTypeName cTypeNames[] = {
    {TRegDataType::rdNone, "REG_NONE"},
    {TRegDataType::rdString, "REG_SZ"},
    {TRegDataType::rdExpandString, "REG_EXPAND_SZ"},
    {TRegDataType::rdBinary, "REG_BINARY"},
    {TRegDataType::rdInteger, "REG_DWORD"},
    {TRegDataType::rdMultiString, "REG_MULTI_SZ"},
    {TRegDataType::rdInt64, "REG_QWORD"},
};

void WriteValue(pugi::xml_node pParent, const std::string& pName, const TRegistryValue& pValue) {
  pugi::xml_node node = pParent.append_child("value");
  WriteName(node, pName);
  const char* typeName = "REG_NONE";
  for (const TTypeName& entry : cTypeNames)
    if (entry.Type == pValue.Type)
      typeName = entry.Name;
  node.append_attribute("type").set_value(typeName);
  switch (pValue.Type) {
  case TRegDataType::rdString:
  case TRegDataType::rdExpandString:
    WriteText(node, pValue.Text);
    break;
  case TRegDataType::rdMultiString:
    // One element per string keeps the count and any empty strings: "", "a" is written as two
    // elements, the first without text.
    for (const std::string& text : pValue.Strings)
      WriteText(node.append_child("string"), text);
    break;
  case TRegDataType::rdInteger:
  case TRegDataType::rdInt64:
    // Numbers are written in decimal without a sign, the form that ReadValue parses back.
    node.text().set(std::to_string(pValue.Number).c_str());
    break;
  case TRegDataType::rdBinary:
  case TRegDataType::rdNone:
    // The type already says that the text is hexadecimal, so no encoding attribute is written
    // here.
    node.text().set(ToHex(std::string_view(reinterpret_cast<const char*>(pValue.Data.data()),
                                           pValue.Data.size()))
                        .c_str());
    break;
  }
}

// False for anything that cannot be read exactly. ReadKey passes this up and LoadHive then refuses
// the file, so a damaged value is not silently dropped by the next save.
bool ReadValue(pugi::xml_node pNode, std::string& pName, TRegistryValue& pValue) {
  if (!ReadName(pNode, pName))
    return false;
  const std::string_view typeName = pNode.attribute("type").value();
  bool known = false;
  for (const TTypeName& entry : cTypeNames)
    if (typeName == entry.Name) {
      pValue.Type = entry.Type;
      known = true;
    }
  if (!known)
    return false;
  switch (pValue.Type) {
  case TRegDataType::rdString:
  case TRegDataType::rdExpandString:
    return ReadText(pNode, pValue.Text);
  case TRegDataType::rdMultiString:
    // The strings are appended, so pValue must come in with an empty list, as the fresh one from
    // ReadKey does.
    for (pugi::xml_node item : pNode.children("string")) {
      std::string text;
      if (!ReadText(item, text))
        return false;
      pValue.Strings.push_back(std::move(text));
    }
    return true;
  case TRegDataType::rdInteger:
  case TRegDataType::rdInt64: {
    const std::string_view text = pNode.text().get();
    uint64_t number = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // The whole text must be the number. "12x" stops before the "x" and is refused, as are an
    // empty text, "-1" and a number beyond 64 bits.
    if (error != std::errc() || end != text.data() + text.size())
      return false;
    // 4294967295 is the largest REG_DWORD and 4294967296 is refused; RawData would otherwise cut
    // it to four bytes.
    if (pValue.Type == TRegDataType::rdInteger && number > 0xFFFFFFFFu)
      return false;
    pValue.Number = number;
    return true;
  }
  case TRegDataType::rdBinary:
  case TRegDataType::rdNone: {
    std::string bytes;
    if (!FromHex(pNode.text().get(), bytes))
      return false;
    pValue.Data.assign(bytes.begin(), bytes.end());
    return true;
  }
  }
  return false;
}

// Writes the contents of a key but not its name, which the caller puts on the element. That lets
// SaveHive pass the nameless root with the registry element as its parent.
void WriteKey(pugi::xml_node pParent, const TKeyNode& pKey) {
  for (const auto& [name, value] : pKey.Values)
    WriteValue(pParent, name, value);
  for (const auto& key : pKey.Keys) {
    pugi::xml_node node = pParent.append_child("key");
    WriteName(node, key->Name);
    WriteKey(node, *key);
  }
}

// Fills pKey from the children of pNode and calls itself for nested keys. The first unreadable
// entry at any depth ends the reading with false; pKey may then be half filled, and LoadHive
// clears it.
bool ReadKey(pugi::xml_node pNode, TKeyNode& pKey) {
  for (pugi::xml_node child : pNode.children()) {
    // The parse options keep texts that are only white space, so the indentation between elements
    // shows up here as text nodes and has to be skipped.
    if (child.type() != pugi::node_element)
      continue;
    // Elements of another kind are passed over. They have no place in the tree, so the next save
    // writes the file without them.
    const std::string_view kind = child.name();
    if (kind == "value") {
      std::string name;
      TRegistryValue value;
      if (!ReadValue(child, name, value))
        return false;
      // Of two values whose names differ only in case the first counts, which keeps names unique
      // within a key. Subkeys follow the same rule below.
      if (!pKey.FindValue(name))
        pKey.Values.emplace_back(std::move(name), std::move(value));
    } else if (kind == "key") {
      auto key = std::make_unique<TKeyNode>();
      // A name with "\" in it could not be reached by a path, since SplitKeyPath would divide it,
      // and an empty one would be refused there.
      if (!ReadName(child, key->Name) || key->Name.empty() ||
          key->Name.find('\\') != std::string::npos)
        return false;
      if (!ReadKey(child, *key))
        return false;
      if (!pKey.FindKey(key->Name))
        pKey.Keys.push_back(std::move(key));
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// Files

std::atomic<long> gCrashAfterBytes{-1};

// The folders can be replaced while other threads use the registry, so HiveFolder copies the text
// under this lock and does not hand out a reference.
std::mutex gFoldersLock;
std::string gUserFolder;    // Guarded by gFoldersLock; empty: the default.
std::string gMachineFolder; // Guarded by gFoldersLock; empty: the default.

/// One lock per hive file for the threads of this process: flock orders the
/// processes, this mutex orders the threads (and lets ThreadSanitizer see the
/// order).
std::mutex gUserWriteLock;

// Also the start of the names of the lock file and the temporary files beside the hive.
constexpr std::string_view cHiveFileName = "Registry.xml";

// HOME comes first, then the home folder in the account record of the current user. Empty when
// neither gives one.
std::string HomeFolder() {
  if (const char* home = std::getenv("HOME"); home && *home)
    return home;
  TPosixUser user;
  if (LookupUserById(CurrentUserId(), user) == ERROR_SUCCESS)
    return user.HomeFolder;
  return {};
}

// The first setting that applies decides. NORVANE_REGISTRY_DIR=/tmp/r puts the user hive into
// /tmp/r/user, and DefaultMachineFolder then gives /tmp/r/machine, so the two stay apart.
std::string DefaultUserFolder() {
  if (const char* dir = std::getenv("NORVANE_REGISTRY_DIR"); dir && *dir)
    return std::string(dir) + "/user";
  // Only an absolute path counts; a relative one would make the hive depend on the current folder.
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/')
    return std::string(config) + "/Norvane";
  // Without a home folder there is no user hive (rather than one at "/").
  const std::string home = HomeFolder();
  return home.empty() ? std::string() : home + "/.config/Norvane";
}

std::string DefaultMachineFolder() {
  if (const char* dir = std::getenv("NORVANE_REGISTRY_DIR"); dir && *dir)
    return std::string(dir) + "/machine";
  return "/etc/norvane";
}

// Worked out anew on each call, so a change by SetStoreFolders or of the environment takes effect
// with the next registry call, also for keys opened before.
std::string HiveFolder(bool pMachine) {
  {
    std::lock_guard lock(gFoldersLock);
    const std::string& folder = pMachine ? gMachineFolder : gUserFolder;
    if (!folder.empty())
      return folder;
  }
  return pMachine ? DefaultMachineFolder() : DefaultUserFolder();
}

std::string HiveFile(bool pMachine) {
  return HiveFolder(pMachine) + "/" + std::string(cHiveFileName);
}

/// Reads the hive file into pRoot; a missing file is an empty hive.
uint32_t LoadHive(const std::string& pFile, TKeyNode& pRoot) {
  // Starts from an empty tree, so a missing file leaves an empty hive and nothing of what pRoot
  // held before.
  pRoot = TKeyNode();
  // Reading takes no lock. SaveHive puts a new file in place by a rename, so this descriptor stays
  // on one complete version, the old or the new, for the whole read.
  const int fd = open(pFile.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    // ENOTDIR means that a part of the path is not a folder; the file cannot exist then, which
    // counts as missing too.
    if (error == ENOENT || error == ENOTDIR)
      return ERROR_SUCCESS;
    return ErrorFromErrno(error);
  }
  std::string content;
  char buffer[65536];
  while (true) {
    const ssize_t count = read(fd, buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR)
        continue;
      // Kept before close, which may change errno.
      const int error = errno;
      close(fd);
      return ErrorFromErrno(error);
    }
    if (count == 0)
      break;
    content.append(buffer, static_cast<size_t>(count));
  }
  close(fd);

  pugi::xml_document document;
  // Whitespace-only texts are data; line ends are kept as written.
  const unsigned options = (pugi::parse_default | pugi::parse_ws_pcdata) & ~pugi::parse_eol;
  const pugi::xml_parse_result parsed =
      document.load_buffer(content.data(), content.size(), options, pugi::encoding_utf8);
  pugi::xml_node registry = document.child("registry");
  // A file of length zero fails here as well, since it has no document element. Only a file that
  // does not exist counts as an empty hive.
  if (!parsed || !registry || !ReadKey(registry, pRoot)) {
    // ReadKey may have stopped halfway. The partial tree is thrown away, and the error returned
    // below keeps ChangeUserHive from saving over the file.
    pRoot = TKeyNode();
    WriteMessage(fmt::format("The registry file \"{}\" cannot be read: {}; it is left unchanged.",
                             pFile, parsed ? "no registry document" : parsed.description()),
                 TMessageLevel::mlError);
    return ERROR_FILE_CORRUPT;
  }
  return ERROR_SUCCESS;
}

/// Creates the folder and its missing parents (0700: the hive is private).
uint32_t EnsureFolder(const std::string& pFolder) {
  // Goes through the path from one "/" to the next. For "/a/b" the prefixes are the empty one,
  // which is skipped, then "/a" and "/a/b"; start is then past the end and the loop stops.
  std::string path;
  size_t start = 0;
  while (start <= pFolder.size()) {
    size_t end = pFolder.find('/', start);
    if (end == std::string::npos)
      end = pFolder.size();
    path = pFolder.substr(0, end);
    start = end + 1;
    if (path.empty())
      continue;
    // An existing folder is the normal case, and another process may also create it between two
    // steps.
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
      return ErrorFromErrnoForPath(errno, path);
  }
  // mkdir reports EEXIST for a plain file as well, so the last part is checked to be a folder. An
  // empty pFolder creates nothing and fails here.
  struct stat info;
  if (stat(pFolder.c_str(), &info) != 0)
    return ErrorFromErrno(errno);
  if (!S_ISDIR(info.st_mode))
    return ERROR_DIRECTORY;
  return ERROR_SUCCESS;
}

// False leaves errno from the failed write for the caller, so nothing may come between the failure
// and the caller's look at it.
bool WriteAll(int pFd, const std::string& pData) {
  size_t done = 0;
  // From 0 on, the process ends after this many bytes, for tests of an interrupted save. With 10
  // and a text of 25 bytes, the first chunk is cut to 10 and the next turn exits. With a limit
  // beyond the text, all of it is written and the exit follows the loop, still before the rename.
  const long crashAfter = gCrashAfterBytes.load();
  while (done < pData.size()) {
    size_t chunk = pData.size() - done;
    if (crashAfter >= 0) {
      if (done >= static_cast<size_t>(crashAfter))
        _exit(0);
      chunk = std::min(chunk, static_cast<size_t>(crashAfter) - done);
    }
    const ssize_t count = write(pFd, pData.data() + done, chunk);
    if (count < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    // write may take fewer bytes than offered, so the loop goes on from the count it returned.
    done += static_cast<size_t>(count);
  }
  if (crashAfter >= 0)
    _exit(0);
  return true;
}

/// Writes the tree to a temporary file beside the hive, flushes it and
/// renames it over the hive; the folder is flushed so the rename survives a
/// power loss. On failure the hive is unchanged and the temporary file gone.
uint32_t SaveHive(const std::string& pFolder, const std::string& pFile, const TKeyNode& pRoot) {
  pugi::xml_document document;
  pugi::xml_node declaration = document.append_child(pugi::node_declaration);
  declaration.append_attribute("version").set_value("1.0");
  declaration.append_attribute("encoding").set_value("UTF-8");
  pugi::xml_node registry = document.append_child("registry");
  registry.append_attribute("format").set_value("1");
  WriteKey(registry, pRoot);
  std::ostringstream stream;
  document.save(stream, "  ", pugi::format_default | pugi::format_no_declaration,
                pugi::encoding_utf8);
  std::string content = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + stream.str();

  // The file lies in the hive's own folder because a rename is atomic only within one file system.
  // mkostemp replaces the six X characters, giving a name such as "Registry.xml.a1B2c3", the
  // pattern RemoveStaleTemporaryFiles looks for.
  std::string temporary = pFile + ".XXXXXX";
  const int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0)
    return ErrorFromErrnoForPath(errno, temporary);
  uint32_t result = ERROR_SUCCESS;
  // The data must reach the disk before the rename does. In the other order a power loss could
  // leave the hive's name on a file with missing contents.
  if (!WriteAll(fd, content) || fsync(fd) != 0)
    result = ErrorFromErrno(errno);
  // close can still report a write error, so it counts too. An earlier error is kept because it
  // names the first cause.
  if (close(fd) != 0 && result == ERROR_SUCCESS)
    result = ErrorFromErrno(errno);
  if (result == ERROR_SUCCESS && rename(temporary.c_str(), pFile.c_str()) != 0)
    result = ErrorFromErrno(errno);
  if (result != ERROR_SUCCESS) {
    unlink(temporary.c_str());
    return result;
  }
  // The new hive is already in place at this point, so a folder that cannot be opened or flushed
  // does not make the save fail.
  if (const int dir = open(pFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return ERROR_SUCCESS;
}

/// Removes the temporary files of writers that died mid-write. Called under
/// the hive's lock: every live writer holds it while its temporary file
/// exists, so any such file found now is abandoned.
void RemoveStaleTemporaryFiles(const std::string& pFolder) {
  DIR* dir = opendir(pFolder.c_str());
  if (!dir)
    return;
  // The prefix has 13 characters, so a temporary file's name has 19, while "Registry.xml.lock" has
  // 17. A file that cannot be removed is left for the next change to try again.
  const std::string prefix = std::string(cHiveFileName) + ".";
  while (const dirent* entry = readdir(dir)) {
    const std::string_view name = entry->d_name;
    // mkostemp's six characters after the prefix; the lock file stays.
    if (name.size() == prefix.size() + 6 && name.substr(0, prefix.size()) == prefix &&
        name != prefix + "lock")
      unlinkat(dirfd(dir), entry->d_name, 0);
  }
  closedir(dir);
}

/// A change of the user's hive: pChange gets the tree as it is on disk under
/// the lock and says whether it changed it; a changed tree is saved.
uint32_t ChangeUserHive(const std::function<uint32_t(TKeyNode&, bool&)>& pChange) {
  // The folder is fetched once, so the lock, the load and the save all concern the same hive even
  // if SetStoreFolders runs meanwhile.
  const std::string folder = HiveFolder(false);
  const std::string file = folder + "/" + std::string(cHiveFileName);
  // Taken before the file lock and held to the end. The mutex is not recursive, so pChange must
  // not call a registry function that changes the hive, or the thread would wait for itself.
  std::lock_guard threadLock(gUserWriteLock);
  if (uint32_t error = EnsureFolder(folder); error != ERROR_SUCCESS)
    return error;
  // The lock needs a file of its own. SaveHive replaces the hive file, so a lock on the hive would
  // stay with the old file while another process locks the new one. For the same reason the lock
  // file is not removed afterwards.
  const std::string lockFile = file + ".lock";
  const int lockFd = open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lockFd < 0)
    return ErrorFromErrnoForPath(errno, lockFile);
  while (flock(lockFd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      const int error = errno;
      close(lockFd);
      return ErrorFromErrno(error);
    }
  }
  RemoveStaleTemporaryFiles(folder);
  TKeyNode root;
  // Read only after the lock is held, so the change builds on what other processes saved last and
  // does not overwrite it. When the load fails, pChange is not run.
  uint32_t result = LoadHive(file, root);
  if (result == ERROR_SUCCESS) {
    bool changed = false;
    result = pChange(root, changed);
    // An error from pChange discards the tree even if it was partly changed, and an unchanged tree
    // costs no write.
    if (result == ERROR_SUCCESS && changed)
      result = SaveHive(folder, file, root);
  }
  flock(lockFd, LOCK_UN);
  close(lockFd);
  return result;
}

} // namespace

// ---------------------------------------------------------------------------
// Keys

namespace detail {

/// The registry routines' view of an opened key.
struct TRegKeyAccess {
  // Turns a root key and a path into a key without touching the disk, so success does not mean
  // that the key exists. fPath keeps the path as the caller sees it, while fStorePath says where
  // the key lies in the hive file. pKey is assigned only after all checks have passed.
  static uint32_t Resolve(HKEY pRootKey, std::string_view pSubKey, uint32_t pAccess,
                          TRegKey& pKey) {
    std::vector<std::string> parts;
    if (!SplitKeyPath(pSubKey, parts))
      return ERROR_INVALID_NAME;
    const bool view32 = (pAccess & KEY_WOW64_32KEY) != 0;
    std::vector<std::string> storeParts;
    bool machine = false;
    if (pRootKey == HKEY_CURRENT_USER) {
      storeParts = parts;
    } else if (pRootKey == HKEY_CLASSES_ROOT) {
      // HKEY_CLASSES_ROOT has no hive of its own and lies below Software\Classes in the user's
      // hive. In the 32-bit view ".txt" becomes Software\Classes\Wow6432Node\.txt; a path that
      // already starts with Wow6432Node does not get it twice.
      storeParts = {"Software", "Classes"};
      if (view32 && !(!parts.empty() && SameName(parts[0], cWow6432Node)))
        storeParts.emplace_back(cWow6432Node);
      storeParts.insert(storeParts.end(), parts.begin(), parts.end());
    } else if (pRootKey == HKEY_LOCAL_MACHINE) {
      machine = true;
      storeParts = parts;
      // In the 32-bit view Software\App becomes Software\Wow6432Node\App. Paths outside Software,
      // and those that name Wow6432Node themselves, stay as they are.
      if (view32 && !parts.empty() && SameName(parts[0], "Software") &&
          !(parts.size() > 1 && SameName(parts[1], cWow6432Node)))
        storeParts.insert(storeParts.begin() + 1, std::string(cWow6432Node));
    } else {
      return ERROR_INVALID_HANDLE;
    }
    // One changing right in the request is enough to refuse it, so a key of the machine hive
    // cannot carry such a right.
    if (machine && (pAccess & KEY_CHANGE_RIGHTS) != 0)
      return ERROR_ACCESS_DENIED;
    pKey = TRegKey();
    pKey.fValid = true;
    pKey.fRootKey = pRootKey;
    pKey.fPath = JoinKeyPath(parts);
    pKey.fStorePath = JoinKeyPath(storeParts);
    pKey.fMachine = machine;
    pKey.fAccess = pAccess;
    return ERROR_SUCCESS;
  }

  static bool IsMachine(const TRegKey& pKey) { return pKey.fMachine; }

  // The result of the split needs no check, since JoinKeyPath built fStorePath from valid
  // components.
  static std::vector<std::string> StoreParts(const TRegKey& pKey) {
    std::vector<std::string> parts;
    SplitKeyPath(pKey.fStorePath, parts);
    return parts;
  }

  /// Loads the key's hive into pRoot and finds the key in it (nullptr when
  /// the key is gone). Checks that the key was opened with pRight.
  static uint32_t Load(const TRegKey& pKey, uint32_t pRight, TKeyNode& pRoot, TKeyNode*& pNode) {
    // pNode points into pRoot, so the caller must keep pRoot as long as it uses the node.
    pNode = nullptr;
    if (!pKey.fValid)
      return ERROR_INVALID_HANDLE;
    // All the bits of pRight must have been granted. With 0 the test passes for any key, which
    // OpenKey and CreateKey use to check only that the key exists.
    if ((pKey.fAccess & pRight) != pRight)
      return ERROR_ACCESS_DENIED;
    if (uint32_t error = LoadHive(HiveFile(pKey.fMachine), pRoot); error != ERROR_SUCCESS)
      return error;
    // The key is looked up by path on each call and holds no link to a node. One that was deleted
    // after it was opened gives ERROR_FILE_NOT_FOUND, and one created again under the same path
    // works again.
    pNode = FindPath(pRoot, StoreParts(pKey));
    return pNode ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  }

  /// Runs a change of the key in the user's hive; the machine hive refuses it.
  static uint32_t
  Change(const TRegKey& pKey, uint32_t pRight,
         const std::function<uint32_t(TKeyNode& pRoot, TKeyNode& pNode, bool& pChanged)>& pChange) {
    if (!pKey.fValid)
      return ERROR_INVALID_HANDLE;
    if (pKey.fMachine || (pKey.fAccess & pRight) != pRight)
      return ERROR_ACCESS_DENIED;
    // The rights are checked first because they need no disk access. The node itself is found
    // inside the callback, on the tree that was loaded under the lock.
    const std::vector<std::string> parts = StoreParts(pKey);
    return ChangeUserHive([&](TKeyNode& pRoot, bool& pChanged) -> uint32_t {
      TKeyNode* node = FindPath(pRoot, parts);
      if (!node)
        return ERROR_FILE_NOT_FOUND;
      return pChange(pRoot, *node, pChanged);
    });
  }

  // The caller's path, not the store path: for HKEY_CLASSES_ROOT itself this is empty while the
  // store path is Software\Classes. DeleteKeyTree recognises a root by it.
  static const std::string& Path(const TRegKey& pKey) { return pKey.fPath; }
};

} // namespace detail

using detail::TRegKeyAccess;

uint32_t TRegistry::OpenKey(HKEY pRootKey, std::string_view pSubKey, uint32_t pAccess,
                            TRegKey& pKey) {
  TRegKey key;
  if (uint32_t error = TRegKeyAccess::Resolve(pRootKey, pSubKey, pAccess, key);
      error != ERROR_SUCCESS)
    return error;
  TKeyNode root;
  TKeyNode* node = nullptr;
  if (uint32_t error = TRegKeyAccess::Load(key, 0, root, node); error != ERROR_SUCCESS)
    return error;
  // The caller's key is replaced only on success, so a failed open leaves it as it was.
  pKey = std::move(key);
  return ERROR_SUCCESS;
}

uint32_t TRegistry::CreateKey(HKEY pRootKey, std::string_view pSubKey, uint32_t pAccess,
                              TRegKey& pKey, bool* pCreated) {
  if (pCreated)
    *pCreated = false;
  TRegKey key;
  if (uint32_t error = TRegKeyAccess::Resolve(pRootKey, pSubKey, pAccess, key);
      error != ERROR_SUCCESS)
    return error;
  if (TRegKeyAccess::IsMachine(key)) {
    // The machine hive is only read: an existing key opens, a missing one
    // cannot be made.
    TKeyNode root;
    TKeyNode* node = nullptr;
    const uint32_t error = TRegKeyAccess::Load(key, 0, root, node);
    // Resolve has already refused changing rights, so this covers a request with reading rights
    // only.
    if (error == ERROR_FILE_NOT_FOUND)
      return ERROR_ACCESS_DENIED;
    if (error != ERROR_SUCCESS)
      return error;
    pKey = std::move(key);
    return ERROR_SUCCESS;
  }
  const std::vector<std::string> parts = TRegKeyAccess::StoreParts(key);
  bool created = false;
  const uint32_t error = ChangeUserHive([&](TKeyNode& pRoot, bool& pChanged) -> uint32_t {
    TKeyNode* node = &pRoot;
    // Walks down and adds what is missing. With "A" present, "A\B\C" adds B and then C below it. A
    // new key keeps the spelling of pSubKey and an existing one its own.
    for (const std::string& part : parts) {
      TKeyNode* next = node->FindKey(part);
      if (!next) {
        node->Keys.push_back(std::make_unique<TKeyNode>());
        next = node->Keys.back().get();
        next->Name = part;
        pChanged = true;
      }
      node = next;
    }
    // Once one component is missing, all those below it are missing too, so any change means that
    // the last key itself is new.
    created = pChanged;
    return ERROR_SUCCESS;
  });
  if (error != ERROR_SUCCESS)
    return error;
  // Reported only after the hive has been saved; on an error pCreated stays false and pKey is
  // untouched.
  if (pCreated)
    *pCreated = created;
  pKey = std::move(key);
  return ERROR_SUCCESS;
}

uint32_t TRegistry::QueryValue(const TRegKey& pKey, std::string_view pName,
                               TRegistryValue& pValue) {
  TKeyNode root;
  TKeyNode* node = nullptr;
  if (uint32_t error = TRegKeyAccess::Load(pKey, KEY_QUERY_VALUE, root, node);
      error != ERROR_SUCCESS)
    return error;
  const TRegistryValue* value = node->FindValue(pName);
  if (!value)
    return ERROR_FILE_NOT_FOUND;
  // A copy, because the tree it comes from ends with this function.
  pValue = *value;
  return ERROR_SUCCESS;
}

uint32_t TRegistry::SetValue(const TRegKey& pKey, std::string_view pName,
                             const TRegistryValue& pValue) {
  return TRegKeyAccess::Change(pKey, KEY_SET_VALUE,
                               [&](TKeyNode&, TKeyNode& pNode, bool& pChanged) -> uint32_t {
                                 for (auto& [name, value] : pNode.Values)
                                   if (SameName(name, pName)) {
                                     // Setting the value it already has leaves pChanged false, so
                                     // the file is not rewritten. A replaced value keeps its place
                                     // in the order and the spelling of its name.
                                     pChanged = !(value == pValue);
                                     value = pValue;
                                     return ERROR_SUCCESS;
                                   }
                                 pNode.Values.emplace_back(std::string(pName), pValue);
                                 pChanged = true;
                                 return ERROR_SUCCESS;
                               });
}

uint32_t TRegistry::DeleteValue(const TRegKey& pKey, std::string_view pName) {
  return TRegKeyAccess::Change(
      pKey, KEY_SET_VALUE, [&](TKeyNode&, TKeyNode& pNode, bool& pChanged) -> uint32_t {
        for (auto it = pNode.Values.begin(); it != pNode.Values.end(); ++it)
          if (SameName(it->first, pName)) {
            // The iterator is invalid after the erase, so the loop is left at once; names are
            // unique within a key, so there is no second match.
            pNode.Values.erase(it);
            pChanged = true;
            return ERROR_SUCCESS;
          }
        return ERROR_FILE_NOT_FOUND;
      });
}

uint32_t TRegistry::DeleteKeyTree(const TRegKey& pKey, std::string_view pSubKey) {
  std::vector<std::string> subParts;
  if (!SplitKeyPath(pSubKey, subParts))
    return ERROR_INVALID_NAME;
  if (!pKey.IsValid())
    return ERROR_INVALID_HANDLE;
  // The root key of a hive (and HKEY_CLASSES_ROOT) is never removed.
  if (subParts.empty() && TRegKeyAccess::Path(pKey).empty())
    return ERROR_ACCESS_DENIED;
  // Change is not used here, so its checks are made in place: any one of the changing rights will
  // do.
  if (TRegKeyAccess::IsMachine(pKey) || (pKey.Access() & KEY_CHANGE_RIGHTS) == 0)
    return ERROR_ACCESS_DENIED;
  std::vector<std::string> parts = TRegKeyAccess::StoreParts(pKey);
  parts.insert(parts.end(), subParts.begin(), subParts.end());
  // The list cannot be empty, since an empty pSubKey on a root was refused above. The parent is
  // looked up and the last component erased from it: "A\B" with pSubKey "C" finds A\B and removes
  // C, while an empty pSubKey removes B from A.
  const std::string leaf = parts.back();
  parts.pop_back();
  return ChangeUserHive([&](TKeyNode& pRoot, bool& pChanged) -> uint32_t {
    TKeyNode* parent = FindPath(pRoot, parts);
    if (!parent)
      return ERROR_FILE_NOT_FOUND;
    for (auto it = parent->Keys.begin(); it != parent->Keys.end(); ++it)
      if (SameName((*it)->Name, leaf)) {
        // Frees the key with all its values and subkeys. Other open keys for that subtree then get
        // ERROR_FILE_NOT_FOUND.
        parent->Keys.erase(it);
        pChanged = true;
        return ERROR_SUCCESS;
      }
    return ERROR_FILE_NOT_FOUND;
  });
}

uint32_t TRegistry::QueryInfoKey(const TRegKey& pKey, TRegKeyInfo& pInfo) {
  TKeyNode root;
  TKeyNode* node = nullptr;
  if (uint32_t error = TRegKeyAccess::Load(pKey, KEY_QUERY_VALUE, root, node);
      error != ERROR_SUCCESS)
    return error;
  // Counts direct children only, not the entries of deeper keys.
  pInfo.SubKeys = node->Keys.size();
  pInfo.Values = node->Values.size();
  return ERROR_SUCCESS;
}

uint32_t TRegistry::EnumKeyNames(const TRegKey& pKey, std::vector<std::string>& pNames) {
  // Cleared before the load, so the list is empty after a failure and holds no names from an
  // earlier call.
  pNames.clear();
  TKeyNode root;
  TKeyNode* node = nullptr;
  if (uint32_t error = TRegKeyAccess::Load(pKey, KEY_ENUMERATE_SUB_KEYS, root, node);
      error != ERROR_SUCCESS)
    return error;
  // The names come in the order of the file, which is the order of creation and not sorted.
  for (const auto& key : node->Keys)
    pNames.push_back(key->Name);
  return ERROR_SUCCESS;
}

uint32_t TRegistry::EnumValueNames(const TRegKey& pKey, std::vector<std::string>& pNames) {
  pNames.clear();
  TKeyNode root;
  TKeyNode* node = nullptr;
  if (uint32_t error = TRegKeyAccess::Load(pKey, KEY_QUERY_VALUE, root, node);
      error != ERROR_SUCCESS)
    return error;
  for (const auto& [name, value] : node->Values)
    pNames.push_back(name);
  return ERROR_SUCCESS;
}

// Both folders change together under the lock. An empty text brings the default back, and no file
// is read or moved here.
void TRegistry::SetStoreFolders(std::string pUserFolder, std::string pMachineFolder) {
  std::lock_guard lock(gFoldersLock);
  gUserFolder = std::move(pUserFolder);
  gMachineFolder = std::move(pMachineFolder);
}

std::string TRegistry::UserHiveFile() {
  return HiveFile(false);
}
std::string TRegistry::MachineHiveFile() {
  return HiveFile(true);
}

namespace detail {
// A negative number, such as the initial -1, switches the exit off. The setting holds for later
// saves of the whole process.
void SetRegistryCrashAfterBytesForTesting(long pBytes) noexcept {
  gCrashAfterBytes.store(pBytes);
}
} // namespace detail

} // namespace norvane
