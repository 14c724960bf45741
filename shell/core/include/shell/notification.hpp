// The shell's notification component: desktop notifications with a title and a body, for
// pages through its commands and for native code through show_shell_notification.
#pragma once

#include "shell/app.hpp"
#include "shell/runtime.hpp"

namespace shell {

// Shows a notification built from the component's defaults with `content`'s title and body.
// Resumes the awaiting task on the run time with success or the component's error text; the
// task holds no worker thread meanwhile. Fails when the component was never registered.
Task<Result<void>> show_shell_notification(AppHandle app, NotificationContent content);

}  // namespace shell
