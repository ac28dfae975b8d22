#!/usr/bin/env bash
# Starts the real velmora on an X server of its own and finds its window by the class that the
# desktop entry's StartupWMClass names: a launcher ties the window to the entry by it.
#   window-class-test.sh VELMORA DESKTOP_ENTRY LSAN_SUPPRESSIONS
set -euo pipefail
velmora=$1 entry=$2 suppressions=$3
scratch=$(mktemp -d)
server="" app=""
cleanup() {
  [ -z "$app" ] || { kill "$app" 2>/dev/null; wait "$app" 2>/dev/null || true; }
  [ -z "$server" ] || { kill "$server" 2>/dev/null; wait "$server" 2>/dev/null || true; }
  rm -rf "$scratch"
}
trap cleanup EXIT

class=$(sed -n 's/^StartupWMClass=//p' "$entry")
[ -n "$class" ] || { echo "FAIL: $entry has no StartupWMClass"; exit 1; }

# Xvfb writes its display number to descriptor 3 once it takes connections; if it dies first,
# the read ends at once.
mkfifo "$scratch/ready"
"${XVFB:-Xvfb}" -displayfd 3 -nolisten tcp -noreset -screen 0 1024x768x24 3> "$scratch/ready" 2> "$scratch/xvfb.log" &
server=$!
read -r -t 60 number < "$scratch/ready" || { cat "$scratch/xvfb.log"; echo "FAIL: Xvfb did not start"; exit 1; }

# The settings and the port are the test's own; the window opens no port before Start.
env DISPLAY=":$number" QT_QPA_PLATFORM=xcb QT_QPA_PLATFORMTHEME= XDG_CURRENT_DESKTOP= \
  XDG_CONFIG_HOME="$scratch" XDG_DATA_HOME="$scratch" XDG_RUNTIME_DIR="$scratch" VELMORA_COM1="$scratch/no-port" \
  LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$suppressions" \
  "$velmora" > "$scratch/velmora.log" 2>&1 &
app=$!
if ! window=$(DISPLAY=":$number" timeout 60 "${XDOTOOL:-xdotool}" search --sync --onlyvisible --pid "$app" | head -n 1); then
  cat "$scratch/velmora.log"
  echo "FAIL: no window of velmora (pid $app)"
  exit 1
fi
# WM_CLASS(STRING) = "instance", "class"; xprop, as xdotool matches classes without case.
wm_class=$(DISPLAY=":$number" "${XPROP:-xprop}" -id "$window" WM_CLASS)
got=$(sed -n 's/^WM_CLASS(STRING) = "[^"]*", "\([^"]*\)"$/\1/p' <<< "$wm_class")
[ "$got" = "$class" ] || { echo "FAIL: the window's class is '$got' ($wm_class), StartupWMClass is '$class'"; exit 1; }
echo "the window's class is '$class', as StartupWMClass says"
