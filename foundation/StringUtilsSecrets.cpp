// Secret settings values (StringUtils.h): libsodium secretbox under a key kept
// in a 0600 key file, and the decoder of the old scrambled form.
#include "foundation/StringUtils.h"

#include "foundation/detail/LegacyScrambler.h"
#include "platform/Diagnostics.h"
#include "platform/ErrorCodes.h"
#include "platform/Exceptions.h"

#include <sodium.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace norvane {

namespace detail {

// XORs each byte with the high byte of a running 16-bit key and writes two hex digits. With key
// 0x1234, "A" (0x41) becomes 0x41 ^ 0x12 = 0x53, written "53".
std::string ScrambleToHex(std::string_view pBytes, uint16_t pKey) {
  static constexpr char cHexDigits[] = "0123456789ABCDEF";
  std::string result;
  result.reserve(pBytes.size() * 2);
  uint32_t key = pKey;
  for (const char byte : pBytes) {
    const auto c = static_cast<uint8_t>(static_cast<uint8_t>(byte) ^ (key >> 8));
    // The key moves on by the scrambled byte, which the decoder also has. The mask keeps it at 16
    // bits, so key >> 8 fits a byte. UnscrambleFromHex must repeat exactly this step.
    key = ((key + c) * cLegacyScrambleMultiplier + cLegacyScrambleIncrement) & 0xFFFF;
    result += cHexDigits[c >> 4];
    result += cHexDigits[c & 0x0F];
  }
  return result;
}

} // namespace detail

namespace {

// Tells the two stored forms apart. ScrambleToHex writes only hex digits and 'n' is none, so its
// output can never start like this.
constexpr std::string_view cEncryptedPrefix = "nv1:";
constexpr size_t cKeySize = crypto_secretbox_KEYBYTES;
// TryReadKey demands exactly this file size, so another key size would make existing key files
// unreadable.
static_assert(cKeySize == 32);

/// The key in memory, wiped when it goes.
struct TKey {
  std::array<unsigned char, cKeySize> fBytes{};
  // sodium_memzero is used because a plain memset before the end of an object's life may be
  // optimised away.
  ~TKey() { sodium_memzero(fBytes.data(), fBytes.size()); }
};

// sodium_init may be called repeatedly and returns 1 once it is done; only a negative result is a
// failure. It has to come before the random bytes and the sealing.
void EnsureSodium() {
  if (sodium_init() < 0) {
    throw EInvalidOperation("The cryptographic library could not be initialised.");
  }
}

// Takes the error number by value, so building the message cannot change it through errno.
[[noreturn]] void RaiseKeyFileError(std::string_view pAction, const std::string& pPath, int pErrno) {
  throw EOSError(FormatPlaceholders("Cannot {0} the key file of protected settings \"{1}\": {2}",
                                    pAction, pPath, ErrnoText(pErrno)),
                 ErrorFromErrnoForPath(pErrno, pPath));
}

// Owns one descriptor. Copying is deleted because two owners would close it twice; a negative
// value stands for a failed open and is not closed.
class TFd {
public:
  explicit TFd(int pFd) : fFd(pFd) {}
  ~TFd() {
    if (fFd >= 0) ::close(fFd);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return fFd; }

private:
  int fFd;
};

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  // Only an absolute path counts: a relative one would make the key file depend on the current
  // folder.
  if (home != nullptr && home[0] == '/') return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r also returns 0 when the user has no entry, hence the test of found. The entry's
  // strings live in buffer and are copied into the result before it goes.
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir && found->pw_dir[0] == '/') {
    return found->pw_dir;
  }
  throw EOSError("Cannot find the home folder for the key file of protected settings.",
                 ERROR_PATH_NOT_FOUND);
}

/// Creates the folders of pPath's parent with mode 0700 where missing.
void MakeParentFolders(const std::string& pPath) {
  const size_t lastSlash = pPath.rfind('/');
  if (lastSlash == std::string::npos || lastSlash == 0) return;
  const std::string folder = pPath.substr(0, lastSlash);
  // Works from the top down: for "/a/b" it makes "/a", then "/a/b". The search starts at 1 to skip
  // the root slash, and the round without a further slash handles the full folder and ends the
  // loop.
  for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    const std::string part = folder.substr(0, slash);
    // An existing folder is fine, also one that another process made a moment ago.
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      RaiseKeyFileError("create the folder of", pPath, errno);
    }
    if (slash == std::string::npos) break;
  }
}

