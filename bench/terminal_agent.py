#!/usr/bin/env python3
# Runs as the shell of a terminal under test (Velnorix's local tab, GNOME
# Terminal's window) and does the work the benchmark asks for on that
# terminal's tty, so both terminals get exactly the same program.
#
# Connects to the Unix socket in $VBENCH_SOCKET, says hello with its name
# ($VBENCH_NAME), then answers one JSON request per line:
#   {"cmd": "size"}             -> {"cols": c, "rows": r}
#   {"cmd": "run", "sh": S}     runs S in the foreground of the tty, then
#                               prints a prompt and a cursor-position query
#                               and waits for the answer: the terminal gives
#                               it only once it has taken in everything
#                               before it. Answers {"start", "exited",
#                               "shown"} on CLOCK_MONOTONIC.
#   {"cmd": "interrupt", "sh": S} the same, but says {"started": t} as soon
#                               as S runs in the foreground (so a Ctrl+C
#                               typed into the terminal reaches it)
#   {"cmd": "echo", "count": N} takes N key presses in raw mode and answers
#                               each with its character written 40 times over
#                               the line (wide enough that a blinking cursor
#                               is not mistaken for it); says {"echoing":
#                               true} once ready and {"done": true} after
#   {"cmd": "quit"}
# It starts by showing a block of #ff00ff (the benchmark's sign that the
# first prompt is on the screen), and says hello with its PID, which the
# benchmark leaves out of the terminal's processes.
# Standard library only.
import fcntl
import json
import os
import select
import signal
import socket
import struct
import sys
import termios
import time

TTY = sys.stdin.fileno()


def sync(prompt=b''):
    """Writes the prompt and a cursor-position query; returns when answered."""
    old = termios.tcgetattr(TTY)
    raw = termios.tcgetattr(TTY)
    raw[3] &= ~(termios.ICANON | termios.ECHO)
    raw[6][termios.VMIN] = 1
    raw[6][termios.VTIME] = 0
    termios.tcsetattr(TTY, termios.TCSANOW, raw)
    try:
        termios.tcflush(TTY, termios.TCIFLUSH)
        os.write(1, prompt + b'\x1b[6n')
        got = b''
        while not (got.startswith(b'\x1b[') and got.endswith(b'R')):
            select.select([TTY], [], [])
            got += os.read(TTY, 64)
            if b'\x1b[' in got and not got.startswith(b'\x1b['):
                got = got[got.index(b'\x1b['):]
        return time.monotonic()
    finally:
        termios.tcsetattr(TTY, termios.TCSANOW, old)


def run(sh, on_started=None):
    start = time.monotonic()
    pid = os.fork()
    if pid == 0:
        os.setpgid(0, 0)
        signal.signal(signal.SIGINT, signal.SIG_DFL)
        signal.signal(signal.SIGTTOU, signal.SIG_DFL)
        os.execv('/bin/sh', ['sh', '-c', sh])
    os.setpgid(pid, pid)
    os.tcsetpgrp(TTY, pid)
    if on_started:
        on_started(time.monotonic())
    os.waitpid(pid, 0)
    exited = time.monotonic()
    os.tcsetpgrp(TTY, os.getpgrp())
    shown = sync(b'\r\n$ ')
    return {'start': start, 'exited': exited, 'shown': shown}


def echo(count, say):
    old = termios.tcgetattr(TTY)
    raw = termios.tcgetattr(TTY)
    raw[3] &= ~(termios.ICANON | termios.ECHO | termios.ISIG)
    raw[6][termios.VMIN] = 1
    raw[6][termios.VTIME] = 0
    termios.tcsetattr(TTY, termios.TCSANOW, raw)
    try:
        termios.tcflush(TTY, termios.TCIFLUSH)
        os.write(1, b'\x1b[H\x1b[2J')
        say({'echoing': True})
        taken = 0
        while taken < count:
            got = os.read(TTY, 64)
            for ch in got:
                os.write(1, b'\r' + bytes([ch]) * 40)
            taken += len(got)
    finally:
        termios.tcsetattr(TTY, termios.TCSANOW, old)
    say({'done': True})


def main():
    # The agent leads its own process group in the foreground; the work runs
    # in another one, so a Ctrl+C reaches only the work.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    signal.signal(signal.SIGTTOU, signal.SIG_IGN)
    conn = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    conn.connect(os.environ['VBENCH_SOCKET'])
    f = conn.makefile('rwb', buffering=0)

    def say(obj):
        f.write(json.dumps(obj).encode() + b'\n')

    os.write(1, b'\x1b]0;vbench-' + os.environ['VBENCH_NAME'].encode() + b'\x07' +
             b'\x1b[48;2;255;0;255m' + b' ' * 40 + b'\x1b[0m\r\n$ ')
    say({'hello': os.environ['VBENCH_NAME'], 'pid': os.getpid()})
    for line in f:
        req = json.loads(line)
        cmd = req['cmd']
        if cmd == 'size':
            rows, cols = struct.unpack('hhhh', fcntl.ioctl(TTY, termios.TIOCGWINSZ, b'\0' * 8))[:2]
            say({'cols': cols, 'rows': rows})
        elif cmd == 'clear':
            sync(b'\x1b[H\x1b[2J')
            say({'ok': True})
        elif cmd == 'run':
            say(run(req['sh']))
        elif cmd == 'interrupt':
            say(run(req['sh'], lambda t: say({'started': t})))
        elif cmd == 'echo':
            echo(req['count'], say)
        elif cmd == 'quit':
            break


if __name__ == '__main__':
    main()
