#!/usr/bin/python3
# A scripted SSH server (Debian's python3-asyncssh) whose SFTP side is played
# byte by byte here, for what real servers never do. Run with Debian's
# /usr/bin/python3 (the one with asyncssh).
#
#   asyncssh_sftp_peer.py --mode MODE [--root DIR] [--rekey-bytes N]
#
# Listens on a free 127.0.0.1 port with a host key made at start, accepts the
# user "vn" with the password "vn-pass", and prints "PORT=<port>" once it
# listens. A shell (no command) echoes every line back prefixed with
# "echo:". The "sftp" subsystem speaks SFTP version 3 over the files of
# --root (default: the working folder), changed by MODE:
#
#   plain          nothing odd
#   hostile-names  every listing holds ".", "..", "a/b", "../x", "../../etc",
#                  a name with control characters, "report.pdf", the same
#                  with a NUL and ".exe", and a 4000-byte name; reading any
#                  of them gives "hostile:<name>"
#   endless-dir    READDIR never ends: every reply brings 100 new names
#   huge-read      READ replies carry twice the bytes asked for
#   stall-read     the first READ is answered, later ones never
#   length-4g      the reply to the first request after the start has the
#                  packet length 0xFFFFFFFF
#
# --rekey-bytes sets asyncssh's re-key threshold (default: asyncssh's 1 GiB).
# --lose-channels N closes the first N session channels although nothing
# runs on them yet, answering none of their requests after that, as dropbear
# 2022.83 does to such a channel when another channel of the connection
# ends: with --lose-at open right after their opening is confirmed, with
# --lose-at pty right after answering their PTY request.
# A shell answers the line "term?" with "term:<the PTY's terminal type>".
import argparse
import asyncio
import os
import struct
import sys
import warnings

warnings.filterwarnings("ignore")
import asyncssh  # noqa: E402

USER, PASSWORD = "vn", "vn-pass"

FXP_INIT, FXP_VERSION, FXP_OPEN, FXP_CLOSE, FXP_READ, FXP_WRITE = 1, 2, 3, 4, 5, 6
FXP_LSTAT, FXP_FSTAT, FXP_OPENDIR, FXP_READDIR, FXP_REMOVE, FXP_MKDIR = 7, 8, 11, 12, 13, 14
FXP_RMDIR, FXP_REALPATH, FXP_STAT = 15, 16, 17
FXP_STATUS, FXP_HANDLE, FXP_DATA, FXP_NAME, FXP_ATTRS = 101, 102, 103, 104, 105
OK, EOF, NO_SUCH_FILE, FAILURE, OP_UNSUPPORTED = 0, 1, 2, 4, 8
ATTR_SIZE, ATTR_PERMISSIONS, ATTR_ACMODTIME = 0x1, 0x4, 0x8

HOSTILE_NAMES = [
    b".", b"..", b"a/b", b"../x", b"../../etc", b"ctl\x01\x1b[31m\x7f",
    b"report.pdf", b"report.pdf\x00.exe", b"L" * 4000,
]


def u32(n):
    return struct.pack(">I", n)


def u64(n):
    return struct.pack(">Q", n)


def sftp_string(b):
    return u32(len(b)) + b


def packet(ptype, body):
    return u32(len(body) + 1) + bytes([ptype]) + body


def attrs_file(size):
    return u32(ATTR_SIZE | ATTR_PERMISSIONS | ATTR_ACMODTIME) + u64(size) + u32(0o100644) + u32(0) + u32(0)


def attrs_of(st):
    return (u32(ATTR_SIZE | ATTR_PERMISSIONS | ATTR_ACMODTIME) + u64(st.st_size) + u32(st.st_mode) +
            u32(int(st.st_atime)) + u32(int(st.st_mtime)))


