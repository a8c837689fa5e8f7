// The "Check for updates" command: the check runs on a worker behind a busy
// dialog with a cancel button, and its result is shown from the GUI thread.
// A newer version is offered through the product page in the browser;
// nothing is downloaded or run.
#pragma once

#include "services/UpdateCheck.h"

#include <string>

namespace norvane {

/// The update service's address for this build.
std::string UpdateServiceUrl();

/// Starts a manual check (GUI thread). A second call while one runs does
/// nothing. pShowAlways: the update dialog also for a version that is not
/// newer.
void StartManualUpdateCheck(bool pShowAlways = false);

/// Stores the online version in the settings (dotted text, and the old
/// number for earlier versions).
void RememberOnlineVersion(const TUpdateCheckResult& pResult);

/// Stores the online version, then shows the result of a check (GUI thread): the update dialog, "Your version
/// is up to date" for a manual check, or the error.
void ShowUpdateCheckResult(const TUpdateCheckResult& pResult, bool pManual, bool pShowAlways);

} // namespace norvane
