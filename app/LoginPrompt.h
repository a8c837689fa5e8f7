// The window's answer to a sign-in that needs credentials: the credentials
// prompt (user name, password, "save"), shown on the GUI thread for
// whichever thread signs in (a share listed by a worker, a remote storage
// service). The login helper (sources/SharePointLogins.h) decides when to
// ask and keeps what was typed; this only asks.
#pragma once

namespace norvane {

struct TLoginPrompt;

/// Shows pPrompt as the credentials prompt (the certificate prompt for
/// SharePoint) and writes the answer into it; false when the user cancelled.
/// Any thread: off the GUI thread it runs there and the caller waits.
bool ShowLoginPrompt(TLoginPrompt& pPrompt);

} // namespace norvane
