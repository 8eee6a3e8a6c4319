# What a program's processes cost the machine, read from /proc: CPU time,
# wake-ups (context switches of every thread) and proportional memory. A
# program is the tree under one PID (for the web view: its web and network
# processes too), less the subtrees of the shells it runs, which are the same
# program in every terminal and not the terminal's cost.
import os

TICKS = os.sysconf('SC_CLK_TCK')


def _children():
    kids = {}
    for entry in os.listdir('/proc'):
        if not entry.isdigit():
            continue
        try:
            with open('/proc/%s/stat' % entry) as f:
                # The name may hold spaces and parentheses: fields follow the last ')'.
                ppid = int(f.read().rsplit(')', 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        kids.setdefault(ppid, []).append(int(entry))
    return kids


def tree(root, leave_out=()):
    """PIDs of root and its descendants, less those under any PID in leave_out."""
    kids = _children()
    found, todo = [], [root]
    while todo:
        pid = todo.pop()
        if pid in leave_out:
            continue
        found.append(pid)
        todo.extend(kids.get(pid, []))
    return found


def _read(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return ''


def cpu_seconds(pids):
    """utime + stime of every thread of the processes (and children they reaped)."""
    total = 0
    for pid in pids:
        fields = _read('/proc/%d/stat' % pid).rsplit(')', 1)[-1].split()
        if len(fields) > 14:
            total += sum(int(v) for v in fields[11:15])
    return total / TICKS


def switches(pids):
    """Voluntary and involuntary context switches of each thread, by (pid, tid)."""
    counts = {}
    for pid in pids:
        try:
            tids = os.listdir('/proc/%d/task' % pid)
        except OSError:
            continue
        for tid in tids:
            n = sum(int(line.split()[1]) for line in _read('/proc/%d/task/%s/status' % (pid, tid)).splitlines()
                    if 'ctxt_switches:' in line)
            counts[(pid, tid)] = n
    return counts


def wakeups_between(before, after):
    """Switches between two readings: a thread started between them counts
    from 0; one that ended between them is lost with what it did."""
    return sum(n - before.get(key, 0) for key, n in after.items())


def _rollup_mb(pids, field):
    total = 0
    for pid in pids:
        for line in _read('/proc/%d/smaps_rollup' % pid).splitlines():
            if line.startswith(field):
                total += int(line.split()[1])
    return total / 1024


def pss_mb(pids):
    """Proportional set size: shared pages split among the processes sharing them."""
    return _rollup_mb(pids, 'Pss:')


def rss_mb(pids):
    """Resident set size added over the processes (what each one's top shows)."""
    return _rollup_mb(pids, 'Rss:')


class Meter:
    """CPU seconds and wake-ups of a tree between start() and stop()."""

    def __init__(self, root, leave_out):
        self.root, self.leave_out = root, leave_out

    def _now(self):
        pids = tree(self.root, self.leave_out())
        return cpu_seconds(pids), switches(pids)

    def start(self):
        self.begin = self._now()

    def read(self):
        """CPU seconds and wake-ups since start(), without stopping."""
        now = self._now()
        self.last = (self.begin[1], now[1])
        return now[0] - self.begin[0], wakeups_between(self.begin[1], now[1])

    def busiest(self, n=3):
        """The n threads that woke most up to the last reading: 'name count' each."""
        before, after = self.last
        counts = {}
        for (pid, tid), c in after.items():
            name = _read('/proc/%d/task/%s/comm' % (pid, tid)).strip() or '?'
            counts[name] = counts.get(name, 0) + c - before.get((pid, tid), 0)
        top = sorted(((c, name) for name, c in counts.items() if c > 0), reverse=True)[:n]
        return ', '.join('%s %d' % (name, c) for c, name in top)

    def stop(self):
        return self.read()
