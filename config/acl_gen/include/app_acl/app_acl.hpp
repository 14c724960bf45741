// The application's access rules, fixed at build time: its own permission manifest next to
// the shell's, and the build-time capability in resolved form.
#pragma once

#include "shell/acl.hpp"

namespace app_acl {

// The shell's manifests plus the application's own ("__app-acl__": an allow- and a
// deny-permission for each of its commands, no default set).
shell::acl::ManifestMap manifests();

// The build-time capability resolved against `manifests`, with the own-commands flag set.
// The data is checked by the build and the tests; should it still not resolve, the process
// cannot run safely and ends with a fatal error.
shell::acl::ResolvedAccess build_time_access(const shell::acl::ManifestMap& manifests);

}  // namespace app_acl