// read may deliver less than asked or be interrupted by a signal, so it is repeated until pSize
// bytes are there. End of file before that counts as failure.
bool ReadFull(int pFd, unsigned char* pBuffer, size_t pSize) {
  size_t done = 0;
  while (done < pSize) {
    const ssize_t n = ::read(pFd, pBuffer + done, pSize - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Counterpart of ReadFull for partial and interrupted writes.
bool WriteFull(int pFd, const unsigned char* pBuffer, size_t pSize) {
  size_t done = 0;
  while (done < pSize) {
    const ssize_t n = ::write(pFd, pBuffer + done, pSize - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

/// Reads an existing key file; false when it does not exist.
bool TryReadKey(const std::string& pPath, TKey& pKey) {
  // O_NOFOLLOW refuses a symbolic link as the last part of the path, and O_CLOEXEC keeps the
  // descriptor out of programs started later.
  const TFd fd(::open(pPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.Get() < 0) {
    // Only a missing file returns false. Other errors throw, so LoadKey does not go on to create a
    // key when one exists but cannot be opened.
    if (errno == ENOENT) return false;
    RaiseKeyFileError("open", pPath, errno);
  }
  struct stat info {};
  // Asks the open descriptor, not the path, so the checks concern the same file that is read
  // below.
  if (::fstat(fd.Get(), &info) != 0) RaiseKeyFileError("read", pPath, errno);
  if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
      info.st_size != static_cast<off_t>(cKeySize)) {
    throw EOSError(FormatPlaceholders("The key file of protected settings \"{0}\" is not a {1}-byte "
                                      "file of this user; it was not used.",
                                      pPath, cKeySize),
                   ERROR_FILE_CORRUPT);
  }
  // 077 covers all rights of group and others: mode 0644 leaves 044 here, 0600 leaves 0.
  if ((info.st_mode & 077) != 0) {
    // Someone widened the mode: narrow it again before trusting the key.
    if (::fchmod(fd.Get(), 0600) != 0) RaiseKeyFileError("protect", pPath, errno);
    WriteMessage(FormatPlaceholders("The key file \"{0}\" was readable by others; its mode is 0600 "
                                    "again.",
                                    pPath),
                 TMessageLevel::mlWarning);
  }
  if (!ReadFull(fd.Get(), pKey.fBytes.data(), cKeySize)) RaiseKeyFileError("read", pPath, errno);
  return true;
}

/// Writes a new random key under a temporary name and moves it into place
/// without replacing a key that another process put there meanwhile.
void CreateKey(const std::string& pPath) {
  MakeParentFolders(pPath);
  std::array<unsigned char, 8> suffix{};
  randombytes_buf(suffix.data(), suffix.size());
  // Eight bytes give 16 hex digits plus the terminating NUL.
  std::array<char, 17> suffixHex{};
  sodium_bin2hex(suffixHex.data(), suffixHex.size(), suffix.data(), suffix.size());
  // The temporary file lies beside the target because neither a hard link nor a rename can cross
  // file systems.
  const std::string temporary = pPath + ".new-" + suffixHex.data();
  {
    const TFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        0600));
    if (fd.Get() < 0) RaiseKeyFileError("create", temporary, errno);
    TKey key;
    randombytes_buf(key.fBytes.data(), key.fBytes.size());
    // The umask can take rights away from the mode given to open, so the mode is set explicitly.
    // The fsync comes before the file gets its final name, so that name does not lead to a
    // half-written key after a crash.
    if (::fchmod(fd.Get(), 0600) != 0 || !WriteFull(fd.Get(), key.fBytes.data(), cKeySize) ||
        ::fsync(fd.Get()) != 0) {
      // Saved first, because unlink may overwrite errno.
      const int error = errno;
      ::unlink(temporary.c_str());
      RaiseKeyFileError("write", temporary, error);
    }
  }
  // link fails with EEXIST when the target exists, where a plain rename would replace it and make
  // values sealed with the old key unreadable.
  int result = ::link(temporary.c_str(), pPath.c_str());
  if (result != 0 && (errno == EPERM || errno == EOPNOTSUPP || errno == ENOSYS)) {
    // File systems without hard links: a rename that refuses to replace.
    result = ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, pPath.c_str(), RENAME_NOREPLACE);
  }
  // Kept for the test below. After a successful link the unlink removes only the second name;
  // after a rename nothing is left to remove.
  const int error = errno;
  ::unlink(temporary.c_str());
  // EEXIST means another process was first; its key stands and this one is dropped.
  if (result != 0 && error != EEXIST) RaiseKeyFileError("create", pPath, error);
  // The new name must survive a crash, or values sealed with the key are lost.
  const size_t lastSlash = pPath.rfind('/');
  const std::string folder = lastSlash == std::string::npos ? std::string(".")
                             : lastSlash == 0               ? std::string("/")
                                                            : pPath.substr(0, lastSlash);
  const TFd folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folderFd.Get() >= 0) ::fsync(folderFd.Get());
}

// pCreate is true only for sealing. For reading, a fresh key would be useless, since it cannot
// open a value sealed with the lost one.
void LoadKey(const std::string& pPath, bool pCreate, TKey& pKey) {
  if (TryReadKey(pPath, pKey)) return;
  if (!pCreate) {
    throw EOSError(FormatPlaceholders("The key file of protected settings \"{0}\" is missing; "
                                      "the protected value cannot be read.",
                                      pPath),
                   ERROR_FILE_NOT_FOUND);
  }
  CreateKey(pPath);
  // Reads the file back instead of keeping the key just generated, so processes that start
  // together all end up with the one that was put in place.
  if (!TryReadKey(pPath, pKey)) RaiseKeyFileError("read", pPath, ENOENT);
}

} // namespace

// A relative XDG_CONFIG_HOME is ignored. HomeFolder, which can throw, is asked only when that
// variable gives no usable path.
std::string DefaultSettingsKeyFile() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::string folder = (config != nullptr && config[0] == '/') ? std::string(config)
                                                               : HomeFolder() + "/.config";
  return folder + "/Norvane/settings.key";
}

