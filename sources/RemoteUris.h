// The addresses by which the desktop names the items of remote locations:
// what the clipboard and drag data carry for them (smb:// for shares,
// sftp:// for SSH servers, dav:// and davs:// for WebDAV servers, s3:// for
// buckets, the https address of a blob), and the way back from such an
// address to the program's own full path of the item, for pasting. User
// names and passwords never go into an address.
#pragma once

#include <string>
#include <string_view>

namespace norvane {

/// The desktop's URI of an item of a remote root whose protocol prefix is
/// pPrefix ("smb:", "ssh:", "webdav:", "s3:", "azureblob:") and whose full
/// path is pFullPath: the scheme the desktop uses, host and port, the path
/// percent-encoded, no credentials. Empty for another prefix or a path that
/// is no item's of that prefix. Pure; thread-safe.
std::string DesktopUriOfRemoteItem(std::string_view pPrefix, std::string_view pFullPath);

/// The program's full path of the remote item a desktop URI names (the
/// inverse of DesktopUriOfRemoteItem; a user of the URI is kept, a password
/// dropped); empty for a file:// URI and for schemes the program has no
/// source of. Pure; thread-safe.
std::string RemoteItemOfDesktopUri(std::string_view pUri);

} // namespace norvane
