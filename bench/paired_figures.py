# The window benchmark's figures: each a value per round for each program,
# rounds paired (both programs measured in each, in alternating order), shown
# as the median with the spread of the rounds, the median of the per-round
# ratios with theirs, the floor's value beside when there is one, and the
# goal the ratio or the value is held to.
import statistics


def percentile(values, p):
    """The p-th percentile by nearest rank (p99 of 100 samples is the 99th)."""
    s = sorted(values)
    if not s:
        return float('nan')
    rank = max(1, -(-len(s) * p // 100))
    return s[int(rank) - 1]


def spread(values):
    """'median (min-max)' of the values, in the figure's own precision."""
    if not values:
        return '-'
    s = sorted(values)
    return '%s (%s-%s)' % (_fmt(statistics.median(s)), _fmt(s[0]), _fmt(s[-1]))


def _fmt(v):
    if v != v:
        return 'nan'
    if abs(v) >= 100:
        return '%.0f' % v
    if abs(v) >= 10:
        return '%.1f' % v
    return '%.2f' % v


def ratios(ours, theirs):
    """Per-round ratios ours / theirs; a round where theirs is 0 has none."""
    return [a / b for a, b in zip(ours, theirs) if b]


class Figures:
    def __init__(self):
        self.rows = []

    def add(self, name, unit, ours, theirs, floor=None, goal=''):
        self.rows.append((name, unit, list(ours), list(theirs), floor, goal))

    def lines(self):
        head = ('figure', 'Velnorix', 'GNOME Terminal', 'ratio', 'floor', 'goal')
        table = [head]
        for name, unit, ours, theirs, floor, goal in self.rows:
            r = ratios(ours, theirs)
            table.append(('%s [%s]' % (name, unit), spread(ours), spread(theirs), spread(r) if r else '-',
                          spread(floor) if floor else '', goal))
        widths = [max(len(row[i]) for row in table) for i in range(len(head))]
        return ['  '.join(cell.ljust(w) for cell, w in zip(row, widths)).rstrip() for row in table]
