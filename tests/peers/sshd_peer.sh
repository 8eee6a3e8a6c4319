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

PEER_NAME=sshd
die() { echo "sshd_peer: $*" >&2; exit 1; }
# shellcheck source=peer_common.sh
. "$(dirname "${BASH_SOURCE[0]}")/peer_common.sh"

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
  home=$(user_home)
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
    if await_ready "$pid" "$dir/sshd.log" grep -q "Server listening on 127.0.0.1 port $port" "$dir/sshd.log"; then
      write_env "$dir" "$port" "$pid" "$keys" "$dir/sshd.log"
      return 0
    fi
  done
  die "sshd did not start: $(tail -5 "$dir/sshd.log")"
}

stop() {
  local dir=$1 keys
  keys=$(env_value "$dir" AUTHORIZED_KEYS) || exit 0
  stop_listener "$dir"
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
