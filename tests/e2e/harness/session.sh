#!/usr/bin/env bash
# Runs a command inside a private desktop session: its own X display (Xvfb), its own D-Bus
# session bus, fresh XDG folders and HOME, and a PATH whose browser openers are stand-ins.
#
#   session.sh COMMAND [ARGS...]
#
#   WITH_WM=1         also run openbox in the session (keep-above, focus, iconify, sticky)
#   WITH_WM=xfwm4     run Xfce's window manager instead (compositing off)
#   WITH_WM=mutter    run GNOME's window manager instead, in X11 mode (mutter --x11)
#   WITH_WM=kwin      run KDE's window manager instead (kwin_x11, compositing off, two
#                     virtual desktops)
#   WITH_WAYLAND=1    a Wayland session instead of Xvfb: weston (headless, one 1920x1080
#                     output, software rendering) with XWayland; WAYLAND_DISPLAY and DISPLAY
#                     (XWayland's, started on the first X connection) are set, GDK_BACKEND is
#                     not. Screenshots of the output: weston-screenshooter.
#   XDG_OPEN_LOG=FILE where the stand-in xdg-open appends its arguments, one call a line
#                     (default: $SESSION_ROOT/xdg-open.log)
#
# The command sees SESSION_ROOT (the private folder, removed at the end). The exit status
# is the command's.
set -euo pipefail

if [ "$#" -eq 0 ]; then
  echo "usage: session.sh COMMAND [ARGS...]" >&2
  exit 2
fi

if [ "${1:-}" = "--inside-session" ]; then
  shift
  wm_pid=""
  if [ "${WITH_WAYLAND:-0}" = "1" ]; then
    # XWayland's socket goes where every X server's does; Xvfb makes the folder, weston not.
    [ -d /tmp/.X11-unix ] || { mkdir -p /tmp/.X11-unix && chmod 1777 /tmp/.X11-unix; }
    weston --backend=headless-backend.so --use-pixman --width=1920 --height=1080 --idle-time=0 \
      --xwayland --socket=wayland-test --no-config --debug --log="$SESSION_ROOT/weston.log" \
      >"$SESSION_ROOT/weston.out" 2>&1 &
    wm_pid=$!
    x_display=""
    for _ in $(seq 1 200); do
      x_display=$(sed -n 's/.*xserver listening on display \(:[0-9]*\).*/\1/p' "$SESSION_ROOT/weston.log" 2>/dev/null || true)
      if [ -n "$x_display" ] && [ -S "$XDG_RUNTIME_DIR/wayland-test" ]; then break; fi
      sleep 0.05
    done
    if [ -z "$x_display" ] || [ ! -S "$XDG_RUNTIME_DIR/wayland-test" ]; then
      echo "session.sh: weston did not start with XWayland" >&2
      cat "$SESSION_ROOT/weston.log" "$SESSION_ROOT/weston.out" >&2 || true
      exit 1
    fi
    export WAYLAND_DISPLAY=wayland-test DISPLAY="$x_display" XDG_SESSION_TYPE=wayland
  fi
  case "${WITH_WM:-0}" in
    1) wm=openbox; openbox --sm-disable >"$SESSION_ROOT/wm.log" 2>&1 & wm_pid=$! ;;
    xfwm4) wm=xfwm4; xfwm4 --compositor=off --sm-client-disable >"$SESSION_ROOT/wm.log" 2>&1 & wm_pid=$! ;;
    mutter) wm=mutter; mutter --x11 --replace --sm-disable >"$SESSION_ROOT/wm.log" 2>&1 & wm_pid=$! ;;
    kwin)
      # KWin reads its settings from kwinrc: two desktops, as the other managers have.
      printf '[Desktops]\nNumber=2\nRows=1\n' >"$XDG_CONFIG_HOME/kwinrc"
      wm=kwin; KWIN_COMPOSE=N kwin_x11 --replace >"$SESSION_ROOT/wm.log" 2>&1 & wm_pid=$! ;;
    0) ;;
    *) echo "session.sh: unknown window manager WITH_WM=$WITH_WM" >&2; exit 2 ;;
  esac
  if [ -n "$wm_pid" ]; then
    # Up once it has announced itself on the root window.
    for _ in $(seq 1 200); do
      if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; then break; fi
      sleep 0.05
    done
    if ! xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; then
      echo "session.sh: $wm did not start" >&2
      cat "$SESSION_ROOT/wm.log" >&2 || true
      exit 1
    fi
  fi
  status=0
  "$@" || status=$?
  if [ -n "$wm_pid" ]; then kill "$wm_pid" 2>/dev/null || true; wait "$wm_pid" 2>/dev/null || true; fi
  exit "$status"
fi

SESSION_ROOT="$(mktemp -d "${TMPDIR:-/tmp}/e2e-session.XXXXXX")"
export SESSION_ROOT
trap 'rm -rf "$SESSION_ROOT"' EXIT

mkdir -p "$SESSION_ROOT/runtime" && chmod 0700 "$SESSION_ROOT/runtime"
mkdir -p "$SESSION_ROOT/config" "$SESSION_ROOT/data" "$SESSION_ROOT/cache" \
         "$SESSION_ROOT/home" "$SESSION_ROOT/share" "$SESSION_ROOT/bin"

export XDG_OPEN_LOG="${XDG_OPEN_LOG:-$SESSION_ROOT/xdg-open.log}"
# Nothing in the session may start the machine's real browser.
cat >"$SESSION_ROOT/bin/xdg-open" <<'STANDIN'
#!/bin/sh
printf '%s\n' "$*" >>"$XDG_OPEN_LOG"
exit 0
STANDIN
for name in x-www-browser www-browser sensible-browser gnome-www-browser; do
  printf '#!/bin/sh\necho "%s: not available in the test session" >&2\nexit 1\n' "$name" \
    >"$SESSION_ROOT/bin/$name"
done
chmod +x "$SESSION_ROOT"/bin/*

export XDG_RUNTIME_DIR="$SESSION_ROOT/runtime"
export XDG_CONFIG_HOME="$SESSION_ROOT/config"
export XDG_DATA_HOME="$SESSION_ROOT/data"
export XDG_CACHE_HOME="$SESSION_ROOT/cache"
export XDG_DATA_DIRS="$SESSION_ROOT/share:/usr/local/share:/usr/share"
export HOME="$SESSION_ROOT/home"
export PATH="$SESSION_ROOT/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin"
export NO_AT_BRIDGE=1
unset BROWSER DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY XDG_SESSION_TYPE GDK_BACKEND || true

status=0
if [ "${WITH_WAYLAND:-0}" = "1" ]; then
  if [ "${WITH_WM:-0}" != "0" ]; then
    echo "session.sh: a Wayland session has the compositor's own window manager" >&2
    exit 2
  fi
  dbus-run-session -- "$0" --inside-session "$@" || status=$?
else
  export GDK_BACKEND=x11
  xvfb-run -a -s "-screen 0 1920x1080x24" \
    dbus-run-session -- "$0" --inside-session "$@" || status=$?
fi
exit "$status"
