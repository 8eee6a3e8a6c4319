#!/usr/bin/env python3
# The program's window beside GNOME Terminal (VTE), on one X display, with
# the same font (DejaVu Sans Mono, 15 px) and the same 86x24 cells: what a
# person waits for and what each terminal costs the machine.
#
# Both terminals run bench/terminal_agent.py as their shell. What the screen
# shows is read by bench/x_probe.c (XDamage on the root window, the watched
# rectangle read back and compared; keys and the wheel sent through XTEST).
# Figures (--only picks some, by these names):
#   startup   from the program's start to its first prompt on the screen
#             (the agent shows a #ff00ff block with it), cold (the page cache
#             dropped before, when this user may) and warm; beside the floor,
#             a window with a static WebKitGTK page (bench/webkit_floor.c);
#             then where the program's time went, mark by mark (the marks
#             VELNORIX_TRACE_STARTUP makes it write, src/base/startup_trace.h),
#             to the prompt shown. --webkit-env NAME=VALUE (repeatable) starts
#             both WebKit programs (the program and the floor) with it
#   memory    PSS of every process of the program (the shells left out) with
#             1 tab, 10 tabs, and 10 tabs each with a full scrollback of
#             10,000 lines of 86 cells, read 4 s after the output stopped;
#             beside the floor's; a full scrollback's beside what it costs
#             ten bare terminal widgets on a page of their own (the widget
#             the page is built on, from web/node_modules)
#   keys      a key press to the first change of the window's pixels (the
#             agent answers each key with a line of it), p50 and p99
#   idle      CPU time and wake-ups (context switches of every thread) of all
#             the program's processes at rest: focused with the cursor
#             blinking, unfocused, minimised (--idle-seconds each); each
#             period whole, its first 10 s (focused: while the cursor
#             blinks) and from 11 s on (at rest); beside the floor, a bare
#             WebKitGTK page with a focused invisible text field and one
#             cell blinking as the cursors do (webkit_floor blink)
#   scroll    50 Shift+PageUp at once through a scrollback of 10,000 lines,
#             until the pixels have settled; beside the floor, the same
#             presses into a bare WebKitGTK page that paints a screenful at
#             their end (webkit_floor keys)
#   wheel     wheel clicks at once (--wheel-clicks), more than either needs
#             to reach the top of 10,000 lines, until the top is shown
#   resize    the window, showing a screenful of long lines, shrunk to 70 %
#             of its size, until settled; beside the floor, a bare terminal
#             widget fitted to a window of the program's size, holding the
#             same scrollback and screenful, shrunk alike
#   seq, cat, redraw, ctrl-c   the floods: `seq 1 2000000`, `cat` of 50 MB of
#             text, `cat` of 8 MB of full-screen coloured frames, until the
#             terminal answers a cursor-position query written after them
#             (it answers once it has taken in all before it); `yes` and 2 s
#             later Ctrl+C typed into the window, until the next prompt;
#             beside the floor, the least terminal of WebKitGTK and the bare
#             widget (bench/webkit_pty_floor.c: the agent on a pseudo-terminal
#             read on the GTK main loop, fed to the widget with its documented
#             flow control, its keys written back at once), in the same rounds;
#             --floor-watermarks HIGH,LOW sets that flow control's bytes
# --busy runs the floods again with one busy process per CPU it may use beside both
# programs. "Settled" is the last change of at least a few cells' pixels
# before --quiet-ms without one; a blinking cursor changes one cell.
#
# Rounds alternate which program goes first, after a warm-up of each for the
# floods (the floods' floor goes in turn with them). Each figure is printed as the median with min-max over the rounds,
# beside GNOME Terminal's, the median of the per-round ratios, the floor, the
# goal.
#
# Runs inside a D-Bus session on a display of its own (scripts/bench.sh:
# dbus-run-session -- tests/peers/with-display.sh). Needs `gnome-terminal`,
# `xdotool`, `xwininfo` and the probe and floor built into <build>/bench/window.
#   window_vs_gnome_terminal_bench.py <velnorix binary> [rounds] [--only ...]
# Three rounds unless told; a whole run takes about 25 minutes, idle most of
# them (--idle-seconds). VELNORIX_BENCH_WORK=seq,cat and VELNORIX_BENCH_ROUNDS
# still pick floods and rounds.
import argparse
import functools
import json
import os
import queue
import random
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import paired_figures  # noqa: E402
import process_costs  # noqa: E402

ROOT = os.path.dirname(HERE)
AGENT = os.path.join(HERE, 'terminal_agent.py')
# The terminal widget the program's page is built on, as `make build`
# installs it beside the page.
WIDGET = os.path.join(HERE, '..', 'web', 'node_modules', '@xterm', 'xterm')
WIDGET_TABS = 10
# The floor page's mark once all its widgets have parsed their text: twice
# the 360x17 block it starts with, less a margin.
WIDGET_FILLED_PIXELS = 10000
COLS, ROWS = 86, 24
FONT_PX = 15
# GNOME Terminal takes points; Xvfb runs at 96 dpi, so 15 px is 11.25 pt.
FONT_PT = FONT_PX * 72 / 96
# GNOME Terminal's built-in default profile.
PROFILE = 'org.gnome.Terminal.Legacy.Profile:/org/gnome/terminal/legacy/profiles:/:b1dcc9dd-5262-4d8d-a863-c897e6d979b9/'
APP_ID = 'org.velnorix.BenchTerminal'
# The agent's first prompt and the floor's page show a block of this colour,
# 40 cells of one row (about 6,000 pixels at this font).
MARK = (255, 0, 255)
MARK_PIXELS = 3000
# Pixels that must change for a change to count: more than a blinking
# cursor's cell (9x17), less than the agent's answer to a key (40 glyphs).
CHANGE_PIXELS = 600
# The lines the program writes on its way to the first prompt.
TRACE_PREFIX = 'velnorix-startup '
FLOODS = ['seq', 'cat', 'redraw', 'ctrl-c']
# The parts of each idle period: the cursors' blink (10 s after the period's
# start) and the rest after it.
BLINK_S, REST_S = 10.0, 11.0
FLOOR_SETTLE_S = 10.0
FIGURES = ['startup', 'memory', 'keys', 'idle', 'scroll', 'wheel', 'resize'] + FLOODS


def log(*args):
    print(*args, flush=True)


def load():
    return ' '.join('%.1f' % v for v in os.getloadavg())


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


