// The default name of an export file for a scanned folder or a view of it
// (GetFileNameFromScanPath): made from the path's server, drive, last
// element or URL host, and the view's title, with every character that a
// file name cannot or should not hold removed.
//
// Pure; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace norvane {

/// The default export file name for pPath, with the title of the single
/// view exported (nullopt: a report of the folder). An empty path gives
/// "All_Scans_Export_" and the time stamp of now. The result holds none of
/// / \ * < > ? : | and the double quote, and no control character (U+0000
/// to U+001F, U+007F: titles and path elements may hold line breaks); a
/// result of "." or ".." becomes "_".
std::string GetFileNameFromScanPath(std::string_view pPath,
                                    const std::optional<std::string>& pPresenterTitle);

/// pText without the characters a file name cannot hold (above).
std::string RemoveFileNameUnsafeCharacters(std::string_view pText);

} // namespace norvane
