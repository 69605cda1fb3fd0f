# Sourced by the scripts that open the application's window without a
# display (scripts/run.sh --headless, bench/startup).
#
# headless_session_start DIR NAME: starts an Xvfb display and a D-Bus
# session bus of its own (its socket in DIR), exports DISPLAY and
# DBUS_SESSION_BUS_ADDRESS, and adds both processes to the caller's `pids`
# array for it to stop. NAME begins the message when one does not start.
headless_session_start() {
  local dir=$1 name=$2 display bus
  # Each writes what to reach it by (the display's number, the bus's address) to standard output.
  exec 3< <(exec Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp -noreset 2>/dev/null)
  pids+=($!)
  read -r -t 30 display <&3 || { echo "$name: Xvfb did not start" >&2; return 1; }
  exec 4< <(exec dbus-daemon --session --nofork --nopidfile --print-address=1 --address="unix:dir=$dir" 2>/dev/null)
  pids+=($!)
  read -r -t 30 bus <&4 || { echo "$name: dbus-daemon did not start" >&2; return 1; }
  export DISPLAY=":$display" DBUS_SESSION_BUS_ADDRESS="$bus"
}
