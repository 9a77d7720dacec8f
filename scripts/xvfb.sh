# Sourced by the scripts that show the window without a display: starts a virtual display on a
# free number, waits until it accepts clients (up to 30 s), and exports DISPLAY. Sets `xvfb` to
# its process id for the caller's clean-up.
start_xvfb() {
  local number_file
  number_file=$(mktemp)
  Xvfb -displayfd 9 -screen 0 1280x860x24 -nolisten tcp 9>"$number_file" >/dev/null 2>&1 &
  xvfb=$!
  for _ in $(seq 300); do
    [ -s "$number_file" ] && break
    if ! kill -0 "$xvfb" 2>/dev/null; then break; fi
    sleep 0.1
  done
  if [ ! -s "$number_file" ]; then
    rm -f "$number_file"
    echo "Error: the virtual display did not start" >&2
    return 1
  fi
  export DISPLAY=":$(head -n 1 "$number_file")"
  rm -f "$number_file"
}
