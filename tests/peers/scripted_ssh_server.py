#!/usr/bin/python3
# A small SSH server for tests that need a server to misbehave in ways
# OpenSSH never does. Run with Debian's python3 (it needs python3-asyncssh):
#
#   /usr/bin/python3 scripted_ssh_server.py SCENARIO [OPTIONS]
#
# It listens on a free loopback port and prints "PORT=<port>" on standard
# output, then one marker line per thing that happens (flushed at once), so
# a test can order its steps by them:
#   ACCEPTED                a TCP connection came in
#   AUTH-HOLD               password authentication is being held forever
#   KBD-INIT                the client asked for keyboard-interactive
#   ANSWERS <json list>     the answers of one keyboard-interactive round
#   SESSION-HOLD            a session channel's opening is being held forever
#   PTY <cols> <rows>       a PTY was asked for
#   SHELL                   a shell was asked for
#   EXEC <command>          a command was asked for
#   SIZE <cols> <rows>      a window change
#   CLOSED                  an SSH connection ended
# The test stops it by its PID.
#
# Scenarios:
#   silent        accepts TCP connections and sends nothing at all
#   version-only  sends its identification line, then nothing
#   syn-hold      a listener whose queue is full: a client's TCP connect is
#                 never answered (its SYN is dropped)
#   ssh           a real SSH server (asyncssh) shaped by the options:
#     --password TEXT      the password it accepts (none: no password login)
#     --hold-password      never answers a password
#     --kbd JSON           keyboard-interactive rounds, a list of
#                          {"name", "instruction", "prompts": [[text, echo]...],
#                           "expect": [answers...]}; the login succeeds when
#                          every round got its expected answers
#     --abort-kbd-init     drops the connection when keyboard-interactive starts
#     --abort-kbd-answers  drops the connection when the first answers come
#     --hold-session       never answers a session channel's opening
#     --one-session        refuses a session channel while another is open
#     --refuse-pty         refuses every PTY request
#     --refuse-shell       refuses every shell request
#     --tmux               says tmux is installed (command -v tmux)
#     --tmux-sessions L    comma-separated detached sessions the tmux listing
#                          shows
#     --refuse-attach      refuses the tmux attach command
#     --window BYTES       the channel window it offers
#     --no-read            never reads what a shell channel sends
import argparse
import asyncio
import json
import socket
import sys

import warnings

warnings.simplefilter("ignore")

import asyncssh  # noqa: E402


