// The desktop's answer to an SSH server whose key no known_hosts file holds:
// a task dialog that shows the server, the key's type and its fingerprint and
// offers to connect once, to trust the key for good, or to cancel (the
// default, also without a user interface).
#pragma once

#include "sources/network/SshEnumerator.h"

namespace norvane {

class TVellGlobalContainer;

/// ISshHostKeyPrompt through TDialog::ShowTaskDialog. Any thread: a call off
/// the GUI thread waits until the user answered there.
class TSshHostKeyTaskDialog : public ISshHostKeyPrompt {
public:
  TSshHostKeyAnswer AskUnknownHostKey(const std::string& pServer, const std::string& pKeyType,
                                      const std::string& pFingerprint) override;
};

/// Registers TSshHostKeyTaskDialog as the container's unnamed ISshHostKeyPrompt.
void RegisterSshHostKeyPrompt(TVellGlobalContainer& pContainer);

} // namespace norvane
