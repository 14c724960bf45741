#!/bin/sh
# Runs inside session.sh: started without a display, or without a reachable session bus, the
# client ends at once with the one-line build failure and status 101.
#
#   fatal_start_test.sh VARNU_CLOUD
set -u
client="$1"
failures=0

expect_fatal() {
  what="$1" pattern="$2"
  shift 2
  err="$SESSION_ROOT/fatal.err"
  status=0
  timeout 30 "$@" "$client" >/dev/null 2>"$err" || status=$?
  if [ "$status" -ne 101 ]; then
    echo "FAILED: $what: status $status, not 101" >&2
    failures=$((failures + 1))
  fi
  if [ "$(wc -l <"$err")" -ne 1 ] || ! grep -Eq "$pattern" "$err"; then
    echo "FAILED: $what: standard error is not one line matching /$pattern/:" >&2
    cat "$err" >&2
    failures=$((failures + 1))
  fi
}

expect_fatal "no display" '^error while building the application: cannot open display: $' \
  env -u DISPLAY -u WAYLAND_DISPLAY
expect_fatal "display that cannot be opened" '^error while building the application: cannot open display: :4711$' \
  env DISPLAY=:4711
expect_fatal "no session bus" '^error while building the application: cannot reach the session bus: .+' \
  env DBUS_SESSION_BUS_ADDRESS="unix:path=$SESSION_ROOT/no-bus"

[ "$failures" -eq 0 ] && echo "fatal_start_test: ok"
exit "$failures"