class SftpPlayer:
    def __init__(self, reader, writer, mode, root):
        self.reader = reader
        self.writer = writer
        self.mode = mode
        self.root = root
        self.handles = {}
        self.next_handle = 0
        self.requests = 0
        self.reads = 0

    def local(self, path):
        # Every path stays inside the root.
        p = os.path.normpath("/" + path.decode("utf-8", "surrogateescape"))
        return os.path.join(self.root, p.lstrip("/"))

    def send(self, data):
        self.writer.write(data)

    def status(self, rid, code, text=b""):
        self.send(packet(FXP_STATUS, u32(rid) + u32(code) + sftp_string(text) + sftp_string(b"")))

    def new_handle(self, value):
        self.next_handle += 1
        h = str(self.next_handle).encode()
        self.handles[h] = value
        return h

    async def run(self):
        reader = self.reader
        try:
            while True:
                head = await reader.readexactly(4)
                (length,) = struct.unpack(">I", head)
                body = await reader.readexactly(length)
                await self.handle(body[0], body[1:])
        except (asyncio.IncompleteReadError, asyncssh.BreakReceived, asyncssh.TerminalSizeChanged,
                ConnectionError, BrokenPipeError):
            pass
        finally:
            for h in self.handles.values():
                if hasattr(h, "close"):
                    h.close()
            self.writer.channel.exit(0)

    async def handle(self, ptype, body):
        if ptype == FXP_INIT:
            self.send(packet(FXP_VERSION, u32(3)))
            return
        (rid,) = struct.unpack(">I", body[:4])
        rest = body[4:]
        self.requests += 1
        if self.mode == "length-4g":
            self.send(u32(0xFFFFFFFF) + bytes([FXP_STATUS]) + u32(rid) + b"\0" * 64)
            return

        def take_string(b):
            (n,) = struct.unpack(">I", b[:4])
            return b[4:4 + n], b[4 + n:]

        if ptype == FXP_REALPATH:
            path, _ = take_string(rest)
            # Names keep their bytes, also those that are not UTF-8.
            text = path.decode("utf-8", "surrogateescape").lstrip("/")
            resolved = os.path.normpath("/" + text).encode("utf-8", "surrogateescape")
            if path in (b"", b"."):
                resolved = b"/"
            self.send(packet(FXP_NAME, u32(rid) + u32(1) + sftp_string(resolved) + sftp_string(resolved) +
                             u32(0)))
        elif ptype == FXP_OPENDIR:
            path, _ = take_string(rest)
            if self.mode in ("hostile-names", "endless-dir"):
                h = self.new_handle({"dir": True, "sent": False, "round": 0})
                self.send(packet(FXP_HANDLE, u32(rid) + sftp_string(h)))
                return
            target = self.local(path)
            if not os.path.isdir(target):
                self.status(rid, NO_SUCH_FILE, b"No such file")
                return
            h = self.new_handle({"dir": True, "names": sorted(os.listdir(target)), "path": target, "sent": False})
            self.send(packet(FXP_HANDLE, u32(rid) + sftp_string(h)))
        elif ptype == FXP_READDIR:
            h, _ = take_string(rest)
            d = self.handles.get(h)
            if not isinstance(d, dict):
                self.status(rid, FAILURE, b"bad handle")
                return
            if self.mode == "endless-dir":
                d["round"] += 1
                names = [("entry-%d-%03d" % (d["round"], i)).encode() for i in range(100)]
                body = u32(rid) + u32(len(names))
                for n in names:
                    body += sftp_string(n) + sftp_string(b"-rw-r--r-- 1 vn vn 5 Jan 1 00:00 " + n) + attrs_file(5)
                self.send(packet(FXP_NAME, body))
                return
            if d["sent"]:
                self.status(rid, EOF, b"End of directory")
                return
            d["sent"] = True
            if self.mode == "hostile-names":
                entries = [(n, attrs_file(len(b"hostile:" + n))) for n in HOSTILE_NAMES]
            else:
                entries = []
                for n in d["names"]:
                    st = os.lstat(os.path.join(d["path"], n))
                    entries.append((os.fsencode(n), attrs_of(st)))
            body = u32(rid) + u32(len(entries))
            for n, a in entries:
                body += sftp_string(n) + sftp_string(n) + a
            self.send(packet(FXP_NAME, body))
        elif ptype == FXP_OPEN:
            path, rest2 = take_string(rest)
            (flags,) = struct.unpack(">I", rest2[:4])
            if self.mode == "hostile-names":
                name = path.rsplit(b"/", 1)[-1] if b"/" in path else path
                h = self.new_handle({"data": b"hostile:" + name, "pos": 0})
                self.send(packet(FXP_HANDLE, u32(rid) + sftp_string(h)))
                return
            target = self.local(path)
            try:
                if flags & 0x2:
                    f = open(target, "wb")
                else:
                    f = open(target, "rb")
            except OSError as e:
                self.status(rid, NO_SUCH_FILE, str(e).encode())
                return
            self.send(packet(FXP_HANDLE, u32(rid) + sftp_string(self.new_handle(f))))
        elif ptype == FXP_READ:
            h, rest2 = take_string(rest)
            offset, = struct.unpack(">Q", rest2[:8])
            (length,) = struct.unpack(">I", rest2[8:12])
            f = self.handles.get(h)
            self.reads += 1
            if self.mode == "stall-read" and self.reads > 1:
                return
            if isinstance(f, dict):
                data = f["data"][offset:offset + length]
            else:
                f.seek(offset)
                data = f.read(length * 2 if self.mode == "huge-read" else length)
                if self.mode == "huge-read" and len(data) <= length:
                    data = data + b"\0" * (length + 1 - len(data)) if data else data
            if not data:
                self.status(rid, EOF, b"End of file")
                return
            self.send(packet(FXP_DATA, u32(rid) + sftp_string(data)))
        elif ptype == FXP_WRITE:
            h, rest2 = take_string(rest)
            offset, = struct.unpack(">Q", rest2[:8])
            data, _ = take_string(rest2[8:])
            f = self.handles.get(h)
            f.seek(offset)
            f.write(data)
            self.status(rid, OK)
        elif ptype == FXP_CLOSE:
            h, _ = take_string(rest)
            f = self.handles.pop(h, None)
            if hasattr(f, "close"):
                f.close()
            self.status(rid, OK)
        elif ptype in (FXP_STAT, FXP_LSTAT):
            path, _ = take_string(rest)
            try:
                st = os.lstat(self.local(path)) if ptype == FXP_LSTAT else os.stat(self.local(path))
            except OSError:
                self.status(rid, NO_SUCH_FILE, b"No such file")
                return
            self.send(packet(FXP_ATTRS, u32(rid) + attrs_of(st)))
        elif ptype == FXP_MKDIR:
            path, _ = take_string(rest)
            try:
                os.mkdir(self.local(path))
                self.status(rid, OK)
            except OSError as e:
                self.status(rid, FAILURE, str(e).encode())
        elif ptype == FXP_REMOVE:
            path, _ = take_string(rest)
            try:
                os.remove(self.local(path))
                self.status(rid, OK)
            except OSError:
                self.status(rid, NO_SUCH_FILE, b"No such file")
        else:
            self.status(rid, OP_UNSUPPORTED, b"unsupported")