def write_widget_floor_page(work_dir, scrollback, screenful):
    """A page of bare terminal widgets, the floor of a full tab's memory and of a resize.

    Ten widgets of the program's cells and scrollback, with no session, no
    add-on and nothing of the program's page around them; `#full` fills each
    with the scrollback file, as the program's ten tabs are filled. The
    difference between the two pages, over ten, is what a full scrollback
    costs the widget itself. The one text all ten are fed is let go once
    they have parsed it; the garbage left is at most that text, a fraction
    of a megabyte a tab. Once the last has parsed it the mark doubles in
    width (WIDGET_FILLED_PIXELS), as only the top one draws.

    `#resize` shows one widget over the whole window below the mark, fitted
    to it as the program's page fits its terminal (the widget's fit add-on,
    once an animation frame), fed the scrollback file and then the
    screenful of long lines the terminals show when they are resized; the
    mark doubles once it has parsed them. Returns the page's URI, or None
    without the widget installed."""
    script = os.path.realpath(os.path.join(WIDGET, 'lib', 'xterm.js'))
    if not os.path.exists(script):
        return None
    texts = {}
    for name, path in (('scrollbackText', scrollback), ('screenfulText', screenful)):
        with open(path, encoding='utf-8') as f:
            texts[name] = f.read().replace('\n', '\r\n')
    with open(os.path.join(work_dir, 'widget_floor_text.js'), 'w', encoding='utf-8') as f:
        for name, text in texts.items():
            f.write('window.%s = %s;\n' % (name, json.dumps(text)))
    page = os.path.join(work_dir, 'widget_floor.html')
    with open(page, 'w', encoding='utf-8') as f:
        f.write('''<!doctype html><html><head>
<link rel="stylesheet" href="file://%(css)s"><script src="file://%(js)s"></script>
<script src="file://%(fit)s"></script><script src="widget_floor_text.js"></script></head>
<body style="margin:0;background:#1e1e1e">
<div id="mark" style="margin:8px;width:360px;height:17px;background:#ff00ff"></div>
<div id="tabs" style="position:relative"></div>
<script>
const full = location.hash === '#full';
const resize = location.hash === '#resize';
const options = {scrollback: 10000, fontFamily: 'DejaVu Sans Mono', fontSize: %(font)d, cursorBlink: false};
let left = resize ? 0 : %(tabs)d;
if (resize) {
  const host = document.createElement('div');
  host.style.cssText = 'position:absolute;left:0;top:33px;right:0;bottom:0';
  document.body.appendChild(host);
  const term = new Terminal(options);
  const fit = new FitAddon.FitAddon();
  term.loadAddon(fit);
  term.open(host);
  fit.fit();
  let frame = null;
  window.addEventListener('resize', () => {
    if (frame === null) frame = requestAnimationFrame(() => { frame = null; fit.fit(); });
  });
  term.write(window.scrollbackText + window.screenfulText, filled);
}
for (let i = 0; i < left; i++) {
  const host = document.createElement('div');
  host.style.cssText = 'position:absolute;left:0;top:0';
  document.getElementById('tabs').appendChild(host);
  const term = new Terminal(Object.assign({cols: %(cols)d, rows: %(rows)d}, options));
  term.open(host);
  if (full) term.write(window.scrollbackText, () => { if (--left === 0) filled(); });
}
function filled() {
  window.scrollbackText = window.screenfulText = null;
  document.getElementById('mark').style.width = '720px';
}
</script></body></html>
''' % {'css': os.path.realpath(os.path.join(WIDGET, 'css', 'xterm.css')), 'js': script,
       'fit': os.path.realpath(os.path.join(WIDGET, '..', 'addon-fit', 'lib', 'addon-fit.js')), 'tabs': WIDGET_TABS,
       'cols': COLS, 'rows': ROWS, 'font': FONT_PX})
    return 'file://' + page


def write_pty_floor_page(work_dir):
    """The page of bench/webkit_pty_floor.c: one bare terminal widget of the
    terminals' cells, font and scrollback, fed what the program reads from
    the shell's pseudo-terminal (`feed`, base64 of the bytes); it tells the
    program each chunk parsed (the write callback, for the widget's flow
    control) and hands it the widget's data (keys and answers to queries) as
    it comes. Returns the page's URI, or None without the widget installed."""
    script = os.path.realpath(os.path.join(WIDGET, 'lib', 'xterm.js'))
    if not os.path.exists(script):
        return None
    page = os.path.join(work_dir, 'pty_floor.html')
    with open(page, 'w', encoding='utf-8') as f:
        f.write('''<!doctype html><html><head>
<link rel="stylesheet" href="file://%(css)s"><script src="file://%(js)s"></script></head>
<body style="margin:0;background:#1e1e1e"><div id="terminal"></div>
<script>
const term = new Terminal({cols: %(cols)d, rows: %(rows)d, scrollback: 10000, fontFamily: 'DejaVu Sans Mono',
                           fontSize: %(font)d});
term.open(document.getElementById('terminal'));
term.focus();
const program = window.webkit.messageHandlers;
term.onData((data) => program.keys.postMessage(data));
function feed(text) {
  const chars = atob(text);
  const bytes = new Uint8Array(chars.length);
  for (let i = 0; i < chars.length; i++) bytes[i] = chars.charCodeAt(i);
  term.write(bytes, () => program.parsed.postMessage(bytes.length));
}
program.parsed.postMessage(0);
</script></body></html>
''' % {'css': os.path.realpath(os.path.join(WIDGET, 'css', 'xterm.css')), 'js': script, 'cols': COLS, 'rows': ROWS,
       'font': FONT_PX})
    return 'file://' + page


def write_scrollback_file(text, path):
    # 12,000 lines of the text, so a scrollback of 10,000 is full; lines 1,500
    # to 2,600 are blocks of the mark, so whatever the oldest line kept, the
    # top of the scrollback shows the mark and a scroll short of it does not.
    # Each line cut to 60 characters (at most 84 cells with wide ones), so
    # none wraps and lines are rows.
    with open(text, encoding='utf-8') as f:
        lines = [next(f).rstrip('\n')[:60] + '\n' for _ in range(12000)]
    block = '\x1b[48;2;255;0;255m' + ' ' * 40 + '\x1b[0m\n'
    with open(path, 'w', encoding='utf-8') as f:
        for n, line in enumerate(lines):
            f.write(block if 1500 <= n < 2600 else line)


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


