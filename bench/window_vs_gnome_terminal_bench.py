#!/usr/bin/env python3
# The program's window beside GNOME Terminal (VTE), on one X display, with
# the same font (DejaVu Sans Mono, 15 px) and the same 86x24 cells: how long
# a person waits for each terminal to show a piece of work.
#
# Both terminals run bench/terminal_agent.py as their shell. A round times
# from the start of the work until the terminal answers a cursor-position
# query written after the work's output (it answers only once it has taken
# in everything before it), on:
#   seq       `seq 1 2000000`
#   cat       `cat` of a 50 MB text file (lines of 60 to 100 bytes)
#   redraw    `cat` of a stream of full-screen frames (cursor home, 24 rows
#             of coloured text), 8 MB
#   ctrl-c    `yes`; 2 s later Ctrl+C typed into the window (xdotool), until
#             the next prompt is shown
# Rounds alternate which terminal goes first, after a warm-up of each; the
# terminal under test is raised and focused, the other lies under it. Prints
# each round, min/median/max of the paired ratios Velnorix / GNOME Terminal
# (target median <= 1; ctrl-c <= 1.5), and when the shell finished beside
# when the window had shown it.
#
# Runs inside a D-Bus session on a display of its own (scripts/bench.sh:
# dbus-run-session -- tests/peers/with-display.sh). Needs `gnome-terminal`
# and `xdotool`.
#   window_vs_gnome_terminal_bench.py <velnorix binary> [rounds]
# VELNORIX_BENCH_WORK=seq,cat picks works; VELNORIX_BENCH_ROUNDS rounds.
import json
import os
import random
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
AGENT = os.path.join(HERE, 'terminal_agent.py')
COLS, ROWS = 86, 24
FONT_PX = 15
# GNOME Terminal takes points; Xvfb runs at 96 dpi, so 15 px is 11.25 pt.
FONT_PT = FONT_PX * 72 / 96
# GNOME Terminal's built-in default profile.
PROFILE = 'org.gnome.Terminal.Legacy.Profile:/org/gnome/terminal/legacy/profiles:/:b1dcc9dd-5262-4d8d-a863-c897e6d979b9/'


def log(*args):
    print(*args, flush=True)


def write_text_file(path, size):
    words = ['the', 'session', 'output', 'terminal', 'naïve', 'café', '東京', 'request', '42', 'latency',
             'Überblick', 'window', '→', 'status:', 'ok', 'build', 'error', 'line', 'résumé', 'packet', '0x7f']
    rng = random.Random(12345)
    lines = []
    for _ in range(4096):
        line, length = [], rng.randint(60, 100)
        while sum(len(w) + 1 for w in line) < length:
            line.append(rng.choice(words))
        lines.append(' '.join(line))
    block = ('\n'.join(lines) + '\n').encode()
    with open(path, 'wb') as f:
        written = 0
        while written < size:
            f.write(block)
            written += len(block)


def write_redraw_stream(path, size):
    # Frames as a full-screen program sends them: home, then every row with
    # colour changes, erased to its end; the last row without a line end.
    rng = random.Random(7)
    frames = []
    for n in range(64):
        rows = []
        for r in range(ROWS):
            cells = []
            for c in range(0, COLS - 6, 8):
                cells.append('\x1b[%dm%-8s' % (31 + (r + c + n) % 7, '%d:%d' % (n, rng.randint(0, 99999))))
            rows.append(''.join(cells) + '\x1b[0m\x1b[K')
        frames.append('\x1b[H' + '\r\n'.join(rows))
    data = ''.join(frames).encode()
    with open(path, 'wb') as f:
        written = 0
        while written < size:
            f.write(data)
            written += len(data)


class Agent:
    def __init__(self, conn):
        self.f = conn.makefile('rwb', buffering=0)

    def ask(self, **req):
        self.f.write(json.dumps(req).encode() + b'\n')
        return self.read()

    def send(self, **req):
        self.f.write(json.dumps(req).encode() + b'\n')

    def read(self):
        line = self.f.readline()
        if not line:
            raise RuntimeError('a terminal agent went away')
        return json.loads(line)


def xdotool(*args):
    return subprocess.run(['xdotool', *args], check=True, capture_output=True, text=True).stdout.split()


