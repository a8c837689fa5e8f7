/*
 * Makes GUIDs from run-time text or from the kernel's random bytes and writes them back as text.
 * Parse leaves the reading to the header's constexpr TryParse, so literals and run-time text
 * follow the same rules.
 */
#include "platform/Guid.h"

#include "platform/ErrorCodes.h"
#include "platform/Exceptions.h"

#include <cerrno>
#include <fmt/format.h>
#include <sys/random.h>

namespace norvane {

void detail::GuidLiteralIsMalformed() {}

TGuid TGuid::Parse(std::string_view pText) {
  if (std::optional<TGuid> guid = TryParse(pText))
    return *guid;
  throw EConvertError(fmt::format("'{}' is not a valid GUID value", pText));
}

TGuid TGuid::NewGuid() {
  std::array<uint8_t, 16> bytes{};
  size_t filled = 0;
  // getrandom may give fewer bytes than asked for or be interrupted by a signal, so each round
  // continues behind what is already filled.
  while (filled < bytes.size()) {
    ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR)
        continue;
      // Kept first, because the formatting below may change errno.
      int error = errno;
      throw EOSError(fmt::format("No random bytes for a new GUID: {}", ErrnoText(error)),
                     ErrorFromErrno(error));
    }
    filled += static_cast<size_t>(got);
  }
  TGuid guid;
  guid.Data1 = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) |
               (uint32_t{bytes[2]} << 8) | bytes[3];
  guid.Data2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
  guid.Data3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
  for (size_t i = 0; i < 8; ++i)
    guid.Data4[i] = bytes[8 + i];
  // The top four bits become 4 and the other twelve stay random: 0xABCD becomes 0x4BCD.
  guid.Data3 = static_cast<uint16_t>((guid.Data3 & 0x0FFF) | 0x4000); // version 4
  guid.Data4[0] = static_cast<uint8_t>((guid.Data4[0] & 0x3F) | 0x80); // RFC 4122 variant
  return guid;
}

std::string TGuid::ToString() const {
  return fmt::format("{{{:08X}-{:04X}-{:04X}-{:02X}{:02X}-{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}}}",
                     Data1, Data2, Data3, Data4[0], Data4[1], Data4[2], Data4[3], Data4[4],
                     Data4[5], Data4[6], Data4[7]);
}

} // namespace norvane