class Agents:
    """Every agent that connects, handed out by the name it says hello with."""

    def __init__(self, path):
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(path)
        self.listener.listen(64)
        self.waiting = {}
        self.lock = threading.Lock()
        threading.Thread(target=self._accept, daemon=True).start()

    def _queue(self, name):
        with self.lock:
            return self.waiting.setdefault(name, queue.Queue())

    def _accept(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            agent = Agent(conn)
            try:
                hello = agent.read()
            except (RuntimeError, ValueError):
                continue
            agent.pid = hello['pid']
            self._queue(hello['hello']).put(agent)

    def take(self, name, root_pid, timeout=60):
        """The next shell of that name running under root_pid; one of an
        instance stopped before is passed over."""
        end = time.monotonic() + timeout
        while True:
            try:
                agent = self._queue(name).get(timeout=max(0.0, end - time.monotonic()))
            except queue.Empty:
                raise RuntimeError('no shell of %s said hello' % name) from None
            if agent.pid in process_costs.tree(root_pid):
                return agent


class Probe:
    def __init__(self, path):
        self.p = subprocess.Popen([path], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
        self._expect('ready')
        self.ask('threshold %d' % CHANGE_PIXELS)

    def _expect(self, word):
        line = self.p.stdout.readline().split()
        if not line or line[0] != word:
            raise RuntimeError('x_probe: %s' % ' '.join(line))
        return line[1:]

    def ask(self, command, answer='ok'):
        self.p.stdin.write(command + '\n')
        return self._expect(answer)

    def region(self, rect):
        self.ask('region %d %d %d %d' % rect)

    def screen(self):
        out = subprocess.run(['xwininfo', '-root'], capture_output=True, text=True, check=True).stdout
        self.region((0, 0, _field(out, 'Width:'), _field(out, 'Height:')))

    def keys(self, n, quiet, *keysyms):
        return [float(v) for v in self.ask('keys %d %d %s' % (n, quiet, ' '.join(keysyms)), 'keys')]

    def burst(self, quiet, what):
        ms, changes, _ = self.ask('burst %d %s' % (quiet, what), 'settled')
        return float(ms) / 1000, int(changes)

    def send(self, what):
        """Sends the input without waiting; the monotonic seconds when it was sent."""
        return float(self.ask('burst 0 %s' % what, 'settled')[2]) / 1000

    def seen(self, colour, pixels, timeout_ms):
        """Monotonic seconds when the region first shows that many pixels of the colour; None if not in time."""
        self.p.stdin.write('colour %d %d %d %d %d\n' % (*colour, pixels, timeout_ms))
        line = self.p.stdout.readline().split()
        return float(line[1]) / 1000 if line and line[0] == 'seen' else None

    def close(self):
        self.p.stdin.write('quit\n')
        self.p.stdin.close()
        self.p.wait()


def read_trace(path, offset, begin):
    """The program's start-up marks written to its log after `offset`: mark -> seconds after `begin`."""
    marks = {}
    try:
        with open(path, errors='replace') as f:
            f.seek(offset)
            for line in f:
                if line.startswith(TRACE_PREFIX):
                    mark, _, t = line[len(TRACE_PREFIX):].strip().rpartition(' ')
                    marks.setdefault(mark, float(t) - begin)
    except OSError:
        pass
    return marks


def trace_lines(start, traces):
    """Each mark's median (min-max) over the rounds, in the order they were passed."""
    if not traces:
        return []
    names = {m for t in traces for m in t}
    order = sorted(names, key=lambda m: statistics.median([t[m] for t in traces if m in t]))
    out = ['where the time went, %s start (%d rounds), seconds after the program was started:' % (start, len(traces))]
    for m in order:
        vals = [t[m] for t in traces if m in t]
        out.append('  %-44s %s' % (m, paired_figures.spread(vals)))
    return out


def _field(text, name):
    return int(text.split(name, 1)[1].split()[0])


def xdotool(*args):
    return subprocess.run(['xdotool', *args], check=True, capture_output=True, text=True).stdout.split()


def find_window(pattern, deadline=60):
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        found = subprocess.run(['xdotool', 'search', '--onlyvisible', '--name', pattern], capture_output=True,
                               text=True).stdout.split()
        if found:
            return found[-1]
        time.sleep(0.1)
    raise RuntimeError('no window named ' + pattern)


def window_rect(window):
    out = subprocess.run(['xwininfo', '-id', window], capture_output=True, text=True, check=True).stdout
    return (_field(out, 'Absolute upper-left X:'), _field(out, 'Absolute upper-left Y:'), _field(out, 'Width:'),
            _field(out, 'Height:'))


class Program:
    """One running instance: its process tree, its window, its shells."""

    def __init__(self, name, root_pid, procs):
        self.name, self.root_pid, self.procs = name, root_pid, procs
        self.agents, self.window = [], None

    def pids(self):
        return process_costs.tree(self.root_pid, {a.pid for a in self.agents})

    def meter(self):
        return process_costs.Meter(self.root_pid, lambda: {a.pid for a in self.agents})

    @property
    def agent(self):
        return self.agents[0]

    def front(self):
        xdotool('windowactivate', '--sync', self.window)
        xdotool('windowraise', self.window)
        xdotool('windowfocus', '--sync', self.window)

    def rect(self):
        return window_rect(self.window)

    def size(self):
        r = self.agent.ask(cmd='size')
        return r['cols'], r['rows']

    def stop(self):
        # The program's window stays open after its shell ends; the terminal
        # server stays after its last window: each is stopped by its PID.
        for p in self.procs:
            if p.poll() is None:
                p.terminate()
        for p in self.procs:
            try:
                p.wait(timeout=20)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()


class Bench:
    def __init__(self, args, work_dir):
        self.args, self.work_dir = args, work_dir
        self.agents = Agents(os.path.join(work_dir, 'agents.sock'))
        home = os.path.join(work_dir, 'home')
        config = os.path.join(home, '.config')
        data_dir = os.path.join(config, 'com.brindlex.velnorix')
        os.makedirs(data_dir, mode=0o700)
        with open(os.path.join(data_dir, 'settings.json'), 'w') as f:
            json.dump({'shellPath': AGENT, 'fontFamily': 'DejaVu Sans Mono', 'fontSize': FONT_PX}, f)
        # No accessibility bus for any of the three: its start is not theirs.
        self.env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=config, NO_AT_BRIDGE='1',
                        VBENCH_SOCKET=os.path.join(work_dir, 'agents.sock'))
        # The compositing mode each WebKit program chooses for itself, as it
        # runs for a person.
        self.env.pop('WEBKIT_DISABLE_COMPOSITING_MODE', None)
        # Services the bus starts (dconf for GNOME Terminal's settings) get
        # this display and this scratch home.
        subprocess.run(['dbus-update-activation-environment', 'DISPLAY=' + os.environ['DISPLAY'], 'HOME=' + home,
                        'XDG_CONFIG_HOME=' + config], env=self.env, check=True)
        # New tabs run the agent too.
        for key, value in [('use-system-font', 'false'), ('font', "'DejaVu Sans Mono %g'" % FONT_PT),
                           ('default-size-columns', str(COLS)), ('default-size-rows', str(ROWS)),
                           ('audible-bell', 'false'), ('scrollback-lines', '10000'),
                           ('use-custom-command', 'true'), ('custom-command', "'%s %s'" % (sys.executable, AGENT))]:
            subprocess.run(['gsettings', 'set', PROFILE, key, value], env=self.env, check=True)
        self.probe = Probe(os.path.join(args.tools, 'x_probe'))
        self.figures = paired_figures.Figures()

    def log_file(self, name):
        return open(os.path.join(self.work_dir, name + '.log'), 'a')

    # Starting each program. Each returns when its process is started; the
    # caller waits for what the screen shows.
    def launch_velnorix(self):
        p = subprocess.Popen([os.path.join(ROOT, 'scripts', 'run.sh'), self.args.binary],
                             env=dict(self.env, VBENCH_NAME='velnorix', VELNORIX_TRACE_STARTUP='1',
                                      **self.args.webkit_env),
                             stdout=subprocess.DEVNULL, stderr=self.log_file('velnorix'))
        # run.sh execs the program itself inside this session's bus.
        return Program('Velnorix', p.pid, [p])

    def launch_gnome(self):
        # GNOME Terminal's server started here rather than by the bus, under
        # an application id of its own, so it has this environment and can
        # be stopped by its PID; the client asks it for a window.
        env = dict(self.env, VBENCH_NAME='gnome')
        server = subprocess.Popen(['/usr/libexec/gnome-terminal-server', '--app-id', APP_ID], env=env,
                                  stdout=subprocess.DEVNULL, stderr=self.log_file('gnome-terminal-server'))
        subprocess.run(['gdbus', 'wait', '--session', '--timeout', '30', APP_ID], env=env, check=True)
        client = subprocess.Popen(['gnome-terminal', '--app-id', APP_ID, '--wait', '--geometry=%dx%d' % (COLS, ROWS),
                                   '--', sys.executable, AGENT], env=env, stdout=subprocess.DEVNULL,
                                  stderr=self.log_file('gnome-terminal'))
        return Program('GNOME Terminal', server.pid, [server, client])

    def launch_floor(self, *mode):
        p = subprocess.Popen([os.path.join(self.args.tools, 'webkit_floor'), 'vbench-floor', *mode],
                             env=dict(self.env, **self.args.webkit_env),
                             stdout=subprocess.DEVNULL, stderr=self.log_file('webkit_floor'))
        return Program('floor', p.pid, [p])

    def launch_pty_floor(self):
        p = subprocess.Popen([os.path.join(self.args.tools, 'webkit_pty_floor'), 'vbench-pty-floor',
                              write_pty_floor_page(self.work_dir), *(str(v) for v in self.args.floor_watermarks), '--',
                              sys.executable, AGENT],
                             env=dict(self.env, VBENCH_NAME='pty-floor', **self.args.webkit_env),
                             stdout=subprocess.DEVNULL, stderr=self.log_file('webkit_pty_floor'))
        return Program('floor', p.pid, [p])

    def started(self, kind, *mode):
        """Starts one; returns it and the seconds until its first prompt (the floor: its page) was shown."""
        self.probe.screen()
        trace_log = os.path.join(self.work_dir, 'velnorix.log')
        trace_from = os.path.getsize(trace_log) if os.path.exists(trace_log) else 0
        begin = time.monotonic()
        prog = {'velnorix': self.launch_velnorix, 'gnome': self.launch_gnome, 'floor': self.launch_floor,
                'pty-floor': self.launch_pty_floor}[kind](*mode)
        seen = self.probe.seen(MARK, MARK_PIXELS, 120000)
        if seen is None:
            prog.stop()
            raise RuntimeError('%s showed nothing in 120 s' % prog.name)
        if kind == 'velnorix':
            prog.trace = read_trace(trace_log, trace_from, begin)
            prog.trace['prompt shown'] = seen - begin
        if kind != 'floor':
            prog.agents.append(self.agents.take(kind, prog.root_pid))
        prog.window = find_window({'velnorix': '^Velnorix$', 'gnome': '^vbench-gnome$', 'floor': '^vbench-floor$',
                                   'pty-floor': '^vbench-pty-floor$'}[kind])
        return prog, seen - begin

    def settled(self, prog, quiet=None):
        self.probe.region(prog.rect())
        return self.probe.burst(quiet or self.args.quiet_ms, 'none')

    def drop_caches(self):
        try:
            subprocess.run(['sync'], check=True)
            with open('/proc/sys/vm/drop_caches', 'w') as f:
                f.write('3\n')
            return True
        except OSError:
            return False

    # Start-up and memory: instances of their own, one at a time.
    def startup_and_memory(self, want_start, want_memory):
        rounds = self.args.rounds
        names = ['velnorix', 'gnome', 'floor']
        cold = {n: [] for n in names}
        warm = {n: [] for n in names}
        mem = {n: {'1': [], '10': [], 'full': [], 'rss': [], 'each full': []} for n in names}
        self.traces = {'cold': [], 'warm': []}
        scrollback = os.path.join(self.work_dir, 'scrollback.txt')
        try:
            self._startup_rounds(rounds, names, cold, warm, mem, want_start, want_memory, scrollback)
        finally:
            # The rounds done count even when a later one failed.
            self._startup_figures(cold, warm, mem, want_start, want_memory)

    def _startup_rounds(self, rounds, names, cold, warm, mem, want_start, want_memory, scrollback):
        for r in range(rounds):
            order = names[r % 3:] + names[:r % 3]
            for kind in order:
                if want_start:
                    dropped = self.drop_caches()
                    prog, t = self.started(kind)
                    if dropped:
                        cold[kind].append(t)
                        if kind == 'velnorix':
                            self.traces['cold'].append(prog.trace)
                    prog.stop()
                prog, t = self.started(kind)
                warm[kind].append(t)
                if kind == 'velnorix':
                    self.traces['warm'].append(prog.trace)
                if want_memory:
                    self.memory(kind, prog, mem[kind], scrollback)
                prog.stop()
                if want_memory and kind == 'floor':
                    self.widget_floor(mem[kind])
                log('  startup round %d %-8s cold %s warm %.2f s%s; load %s' % (
                    r + 1, kind, '%.2f s' % cold[kind][-1] if cold[kind] else '-', warm[kind][-1],
                    '; PSS %s MB' % '/'.join('%.0f' % mem[kind][k][-1] for k in ('1', '10', 'full') if mem[kind][k])
                    if want_memory else '', load()))

    def _startup_figures(self, cold, warm, mem, want_start, want_memory):
        if want_start:
            for start, traces in self.traces.items():
                for line in trace_lines(start, traces):
                    log(line)
            if cold['velnorix']:
                self.figures.add('start, cold, to the prompt shown', 's', cold['velnorix'], cold['gnome'],
                                 cold['floor'], '<= 2x')
            self.figures.add('start, warm, to the prompt shown', 's', warm['velnorix'], warm['gnome'],
                             warm['floor'], '<= 2x')
        if want_memory:
            v, g = mem['velnorix'], mem['gnome']
            self.figures.add('RSS added over the processes, 1 tab', 'MB', v['rss'], g['rss'], mem['floor']['rss'])
            self.figures.add('PSS, 1 tab', 'MB', v['1'], g['1'], mem['floor']['1'])
            self.figures.add('PSS, 10 tabs', 'MB', v['10'], g['10'])
            self.figures.add('PSS, 10 full tabs', 'MB', v['full'], g['full'])
            each = lambda m, a, b, n: [(y - x) / n for x, y in zip(m[a], m[b])]
            self.figures.add('PSS, each more idle tab', 'MB', each(v, '1', '10', 9), each(g, '1', '10', 9))
            self.figures.add('PSS, each full scrollback', 'MB', each(v, '10', 'full', 10), each(g, '10', 'full', 10),
                             mem['floor']['each full'], goal='Velnorix <= 12 MB')

    def memory(self, kind, prog, into, scrollback):
        if kind != 'floor':
            # The same 86x24 cells as GNOME Terminal's, so a full scrollback
            # holds rows of the same width in both.
            self.fit_cells(prog)
        self.settled(prog)
        into['1'].append(process_costs.pss_mb(prog.pids()))
        into['rss'].append(process_costs.rss_mb(prog.pids()))
        if kind == 'floor':
            return
        prog.front()
        for _ in range(9):
            self.new_tab(kind, prog)
            prog.agents.append(self.agents.take(kind, prog.root_pid))
        self.settled(prog)
        into['10'].append(process_costs.pss_mb(prog.pids()))
        for agent in prog.agents:
            agent.ask(cmd='run', sh='cat ' + scrollback)
        # Read at rest, as a person leaves the tabs: a few seconds after the
        # output stopped, when what a program tidies once output pauses is
        # done (the window's page collects its garbage 1.5 s after the last
        # output).
        self.settled(prog, quiet=4000)
        into['full'].append(process_costs.pss_mb(prog.pids()))

    @functools.cached_property
    def widget_floor_uri(self):
        # Written once, for the memory floor and the resize floor alike.
        return write_widget_floor_page(
            self.work_dir, os.path.join(self.work_dir, 'scrollback.txt'), os.path.join(self.work_dir, 'screenful.txt'))

    def widget_floor(self, into):
        # The bare widgets' pages, one at a time, each read once at rest.
        uri = self.widget_floor_uri
        if not uri:
            return
        pss = {}
        for fill in ('empty', 'full'):
            floor, _ = self.started('floor', 'uri', uri + '#' + fill)
            try:
                if fill == 'full':
                    self.probe.region(floor.rect())
                    if self.probe.seen(MARK, WIDGET_FILLED_PIXELS, 300000) is None:
                        raise RuntimeError('the widgets of the floor page did not parse their text in 300 s')
                self.settled(floor, quiet=4000)
                pss[fill] = process_costs.pss_mb(floor.pids())
            finally:
                floor.stop()
        into['each full'].append((pss['full'] - pss['empty']) / WIDGET_TABS)
        log('  widget floor: PSS %.0f MB with %d empty widgets, %.0f MB full' % (pss['empty'], WIDGET_TABS, pss['full']))

    def new_tab(self, kind, prog):
        if kind == 'gnome':
            xdotool('key', '--clearmodifiers', 'ctrl+shift+t')
            return
        # File > New Session > Local Shell in the window's own menu bar, each
        # click once the last one's menu is drawn.
        x, y, _, _ = prog.rect()
        for dx, dy in self.args.velnorix_menu:
            xdotool('mousemove', str(x + dx), str(y + dy), 'click', '1')
            self.probe.burst(300, 'none')
        xdotool('mousemove', str(x + 400), str(y + 300))

    # The pair that stays up for the rest: both windows side by side.
    def start_pair(self):
        velnorix, _ = self.started('velnorix')
        # Its mark off the screen before the next one's is looked for.
        velnorix.agent.ask(cmd='clear')
        self.settled(velnorix)
        gnome, _ = self.started('gnome')
        self.pair = [velnorix, gnome]
        for prog in self.pair:
            self.fit_cells(prog)
        # One above the other, as far apart as the screen lets them (they
        # overlap by the program's input bar on a 1024-pixel screen).
        screen_h = _field(subprocess.run(['xwininfo', '-root'], capture_output=True, text=True).stdout, 'Height:')
        xdotool('windowmove', '--sync', velnorix.window, '0', '0')
        xdotool('windowmove', '--sync', gnome.window, '0', str(max(0, screen_h - gnome.rect()[3] - 30)))
        log('window beside GNOME Terminal %s: %dx%d cells, DejaVu Sans Mono %d px, %d CPUs, load %s' %
            (subprocess.run(['gnome-terminal', '--version'], capture_output=True, text=True).stdout.split()[3],
             COLS, ROWS, FONT_PX, usable_cpus(), load()))

    def fit_cells(self, prog):
        # The program's window has a title bar and a tab row around the
        # terminal: size it until the terminal has the cells asked for.
        _, _, w, h = prog.rect()
        cell_w, cell_h = 9.0, 17.0
        for _ in range(8):
            cols, rows = prog.size()
            if (cols, rows) == (COLS, ROWS):
                return
            w += round((COLS - cols) * cell_w)
            h += round((ROWS - rows) * cell_h)
            xdotool('windowsize', prog.window, str(w), str(h))
            end = time.monotonic() + 3
            while prog.size() == (cols, rows) and time.monotonic() < end:
                time.sleep(0.05)
        raise RuntimeError('%s: %s cells, not %dx%d' % (prog.name, prog.size(), COLS, ROWS))

    def paired(self, r):
        return self.pair if r % 2 == 0 else self.pair[::-1]

    def keys(self):
        p50 = {'Velnorix': [], 'GNOME Terminal': []}
        p99 = {'Velnorix': [], 'GNOME Terminal': []}
        for r in range(self.args.rounds):
            for prog in self.paired(r):
                prog.front()
                prog.agent.send(cmd='echo', count=self.args.keys)
                assert prog.agent.read() == {'echoing': True}
                self.probe.region(prog.rect())
                got = self.probe.keys(self.args.keys, 150, 'a', 'b')
                assert prog.agent.read() == {'done': True}
                missed = sum(1 for v in got if v < 0)
                got = [v if v >= 0 else 2000.0 for v in got]
                p50[prog.name].append(paired_figures.percentile(got, 50))
                p99[prog.name].append(paired_figures.percentile(got, 99))
                log('  keys round %d %-14s p50 %.1f ms p99 %.1f ms%s; load %s' % (
                    r + 1, prog.name, p50[prog.name][-1], p99[prog.name][-1],
                    ' (%d keys showed nothing in 2 s)' % missed if missed else '', load()))
        self.figures.add('key to pixels, p50', 'ms', p50['Velnorix'], p50['GNOME Terminal'],
                         goal='<= GNOME Terminal + 12 ms')
        self.figures.add('key to pixels, p99', 'ms', p99['Velnorix'], p99['GNOME Terminal'], goal='<= 1.3x')

    def idle(self):
        # Each period starts with a `clear` in both terminals (output at the
        # cursor, which starts the cursor's blink again) and a change of
        # focus or a minimise; the whole period is measured, and its parts:
        # the first BLINK_S (a cursor's blink runs for 10 s after output, a
        # key or a change of focus, then rests shown, in both terminals) and
        # the rest from REST_S on, once what the period's start set going is
        # over. Beside them the floor, a bare WebKitGTK page in the same
        # periods: a focused, invisible text field and one cell blinking as
        # the cursors do (webkit_floor blink).
        secs = self.args.idle_seconds
        phased = secs > REST_S + 1
        floor, _ = self.started('floor', 'blink')
        # What its start set going (the page's first compilations and
        # collections) is over before its first period.
        time.sleep(FLOOR_SETTLE_S)
        try:
            self._idle_rounds(secs, phased, floor)
        finally:
            floor.stop()

    def _idle_rounds(self, secs, phased, floor):
        progs = self.pair + [floor]
        names = [p.name for p in progs]
        parts = ['whole'] + (['blinking', 'rest'] if phased else [])
        cpu = {(n, s, part): [] for n in names for s in ('focused', 'unfocused', 'hidden') for part in parts}
        wake = {k: [] for k in cpu}
        for r in range(self.args.rounds):
            order = self.paired(r) + [floor]
            periods = [('focus', p) for p in order] + [('hidden', None)]
            for what, focused in periods:
                for prog in self.pair:
                    prog.agent.ask(cmd='clear')
                if what == 'focus':
                    focused.front()
                else:
                    for prog in progs:
                        xdotool('windowminimize', '--sync', prog.window)
                meters = {p.name: p.meter() for p in progs}
                begin = time.monotonic()
                for m in meters.values():
                    m.start()
                blinking, rest = {}, {}
                if phased:
                    # A reading at BLINK_S, and a meter of its own from
                    # REST_S on (a thread that ends in between would be lost
                    # from a difference of two readings).
                    time.sleep(max(0.0, begin + BLINK_S - time.monotonic()))
                    blinking = {n: m.read() for n, m in meters.items()}
                    time.sleep(max(0.0, begin + REST_S - time.monotonic()))
                    rest = {p.name: p.meter() for p in progs}
                    for m in rest.values():
                        m.start()
                time.sleep(max(0.0, begin + secs - time.monotonic()))
                for prog in progs:
                    c, w = meters[prog.name].stop()
                    state = 'hidden' if what == 'hidden' else 'focused' if prog is focused else 'unfocused'
                    cpu[(prog.name, state, 'whole')].append(c * 60 / secs)
                    wake[(prog.name, state, 'whole')].append(w / secs)
                    if phased:
                        b_cpu, b_wake = blinking[prog.name]
                        r_cpu, r_wake = rest[prog.name].stop()
                        cpu[(prog.name, state, 'blinking')].append(b_cpu * 60 / BLINK_S)
                        wake[(prog.name, state, 'blinking')].append(b_wake / BLINK_S)
                        cpu[(prog.name, state, 'rest')].append(r_cpu * 60 / (secs - REST_S))
                        wake[(prog.name, state, 'rest')].append(r_wake / (secs - REST_S))
                    # The threads that woke most after REST_S (by name, the
                    # threads of one name added): what is left at rest.
                    log('  idle round %d %-14s %-9s CPU %.2f s a minute, %.1f wake-ups a second%s; load %s' % (
                        r + 1, prog.name, state, cpu[(prog.name, state, 'whole')][-1],
                        wake[(prog.name, state, 'whole')][-1],
                        '; after %g s: %.2f s, %.1f/s (%s)' % (
                            REST_S, cpu[(prog.name, state, 'rest')][-1], wake[(prog.name, state, 'rest')][-1],
                            rest[prog.name].busiest()) if phased else '',
                        load()))
                if what == 'hidden':
                    for prog in progs:
                        xdotool('windowactivate', '--sync', prog.window)
        label = {'whole': '', 'blinking': ', first %g s' % BLINK_S, 'rest': ', after %g s' % REST_S}
        for state, cpu_goal, wake_goal in (('focused', '<= 2x', 'Velnorix <= 10'), ('unfocused', 'nothing runs', ''),
                                           ('hidden', 'nothing runs', '')):
            for part in parts:
                if part == 'blinking' and state != 'focused':
                    continue
                key = lambda n: (n, state, part)
                self.figures.add('idle %s%s: CPU a minute' % (state, label[part]), 's', cpu[key('Velnorix')],
                                 cpu[key('GNOME Terminal')], cpu[key('floor')], goal=cpu_goal)
                self.figures.add('idle %s%s: wake-ups a second' % (state, label[part]), '/s', wake[key('Velnorix')],
                                 wake[key('GNOME Terminal')], wake[key('floor')], goal=wake_goal)

    def fill_scrollback(self, scrollback):
        for prog in self.pair:
            prog.agent.ask(cmd='run', sh='cat ' + scrollback)

    def scroll(self, scrollback):
        times = {'Velnorix': [], 'GNOME Terminal': []}
        self.fill_scrollback(scrollback)
        for r in range(self.args.rounds):
            for prog in self.paired(r):
                prog.front()
                prog.agent.ask(cmd='clear')
                self.settled(prog)
                t, frames = self.probe.burst(self.args.quiet_ms, 'key 50 Prior Shift_L')
                times[prog.name].append(t)
                log('  scroll round %d %-14s settled after %.3f s, %d changes; load %s' % (
                    r + 1, prog.name, t, frames, load()))
                # A key typed scrolls both back to the bottom.
                xdotool('key', 'Return')
        self.figures.add('50 Shift+PageUp through 10,000 lines, until settled', 's', times['Velnorix'],
                         times['GNOME Terminal'], self.scroll_floor(), goal='<= 1.5x')

    def scroll_floor(self):
        # The same presses into a bare WebKitGTK page that paints one
        # screenful at their end (webkit_floor keys), on the same display.
        floor, _ = self.started('floor', 'keys')
        times = []
        try:
            floor.front()
            # One burst unmeasured: the first keys a fresh view takes pay for
            # its first key handling and text layout, which the terminals
            # had paid before their rounds.
            self.settled(floor)
            self.probe.burst(self.args.quiet_ms, 'key 50 Prior Shift_L')
            for r in range(self.args.rounds):
                self.settled(floor)
                t, _ = self.probe.burst(self.args.quiet_ms, 'key 50 Prior Shift_L')
                times.append(t)
                log('  scroll round %d %-14s settled after %.3f s; load %s' % (r + 1, 'floor', t, load()))
        finally:
            floor.stop()
        return times

    def wheel(self, scrollback):
        # The terminals scroll a different number of lines a click: the
        # clicks are more than either needs, and the time is until the top
        # of the scrollback (the mark) is shown, as a person spins the wheel
        # until there.
        times = {'Velnorix': [], 'GNOME Terminal': []}
        self.fill_scrollback(scrollback)
        for r in range(self.args.rounds):
            for prog in self.paired(r):
                prog.front()
                prog.agent.ask(cmd='clear')
                self.settled(prog)
                sent = self.probe.send('button %d 4' % self.args.wheel_clicks)
                top = self.probe.seen(MARK, MARK_PIXELS * 20, 120000)
                self.settled(prog)
                if top is None:
                    log('  wheel round %d %-14s did not reach the top in 120 s' % (r + 1, prog.name))
                    xdotool('key', 'Return')
                    continue
                times[prog.name].append(top - sent)
                log('  wheel round %d %-14s the top shown after %.3f s; load %s' % (
                    r + 1, prog.name, top - sent, load()))
                xdotool('key', 'Return')
        self.figures.add('wheel up to the top of 10,000 lines (%d clicks)' % self.args.wheel_clicks, 's',
                         times['Velnorix'], times['GNOME Terminal'], goal='<= 1.5x')

    def resize(self, text):
        screenful = os.path.join(self.work_dir, 'screenful.txt')
        times = {'Velnorix': [], 'GNOME Terminal': []}
        for r in range(self.args.rounds):
            for prog in self.paired(r):
                prog.front()
                rect = prog.rect()
                cells = prog.size()
                prog.agent.ask(cmd='clear')
                prog.agent.ask(cmd='run', sh='cat ' + screenful)
                self.settled(prog)
                t, frames = self.probe.burst(self.args.quiet_ms, 'resize %s %d %d' % (
                    prog.window, rect[2] * 7 // 10, rect[3] * 7 // 10))
                times[prog.name].append(t)
                shrunk = prog.size()
                log('  resize round %d %-14s settled after %.3f s, %d changes, %dx%d to %dx%d cells; load %s' % (
                    r + 1, prog.name, t, frames, *cells, *shrunk, load()))
                xdotool('windowsize', '--sync', prog.window, str(rect[2]), str(rect[3]))
                # The terminal's size follows the window's a moment later:
                # read before it does, the shrunk size would make fit_cells
                # grow the window, and the next round would shrink another
                # size (and reflow other lines) than this one.
                end = time.monotonic() + 5
                while prog.size() != cells and time.monotonic() < end:
                    time.sleep(0.05)
                self.fit_cells(prog)
        self.figures.add('resize, shrink to 70 %, until settled', 's', times['Velnorix'], times['GNOME Terminal'],
                         self.resize_floor(self.pair[0].rect()), goal='<= 2x')

    def resize_floor(self, rect):
        # The bare widget fitted to a window of the program's size, with the
        # same scrollback and screenful, shrunk and restored as the
        # terminals are.
        uri = self.widget_floor_uri
        if not uri:
            return []
        floor, _ = self.started('floor', 'uri', uri + '#resize')
        times = []
        try:
            xdotool('windowsize', '--sync', floor.window, str(rect[2]), str(rect[3]))
            floor.front()
            self.probe.region(floor.rect())
            if self.probe.seen(MARK, WIDGET_FILLED_PIXELS, 300000) is None:
                raise RuntimeError('the widget of the floor page did not parse its text in 300 s')
            self.settled(floor)
            for r in range(self.args.rounds):
                t, frames = self.probe.burst(self.args.quiet_ms, 'resize %s %d %d' % (
                    floor.window, rect[2] * 7 // 10, rect[3] * 7 // 10))
                times.append(t)
                log('  resize round %d %-14s settled after %.3f s, %d changes; load %s' % (
                    r + 1, 'floor', t, frames, load()))
                xdotool('windowsize', '--sync', floor.window, str(rect[2]), str(rect[3]))
                self.settled(floor)
        finally:
            floor.stop()
        return times

    def floods(self, works, loaded):
        floor = self.pty_floor()
        busy = []
        if loaded:
            busy = [subprocess.Popen(['sh', '-c', 'while :; do :; done']) for _ in range(usable_cpus())]
            log('  %d busy processes beside all' % len(busy))
        try:
            progs = self.pair + floor
            for work in works:
                for prog in progs:
                    timed(prog, work)
                ratios, vs, gs, fs = [], [], [], []
                for r in range(self.args.rounds):
                    # Each goes first in turn.
                    got = {t.name: timed(t, work) for t in progs[r % len(progs):] + progs[:r % len(progs)]}
                    v, g = got['Velnorix'], got['GNOME Terminal']
                    vs.append(v[0])
                    gs.append(g[0])
                    ratios.append(v[0] / g[0])
                    f = got.get('floor')
                    if f:
                        fs.append(f[0])
                    log('  %-6s round %d: Velnorix %6.2f s (shell done at %.2f s), GNOME Terminal %6.2f s '
                        '(shell done at %.2f s), ratio %.2f%s; load %s' % (
                            work['name'], r + 1, v[0], v[1], g[0], g[1], ratios[-1],
                            ', floor %.2f s (shell done at %.2f s)' % f if f else '', load()))
                target = '<= 1.5x' if work['kind'] == 'interrupt' else '<= 1.0x'
                self.figures.add('%s%s' % (work['label'], ', busy machine' if busy else ''), 's', vs, gs, fs,
                                 goal=target)
        finally:
            for p in busy:
                p.kill()
                p.wait()
            for p in floor:
                p.stop()

    def pty_floor(self):
        """The floods' floor, started (a list of it), or none without the widget or the program built."""
        if not (os.path.exists(os.path.join(self.args.tools, 'webkit_pty_floor')) and
                os.path.exists(os.path.join(WIDGET, 'lib', 'xterm.js'))):
            log('  no floor for the floods: webkit_pty_floor or the widget is missing')
            return []
        # The terminals' marks off the screen before the floor's is looked for.
        for prog in self.pair:
            prog.agent.ask(cmd='clear')
        floor, _ = self.started('pty-floor')
        log('  the floods\' floor: the bare widget fed from a pseudo-terminal, watermarks %d and %d bytes' %
            tuple(self.args.floor_watermarks))
        return [floor]


# The CPUs this bench and the programs it starts may run on (taskset narrows
# them): the busy load is one process per CPU the programs share, not per CPU
# of the machine.
def usable_cpus():
    return len(os.sched_getaffinity(0))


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


def parse_args():
    ap = argparse.ArgumentParser(description='The window beside GNOME Terminal on one display.')
    ap.add_argument('binary')
    ap.add_argument('rounds_given', nargs='?', type=int, metavar='rounds')
    ap.add_argument('--rounds', type=int, default=int(os.environ.get('VELNORIX_BENCH_ROUNDS', 3)))
    ap.add_argument('--only', default=','.join(FIGURES),
                    help='figures, comma-separated: %s (floods = all four floods)' % ','.join(FIGURES))
    ap.add_argument('--busy', action='store_true', help='the floods again beside one busy process per CPU')
    ap.add_argument('--idle-seconds', type=float, default=60)
    ap.add_argument('--keys', type=int, default=200, help='key presses a round')
    ap.add_argument('--wheel-clicks', type=int, default=5000)
    ap.add_argument('--quiet-ms', type=int, default=1000, help='no change for this long is settled')
    ap.add_argument('--tools', help='folder of x_probe and webkit_floor (default: beside the build)')
    ap.add_argument('--webkit-env', action='append', default=[], metavar='NAME=VALUE',
                    help='environment for both WebKit programs (the program and the floor), e.g. '
                         'WEBKIT_DISABLE_COMPOSITING_MODE=1')
    ap.add_argument('--floor-watermarks', default='100000,10000', metavar='HIGH,LOW',
                    help='bytes handed to the floods\' floor\'s widget and not yet parsed at which it stops reading '
                         'the shell, and below which it reads again (default: the widget\'s flow-control guide\'s)')
    ap.add_argument('--velnorix-menu', default='54,16;86,59;292,60',
                    help='File, New Session, Local Shell in the window\'s menu bar: x,y from its corner; ...')
    args = ap.parse_args()
    args.binary = os.path.abspath(args.binary)
    if any('=' not in e for e in args.webkit_env):
        ap.error('--webkit-env takes NAME=VALUE')
    args.webkit_env = dict(e.split('=', 1) for e in args.webkit_env)
    if args.rounds_given:
        args.rounds = args.rounds_given
    if not args.tools:
        # <build>/src/app/velnorix -> <build>/bench/window
        args.tools = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(args.binary))), 'bench', 'window')
    only = set(args.only.replace('floods', ','.join(FLOODS)).split(','))
    unknown = only - set(FIGURES) - {''}
    if unknown:
        ap.error('no figure named ' + ', '.join(sorted(unknown)))
    picked = os.environ.get('VELNORIX_BENCH_WORK')
    if picked:
        only = (only - set(FLOODS)) | (set(picked.split(',')) & set(FLOODS))
    args.only = only
    try:
        args.floor_watermarks = [int(v) for v in args.floor_watermarks.split(',')]
    except ValueError:
        args.floor_watermarks = []
    if len(args.floor_watermarks) != 2 or not 0 < args.floor_watermarks[1] <= args.floor_watermarks[0]:
        ap.error('--floor-watermarks takes HIGH,LOW, two byte counts, 0 < LOW <= HIGH')
    args.velnorix_menu = [tuple(int(v) for v in p.split(',')) for p in args.velnorix_menu.split(';')]
    return args


def main():
    args = parse_args()
    if not shutil.which('gnome-terminal'):
        sys.exit('gnome-terminal is not installed')
    work_dir = tempfile.mkdtemp(prefix='velnorix-vte-bench-')
    bench = None
    try:
        text = os.path.join(work_dir, 'text.txt')
        redraw = os.path.join(work_dir, 'redraw.bin')
        write_text_file(text, 50 * 1000 * 1000)
        write_redraw_stream(redraw, 8 * 1000 * 1000)
        scrollback = os.path.join(work_dir, 'scrollback.txt')
        write_scrollback_file(text, scrollback)
        # A screenful of long lines, which a narrower window wraps anew.
        with open(text, 'rb') as f, open(os.path.join(work_dir, 'screenful.txt'), 'wb') as out:
            out.writelines(next(f) for _ in range(ROWS))
        works = [
            {'name': 'seq', 'label': 'seq 1 2000000', 'kind': 'run', 'sh': 'seq 1 2000000'},
            {'name': 'cat', 'label': 'cat of 50 MB', 'kind': 'run', 'sh': 'cat ' + text},
            {'name': 'redraw', 'label': 'cat of 8 MB of full-screen frames', 'kind': 'run', 'sh': 'cat ' + redraw},
            {'name': 'ctrl-c', 'label': 'Ctrl+C into yes, to the prompt', 'kind': 'interrupt', 'sh': 'yes'},
        ]
        works = [w for w in works if w['name'] in args.only]
        bench = Bench(args, work_dir)
        log('load %s, %d CPUs; rounds %d' % (load(), usable_cpus(), args.rounds))
        failed = []

        def section(name, run):
            # A figure that fails is reported; the others are still measured.
            try:
                run()
            except Exception as e:  # noqa: BLE001
                log('  %s failed: %r' % (name, e))
                failed.append(name)

        if args.only & {'startup', 'memory'}:
            section('startup and memory',
                    lambda: bench.startup_and_memory('startup' in args.only, 'memory' in args.only))
        if args.only - {'startup', 'memory'}:
            bench.start_pair()
            if 'keys' in args.only:
                section('keys', bench.keys)
            if 'idle' in args.only:
                section('idle', bench.idle)
            if 'scroll' in args.only:
                section('scroll', lambda: bench.scroll(scrollback))
            if 'wheel' in args.only:
                section('wheel', lambda: bench.wheel(scrollback))
            if 'resize' in args.only:
                section('resize', lambda: bench.resize(text))
            if works:
                section('floods', lambda: bench.floods(works, False))
                if args.busy:
                    section('floods beside a busy machine', lambda: bench.floods(works, True))
        log('')
        log('medians of %d paired rounds, min-max beside; ratio Velnorix / GNOME Terminal; load now %s' % (
            args.rounds, load()))
        for line in bench.figures.lines():
            log(line)
        if failed:
            sys.exit('failed: ' + ', '.join(failed))
    finally:
        if bench:
            for prog in getattr(bench, 'pair', []):
                prog.stop()
            bench.probe.close()
        shutil.rmtree(work_dir, ignore_errors=True)


if __name__ == '__main__':
    main()