def marker(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


async def forever():
    await asyncio.Event().wait()


async def raw_server(send_version):
    async def handle(reader, writer):
        marker("ACCEPTED")
        if send_version:
            writer.write(b"SSH-2.0-ScriptedSilence_1.0\r\n")
            await writer.drain()
        try:
            # Whatever the client sends is read and ignored until it goes.
            while await reader.read(65536):
                pass
        finally:
            marker("CLOSED")
            writer.close()

    server = await asyncio.start_server(handle, "127.0.0.1", 0)
    marker("PORT=%d" % server.sockets[0].getsockname()[1])
    await forever()


async def syn_hold():
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(0)
    port = listener.getsockname()[1]
    # Connections of our own fill the accept queue, which is never read; the
    # kernel then drops every further SYN.
    fillers = []
    for _ in range(3):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setblocking(False)
        s.connect_ex(("127.0.0.1", port))
        fillers.append(s)
    await asyncio.sleep(0.2)
    marker("PORT=%d" % port)
    await forever()


def command_output(args, command):
    """What an exec request outputs, or None to run it as a shell."""
    if "command -v tmux" in command:
        return "__EXISTS__\n" if args.tmux else ""
    if "command -v" in command:
        return ""
    if "list-sessions" in command:
        return "".join(name + " 0\n" for name in args.tmux_sessions.split(",") if name)
    if "kill-session" in command or "rename-session" in command:
        return ""
    return None


class Session(asyncssh.SSHServerSession):
    def __init__(self, args, on_end=None):
        self.args = args
        self.chan = None
        self.command = None
        self.interactive = False
        self.on_end = on_end

    def connection_lost(self, exc):
        if self.on_end:
            self.on_end()

    def connection_made(self, chan):
        self.chan = chan

    def pty_requested(self, term_type, term_size, term_modes):
        marker("PTY %d %d" % (term_size[0], term_size[1]))
        return not self.args.refuse_pty

    def shell_requested(self):
        marker("SHELL")
        self.interactive = True
        return not self.args.refuse_shell

    def exec_requested(self, command):
        marker("EXEC " + command)
        self.command = command
        if command_output(self.args, command) is None:
            if self.args.refuse_attach and "new-session" in command:
                return False
            self.interactive = True
        return True

    def session_started(self):
        if not self.interactive:
            self.chan.write(command_output(self.args, self.command))
            self.chan.exit(0)
            return
        self.chan.write("READY\r\n")
        if self.args.no_read:
            self.chan.pause_reading()

    def data_received(self, data, datatype):
        self.chan.write(data)

    def terminal_size_changed(self, width, height, pixwidth, pixheight):
        marker("SIZE %d %d" % (width, height))

    def eof_received(self):
        self.chan.exit(0)


class Server(asyncssh.SSHServer):
    def __init__(self, args):
        self.args = args
        self.conn = None
        self.rounds = []
        self.open_sessions = 0

    def connection_made(self, conn):
        self.conn = conn
        marker("ACCEPTED")

    def connection_lost(self, exc):
        marker("CLOSED")

    def begin_auth(self, username):
        return True

    def password_auth_supported(self):
        return self.args.password is not None or self.args.hold_password

    async def validate_password(self, username, password):
        if self.args.hold_password:
            marker("AUTH-HOLD")
            await forever()
        return password == self.args.password

    def kbdint_auth_supported(self):
        return self.args.kbd is not None or self.args.abort_kbd_init

    def challenge(self):
        r = self.rounds[0]
        return (r.get("name", ""), r.get("instruction", ""), "",
                [(text, bool(echo)) for text, echo in r.get("prompts", [])])

    def get_kbdint_challenge(self, username, lang, submethods):
        marker("KBD-INIT")
        if self.args.abort_kbd_init:
            self.conn.abort()
            return False
        self.rounds = list(json.loads(self.args.kbd))
        return self.challenge() if self.rounds else True

    def validate_kbdint_response(self, username, responses):
        marker("ANSWERS " + json.dumps(list(responses)))
        if self.args.abort_kbd_answers:
            self.conn.abort()
            return False
        expected = self.rounds.pop(0).get("expect", [])
        if list(responses) != expected:
            return False
        return self.challenge() if self.rounds else True

    def session_requested(self):
        if self.args.one_session:
            if self.open_sessions >= 1:
                marker("SESSION-REFUSED")
                return False
            self.open_sessions += 1

            def ended():
                self.open_sessions -= 1
            return Session(self.args, ended)
        session = Session(self.args)
        if self.args.hold_session:
            async def held():
                marker("SESSION-HOLD")
                await forever()
                return session
            return held()
        return session


async def ssh_server(args):
    options = {}
    if args.window:
        options["window"] = args.window
    server = await asyncssh.create_server(
        lambda: Server(args), "127.0.0.1", 0,
        server_host_keys=[asyncssh.generate_private_key("ssh-ed25519")],
        **options)
    marker("PORT=%d" % server.sockets[0].getsockname()[1])
    await forever()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("scenario", choices=["silent", "version-only", "syn-hold", "ssh"])
    parser.add_argument("--password")
    parser.add_argument("--hold-password", action="store_true")
    parser.add_argument("--kbd")
    parser.add_argument("--abort-kbd-init", action="store_true")
    parser.add_argument("--abort-kbd-answers", action="store_true")
    parser.add_argument("--hold-session", action="store_true")
    parser.add_argument("--one-session", action="store_true")
    parser.add_argument("--refuse-pty", action="store_true")
    parser.add_argument("--refuse-shell", action="store_true")
    parser.add_argument("--tmux", action="store_true")
    parser.add_argument("--tmux-sessions", default="")
    parser.add_argument("--refuse-attach", action="store_true")
    parser.add_argument("--window", type=int, default=0)
    parser.add_argument("--no-read", action="store_true")
    args = parser.parse_args()
    if args.scenario == "silent":
        run = raw_server(False)
    elif args.scenario == "version-only":
        run = raw_server(True)
    elif args.scenario == "syn-hold":
        run = syn_hold()
    else:
        run = ssh_server(args)
    try:
        asyncio.run(run)
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
