#!/usr/bin/python3
"""Measures what Tidewick costs its user and prints one table.

usage: run-bench.py BUILD_FOLDER

Wall and CPU time come from hyperfine, peak memory from /usr/bin/time, the
in-process figures from tidewick_bench. Each figure is the median of repeated
runs with its spread (the interquartile range, or min-max where a tool gives
no samples), each comparison measured side by side in the same run.
"""
import fcntl
import json
import os
import platform
import signal
import statistics
import subprocess
import sys
import tempfile
import time

from benchstats import fmt, quartiles

BUILD = os.path.abspath(sys.argv[1])
RUNNER = f"{BUILD}/bin/Tidewick"
CONFIG = f"{BUILD}/bin/TidewickConfig"
STORE_BENCH = f"{BUILD}/bench/store_bench"
PAINT_BENCH = f"{BUILD}/bench/paint_bench"
STORE_SQL = (
    "PRAGMA busy_timeout=10000; PRAGMA synchronous=FULL;"
    + "".join(
        f"SELECT value FROM settings WHERE app='Tidewick' AND section='Properties' AND key='{k}';"
        for k in ["TimesRan", "Scan and Consolidate Only", "Consolidate Only", "Scan And Full Defrag",
                  "No Scan And Full Defrag", "Reboot", "Computer Voice"])
    + "".join(
        "INSERT INTO settings VALUES ('Tidewick','Properties','%s','%s') "
        "ON CONFLICT (app, section, key) DO UPDATE SET value = excluded.value;" % kv
        for kv in [("TimesRan", "0"), ("Scan and Consolidate Only", "False"), ("Consolidate Only", "False"),
                   ("Scan And Full Defrag", "False"), ("No Scan and Full Defrag", "False")]))


class Home:
    """A private HOME with fake tools that end at once and a silent voice."""

    def __init__(self, scan_seconds=0):
        self.dir = tempfile.TemporaryDirectory(prefix="tidewick-bench-")
        root = self.dir.name
        self.env = dict(os.environ, HOME=root, XDG_CONFIG_HOME=f"{root}/config", XDG_DATA_HOME=f"{root}/data",
                        XDG_DATA_DIRS=f"{root}/none", XDG_RUNTIME_DIR=f"{root}/run", QT_QPA_PLATFORM="offscreen",
                        SDL_AUDIODRIVER="dummy")
        os.makedirs(f"{root}/run", mode=0o700)
        tools = f"{root}/data/Tidewick/drives/c/windows"
        os.makedirs(tools)
        self.scan, self.defrag = f"{tools}/scandskw.exe", f"{tools}/defrag.exe"
        for path, body in [(self.scan, f"sleep {scan_seconds}" if scan_seconds else "exit 0"),
                           (self.defrag, "exit 0")]:
            with open(path, "w") as f:
                f.write(f"#!/bin/sh\n{body}\n")
            os.chmod(path, 0o755)
        subprocess.run([RUNNER], env=self.env, stderr=subprocess.DEVNULL, check=True)  # makes the store
        self.store = f"{root}/config/Tidewick/settings.sqlite3"
        subprocess.run(["sqlite3", self.store,
                        "INSERT INTO settings VALUES ('Tidewick','Properties','Computer Voice','OFF');"], check=True)
        self.reset_count()

    # Every run counts itself; from the twentieth on, each would show the
    # reminder (nobody sees it here, which is no answer, so the count goes on)
    # and load the toolkit. The normal run is measured below twenty.
    RESET_SQL = "UPDATE settings SET value='0' WHERE key='TimesRan';"

    def reset_count(self):
        subprocess.run(["sqlite3", self.store, self.RESET_SQL], check=True)

    def reset_command(self):
        return f"sqlite3 {self.store} \"{self.RESET_SQL}\""


def hyperfine(commands, env, runs, prepare=None):
    """Wall (median, q1, q3) and CPU (mean user + system) in ms, for each command;
    `prepare` runs before each timed run, untimed."""
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        subprocess.run(["hyperfine", "-N", "--warmup", "3", "--runs", str(runs), "--export-json", out.name,
                        "--style", "none", *(["--prepare", prepare] if prepare else []), *commands],
                       env=env, check=True, stdout=subprocess.DEVNULL)
        results = json.load(open(out.name))["results"]
    return [(quartiles([t * 1000 for t in r["times"]]), (r["user"] + r["system"]) * 1000) for r in results]


