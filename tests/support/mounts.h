#pragma once
// Mounts for tests, in a mount namespace of the calling process's own: call
// them in a child process (test::inChild), never in the test process itself.
#include <string>

namespace quenlor::test {

// Gives the process a private mount namespace: directly as root, else through a
// user namespace of its own. False when the system allows neither.
bool ownMountNamespace();

// A fresh, empty tmpfs at `folder` (a medium put into its drive).
bool mountTmpfs(const std::string& folder);

// `folder` bound onto itself: a mount point on the same device, visible only in
// the mount table. What is written there stays in the folder after the process.
bool bindOntoItself(const std::string& folder);

// Whether a child process can have a mount namespace of its own here.
bool mountNamespacesAvailable();

}  // namespace quenlor::test
