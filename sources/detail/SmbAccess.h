// One way into a share for the share enumerators and the share storage
// (sources/network/): an operation of the share module run with the
// credentials the store knows for the server, asked again when the server
// refuses them, and its failure raised with the program's error codes. Used
// by sources/ only.
#pragma once

#include "sources/detail/SmbModule.h"

#include <functional>
#include <string>

namespace norvane {

struct TSmbLocation;

namespace detail {

/// The share module, loaded on first use (raises EOSError when it cannot
/// be loaded).
const ISmbModule& SmbModule();

/// One call of the module; false with pFailure set on failure.
using TSmbOperation =
    std::function<bool(const ISmbModule& pModule, const TSmbTarget& pTarget, TSmbFailure& pFailure)>;

/// Runs pOperation on the location's server with the stored credentials.
/// A refused sign-in forgets what was typed and never accepted, tries what
/// was typed meanwhile for the server, then asks the login helper (showing
/// what was refused) and tries again, until accepted, cancelled or refused
/// five times. Credentials accepted are saved as the user asked. Raises the
/// failure through RaiseSmbFailure. Blocking.
void RunOnShare(const TSmbLocation& pLocation, const std::string& pShownPath,
                const TSmbOperation& pOperation);

/// Raises pFailure as EOSError naming pShownPath: 1244 for a refused
/// sign-in or access, ERROR_BAD_NETPATH for a server that cannot be
/// reached, ERROR_PATH_NOT_FOUND for an entry that is not there,
/// ERROR_ALREADY_EXISTS, ERROR_DIR_NOT_EMPTY, else 1.
[[noreturn]] void RaiseSmbFailure(const TSmbFailure& pFailure, const std::string& pShownPath);

} // namespace detail
} // namespace norvane