def find_window(pattern, deadline=30):
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        found = subprocess.run(['xdotool', 'search', '--onlyvisible', '--name', pattern], capture_output=True,
                               text=True).stdout.split()
        if found:
            return found[-1]
        time.sleep(0.1)
    raise RuntimeError('no window named ' + pattern)


class Terminal:
    def __init__(self, name, agent, window):
        self.name, self.agent, self.window = name, agent, window

    def front(self):
        xdotool('windowraise', self.window)
        xdotool('windowactivate', '--sync', self.window)
        xdotool('windowfocus', '--sync', self.window)

    def size(self):
        r = self.agent.ask(cmd='size')
        return r['cols'], r['rows']


def fit_cells(term):
    # The program's window has a title bar and a tab row around the
    # terminal: size it until the terminal has the cells asked for.
    geometry = subprocess.run(['xdotool', 'getwindowgeometry', term.window], capture_output=True, text=True).stdout
    w, h = map(int, geometry.split('Geometry:')[1].split()[0].split('x'))
    cell_w, cell_h = 9.0, 17.0
    for _ in range(8):
        cols, rows = term.size()
        if (cols, rows) == (COLS, ROWS):
            return
        w += round((COLS - cols) * cell_w)
        h += round((ROWS - rows) * cell_h)
        xdotool('windowsize', term.window, str(w), str(h))
        end = time.monotonic() + 3
        while term.size() == (cols, rows) and time.monotonic() < end:
            time.sleep(0.05)
    raise RuntimeError('%s: %s cells, not %dx%d' % (term.name, term.size(), COLS, ROWS))


def timed(term, work):
    term.front()
    term.agent.ask(cmd='clear')
    if work['kind'] == 'run':
        r = term.agent.ask(cmd='run', sh=work['sh'])
        return r['shown'] - r['start'], r['exited'] - r['start']
    started = term.agent.ask(cmd='interrupt', sh=work['sh'])['started']
    time.sleep(max(0.0, started + 2.0 - time.monotonic()))
    key = time.monotonic()
    xdotool('key', '--clearmodifiers', 'ctrl+c')
    r = term.agent.read()
    return r['shown'] - key, r['exited'] - key


def spread(values):
    s = sorted(values)
    return 'min %.2f median %.2f max %.2f' % (s[0], statistics.median(s), s[-1])


