#!/bin/sh
# Runs inside session.sh: the session must be private and its browser openers stand-ins.
set -eu
fail() { echo "check_session: $*" >&2; exit 1; }
[ -n "${DISPLAY:-}" ] || fail "no DISPLAY"
case "${DBUS_SESSION_BUS_ADDRESS:-}" in unix:*) ;; *) fail "no private bus" ;; esac
for dir in "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$HOME"; do
  case "$dir" in "$SESSION_ROOT"/*) ;; *) fail "$dir is outside the session folder" ;; esac
done
[ "$(stat -c %a "$XDG_RUNTIME_DIR")" = 700 ] || fail "XDG_RUNTIME_DIR is not private"
[ "${NO_AT_BRIDGE:-}" = 1 ] || fail "NO_AT_BRIDGE is not set"
[ "$(command -v xdg-open)" = "$SESSION_ROOT/bin/xdg-open" ] || fail "xdg-open is the real one"
if x-www-browser http://127.0.0.1/ 2>/dev/null; then fail "x-www-browser is the real one"; fi
xdg-open "http://127.0.0.1/a b"
[ "$(cat "$XDG_OPEN_LOG")" = "http://127.0.0.1/a b" ] || fail "xdg-open did not record its call"
/usr/bin/python3 -c "import gi; gi.require_version('Gdk', '3.0'); from gi.repository import Gdk; assert Gdk.Display.get_default()" \
  || fail "GDK cannot open the display"
echo "check_session: ok"
