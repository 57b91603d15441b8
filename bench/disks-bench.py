#!/usr/bin/python3
"""Measures what the disk tools cost and prints rows for the README's bench table.

usage: disks-bench.py BUILD_FOLDER [--rows 6,7,8,9,10,11]

Without --rows it measures every row; with it, only the rows named.

  6. both stand-ins in a normal run when nothing is due (goal: under 1 s together),
     and the same on 200 filesystems, 150 ext4 and 50 btrfs (goal: under 1 s);
  7. the engine's scrub of a 1 GiB btrfs image against `btrfs scrub start -B` run bare
     (goal: within 5%);
  8. the space map of an empty 1 TiB ext4 image and of the scrub's 1 GiB btrfs image,
     `tidewick-disks map MOUNT` as a whole (goal: well under 1 s);
  9. a files-only run with nothing due on an ext4 of 200,000 files measured on its
     last run, with a cold cache (goal: under 0.3 s); the same with the
     measurement due, which reads the inode tables, against bare `e4defrag -c` on
     the same tree (goal: 0.1× or less); and the inode scan alone in process;
 10. a files-only run with the measurement due on an xfs of 200,000 files, cold
     cache, which reads its inode table (bulkstat, each file with data opened by
     its handle), against the pinned walk with FIEMAP that measured it before,
     timed in process by scan_bench; and the scan alone in process (the
     image has reflink off: no file can share blocks, so a file that bulkstat
     shows in one extent is not opened);
 11. the same on a btrfs of 200,000 files, whose scan reads the subvolume's tree.

Runs as root only: it makes its own loop images under a temporary folder, mounts
them there, and points the engine at them alone through TIDEWICK_DISKS_CONF with
the automatic choice off, so no disk of this machine is ever touched. The loop
devices read their images with direct IO, so that each scrub reads the image
and not the page cache left by the one before.

The engine runs at the idle CPU policy and IO class, and a btrfs scrub does
its checking in the caller's thread: on a machine busy with other work the
engine's scrub yields to it, as it should, and row 7 is only a fair comparison
on an otherwise idle machine. The scrub step is timed from its "@step" event
to its line, apart from the whole run's start, probes and device stats.
"""
import os
import subprocess
import sys
import tempfile
import time

from benchstats import fmt, quartiles

ALL_ROWS = ("6", "7", "8", "9", "10", "11")


def arguments(argv):
    """The build folder and the rows asked for."""
    build, rows = "build", ALL_ROWS
    words = list(argv)
    while words:
        word = words.pop(0)
        if word == "--rows" and words:
            rows = tuple(words.pop(0).split(","))
            if not rows or any(row not in ALL_ROWS for row in rows):
                sys.exit(f"--rows takes some of {','.join(ALL_ROWS)}")
        elif not word.startswith("--"):
            build = word
        else:
            sys.exit(__doc__)
    return os.path.abspath(build), rows


BUILD, ROWS = arguments(sys.argv[1:])
ENGINE = f"{BUILD}/bin/tidewick-disks"
SCANDSKW = f"{BUILD}/bin/tidewick-scandskw"
DEFRAG = f"{BUILD}/bin/tidewick-defrag"
SCAN_BENCH = f"{BUILD}/bench/scan_bench"
NORMAL_RUNS = 15
SCRUB_ROUNDS = 7
MAP_ROUNDS = 9
MANY_EXT4, MANY_BTRFS = 150, 50
MANY_RUNS = 9
TREE_FILES, TREE_FOLDERS = 200_000, 2_000
COLD_RUNS = 7


def run(*argv, **kwargs):
    return subprocess.run(list(argv), check=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, **kwargs)


