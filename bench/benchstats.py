"""The figures both bench scripts print: medians with their spread."""
import statistics


def quartiles(samples):
    q = statistics.quantiles(samples, n=4) if len(samples) > 1 else [samples[0]] * 3
    return statistics.median(samples), q[0], q[2]


def fmt(median, low, high, unit, digits=1):
    return f"{median:.{digits}f} {unit} ({low:.{digits}f}–{high:.{digits}f})"