def peak_kb(argv, env, runs=9, until_locked=None, before=None):
    """Peak resident memory (median, min, max) in MB; a program that waits for
    the user is asked to close (SIGTERM) once it holds its instance lock;
    `before` runs before each run."""
    samples = []
    for _ in range(runs):
        if before:
            before()
        with tempfile.NamedTemporaryFile() as out:
            p = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", out.name, *argv], env=env,
                                 stderr=subprocess.DEVNULL)
            if until_locked:
                wait_for_lock(until_locked)
                time.sleep(0.2)
                os.kill(child_of(p.pid), signal.SIGTERM)
            p.wait()
            samples.append(int(open(out.name).read().split()[-1]) / 1024)
    return statistics.median(samples), min(samples), max(samples)


def child_of(pid):
    with open(f"/proc/{pid}/task/{pid}/children") as f:
        return int(f.read().split()[0])


def wait_for_lock(path, timeout=20):
    end = time.time() + timeout
    while time.time() < end:
        try:
            with open(path) as f:
                try:
                    fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
                    fcntl.flock(f, fcntl.LOCK_UN)
                except BlockingIOError:
                    return
        except FileNotFoundError:
            pass
        time.sleep(0.01)
    raise RuntimeError(f"{path} was never locked")


def samples_of(argv, env):
    done = subprocess.run(argv, env=env, capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError(f"{' '.join(argv)} failed ({done.returncode}):\n{done.stderr}")
    return [float(line) for line in done.stdout.split()]


def start_to_paint(env, runs=11):
    samples = []
    for _ in range(runs):
        samples += samples_of([PAINT_BENCH, str(time.clock_gettime_ns(time.CLOCK_REALTIME))], env)
    return quartiles([s / 1000 for s in samples])


class Xvfb:
    def __enter__(self):
        r, w = os.pipe()
        self.server = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1024x768x24", "-nolisten",
                                        "tcp"], pass_fds=[w], stderr=subprocess.DEVNULL)
        os.close(w)
        # The server names its display once it is ready, in two writes (the
        # number, then a newline), and ends at once if the second one fails:
        # the pipe stays open until the whole line has come.
        line = b""
        while not line.endswith(b"\n"):
            chunk = os.read(r, 32)
            if not chunk:
                break
            line += chunk
        os.close(r)
        if not line.endswith(b"\n") or self.server.poll() is not None:
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + line.decode().strip()
        return self

    def __exit__(self, *args):
        self.server.terminate()
        self.server.wait()


