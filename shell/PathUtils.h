// The shell layer's path utilities: TPathUtils turns any path text into the
// one canonical form that the program compares and stores, and tells rooted
// paths, URLs and IP addresses apart.
//
// TPathUtils is declared with the path text rules in foundation/PathRules.h,
// because TPath below this layer forwards its path arithmetic to it; this
// header is the shell layer's way in and defines the operations that need
// more than text (the address expressions, the file system):
// GetUnicodeAPICallPath, IsValidIPv4, IsValidIPv6, IsValidIP, IsReparsePoint.
//
// Both path forms are handled:
// - native (POSIX) paths: "/" delimits, case is kept and significant, and the
//   long-path prefixes have no meaning: GetUnicodeAPICallPath and
//   RevertUnicodeAPICallPath give a native path back unchanged;
// - Windows-form paths of stored data ("C:\x", "\\srv\share\x", "\\?\C:\x"):
//   the rules of the Windows shell, as pure text.
//
// RemoveRelativeParts treats the root of a path as a floor and leaves a
// relative path relative: ".." never removes a drive, "/", the server or the
// share of a UNC path or a long-path root, and a ".." that a relative path
// cannot resolve stays in it ("..\x" stays "..\x"; "a\.\b\..\c" gives "a\c").
//
// All operations are static, keep no state and may be called from any
// thread; MakeCanonic and GetCurrentDir read the process's current folder,
// which another thread may change between two calls.
#pragma once

#include "foundation/PathRules.h"

namespace norvane {

/// The number of characters above which a Windows-form path gets a long-path
/// prefix.
inline constexpr int cLongPathThreshold = 247;
/// The host suffix of an IPv6 address written as a UNC host name.
inline constexpr std::string_view cIPv6HostSuffix = ".ipv6-literal.net";

/// The expressions of the address tests, matched ignoring case (PCRE2).
/// A URL: a scheme of two or more letters or digits, ":" and a character that
/// is none of backslash, braces, bar, caret, tilde, brackets, back-quote,
/// angle brackets, "#", "%" and double quote; or "file:" and a backslash.
/// TPathUtils::IsURL decides by the same rule without the engine, as it runs
/// on every path the program canonicalises.
extern const std::string_view cURLExpression;
/// Four decimal octets 0..255 separated by ".".
extern const std::string_view cIPv4Expression;
/// Every compressed and uncompressed IPv6 form, an IPv4 tail, a zone suffix
/// ("%" and further text) and blanks at either end.
extern const std::string_view cIPv6Expression;

} // namespace norvane