async def echo_shell(process):
    try:
        async for line in process.stdin:
            if line.strip() == b"term?":
                process.stdout.write(b"term:" + (process.get_terminal_type() or "none").encode() + b"\n")
            else:
                process.stdout.write(b"echo:" + line)
    except (asyncssh.BreakReceived, asyncssh.TerminalSizeChanged, ConnectionError):
        pass
    process.exit(0)


class Server(asyncssh.SSHServer):
    def begin_auth(self, username):
        return True

    def password_auth_supported(self):
        return True

    def validate_password(self, username, password):
        return username == USER and password == PASSWORD


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mode", default="plain")
    parser.add_argument("--root", default=os.getcwd())
    parser.add_argument("--rekey-bytes", type=int, default=None)
    parser.add_argument("--lose-channels", type=int, default=0)
    parser.add_argument("--lose-at", choices=["open", "pty"], default="open")
    args = parser.parse_args()

    async def process_factory(process):
        # A host without the scp program: the login shell says so on
        # standard error, and the channel ends.
        if args.mode == "no-scp" and (process.command or "").startswith("scp "):
            process.stderr.write(b"sh: 1: scp: not found\n")
            process.exit(127)
            return
        await echo_shell(process)

    # asyncssh hands the "sftp" subsystem to its own SFTP server; the player
    # takes its place and speaks the protocol itself.
    def play_sftp(_server, reader, writer, _version):
        return SftpPlayer(reader, writer, args.mode, args.root).run()

    asyncssh.stream.run_sftp_server = play_sftp

    class LostSession(asyncssh.SSHServerSession):
        def connection_made(self, chan):
            self.chan = chan
            if args.lose_at == "open":
                chan.close()

        def pty_requested(self, term_type, term_size, term_modes):
            # After the answer has gone out.
            asyncio.get_running_loop().call_soon(self.chan.close)
            return True

    lost = [0]
    open_session = asyncssh.connection.SSHServerConnection._process_session_open

    def open_or_lose(conn, packet):
        chan, session = open_session(conn, packet)
        if lost[0] < args.lose_channels:
            lost[0] += 1
            return chan, LostSession()
        return chan, session

    asyncssh.connection.SSHServerConnection._process_session_open = open_or_lose

    options = {}
    if args.rekey_bytes:
        options["rekey_bytes"] = args.rekey_bytes
    server = await asyncssh.create_server(
        Server, "127.0.0.1", 0, server_host_keys=[asyncssh.generate_private_key("ssh-ed25519")],
        process_factory=process_factory, sftp_factory=True, encoding=None, allow_scp=False, **options)
    port = server.sockets[0].getsockname()[1]
    print("PORT=%d" % port, flush=True)
    await server.wait_closed()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        sys.exit(0)