// Result: the prefix, then hex of nonce, authentication tag and encrypted bytes. A 3-byte value
// gives 24 + 16 + 3 = 43 bytes, so 4 + 86 = 90 characters. An empty value stays empty and needs no
// key file.
std::string ProtectSettingValue(std::string_view pValue, const std::string& pKeyFile) {
  if (pValue.empty()) return {};
  EnsureSodium();
  TKey key;
  LoadKey(pKeyFile, true, key);
  std::vector<unsigned char> sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES +
                                    pValue.size());
  unsigned char* nonce = sealed.data();
  // A nonce must not repeat under the same key, so each call draws a new one and stores it with
  // the value. Sealing the same value twice therefore gives different texts.
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(sealed.data() + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(pValue.data()), pValue.size(),
                        nonce, key.fBytes.data());
  std::string result(cEncryptedPrefix);
  const size_t prefix = result.size();
  // The extra character is for the NUL that sodium_bin2hex writes.
  result.resize(prefix + sealed.size() * 2 + 1);
  sodium_bin2hex(result.data() + prefix, sealed.size() * 2 + 1, sealed.data(), sealed.size());
  result.pop_back(); // the terminating NUL
  return result;
}

// Reads both forms. A text without the prefix goes through the old decoder and is flagged in
// StoredInOldForm; only the new form needs the key file and can throw for damage.
TSettingSecret UnprotectSettingValue(std::string_view pStored, uint16_t pOldKey,
                                     const std::string& pKeyFile) {
  TSettingSecret result;
  if (pStored.empty()) return result;
  if (!pStored.starts_with(cEncryptedPrefix)) {
    result.Value = UnscrambleFromHex(pStored, pOldKey);
    result.StoredInOldForm = true;
    return result;
  }
  const std::string_view hex = pStored.substr(cEncryptedPrefix.size());
  std::vector<unsigned char> sealed(hex.size() / 2 + 1);
  size_t sealedSize = 0;
  const char* end = nullptr;
  constexpr size_t cOverhead = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
  // Given an end pointer, sodium_hex2bin stops at a foreign character without reporting an error,
  // so end must be compared too. The minimum of 40 bytes keeps the size subtractions below from
  // wrapping.
  if (hex.size() % 2 != 0 ||
      sodium_hex2bin(sealed.data(), sealed.size(), hex.data(), hex.size(), nullptr, &sealedSize,
                     &end) != 0 ||
      end != hex.data() + hex.size() || sealedSize < cOverhead) {
    throw EConvertError("The protected settings value is damaged and cannot be read.");
  }
  EnsureSodium();
  TKey key;
  LoadKey(pKeyFile, false, key);
  std::string plain(sealedSize - cOverhead, '\0');
  // The tag is verified before anything is decrypted. A changed text and a wrong key fail alike,
  // so the message names both.
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                 sealed.data() + crypto_secretbox_NONCEBYTES,
                                 sealedSize - crypto_secretbox_NONCEBYTES, sealed.data(),
                                 key.fBytes.data()) != 0) {
    throw EConvertError("The protected settings value was changed or was written with another "
                        "key and cannot be read.");
  }
  result.Value = std::move(plain);
  return result;
}

// Reverses ScrambleToHex when given the same starting key: "53" with 0x1234 gives 0x53 ^ 0x12 =
// 0x41, "A".
std::string UnscrambleFromHex(std::string_view pHex, uint16_t pKey) {
  // The old form: detail::ScrambleToHex. Its built-in constants remain only
  // so that settings written by earlier builds can still be read.
  std::string result;
  result.reserve(pHex.size() / 2);
  uint32_t key = pKey;
  // A single digit left over at the end is ignored.
  for (size_t i = 0; i + 1 < pHex.size(); i += 2) {
    const int high = HexDigitValue(pHex[i]);
    const int low = HexDigitValue(pHex[i + 1]);
    // Decoding ends at the first character that is no hex digit, and the bytes read so far are
    // returned.
    if (high < 0 || low < 0) break;
    const auto c = static_cast<uint8_t>((high << 4) | low);
    result += static_cast<char>(c ^ static_cast<uint8_t>(key >> 8));
    // Uses c, the byte as stored, not the decoded one; otherwise every byte after the first would
    // come out wrong.
    key = ((key + c) * detail::cLegacyScrambleMultiplier + detail::cLegacyScrambleIncrement) &
          0xFFFF;
  }
  return result;
}

} // namespace norvane