class Disks:
    """Loop images of the bench's own, unmounted and detached whatever happens."""

    def __init__(self):
        self.dir = tempfile.TemporaryDirectory(prefix="tidewick-disks-bench-")
        self.mounts, self.devices = [], []

    def image(self, name, megabytes, mkfs, direct_io=True):
        path = os.path.join(self.dir.name, name)
        with open(path, "wb") as f:
            f.truncate(megabytes * 1024 * 1024)
        run(*mkfs, path)
        device = run("losetup", "--show", "-f", f"--direct-io={'on' if direct_io else 'off'}", "--", path) \
            .stdout.decode().strip()
        self.devices.append(device)
        mount_point = os.path.join(self.dir.name, name + ".mnt")
        os.mkdir(mount_point)
        run("mount", "-o", "nodiscard" if mkfs[0] == "mkfs.btrfs" else "defaults", "--", device, mount_point)
        self.mounts.append(mount_point)
        return device, mount_point

    def fill(self, mount_point, megabytes):
        block = os.urandom(1024 * 1024)
        for i in range(megabytes // 16):
            with open(os.path.join(mount_point, f"data-{i:04d}"), "wb") as f:
                for _ in range(16):
                    f.write(block[i % 7:] + block[:i % 7])
        run("sync")

    def config(self, name, lines):
        path = os.path.join(self.dir.name, name)
        with open(path, "w") as f:
            f.write("auto = no\n" + "".join(line + "\n" for line in lines))
        return path

    def close(self):
        for mount_point in reversed(self.mounts):
            if subprocess.run(["umount", "--", mount_point], stderr=subprocess.DEVNULL).returncode != 0:
                subprocess.run(["umount", "-l", "--", mount_point], stderr=subprocess.DEVNULL)
        for device in self.devices:
            subprocess.run(["losetup", "-d", device], stderr=subprocess.DEVNULL)
        self.dir.cleanup()


def timed(argv, env):
    start = time.perf_counter()
    result = subprocess.run(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return time.perf_counter() - start, result


def engine_scrub(argv, env):
    """The whole run's wall time, and its scrub step's: from its "@step" event to its line."""
    start = time.perf_counter()
    process = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    began = ended = None
    lines = []
    for raw in process.stdout:
        now = time.perf_counter()
        line = raw.decode(errors="replace").rstrip("\n")
        lines.append(line)
        if line.startswith("@step ") and " scrub " in line:
            began = now
        elif began is not None and ended is None and ": scrub " in line and not line.startswith("@"):
            ended = now
    process.wait()
    seconds = time.perf_counter() - start
    if process.returncode != 0 or began is None or ended is None or not any(": scrub done (" in l for l in lines):
        sys.exit("the engine's scrub did not run:\n" + "\n".join(lines))
    return seconds, ended - began


def normal_run_rows(disks):
    """Both stand-ins, one after the other, on filesystems whose work is all done for now."""
    _, ext4 = disks.image("ext4.img", 256, ["mkfs.ext4", "-q", "-F", "-E", "lazy_itable_init=0,lazy_journal_init=0"])
    _, btrfs = disks.image("btrfs.img", 256, ["mkfs.btrfs", "-q", "-f"])
    state = os.path.join(disks.dir.name, "state-normal")
    config = disks.config("normal.conf", [f"state-dir = {state}", f"include = {ext4}", f"treat-as = {ext4} ssd",
                                          f"include = {btrfs}", f"treat-as = {btrfs} ssd"])
    env = dict(os.environ, TIDEWICK_DISKS_CONF=config)
    standins = os.access(SCANDSKW, os.X_OK) and os.access(DEFRAG, os.X_OK)
    lines = [[SCANDSKW, "/A", "/N"], [DEFRAG, "/ALL", "/U", "/NOPROMPT"]] if standins else \
        [[ENGINE, "scandskw", "/A", "/N"], [ENGINE, "defrag", "/ALL", "/U", "/NOPROMPT"]]
    for argv in lines:  # the first run does the work that is due: the scrub and the trims
        _, result = timed(argv, env)
        if result.returncode != 0:
            sys.exit(f"{' '.join(argv)} ended with {result.returncode}:\n{result.stdout.decode()}")
    samples = []
    for _ in range(NORMAL_RUNS):
        total = 0.0
        for argv in lines:
            seconds, result = timed(argv, env)
            if result.returncode != 0 or b" done (" in result.stdout.replace(b"device stats done", b"") \
                    .replace(b"error record done", b""):
                sys.exit(f"{' '.join(argv)}: not a run with nothing due:\n{result.stdout.decode()}")
            total += seconds
        samples.append(total * 1000)
    who = "stand-ins" if standins else "engine with the stand-ins' lines"
    median, low, high = quartiles(samples)
    return [f"| 6. disk tools, normal run with nothing due ({who}; ext4 + btrfs, reads only): wall "
            f"| {fmt(median, low, high, 'ms')} | goal 1000 ms | {median / 1000:.2f}× of goal |"]


def many_rows(disks):
    """Both stand-ins on 200 small filesystems whose work is all done for now:
    half of them taken for hard disks (a measurement to keep to its interval),
    half for SSDs (a trim to keep to its interval)."""
    lines = []
    for i in range(MANY_EXT4 + MANY_BTRFS):
        btrfs = i >= MANY_EXT4
        _, mount_point = disks.image(f"many-{i:03d}.img", 256 if btrfs else 8,
                                     ["mkfs.btrfs", "-q", "-f"] if btrfs else ["mkfs.ext4", "-q", "-F"],
                                     direct_io=False)
        with open(os.path.join(mount_point, "file"), "wb") as f:
            f.write(os.urandom(64 * 1024))
        lines += [f"include = {mount_point}", f"treat-as = {mount_point} {'ssd' if i % 2 else 'hdd'}"]
    state = os.path.join(disks.dir.name, "state-many")
    config = disks.config("many.conf", [f"state-dir = {state}"] + lines)
    env = dict(os.environ, TIDEWICK_DISKS_CONF=config)
    pair = [[SCANDSKW, "/A", "/N"], [DEFRAG, "/ALL", "/U", "/NOPROMPT"]]
    for argv in pair:  # the first runs do what is due: scrubs, trims, measurements
        _, result = timed(argv, env)
        if result.returncode != 0:
            sys.exit(f"{' '.join(argv)} ended with {result.returncode}:\n{result.stdout.decode()}")
    samples = []
    for _ in range(MANY_RUNS):
        total = 0.0
        for argv in pair:
            seconds, result = timed(argv, env)
            if result.returncode != 0 or b": defragment done" in result.stdout or b": trim done" in result.stdout \
                    or b": scrub done" in result.stdout:
                sys.exit(f"{' '.join(argv)}: not a run with nothing due:\n{result.stdout.decode()}")
            total += seconds
        samples.append(total * 1000)
    median, low, high = quartiles(samples)
    count = MANY_EXT4 + MANY_BTRFS
    return [f"| 6. … the same on {count} filesystems ({MANY_EXT4} ext4, {MANY_BTRFS} btrfs; half hard disks) "
            f"| {fmt(median, low, high, 'ms')} | goal 1000 ms | {median / count:.2f} ms per filesystem |"]


def drop_caches():
    run("sync")
    with open("/proc/sys/vm/drop_caches", "w") as f:
        f.write("3\n")


def cold(argv, env):
    drop_caches()
    return timed(argv, env)


def tree_rows(disks):
    """A files-only run on a hard disk's ext4 of 200,000 files, with a cold cache:
    with the measurement kept from the last run, and with it due, against bare
    `e4defrag -c` on the same tree."""
    _, mount_point = disks.image("tree.img", 2048, ["mkfs.ext4", "-q", "-F", "-N", str(TREE_FILES + 20_000),
                                                    "-E", "lazy_itable_init=0,lazy_journal_init=0"])
    per_folder = TREE_FILES // TREE_FOLDERS
    for d in range(TREE_FOLDERS):
        folder = os.path.join(mount_point, f"d{d:04d}")
        os.mkdir(folder)
        for i in range(per_folder):
            with open(os.path.join(folder, f"f{i:03d}"), "wb") as f:
                f.write(b"x" * (1 + (i * 37) % 3000))
    run("sync")
    lines = [f"include = {mount_point}", f"treat-as = {mount_point} hdd"]
    kept = disks.config("tree.conf", [f"state-dir = {os.path.join(disks.dir.name, 'state-tree')}"] + lines)
    due = disks.config("tree-due.conf",
                       [f"state-dir = {os.path.join(disks.dir.name, 'state-tree-due')}", "measure-days = 0"] + lines)
    argv = [ENGINE, "defrag", "/ALL", "/U", "/NOPROMPT"]
    kept_env, due_env = dict(os.environ, TIDEWICK_DISKS_CONF=kept), dict(os.environ, TIDEWICK_DISKS_CONF=due)
    _, first = timed(argv, kept_env)  # measures, and keeps the measurement
    if first.returncode != 0 or b": defragment done (fragmentation " not in first.stdout:
        sys.exit(f"the first files-only run did not measure:\n{first.stdout.decode()}")
    nothing, measuring, bare, scanning = [], [], [], []
    for _ in range(COLD_RUNS):
        seconds, result = cold(argv, kept_env)
        if result.returncode != 0 or b": defragment skipped (last measurement" not in result.stdout:
            sys.exit(f"not a run with nothing due:\n{result.stdout.decode()}")
        nothing.append(seconds)
        seconds, result = cold(argv, due_env)
        if result.returncode != 0 or b": defragment done (fragmentation " not in result.stdout:
            sys.exit(f"the measurement did not run:\n{result.stdout.decode()}")
        measuring.append(seconds)
        seconds, result = cold(["e4defrag", "-c", "--", mount_point], due_env)
        if result.returncode != 0:
            sys.exit(f"e4defrag -c failed:\n{result.stdout.decode()}")
        bare.append(seconds)
        scanning.append(in_process("scan", "ext4", mount_point)[0])
    n, n_low, n_high = quartiles([t * 1000 for t in nothing])
    m, m_low, m_high = quartiles(measuring)
    b, b_low, b_high = quartiles(bare)
    s, s_low, s_high = quartiles([t * 1000 for t in scanning])
    files = f"{TREE_FILES:,}".replace(",", "\u202f")
    return [f"| 9. files-only run, ext4 of {files} files measured on its last run, cold cache: wall "
            f"| {fmt(n, n_low, n_high, 'ms')} | goal 300 ms | {n / 300:.2f}× of goal |",
            f"| 9. … the same with the measurement due / bare `e4defrag -c` on the same tree, cold cache "
            f"| {fmt(m, m_low, m_high, 's', 3)} | {fmt(b, b_low, b_high, 's', 3)} | {m / b:.3f}× (goal ≤ 0.1×) |",
            f"| 9. … of it, the inode scan alone (its tables and extents read), cold cache, in process "
            f"| {fmt(s, s_low, s_high, 'ms')} | {fmt(b * 1000, b_low * 1000, b_high * 1000, 'ms')} "
            f"| {s / (b * 1000):.3f}× of bare `e4defrag -c` |"]


def write_tree(mount_point):
    """TREE_FILES small files in TREE_FOLDERS folders, as row 9's tree."""
    per_folder = TREE_FILES // TREE_FOLDERS
    for d in range(TREE_FOLDERS):
        folder = os.path.join(mount_point, f"d{d:04d}")
        os.mkdir(folder)
        for i in range(per_folder):
            with open(os.path.join(folder, f"f{i:03d}"), "wb") as f:
                f.write(b"x" * (1 + (i * 37) % 3000))
    run("sync")


def in_process(way, fs_type, mount_point):
    """scan_bench's measurement, cold, at the idle priorities the engine takes for itself."""
    drop_caches()
    result = run("chrt", "--idle", "0", "ionice", "-c", "3", SCAN_BENCH, way, fs_type, mount_point)
    words = result.stdout.decode().split()
    return float(words[words.index("seconds") + 1]), int(words[words.index("figure") + 1]), \
        int(words[words.index("files") + 1])


def scan_rows(disks, numbers):
    """A files-only run with the measurement due on an xfs and a btrfs of
    200,000 files, cold cache, against the walk that measured them before."""
    rows = []
    files = f"{TREE_FILES:,}".replace(",", "\u202f")
    for number, fs_type, mkfs, how in (
            ("10", "xfs", ["mkfs.xfs", "-q", "-f", "-m", "reflink=0"],
             "bulkstat, files in pieces opened by handle"),
            ("11", "btrfs", ["mkfs.btrfs", "-q", "-f"], "the subvolume's tree search")):
        if number not in numbers:
            continue
        _, mount_point = disks.image(f"scan-{fs_type}.img", 4096, mkfs)
        write_tree(mount_point)
        state = os.path.join(disks.dir.name, f"state-scan-{fs_type}")
        config = disks.config(f"scan-{fs_type}.conf", [f"state-dir = {state}", "measure-days = 0",
                                                       f"include = {mount_point}", f"treat-as = {mount_point} hdd"])
        env = dict(os.environ, TIDEWICK_DISKS_CONF=config)
        argv = [ENGINE, "defrag", "/ALL", "/U", "/NOPROMPT"]
        engine, walk, scan = [], [], []
        for _ in range(COLD_RUNS):
            seconds, result = cold(argv, env)
            text = result.stdout.decode()
            marker = f"{mount_point}: defragment done (fragmentation "
            if result.returncode != 0 or marker not in text:
                sys.exit(f"the {fs_type} measurement did not run:\n{text}")
            figure = int(text.split(marker, 1)[1].split("%", 1)[0])
            engine.append(seconds)
            seconds, walked, walked_files = in_process("walk", fs_type, mount_point)
            walk.append(seconds)
            seconds, scanned, scanned_files = in_process("scan", fs_type, mount_point)
            scan.append(seconds)
            if not walked == scanned == figure or walked_files != scanned_files:
                sys.exit(f"{fs_type}: the walk found {walked_files} files at {walked}%, the scan {scanned_files} "
                         f"at {scanned}%, the engine {figure}%")
        e, e_low, e_high = quartiles(engine)
        w, w_low, w_high = quartiles(walk)
        c, c_low, c_high = quartiles(scan)
        rows += [f"| {number}. files-only run with the measurement due, {fs_type} of {files} files ({how}) "
                 f"/ the pinned walk with FIEMAP alone, in process, cold cache "
                 f"| {fmt(e, e_low, e_high, 's', 3)} | {fmt(w, w_low, w_high, 's', 3)} | {e / w:.3f}× |",
                 f"| {number}. … the scan alone, in process / the walk alone "
                 f"| {fmt(c, c_low, c_high, 's', 3)} | {fmt(w, w_low, w_high, 's', 3)} | {c / w:.3f}× |"]
    return rows


def scrub_image(disks):
    """The 1 GiB btrfs with 768 MiB of data that rows 7 and 8 read."""
    _, btrfs = disks.image("scrub.img", 1024, ["mkfs.btrfs", "-q", "-f"])
    disks.fill(btrfs, 768)
    return btrfs


def scrub_rows(disks, btrfs):
    """The engine's scrub against the tool run bare, in turns, on the same 1 GiB image."""
    state = os.path.join(disks.dir.name, "state-scrub")
    config = disks.config("scrub.conf", [f"state-dir = {state}", f"include = {btrfs}"])
    env = dict(os.environ, TIDEWICK_DISKS_CONF=config)
    engine_times, step_times, bare_times = [], [], []
    for _ in range(SCRUB_ROUNDS):
        for name in os.listdir(state) if os.path.isdir(state) else []:
            if name.endswith(".state"):
                os.unlink(os.path.join(state, name))  # the scrub is due again
        seconds, step = engine_scrub([ENGINE, "--progress", "scandskw", "/A", "/N"], env)
        engine_times.append(seconds)
        step_times.append(step)
        seconds, result = timed(["btrfs", "scrub", "start", "-B", "--", btrfs], env)
        if result.returncode != 0:
            sys.exit(f"btrfs scrub start -B failed:\n{result.stdout.decode()}")
        bare_times.append(seconds)
    engine, engine_low, engine_high = quartiles(engine_times)
    step, step_low, step_high = quartiles(step_times)
    bare, bare_low, bare_high = quartiles(bare_times)
    return [f"| 7. scrub of a 1 GiB btrfs image (768 MiB data): the engine's scrub step / `btrfs scrub start -B` "
            f"| {fmt(step, step_low, step_high, 's', 3)} | {fmt(bare, bare_low, bare_high, 's', 3)} "
            f"| {step / bare:.3f}× (goal ≤ 1.05×) |",
            f"| 7. … the whole check run (start, mount table, probes, device stats, scrub) "
            f"| {fmt(engine, engine_low, engine_high, 's', 3)} | {fmt(bare, bare_low, bare_high, 's', 3)} "
            f"| {engine / bare:.3f}× |"]


def map_rows(disks, btrfs):
    """The whole map command, start to end, on a large mostly empty ext4 and on the scrub's btrfs."""
    _, ext4 = disks.image("map.img", 1024 * 1024, ["mkfs.ext4", "-q", "-F"])
    rows = []
    for name, mount_point in (("empty 1 TiB ext4 (FS_IOC_GETFSMAP)", ext4),
                              ("1 GiB btrfs with 768 MiB data (chunk tree)", btrfs)):
        state = os.path.join(disks.dir.name, "state-map")
        config = disks.config("map.conf", [f"state-dir = {state}", f"include = {mount_point}"])
        env = dict(os.environ, TIDEWICK_DISKS_CONF=config)
        samples = []
        for _ in range(MAP_ROUNDS):
            seconds, result = timed([ENGINE, "map", mount_point], env)
            if result.returncode != 0 or b": map done (" not in result.stdout:
                sys.exit(f"tidewick-disks map {mount_point} did not make a map:\n{result.stdout.decode()}")
            samples.append(seconds * 1000)
        median, low, high = quartiles(samples)
        rows.append(f"| 8. space map, {name}: `tidewick-disks map` wall "
                    f"| {fmt(median, low, high, 'ms')} | goal 1000 ms | {median / 1000:.2f}× of goal |")
    return rows


def main():
    if os.geteuid() != 0:
        sys.exit("disks-bench.py makes and mounts loop images: run it as root")
    if not os.access(ENGINE, os.X_OK):
        sys.exit(f"no engine at {ENGINE}: build first")
    disks = Disks()
    try:
        rows = []
        if "6" in ROWS:
            rows += normal_run_rows(disks) + many_rows(disks)
        if "7" in ROWS or "8" in ROWS:
            btrfs = scrub_image(disks)
            rows += scrub_rows(disks, btrfs) if "7" in ROWS else []
            rows += map_rows(disks, btrfs) if "8" in ROWS else []
        if "9" in ROWS:
            rows += tree_rows(disks)
        rows += scan_rows(disks, ROWS)
    finally:
        disks.close()
    print("| measure | Tidewick | floor / other | ratio |")
    print("|---|---|---|---|")
    for row in rows:
        print(row)


if __name__ == "__main__":
    main()
