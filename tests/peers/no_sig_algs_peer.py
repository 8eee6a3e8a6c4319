#!/usr/bin/python3
# An SSH server as older ones are: it announces no "server-sig-algs"
# (it sends no extension information at all), so a client must sign with
# an RSA key by the legacy "ssh-rsa" scheme. Built on Debian's asyncssh
# (run with /usr/bin/python3).
#
#   no_sig_algs_peer.py AUTHORIZED_KEYS
#       Listens on a free port of 127.0.0.1 and prints "PORT=<port>" once it
#       does. Accepts the user "vn" with any key in AUTHORIZED_KEYS; RSA keys
#       only with the legacy scheme. Opens no sessions. Runs until stopped
#       by a signal.
import asyncio
import sys
import warnings

warnings.filterwarnings("ignore")
import asyncssh  # noqa: E402
from asyncssh import connection  # noqa: E402

# The extension information (RFC 8308) is what carries "server-sig-algs".
connection.SSHServerConnection._send_ext_info = lambda self: None


class Server(asyncssh.SSHServer):
    def begin_auth(self, username):
        return True

    def password_auth_supported(self):
        return False

    def public_key_auth_supported(self):
        return True


async def main(authorized_keys):
    host_key = asyncssh.generate_private_key("ssh-ed25519")
    server = await asyncssh.create_server(
        Server, "127.0.0.1", 0, server_host_keys=[host_key], authorized_client_keys=authorized_keys,
        signature_algs=["ssh-ed25519", "ssh-rsa"])
    port = server.sockets[0].getsockname()[1]
    print(f"PORT={port}", flush=True)
    await asyncio.Event().wait()


if __name__ == "__main__":
    try:
        asyncio.run(main(sys.argv[1]))
    except KeyboardInterrupt:
        pass