def main():
    rows = []
    home = Home()
    floor_cmd = f"/bin/sh -c '{home.scan} /A /N; {home.defrag} /ALL /U /NOPROMPT'"
    (r_wall, r_cpu), (f_wall, f_cpu) = hyperfine([RUNNER, floor_cmd], home.env, 40, home.reset_command())
    r_mem = peak_kb([RUNNER], home.env, before=home.reset_count)
    f_mem = peak_kb(["/bin/sh", "-c", f"{home.scan} /A /N; {home.defrag} /ALL /U /NOPROMPT"], home.env)
    rows += [
        ("1. silent normal run, two instant tools: wall", fmt(*r_wall, "ms"), fmt(*f_wall, "ms"),
         f"{r_wall[0] / f_wall[0]:.1f}×"),
        ("1. … CPU time (user + system, mean)", f"{r_cpu:.1f} ms", f"{f_cpu:.1f} ms", f"{r_cpu / f_cpu:.1f}×"),
        ("1. … peak resident memory", fmt(*r_mem, "MB"), fmt(*f_mem, "MB"), f"{r_mem[0] / f_mem[0]:.1f}×"),
    ]

    waiting = Home(scan_seconds=2)
    wait_floor = f"/bin/sh -c '{waiting.scan} /A /N; {waiting.defrag} /ALL /U /NOPROMPT'"
    (w_wall, w_cpu), (wf_wall, wf_cpu) = hyperfine([RUNNER, wait_floor], waiting.env, 5, waiting.reset_command())
    rows += [
        ("2. run whose scan takes 2 s: CPU time (mean)", f"{w_cpu:.1f} ms", f"{wf_cpu:.1f} ms",
         f"wall {w_wall[0] / 1000:.2f} s / {wf_wall[0] / 1000:.2f} s"),
        ("2. … CPU added by the 2-s wait (against the instant run)", f"{w_cpu - r_cpu:+.1f} ms",
         f"{wf_cpu - f_cpu:+.1f} ms", ""),
    ]

    store = samples_of([STORE_BENCH, "store", home.store, "200"], home.env)
    rows.append(("3. store: open, 7 reads, 5 durable writes, in process", fmt(*quartiles([s / 1000 for s in store]), "ms", 2), "", ""))
    (s_wall, _), (q_wall, _) = hyperfine([f"{STORE_BENCH} store-once {home.store}",
                                          f"sqlite3 {home.store} \"{STORE_SQL}\""], home.env, 40)
    rows.append(("3. … the same as a whole process, against the sqlite3 shell", fmt(*s_wall, "ms"),
                 fmt(*q_wall, "ms"), f"{s_wall[0] / q_wall[0]:.1f}×"))

    paint_off = start_to_paint(home.env)
    mem_off = peak_kb([CONFIG], home.env, runs=5, until_locked=f"{home.env['XDG_CONFIG_HOME']}/Tidewick/TidewickConfig.lock")
    with Xvfb() as x:
        screen = dict(home.env, DISPLAY=x.display)
        screen.pop("QT_QPA_PLATFORM")
        paint_x = start_to_paint(screen)
        mem_x = peak_kb([CONFIG], screen, runs=5, until_locked=f"{home.env['XDG_CONFIG_HOME']}/Tidewick/TidewickConfig.lock")
    rows += [
        ("4. configurator: start to window first painted, offscreen", fmt(*paint_off, "ms"), "", ""),
        ("4. … under Xvfb", fmt(*paint_x, "ms"), "", ""),
        ("4. … peak resident memory, offscreen / Xvfb", fmt(*mem_off, "MB"), fmt(*mem_x, "MB"), ""),
    ]

    for seconds in ["0.5", "0.7", "1"]:
        errors = [e / 1000 for e in samples_of([STORE_BENCH, "pause", seconds, "15"], home.env)]
        rows.append((f"5. Pause_Seconds({seconds}) error", fmt(*quartiles(errors), "ms", 2), "", ""))
    pause_cpu = [c / 1000 for c in samples_of([STORE_BENCH, "pause-cpu", "0.7", "15"], home.env)]
    rows.append(("5. CPU time used by a 0.7-s pause", fmt(*quartiles(pause_cpu), "ms", 2), "goal: under 10 ms", ""))

    cpu = next((l.split(":", 1)[1].strip() for l in open("/proc/cpuinfo") if l.startswith("model name")), "?")
    print(f"Machine: {cpu}, {os.cpu_count()} cores, Linux {platform.release()}; "
          f"figures: median (interquartile range, or min–max for memory)\n")
    print("| measure | Tidewick | floor / other | ratio |")
    print("|---|---|---|---|")
    for row in rows:
        print("| " + " | ".join(row) + " |")
    for row in disk_rows():
        print(row)


def disk_rows():
    """Rows 6 to 11, the disk tools; they make and mount loop images, so root only."""
    if os.geteuid() != 0:
        return ["| 6.–11. disk tools | not measured: they need root, for loop images of their own | | |"]
    measured = subprocess.run(["/usr/bin/python3", os.path.join(os.path.dirname(__file__), "disks-bench.py"), BUILD],
                              check=True, stdout=subprocess.PIPE, text=True).stdout
    return [line for line in measured.splitlines() if line.startswith(("| 6.", "| 7.", "| 8.", "| 9.", "| 10.", "| 11."))]


if __name__ == "__main__":
    main()
