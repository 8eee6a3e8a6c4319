# Shared by sshd_peer.sh and dropbear_peer.sh (sourced, not run): the test
# user both servers log in, the free-port pick, the readiness wait, the
# peer.env file and stopping a listener with all its descendants by PID.
# The sourcing script defines die() and PEER_NAME first.

TEST_USER=vntestuser
TEST_PASSWORD='vn-Test-pass-7'

ensure_user() {
  # Several test runs (and both servers) may start at once: one of them
  # creates the user.
  exec 9>/tmp/velnorix-sshd-peer-user.lock
  flock 9
  if ! getent passwd "$TEST_USER" >/dev/null; then
    useradd -m -s /bin/bash "$TEST_USER"
    echo "$TEST_USER:$TEST_PASSWORD" | chpasswd
    # An account whose password has expired would add rounds of questions.
    chage -d "$(date +%Y-%m-%d)" -M 99999 "$TEST_USER"
  fi
  flock -u 9
}

user_home() { getent passwd "$TEST_USER" | cut -d: -f6; }

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

# True while the process runs; a zombie (exited, not yet reaped by its
# parent) counts as gone.
running() {
  local state
  state=$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null) || return 1
  [ -n "$state" ] && [ "$state" != Z ]
}

descendants() {
  local pid=$1 child
  for child in $(pgrep -P "$pid" 2>/dev/null || true); do
    echo "$child"
    descendants "$child"
  done
}

# await_ready PID LOG CHECK...: returns 0 once the command CHECK succeeds,
# 1 as soon as PID is gone (the port was taken meanwhile: pick another);
# gives up on a server that neither listens nor exits.
await_ready() {
  local pid=$1 log=$2; shift 2
  local waited=0
  while kill -0 "$pid" 2>/dev/null; do
    "$@" && return 0
    sleep 0.05
    waited=$((waited + 1))
    [ "$waited" -lt 400 ] || { kill "$pid" 2>/dev/null || true; die "$PEER_NAME did not start: $(tail -5 "$log")"; }
  done
  return 1
}

# write_env DIR PORT PID AUTHORIZED_KEYS LOG: prints the lines callers read
# and keeps them in DIR/peer.env for children and stop.
write_env() {
  {
    echo "PORT=$2"
    echo "PID=$3"
    echo "USER=$TEST_USER"
    echo "PASSWORD=$TEST_PASSWORD"
    echo "AUTHORIZED_KEYS=$4"
    echo "LOG=$5"
  } | tee "$1/peer.env"
}

env_value() {
  [ -f "$1/peer.env" ] || return 1
  sed -n "s/^$2=//p" "$1/peer.env"
}

listener_pid() { env_value "$1" PID; }

children() {
  local pid
  pid=$(listener_pid "$1") || exit 0
  descendants "$pid"
}

# stop_listener DIR: ends the listener and every descendant (per-connection
# children outlive the listener otherwise). Returns 1 when DIR has no peer.
stop_listener() {
  local pid pids p
  pid=$(listener_pid "$1") || return 1
  pids="$pid $(descendants "$pid")"
  # Frozen children would ignore TERM until continued.
  for p in $pids; do kill -CONT "$p" 2>/dev/null || true; done
  for p in $pids; do kill -TERM "$p" 2>/dev/null || true; done
  for p in $pids; do
    for _ in $(seq 100); do running "$p" || break; sleep 0.02; done
    ! running "$p" || kill -KILL "$p" 2>/dev/null || true
  done
}