def main():
    if len(sys.argv) < 2:
        sys.exit('usage: window_vs_gnome_terminal_bench.py <velnorix binary> [rounds]')
    binary = os.path.abspath(sys.argv[1])
    rounds = int(sys.argv[2] if len(sys.argv) > 2 else os.environ.get('VELNORIX_BENCH_ROUNDS', 5))
    if not shutil.which('gnome-terminal'):
        sys.exit('gnome-terminal is not installed')
    work_dir = tempfile.mkdtemp(prefix='velnorix-vte-bench-')
    procs = []
    try:
        text = os.path.join(work_dir, 'text.txt')
        redraw = os.path.join(work_dir, 'redraw.bin')
        write_text_file(text, 50 * 1000 * 1000)
        write_redraw_stream(redraw, 8 * 1000 * 1000)
        works = [
            {'name': 'seq', 'kind': 'run', 'sh': 'seq 1 2000000'},
            {'name': 'cat', 'kind': 'run', 'sh': 'cat ' + text},
            {'name': 'redraw', 'kind': 'run', 'sh': 'cat ' + redraw},
            {'name': 'ctrl-c', 'kind': 'interrupt', 'sh': 'yes'},
        ]
        picked = os.environ.get('VELNORIX_BENCH_WORK')
        if picked:
            works = [w for w in works if w['name'] in picked.split(',')]

        sock_path = os.path.join(work_dir, 'agents.sock')
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        listener.bind(sock_path)
        listener.listen(4)
        listener.settimeout(60)

        home = os.path.join(work_dir, 'home')
        config = os.path.join(home, '.config')
        data_dir = os.path.join(config, 'com.brindlex.velnorix')
        os.makedirs(data_dir, mode=0o700)
        with open(os.path.join(data_dir, 'settings.json'), 'w') as f:
            json.dump({'shellPath': AGENT, 'fontFamily': 'DejaVu Sans Mono', 'fontSize': FONT_PX}, f)
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=config, VBENCH_SOCKET=sock_path)
        # The web view's default compositing, as the program runs.
        env.pop('WEBKIT_DISABLE_COMPOSITING_MODE', None)

        # Services the bus starts (dconf for GNOME Terminal's settings) get
        # this display and this scratch home.
        subprocess.run(['dbus-update-activation-environment', 'DISPLAY=' + os.environ['DISPLAY'], 'HOME=' + home,
                        'XDG_CONFIG_HOME=' + config], env=env, check=True)
        for key, value in [('use-system-font', 'false'), ('font', "'DejaVu Sans Mono %g'" % FONT_PT),
                           ('default-size-columns', str(COLS)), ('default-size-rows', str(ROWS)),
                           ('audible-bell', 'false'), ('scrollback-lines', '10000')]:
            subprocess.run(['gsettings', 'set', PROFILE, key, value], env=env, check=True)

        agents = {}
        procs.append(subprocess.Popen([os.path.join(ROOT, 'scripts', 'run.sh'), binary],
                                      env=dict(env, VBENCH_NAME='velnorix'), stdout=subprocess.DEVNULL,
                                      stderr=open(os.path.join(work_dir, 'velnorix.log'), 'w')))
        # GNOME Terminal's server started here rather than by the bus, under
        # an application id of its own, so it has this environment and can
        # be stopped by its PID; the client asks it for a window.
        gnome_env = dict(env, VBENCH_NAME='gnome', NO_AT_BRIDGE='1')
        app_id = 'org.velnorix.BenchTerminal'
        procs.append(subprocess.Popen(['/usr/libexec/gnome-terminal-server', '--app-id', app_id], env=gnome_env,
                                      stdout=subprocess.DEVNULL,
                                      stderr=open(os.path.join(work_dir, 'gnome-terminal-server.log'), 'w')))
        subprocess.run(['gdbus', 'wait', '--session', '--timeout', '30', app_id], env=env, check=True)
        procs.append(subprocess.Popen(['gnome-terminal', '--app-id', app_id, '--wait',
                                       '--geometry=%dx%d' % (COLS, ROWS), '--', sys.executable, AGENT],
                                      env=gnome_env, stdout=subprocess.DEVNULL,
                                      stderr=open(os.path.join(work_dir, 'gnome-terminal.log'), 'w')))
        for _ in range(2):
            conn, _ = listener.accept()
            agent = Agent(conn)
            agents[agent.read()['hello']] = agent
        velnorix = Terminal('Velnorix', agents['velnorix'], find_window('^Velnorix$'))
        gnome = Terminal('GNOME Terminal', agents['gnome'], find_window('^vbench-gnome$'))
        fit_cells(velnorix)
        fit_cells(gnome)

        load = lambda: ' '.join('%.1f' % l for l in os.getloadavg())
        log('window beside GNOME Terminal %s: %dx%d cells, DejaVu Sans Mono %d px, %d CPUs, load %s' %
            (subprocess.run(['gnome-terminal', '--version'], capture_output=True, text=True).stdout.split()[3],
             COLS, ROWS, FONT_PX, os.cpu_count(), load()))
        for work in works:
            timed(velnorix, work)
            timed(gnome, work)
            ratios, vs, gs = [], [], []
            for r in range(rounds):
                pair = [velnorix, gnome] if r % 2 == 0 else [gnome, velnorix]
                got = {t.name: timed(t, work) for t in pair}
                v, g = got['Velnorix'], got['GNOME Terminal']
                vs.append(v[0])
                gs.append(g[0])
                ratios.append(v[0] / g[0])
                log('  %-6s round %d: Velnorix %6.2f s (shell done at %.2f s), GNOME Terminal %6.2f s '
                    '(shell done at %.2f s), ratio %.2f; load %s' % (work['name'], r + 1, v[0], v[1], g[0], g[1],
                                                                      ratios[-1], load()))
            target = 1.5 if work['kind'] == 'interrupt' else 1.0
            log('%-6s Velnorix %s s; GNOME Terminal %s s; ratio %s (target median <= %g)' %
                (work['name'], spread(vs), spread(gs), spread(ratios), target))
        for agent in agents.values():
            agent.send(cmd='quit')
    finally:
        # The program's window stays open after its shell ends; the
        # terminal server stays after its last window.
        for p in procs[:2]:
            p.terminate()
        for p in reversed(procs):
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        shutil.rmtree(work_dir, ignore_errors=True)


if __name__ == '__main__':
    main()
