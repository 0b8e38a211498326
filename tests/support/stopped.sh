# Sourced by the end-to-end scripts whose runs stop themselves at a known
# point (SIGSTOP once they have written so many tiles).

# Waits until process PID has stopped itself (state T in /proc), looking
# every hundredth of a second; false when it ended first.
stopped() {  # PID
  local stat state
  while stat=$(<"/proc/$1/stat") 2>/dev/null; do
    state=${stat##*) }  # after the command's name, which may hold spaces
    state=${state%% *}
    [ "$state" = T ] && return 0
    sleep 0.01
  done
  return 1
}
