#!/usr/bin/env bash
# A private dropbear server (Debian's dropbear-bin) on 127.0.0.1 for tests,
# the second SSH server implementation beside sshd_peer.sh.
#
#   dropbear_peer.sh start DIR [--extra ARG]...
#       Makes DIR (host keys made now with dropbearkey, log), starts dropbear
#       in the foreground on a free loopback port and returns once it
#       listens. Prints, one per line:
#         PORT=<port>  PID=<listener pid>  USER=<user>  PASSWORD=<password>
#         AUTHORIZED_KEYS=<file>  LOG=<file>
#       and writes the same lines to DIR/peer.env. --extra passes one more
#       argument to dropbear as it is (e.g. "-s" to refuse passwords).
#   dropbear_peer.sh authorize DIR LINE
#       Accepts the OpenSSH public-key LINE for USER. dropbear reads only
#       ~USER/.ssh/authorized_keys, which every dropbear peer of the machine
#       shares: the line is recorded in DIR and taken out again by stop.
#   dropbear_peer.sh children DIR
#       Prints the PIDs of the per-connection dropbear processes (descendants
#       of the listener, their shells and sftp-servers included).
#   dropbear_peer.sh stop DIR
#       Stops the listener and every descendant by PID. Safe to call twice.
#
# Logins offered: password and public key, for the same test user as the
# sshd peer (made once per machine with useradd/chpasswd; needs root).
# SFTP: dropbear runs the compiled-in /usr/lib/sftp-server, which Debian's
# openssh-sftp-server links to /usr/lib/openssh/sftp-server; SCP runs the
# user's scp (openssh-client) through the login shell.
set -euo pipefail

KEYS_LOCK=/tmp/velnorix-dropbear-peer-keys.lock

PEER_NAME=dropbear
die() { echo "dropbear_peer: $*" >&2; exit 1; }
# shellcheck source=peer_common.sh
. "$(dirname "${BASH_SOURCE[0]}")/peer_common.sh"

user_keys_file() { echo "$(user_home)/.ssh/authorized_keys"; }

# dropbear refuses keys in a folder or file others may write to.
ensure_keys_file() {
  local keys home
  keys=$(user_keys_file)
  home=$(dirname "$(dirname "$keys")")
  mkdir -p "$home/.ssh"
  touch "$keys"
  chown "$TEST_USER" "$home/.ssh" "$keys"
  chmod 0700 "$home/.ssh"
  chmod 0600 "$keys"
}

listening() { ss -Hltn "sport = :$1" 2>/dev/null | grep -q "127.0.0.1:$1"; }

start() {
  local dir=$1; shift
  local extra=()
  while (($#)); do
    case $1 in
      --extra) extra+=("$2"); shift 2 ;;
      *) die "unknown option $1" ;;
    esac
  done
  [ "$(id -u)" -eq 0 ] || die "needs root (dropbear and the test user)"
  local dropbear
  dropbear=$(command -v dropbear || echo /usr/sbin/dropbear)
  [ -x "$dropbear" ] || die "dropbear not found (Debian package dropbear-bin)"
  [ -x /usr/lib/sftp-server ] || die "/usr/lib/sftp-server not found (Debian package openssh-sftp-server)"
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  ensure_user
  (flock 8; ensure_keys_file) 8>"$KEYS_LOCK"
  local keys=()
  for type in ed25519 ecdsa rsa; do
    [ -f "$dir/host_$type" ] || dropbearkey -t "$type" -f "$dir/host_$type" >/dev/null 2>&1 ||
      die "dropbearkey -t $type failed"
    keys+=(-r "$dir/host_$type")
  done
  : >"$dir/added_keys"

  local attempt port
  for attempt in 1 2 3 4 5; do
    port=$(free_port)
    : >"$dir/dropbear.log"
    # -F foreground, -E log to stderr, -w no root logins, -m no motd.
    "$dropbear" -F -E -w -m -p "127.0.0.1:$port" -P "$dir/dropbear.pid" "${keys[@]}" "${extra[@]}" \
      >>"$dir/dropbear.log" 2>&1 &
    local pid=$!
    # dropbear says nothing once it listens: the port answering is the sign.
    if await_ready "$pid" "$dir/dropbear.log" listening "$port"; then
      write_env "$dir" "$port" "$pid" "$(user_keys_file)" "$dir/dropbear.log"
      return 0
    fi
  done
  die "dropbear did not start: $(tail -5 "$dir/dropbear.log")"
}

authorize() {
  local dir=$1 line=$2
  [ -f "$dir/peer.env" ] || die "no peer in $dir"
  line=${line%$'\n'}
  [ -n "$line" ] || die "authorize: empty key line"
  (
    flock 8
    ensure_keys_file
    printf '%s\n' "$line" >>"$(user_keys_file)"
  ) 8>"$KEYS_LOCK"
  printf '%s\n' "$line" >>"$dir/added_keys"
}

# Takes this peer's lines (each once per time it was added) out of the
# shared file.
remove_added_keys() {
  local dir=$1
  [ -s "$dir/added_keys" ] || return 0
  (
    flock 8
    local keys
    keys=$(user_keys_file)
    [ -f "$keys" ] || exit 0
    python3 - "$keys" "$dir/added_keys" <<'EOF'
import sys
keys_path, added_path = sys.argv[1], sys.argv[2]
with open(added_path) as f:
    added = [l.rstrip("\n") for l in f if l.strip()]
with open(keys_path) as f:
    lines = [l for l in f.read().splitlines() if l.strip()]
for a in added:
    if a in lines:
        lines.remove(a)
with open(keys_path, "w") as f:
    f.write("".join(l + "\n" for l in lines))
EOF
  ) 8>"$KEYS_LOCK"
  : >"$dir/added_keys"
}

stop() {
  local dir=$1
  stop_listener "$dir" || exit 0
  remove_added_keys "$dir"
  rm -f "$dir/peer.env"
}

cmd=${1:-}; shift || true
case $cmd in
  start) [ $# -ge 1 ] || die "usage: start DIR [options]"; start "$@" ;;
  authorize) [ $# -eq 2 ] || die "usage: authorize DIR LINE"; authorize "$1" "$2" ;;
  children) [ $# -eq 1 ] || die "usage: children DIR"; children "$1" ;;
  stop) [ $# -eq 1 ] || die "usage: stop DIR"; stop "$1" ;;
  *) die "usage: dropbear_peer.sh start|authorize|children|stop DIR" ;;
esac
