#!/usr/bin/env bash
# A private OpenSSH server on 127.0.0.1 for tests.
#
#   sshd_peer.sh start DIR [--auth-methods LIST] [--log-level LEVEL]
#                [--extra 'Option value']...
#       Makes DIR (its own host keys, sshd_config, log), starts sshd on a free
#       loopback port and returns once it listens. Prints, one per line:
#         PORT=<port>  PID=<listener pid>  USER=<user>  PASSWORD=<password>
#         AUTHORIZED_KEYS=<file>  LOG=<file>
#       and writes the same lines to DIR/peer.env. Public keys appended to
#       AUTHORIZED_KEYS (a file of this peer in the test user's home, since sshd
#       reads it as that user; removed by stop)
#       are accepted for USER at once (no restart).
#       --auth-methods sets AuthenticationMethods, e.g.
#       "publickey,keyboard-interactive" for a two-step login.
#       --log-level replaces LogLevel VERBOSE (DEBUG1 logs every key
#       exchange). sshd takes the first value of an option, so --extra can
#       add options but not change one set here.
#   sshd_peer.sh children DIR
#       Prints the PIDs of the per-connection sshd processes (descendants of
#       the listener), one per line; a test freezes a connection with
#       kill -STOP on them.
#   sshd_peer.sh stop DIR
#       Stops the listener and every descendant by PID (per-connection
#       children outlive the listener otherwise). Safe to call twice.
#
# Logins offered: public key, password and keyboard-interactive (PAM) for a
# test user made once per machine with useradd/chpasswd (needs root). A
# wrong password takes a few seconds (PAM's delay).
set -euo pipefail

TEST_USER=vntestuser
TEST_PASSWORD='vn-Test-pass-7'

die() { echo "sshd_peer: $*" >&2; exit 1; }

ensure_user() {
  # Several test runs may start at once: one of them creates the user.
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

start() {
  local dir=$1; shift
  local auth_methods="" log_level=VERBOSE extra=()
  while (($#)); do
    case $1 in
      --auth-methods) auth_methods=$2; shift 2 ;;
      --log-level) log_level=$2; shift 2 ;;
      --extra) extra+=("$2"); shift 2 ;;
      *) die "unknown option $1" ;;
    esac
  done
  [ "$(id -u)" -eq 0 ] || die "needs root (sshd and the test user)"
  local sshd
  sshd=$(command -v sshd || echo /usr/sbin/sshd)
  [ -x "$sshd" ] || die "sshd not found (Debian package openssh-server)"
  mkdir -p "$dir" /run/sshd
  chmod 0755 /run/sshd
  dir=$(cd "$dir" && pwd)
  ensure_user
  for type in ed25519 ecdsa rsa; do
    bits=(); [ "$type" != rsa ] || bits=(-b 2048)
    [ -f "$dir/host_$type" ] || ssh-keygen -q -t "$type" "${bits[@]}" -N '' -f "$dir/host_$type"
  done
  # sshd reads the keys as the user, who cannot enter a caller's private
  # temporary folder: they live in the user's home, one file per peer.
  local home keys_dir
  home=$(getent passwd "$TEST_USER" | cut -d: -f6)
  keys_dir="$home/.velnorix-test-peers"
  mkdir -p "$keys_dir"
  chown "$TEST_USER" "$keys_dir"
  chmod 0755 "$keys_dir"

  local attempt port
  for attempt in 1 2 3 4 5; do
    port=$(free_port)
    local keys="$keys_dir/$port.keys"
    : >"$keys"
    chmod 0644 "$keys"
    {
      echo "ListenAddress 127.0.0.1"
      echo "Port $port"
      for type in ed25519 ecdsa rsa; do echo "HostKey $dir/host_$type"; done
      echo "PidFile $dir/sshd.pid"
      echo "AuthorizedKeysFile $keys"
      echo "StrictModes no"
      echo "UsePAM yes"
      echo "PubkeyAuthentication yes"
      echo "PasswordAuthentication yes"
      echo "KbdInteractiveAuthentication yes"
      echo "PermitRootLogin no"
      echo "AllowUsers $TEST_USER"
      echo "Subsystem sftp internal-sftp"
      echo "LogLevel $log_level"
      [ -z "$auth_methods" ] || echo "AuthenticationMethods $auth_methods"
      for line in "${extra[@]}"; do echo "$line"; done
    } >"$dir/sshd_config"
    : >"$dir/sshd.log"
    "$sshd" -D -e -f "$dir/sshd_config" >>"$dir/sshd.log" 2>&1 &
    local pid=$!
    # Ready once it says so; gone means the port was taken meanwhile.
    local waited=0
    while kill -0 "$pid" 2>/dev/null; do
      if grep -q "Server listening on 127.0.0.1 port $port" "$dir/sshd.log"; then
        {
          echo "PORT=$port"
          echo "PID=$pid"
          echo "USER=$TEST_USER"
          echo "PASSWORD=$TEST_PASSWORD"
          echo "AUTHORIZED_KEYS=$keys"
          echo "LOG=$dir/sshd.log"
        } | tee "$dir/peer.env"
        return 0
      fi
      sleep 0.05
      waited=$((waited + 1))
      [ "$waited" -lt 400 ] || { kill "$pid" 2>/dev/null || true; die "sshd did not start: $(tail -5 "$dir/sshd.log")"; }
    done
  done
  die "sshd did not start: $(tail -5 "$dir/sshd.log")"
}

listener_pid() {
  local dir=$1
  [ -f "$dir/peer.env" ] || return 1
  sed -n 's/^PID=//p' "$dir/peer.env"
}

children() {
  local pid
  pid=$(listener_pid "$1") || exit 0
  descendants "$pid"
}

stop() {
  local dir=$1 pid pids
  pid=$(listener_pid "$dir") || exit 0
  pids="$pid $(descendants "$pid")"
  # Frozen children would ignore TERM until continued.
  for p in $pids; do kill -CONT "$p" 2>/dev/null || true; done
  for p in $pids; do kill -TERM "$p" 2>/dev/null || true; done
  for p in $pids; do
    for _ in $(seq 100); do running "$p" || break; sleep 0.02; done
    ! running "$p" || kill -KILL "$p" 2>/dev/null || true
  done
  local keys
  keys=$(sed -n 's/^AUTHORIZED_KEYS=//p' "$dir/peer.env")
  [ -z "$keys" ] || rm -f "$keys"
  rm -f "$dir/peer.env"
}

cmd=${1:-}; shift || true
case $cmd in
  start) [ $# -ge 1 ] || die "usage: start DIR [options]"; start "$@" ;;
  children) [ $# -eq 1 ] || die "usage: children DIR"; children "$1" ;;
  stop) [ $# -eq 1 ] || die "usage: stop DIR"; stop "$1" ;;
  *) die "usage: sshd_peer.sh start|children|stop DIR" ;;
esac
