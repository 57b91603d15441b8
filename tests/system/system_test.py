#!/usr/bin/python3
'''The package on a real system: Debian 12 booted in a container (systemd as
its PID 1, its own system bus, logind and polkitd), the .deb built from this
checkout installed with apt, a user logged in at seat0 as a display manager
does it, and only loop filesystems that this test makes itself. The
stand-ins and the runner run as that user through the real broker, the real
units and the real polkitd.

Usage: system_test.py SOURCE_DIR [--deb FILE]
Needs root; exits 77 (skipped) otherwise. Everything it makes (the root
filesystem copy, loop devices, mounts, the container, its cgroup) goes when
it ends, also when interrupted.
'''

import argparse
import datetime
import fcntl
import glob
import hashlib
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77
CACHE = '/var/cache/tidewick-systemtest'
USER = 'tidewick-tester'
# What the container's system needs besides the package's own dependencies.
BASE_PACKAGES = ['systemd', 'systemd-sysv', 'dbus', 'polkitd', 'libpam-systemd', 'passwd', 'procps', 'man-db',
                 'login', 'btrfs-progs', 'xfsprogs', 'dosfstools', 'e2fsprogs', 'util-linux']
# The whole run, however it goes: CI's limit is far above this.
DEADLINE_S = 900
STANDIN = '/usr/share/Tidewick/drives/c/windows/'
JOURNAL_FAULTS = ['Operation not permitted', 'SIGSYS', 'Permission denied', 'Bad system call']


class Failure(Exception):
    pass


class Interrupted(BaseException):
    pass


def log(text):
    print(text, flush=True)


def run(cmd, check=True, timeout=600, **kw):
    result = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=timeout, **kw)
    if check and result.returncode != 0:
        raise Failure(f'{cmd!r} ended with {result.returncode}:\n{result.stdout}{result.stderr}')
    return result


# --- The root filesystem, made once a day ----------------------------------

def package_dependencies(deb):
    names = []
    for field in ('Depends', 'Pre-Depends'):
        text = run(['dpkg-deb', '-f', deb, field]).stdout.strip()
        for item in filter(None, (part.strip() for part in text.split(','))):
            first = item.split('|')[0].strip()
            names.append(re.sub(r'\s*\(.*\)', '', first).split(':')[0])
    return names


def root_image(deb):
    '''A tarball of a Debian 12 root filesystem with the package's dependencies
    in it, so that apt installs the package without the network.'''
    os.makedirs(CACHE, mode=0o700, exist_ok=True)
    packages = sorted(set(BASE_PACKAGES + package_dependencies(deb)))
    key = hashlib.sha256(' '.join(packages).encode()).hexdigest()[:12]
    today = datetime.date.today().isoformat()
    tarball = os.path.join(CACHE, f'bookworm-{today}-{key}.tar')
    with open(os.path.join(CACHE, 'lock'), 'w') as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not os.path.exists(tarball):
            # Yesterday's, and what an interrupted run left.
            for old in glob.glob(os.path.join(CACHE, 'bookworm-*')):
                shutil.rmtree(old) if os.path.isdir(old) else os.unlink(old)
            log(f'making the root filesystem ({len(packages)} packages) in {tarball}')
            partial = tarball[:-len('.tar')] + '.partial.tar'
            run(['mmdebstrap', '--quiet', '--variant=apt', '--include=' + ','.join(packages), 'bookworm', partial],
                timeout=900)
            os.rename(partial, tarball)
    return tarball


# --- Everything the test makes, and its removal ------------------------------

class Made:
    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix='tidewick-systemtest-', dir='/var/tmp')
        with open(os.path.join(self.dir, 'owner'), 'w') as owner:
            owner.write(str(os.getpid()))
        self.loops = []
        self.host_mounts = []
        self.nspawn = None
        self.cgroup = None

    def cleanup(self):
        if self.nspawn and self.nspawn.poll() is None:
            # One SIGTERM halts the container cleanly; a second ends it.
            self.nspawn.send_signal(signal.SIGTERM)
            try:
                self.nspawn.wait(20)
            except subprocess.TimeoutExpired:
                self.nspawn.send_signal(signal.SIGTERM)
                try:
                    self.nspawn.wait(5)
                except subprocess.TimeoutExpired:
                    self.nspawn.kill()
                    self.nspawn.wait()
        for mount in reversed(self.host_mounts):
            subprocess.run(['umount', '--', mount], stderr=subprocess.DEVNULL)
        for loop in self.loops:
            subprocess.run(['losetup', '-d', loop], stderr=subprocess.DEVNULL)
        if self.cgroup and os.path.isdir(self.cgroup):
            remove_cgroup(self.cgroup)
        root = os.path.join(self.dir, 'root')
        if os.path.isdir(root) and any(line.split()[1].startswith(root) for line in open('/proc/mounts')):
            log(f'left {self.dir} in place: something is still mounted below it')
            return
        shutil.rmtree(self.dir, ignore_errors=True)


def sweep_leftovers():
    '''What a run that was killed outright (SIGKILL) left: its loop devices,
    its cgroup and its folder, when the run that made them is gone.'''
    for folder in glob.glob('/var/tmp/tidewick-systemtest-*'):
        try:
            owner = int(open(os.path.join(folder, 'owner')).read())
        except (OSError, ValueError):
            continue
        if os.path.exists(f'/proc/{owner}'):
            continue
        log(f'removing what an earlier run left: {folder}')
        cgroup = os.path.join(unified_hierarchy(), os.path.basename(folder))
        # Its container outlived it: every process in that cgroup is the run's own.
        if os.path.isdir(cgroup):
            for inner, _dirs, _files in os.walk(cgroup):
                for pid in open(os.path.join(inner, 'cgroup.procs')).read().split():
                    try:
                        os.kill(int(pid), signal.SIGKILL)
                    except ProcessLookupError:
                        pass
            remove_cgroup(cgroup)
        for image in glob.glob(os.path.join(folder, '*.img')):
            for line in run(['losetup', '-j', image], check=False).stdout.splitlines():
                subprocess.run(['losetup', '-d', line.split(':')[0]], stderr=subprocess.DEVNULL)
        root = os.path.join(folder, 'root')
        if not any(line.split()[1].startswith(root) for line in open('/proc/mounts')):
            shutil.rmtree(folder, ignore_errors=True)


def remove_cgroup(path):
    # Inner cgroups first; a cgroup goes once its processes have.
    for _ in range(50):
        for inner, _dirs, _files in sorted(os.walk(path), key=lambda entry: -len(entry[0])):
            try:
                os.rmdir(inner)
            except OSError:
                pass
        if not os.path.isdir(path):
            return
        time.sleep(0.1)


def unified_hierarchy():
    for line in open('/proc/mounts'):
        fields = line.split()
        if fields[2] == 'cgroup2':
            return fields[1]
    raise Failure('no cgroup2 hierarchy is mounted on this host')


# --- Loop filesystems of the test's own ---------------------------------------

def smartmontools_deb(made):
    '''The smartmontools package of this Debian 12 machine (scripts/install-deps.sh installs it), for
    the container, whose root filesystem holds only the package's dependencies.'''
    cached = sorted(glob.glob('/var/cache/apt/archives/smartmontools_*.deb'))
    if cached:
        return cached[-1]
    run(['apt-get', 'download', 'smartmontools'], cwd=made.dir, timeout=300)
    return sorted(glob.glob(os.path.join(made.dir, 'smartmontools_*.deb')))[-1]


def make_image(made, name, megabytes, mkfs):
    image = os.path.join(made.dir, name + '.img')
    with open(image, 'wb') as f:
        f.truncate(megabytes * 1024 * 1024)
    run(mkfs + [image])
    loop = run(['losetup', '-f', '--show', image]).stdout.strip()
    made.loops.append(loop)
    return loop


def fragmented_file(path, blocks):
    '''Two files take turns, block by block, with fallocate, then the other goes:
    every block of the first is an extent of its own.'''
    other = path + '.other'
    data = os.urandom(blocks * 4096)
    with open(path, 'wb') as a, open(other, 'wb') as b:
        for i in range(blocks):
            os.posix_fallocate(a.fileno(), i * 4096, 4096)
            os.posix_fallocate(b.fileno(), i * 4096, 4096)
        for f in (a, b):
            os.pwrite(f.fileno(), data, 0)
            os.fsync(f.fileno())
    os.unlink(other)
    os.sync()


def nearly_empty_chunks(mount):
    block = os.urandom(1024 * 1024)
    names = [os.path.join(mount, f'fill-{i:03}') for i in range(300)]
    for name in names:
        with open(name, 'wb') as f:
            f.write(block)
    os.sync()
    for i, name in enumerate(names):
        if i % 15:
            os.unlink(name)
    os.sync()
    run(['btrfs', 'filesystem', 'sync', mount])


def on_host(made, loop, fill):
    mount = tempfile.mkdtemp(dir=made.dir)
    opts = ['-o', 'nodiscard'] if fill.__name__.startswith('btrfs') else []
    run(['mount'] + opts + [loop, mount])
    made.host_mounts.append(mount)
    try:
        fill(mount)
    finally:
        run(['umount', mount])
        made.host_mounts.remove(mount)


# --- The container ----------------------------------------------------------

class Container:
    def __init__(self, made, tarball):
        self.made = made
        self.root = os.path.join(made.dir, 'root')
        os.mkdir(self.root)
        run(['tar', '-C', self.root, '-xf', tarball])
        self.name = 'tidewick-' + os.path.basename(made.dir).split('-')[-1].lower()
        self.name = re.sub('[^a-z0-9-]', '', self.name)[:60]
        self.pid = None

    def boot(self):
        cgroup = os.path.join(unified_hierarchy(), os.path.basename(self.made.dir))
        os.mkdir(cgroup)
        self.made.cgroup = cgroup

        def into_cgroup():
            with open(os.path.join(cgroup, 'cgroup.procs'), 'w') as procs:
                procs.write('0')

        env = dict(os.environ, SYSTEMD_NSPAWN_UNIFIED_HIERARCHY='1')
        self.console = open(os.path.join(self.made.dir, 'console.log'), 'w')
        # A booted system lets root open files by handle, as the engine does with
        # the files its scans list; nspawn's own filter refuses it to a container unless asked.
        self.made.nspawn = subprocess.Popen(
            ['systemd-nspawn', '--quiet', '--register=no', '--keep-unit', '-D', self.root, '-b',
             '--console=pipe', '-M', self.name, '--system-call-filter=bpf open_by_handle_at', '--capability=all',
             '--drop-capability=CAP_SYS_TIME,CAP_SYS_MODULE,CAP_WAKE_ALARM,CAP_SYSLOG'],
            stdin=subprocess.DEVNULL, stdout=self.console, stderr=subprocess.STDOUT, env=env,
            preexec_fn=into_cgroup)
        deadline = time.time() + 60
        while time.time() < deadline and self.pid is None:
            if self.made.nspawn.poll() is not None:
                raise Failure('systemd-nspawn ended: ' + open(self.console.name).read()[-3000:])
            children = self.children(self.made.nspawn.pid)
            self.pid = children[0] if children else None
            time.sleep(0.1)
        state = ''
        while time.time() < deadline:
            state = self.run(['systemctl', 'is-system-running'], check=False).stdout.strip()
            if state in ('running', 'degraded'):
                break
            time.sleep(0.3)
        if state != 'running':
            failed = self.run(['systemctl', '--failed', '--no-legend'], check=False).stdout
            raise Failure(f'the container did not come up: {state}\n{failed}')

    @staticmethod
    def children(pid):
        found = []
        for task in glob.glob(f'/proc/{pid}/task/*/children'):
            found += [int(p) for p in open(task).read().split()]
        return found

    def run(self, cmd, check=True, timeout=300, input=None):
        env = {'PATH': '/usr/sbin:/usr/bin:/sbin:/bin', 'LANG': 'C.UTF-8'}
        result = subprocess.run(['nsenter', '-t', str(self.pid), '-a', '--'] + cmd, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True, timeout=timeout, env=env, input=input)
        if check and result.returncode != 0:
            raise Failure(f'in the container, {cmd!r} ended with {result.returncode}:\n'
                          f'{result.stdout}{result.stderr}')
        return result

    def write(self, path, text):
        self.run(['sh', '-c', 'cat > "$1"', 'sh', path], input=text)

    def copy_in(self, host_file, path):
        shutil.copy(host_file, self.root + path)

    def add_device(self, loop):
        rdev = os.stat(loop).st_rdev
        self.run(['mknod', '-m', '660', loop, 'b', str(os.major(rdev)), str(os.minor(rdev))])

    def as_user(self, cmd, session='seat', timeout=300, stdin_script=None):
        '''Runs `cmd` as the test's user and gives (exit code, stdout, stderr, seconds
        the command itself took). session: "seat" (a logind session at seat0,
        as a display manager opens one), "no seat" (a PAM session without a
        seat), "none" (no session at all).'''
        timed = ['/bin/sh', '-c', 'start=$(date +%s%N); "$@"; code=$?; end=$(date +%s%N); '
                 'echo "@took $(( (end - start) / 1000000 ))" >&2; exit $code', 'timed'] + cmd
        props = ['--uid=' + USER] if session == 'none' else ['-p', 'PAMName=login', '-p', 'User=' + USER]
        env = ['-E', 'XDG_SESSION_CLASS=user', '-E', 'XDG_SESSION_TYPE=wayland']
        if session == 'seat':
            env += ['-E', 'XDG_SEAT=seat0']
        if session == 'none':
            env = []
        result = self.run(['systemd-run', '--quiet', '--wait', '--pipe', '--collect'] + props + env +
                          ['-E', 'SDL_AUDIODRIVER=dummy', '-E', 'QT_QPA_PLATFORM=offscreen', '--'] + timed,
                          check=False, timeout=timeout)
        took = re.search(r'^@took (\d+)$', result.stderr, re.M)
        err = re.sub(r'^@took \d+\n', '', result.stderr, flags=re.M)
        return result.returncode, result.stdout, err, (int(took.group(1)) / 1000 if took else None)


# --- The checks ----------------------------------------------------------------

class Checks:
    def __init__(self):
        self.failed = []
        self.passed = 0

    def expect(self, ok, what, detail=''):
        if ok:
            self.passed += 1
            log('ok: ' + what)
        else:
            self.failed.append(what)
            log('FAILED: ' + what + ('\n' + detail.rstrip() if detail else ''))
        return ok


def extents(container, path):
    out = container.run(['filefrag', '--', path]).stdout
    match = re.search(r': (\d+) extents? found', out)
    return int(match.group(1)) if match else -1


def btrfs_data(container, mount):
    out = container.run(['btrfs', 'filesystem', 'df', '-b', '--', mount]).stdout
    match = re.search(r'^Data, [^:]+: total=(\d+)', out, re.M)
    return int(match.group(1)) if match else -1


def line_for(out, prefix, pattern):
    return re.search('^' + re.escape(prefix) + ': ' + pattern, out, re.M) is not None


def unit_state(container, unit):
    '''[ActiveState, Result] of the unit.'''
    out = container.run(['systemctl', 'show', '-p', 'ActiveState', '-p', 'Result', unit], check=False).stdout
    values = dict(line.split('=', 1) for line in out.splitlines() if '=' in line)
    return [values.get('ActiveState', '?'), values.get('Result', '?')]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('source')
    parser.add_argument('--deb')
    args = parser.parse_args()
    if os.geteuid() != 0:
        print('skipped: the real-system test boots a container and makes loop devices, which needs root')
        return SKIP
    for tool in ('systemd-nspawn', 'mmdebstrap', 'nsenter', 'losetup'):
        if not shutil.which(tool):
            raise Failure(f'{tool} is missing: scripts/install-deps.sh installs it')

    def interrupted(signum, _frame):
        raise Interrupted(signal.Signals(signum).name)

    for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGALRM):
        signal.signal(signum, interrupted)
    signal.alarm(DEADLINE_S)

    started = time.time()
    deb = args.deb
    if not deb:
        log('building the package from the checkout (make package)')
        build = os.path.join(args.source, 'build-package')
        # A make of its own, not a part of the one that may have started this test.
        env = {k: v for k, v in os.environ.items() if k not in ('MAKEFLAGS', 'MFLAGS', 'MAKELEVEL')}
        run(['make', '-C', args.source, 'package', 'PKG_BUILD=' + build], timeout=DEADLINE_S, env=env)
        debs = glob.glob(os.path.join(build, 'tidewick_*.deb'))
        if len(debs) != 1:
            raise Failure(f'make package left {debs}')
        deb = debs[0]
    tarball = root_image(deb)

    sweep_leftovers()
    made = Made()
    checks = Checks()
    try:
        log(f'working in {made.dir}')
        c = Container(made, tarball)
        # The filesystems, made and filled on the host.
        ext4 = ['mkfs.ext4', '-q', '-F', '-E', 'lazy_itable_init=0,lazy_journal_init=0']
        disk_hdd = make_image(made, 'ext4-hdd', 256, ext4)
        disk_ssd = make_image(made, 'ext4-ssd', 128, ext4)
        disk_btrfs = make_image(made, 'btrfs', 512, ['mkfs.btrfs', '-q', '-f'])
        disk_offline = make_image(made, 'ext4-unmounted', 64, ext4)
        disk_damaged = make_image(made, 'ext4-damaged', 64, ext4)
        run(['debugfs', '-w', '-R', 'ssv error_count 2', made.loops[-1]])
        disk_slow = make_image(made, 'ext4-slow', 768, ext4)
        # xfs_fsr, xfs_repair and fsck.fat under the units' filter too.
        # Without reflink, so that xfs_fsr has it to defragment.
        disk_xfs = make_image(made, 'xfs', 320, ['mkfs.xfs', '-q', '-f', '-m', 'reflink=0'])
        disk_xfs_offline = make_image(made, 'xfs-unmounted', 320, ['mkfs.xfs', '-q', '-f'])
        disk_vfat_offline = make_image(made, 'vfat-unmounted', 64, ['mkfs.vfat'])

        def ext4_fill(mount):
            fragmented_file(os.path.join(mount, 'fragmented'), 1500)

        def slow_fill(mount):
            # A big one, so that a job is still at work when it is stopped.
            fragmented_file(os.path.join(mount, 'large'), 60000)

        def btrfs_fill(mount):
            nearly_empty_chunks(mount)
            fragmented_file(os.path.join(mount, 'fragmented'), 1500)

        on_host(made, disk_hdd, ext4_fill)
        on_host(made, disk_btrfs, btrfs_fill)
        on_host(made, disk_slow, slow_fill)
        on_host(made, disk_xfs, ext4_fill)

        c.boot()
        log(f'booted in {time.time() - started:.0f} s since the start')
        c.copy_in(deb, '/root/' + os.path.basename(deb))
        # smartmontools, which the package recommends, so that the check asks each disk for its health.
        smart = smartmontools_deb(made)
        c.copy_in(smart, '/root/' + os.path.basename(smart))
        c.run(['apt-get', 'install', '-y', '-q', '--no-install-recommends', '/root/' + os.path.basename(deb),
               '/root/' + os.path.basename(smart)], timeout=300)
        c.run(['useradd', '--create-home', '--shell', '/bin/sh', USER])
        for loop in made.loops:
            c.add_device(loop)
        mounts = {'/srv/hdd': disk_hdd, '/srv/ssd': disk_ssd, '/srv/btrfs': disk_btrfs, '/srv/slow': disk_slow,
                  '/srv/damaged': disk_damaged, '/srv/xfs': disk_xfs}
        for mount, loop in mounts.items():
            c.run(['mkdir', '-p', mount])
            c.run(['mount'] + (['-o', 'nodiscard'] if 'btrfs' in mount else []) + [loop, mount])

        def config(*lines):
            c.write('/etc/tidewick/disks.conf', '\n'.join(['auto = no', 'mains-only = no'] + list(lines)) + '\n')

        normal = ['include = /srv/hdd', 'treat-as = /srv/hdd hdd', 'include = /srv/ssd', 'treat-as = /srv/ssd ssd',
                  'include = /srv/btrfs', 'treat-as = /srv/btrfs hdd', 'include = ' + disk_offline,
                  'include = /srv/xfs', 'treat-as = /srv/xfs hdd', 'include = ' + disk_xfs_offline,
                  'include = ' + disk_vfat_offline]
        config(*normal)

        # Installed, verified by systemd, nothing enabled.
        units = ['tidewick-broker.service'] + [f'tidewick-{j}.service' for j in
                                               ('check', 'defrag-files', 'defrag-full', 'defrag-freespace')]
        verify = c.run(['systemd-analyze', 'verify'] + ['/usr/lib/systemd/system/' + u for u in units], check=False)
        checks.expect(verify.returncode == 0 and not verify.stderr.strip(), 'systemd-analyze verify finds nothing',
                      verify.stdout + verify.stderr)
        enabled = c.run(['systemctl', 'is-enabled'] + units, check=False).stdout.split()
        checks.expect(enabled == ['static'] * len(units), 'nothing is enabled', ' '.join(enabled))

        # The check: a scrub, the unmounted read-only check, the error records.
        code, out, err, _ = c.as_user([STANDIN + 'scandskw.exe', '/A', '/N'])
        shown = f'exit {code}\n{out}{err}'
        checks.expect(code == 0, 'the check ends 0', shown)
        checks.expect(line_for(out, '/srv/btrfs', r'scrub done'), 'the check scrubs btrfs', shown)
        for device, kind in ((disk_offline, 'ext4'), (disk_xfs_offline, 'xfs'), (disk_vfat_offline, 'vfat')):
            checks.expect(line_for(out, device, r'.*done'), f'the check checks the unmounted {kind}', shown)
        checks.expect(unit_state(c, 'tidewick-check.service') == ['inactive', 'success'],
                      'the check unit ends inactive', ' '.join(unit_state(c, 'tidewick-check.service')))
        # A loop disk has no health record: the check says so, and never calls it good.
        checks.expect(line_for(out, disk_hdd, r'health skipped \(health not reported by this disk\)$'),
                      "the check reads a loop disk's health as not reported", shown)
        status = c.as_user(['tidewick-disks', 'status', '--json'])[1]
        try:
            row = next(r for r in json.loads(status) if r['mount'] == '/srv/hdd')
            disk = row['disks'][0]
        except (ValueError, StopIteration, KeyError, IndexError):
            disk = {}
        checks.expect(disk.get('device') == disk_hdd and disk.get('health') == 'not-reported',
                      "status tells the loop disk's health as not reported", status)

        # One filesystem alone, as the window's row starts it: the check's
        # template instance for /srv/hdd through StartFor; only its state changes.
        def kept_states():
            out = c.run(['sh', '-c', 'sha256sum /var/lib/tidewick/fs-*.state']).stdout
            return {path: digest for digest, path in (line.split() for line in out.splitlines())}

        hdd_uuid = c.run(['blkid', '-s', 'UUID', '-o', 'value', disk_hdd]).stdout.strip()
        hdd_state = f'/var/lib/tidewick/fs-{hdd_uuid}.state'
        before = kept_states()
        time.sleep(1.1)  # the check's kept times are in seconds
        code, out, err, _ = c.as_user([STANDIN + 'scandskw.exe', '/A', '/N', '--only', 'UUID=' + hdd_uuid.upper()])
        shown = f'exit {code}\n{out}{err}'
        named = [line for line in out.splitlines() if line.startswith('/')]
        # Its lines, and the health of the disk under it.
        ours = ('/srv/hdd: ', disk_hdd + ': ')
        checks.expect(code == 0 and named and all(line.startswith(ours) for line in named),
                      'the check of one filesystem ends 0 with its lines alone', shown)
        one_unit = f'tidewick-check@{hdd_uuid}.service'
        checks.expect(unit_state(c, one_unit) == ['inactive', 'success'], 'its instance unit ran and ended inactive',
                      ' '.join(unit_state(c, one_unit)))
        after = kept_states()
        checks.expect(hdd_state in before and after.keys() == before.keys() and after[hdd_state] != before[hdd_state]
                      and all(after[p] == before[p] for p in before if p != hdd_state),
                      "only that filesystem's state changed", f'{before}\n{after}\n{shown}')
        # The window's Analyse of that row: the plan as the user, who cannot read the superblock.
        code, out, err, _ = c.as_user([STANDIN + 'defrag.exe', '/ALL', '/U', '/NOPROMPT', '--only', 'UUID=' + hdd_uuid,
                                       '--plan'])
        shown = f'exit {code}\n{out}{err}'
        named = [line for line in out.splitlines() if line.startswith('/')]
        checks.expect(code == 0 and named and all(line.startswith('/srv/hdd: ') for line in named)
                      and out.rstrip().splitlines()[-1].startswith('Plan: '),
                      "the user's plan of one filesystem has its lines alone", shown)
        checks.expect(kept_states() == after, "the user's plan changed no state", shown)
        report = c.run(['tail', '-n', '1', f'/run/tidewick/check@{hdd_uuid}.log'], check=False).stdout.strip()
        checks.expect(report == '@exit 0', 'the instance wrote its own report', report)
        # A UUID that names nothing maintained: one line, 64, nothing done, no failed unit.
        stray = '0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0'
        code, out, err, _ = c.as_user([STANDIN + 'scandskw.exe', '/A', '/N', '--only', 'UUID=' + stray])
        shown = f'exit {code}\n{out}{err}'
        checks.expect(code == 64 and f'--only UUID={stray}: no filesystem that the disk tools maintain' in out + err,
                      'an unknown filesystem is refused with 64 and its line', shown)
        checks.expect(kept_states() == after, 'the refused run changed no state', shown)
        stray_state = unit_state(c, f'tidewick-check@{stray}.service')
        checks.expect(stray_state[0] == 'inactive' and stray_state[1] == 'success',
                      'the refused instance does not fail', ' '.join(stray_state))

        # Files only: ext4 and btrfs files defragmented, the ssd trimmed.
        before = {p: extents(c, p) for p in ('/srv/hdd/fragmented', '/srv/btrfs/fragmented', '/srv/xfs/fragmented')}
        code, out, err, _ = c.as_user([STANDIN + 'defrag.exe', '/ALL', '/U', '/NOPROMPT'])
        shown = f'exit {code}\n{out}{err}'
        checks.expect(code == 0, 'optimising files ends 0', shown)
        for path, count in before.items():
            after = extents(c, path)
            checks.expect(count > 500 and 1 <= after < count / 10, f'{path} is defragmented ({count} -> {after})',
                          shown)
        checks.expect(line_for(out, '/srv/ssd', r'trim done \((?!0 bytes)'), 'the ssd is trimmed', shown)
        # The files the scans list are opened by their handles, which the unit's filter lets through.
        filtered = c.run(['systemctl', 'show', '-p', 'SystemCallFilter', 'tidewick-defrag-files.service'],
                         check=False).stdout
        checks.expect('open_by_handle_at' in filtered.replace('=', ' ').split(),
                      'the files job may open files by handle', filtered)

        # Free space only: the nearly empty btrfs chunks are balanced away.
        allocated = btrfs_data(c, '/srv/btrfs')
        code, out, err, _ = c.as_user([STANDIN + 'defrag.exe', '/ALL', '/Q', '/DETAILED', '/NOPROMPT'])
        shown = f'exit {code}\n{out}{err}'
        checks.expect(code == 0, 'consolidating free space ends 0', shown)
        now = btrfs_data(c, '/srv/btrfs')
        checks.expect(0 < now < allocated, f'btrfs is balanced ({allocated} -> {now} bytes of data chunks)', shown)

        # The full optimisation.
        code, out, err, _ = c.as_user([STANDIN + 'defrag.exe', '/ALL', '/DETAILED', '/NOPROMPT'])
        shown = f'exit {code}\n{out}{err}'
        checks.expect(code == 0 and re.search(r'^Summary: .* 0 failed', out, re.M) is not None,
                      'the full optimisation ends 0 with nothing failed', shown)

        # A problem found reaches the user as 1, and the unit ends inactive.
        config('include = /srv/damaged', 'treat-as = /srv/damaged hdd')
        code, out, err, _ = c.as_user([STANDIN + 'scandskw.exe', '/A', '/N'])
        shown = f'exit {code}\n{out}{err}'
        checks.expect(code == 1 and 'problem found' in out, 'a problem found exits 1', shown)
        state = unit_state(c, 'tidewick-check.service')
        checks.expect(state == ['inactive', 'success'], 'a found problem leaves the unit inactive', ' '.join(state))

        # A stop: the stand-in is signalled while its job runs.
        config('include = /srv/slow', 'treat-as = /srv/slow hdd')
        stop_result = stop_while_running(c, checks)
        config(*normal)
        state = unit_state(c, 'tidewick-defrag-full.service')
        checks.expect(state == ['inactive', 'success'], 'a stop leaves the unit inactive', ' '.join(state))
        system = c.run(['systemctl', 'is-system-running'], check=False).stdout.strip()
        checks.expect(system == 'running', 'the system is still running after the stop', system + stop_result)

        # The memory bound: a check under a MemoryMax far below its need is
        # ended by the kernel, and told as stopped at the bound.
        memory_bound(c, checks)

        # Refusals, in under a second each.
        for session, why in (('none', 'no session'), ('no seat', 'a session without a seat')):
            code, out, err, took = c.as_user([STANDIN + 'scandskw.exe', '/A', '/N'], session=session)
            checks.expect(code == 3 and took is not None and took < 1.0 and
                          'refused: this session is not local and active' in err,
                          f'{why}: refused with 3 in under a second ({took} s)', f'exit {code}\n{out}{err}')
        # No user starts the units directly, whatever the job mode.
        for mode in ('flush', 'replace'):
            code, out, err, _ = c.as_user(['systemctl', '--no-ask-password', 'start', '--job-mode=' + mode,
                                           'tidewick-check.service'])
            checks.expect(code != 0 and ('Access denied' in err or 'authentication required' in err.lower()),
                          f'systemctl start --job-mode={mode} of a unit is refused to the seat user',
                          f'exit {code}\n{out}{err}')

        # The runner's whole normal run through the units.
        c.run(['runuser', '-u', USER, '--', 'mkdir', '-p', f'/home/{USER}/.config/Tidewick'])
        code, out, err, _ = c.as_user(['/usr/bin/Tidewick'], timeout=300)
        shown = f'exit {code}\n{out}{err}'
        ended = re.findall(r'tool ended with exit code (\d+)', err)
        checks.expect(code == 0 and ended and all(e == '0' for e in ended), "the runner's normal run ends well",
                      shown)

        journal = c.run(['journalctl', '--no-pager', '-o', 'cat', '-u', 'tidewick-*']).stdout
        found = [fault for fault in JOURNAL_FAULTS if fault in journal]
        checks.expect(not found and ('Started' in journal or 'Finished' in journal),
                      "the units' journal holds no " + ', '.join(JOURNAL_FAULTS),
                      'found: ' + ', '.join(found) + '\n' + journal[-6000:])
        failed = c.run(['systemctl', '--failed', '--no-legend'], check=False).stdout.strip()
        checks.expect(not failed, 'no unit failed', failed)

        # The broker ends by itself once idle.
        deadline = time.time() + 45
        while time.time() < deadline and c.run(['systemctl', 'is-active', 'tidewick-broker.service'],
                                                check=False).stdout.strip() != 'inactive':
            time.sleep(1)
        state = unit_state(c, 'tidewick-broker.service')
        checks.expect(state == ['inactive', 'success'], 'the broker ends when idle', ' '.join(state))
        system = c.run(['systemctl', 'is-system-running'], check=False).stdout.strip()
        checks.expect(system == 'running', 'the system is running at the end', system)
    except Interrupted as why:
        log(f'interrupted ({why}): cleaning up')
        checks.failed.append('interrupted')
    finally:
        made.cleanup()
    log(f'{checks.passed} checks passed, {len(checks.failed)} failed, in {time.time() - started:.0f} s')
    return 1 if checks.failed else 0


def memory_bound(c, checks):
    '''Runs the check under a small MemoryMax override of its unit, where the
    container's cgroups have the memory controller, and checks that it is told
    as "stopped (memory bound)" with exit code 4.'''
    controllers = c.run(['cat', '/sys/fs/cgroup/cgroup.controllers'], check=False).stdout.split()
    if 'memory' not in controllers:
        log('not tried: the memory bound (the container has no memory controller on this host, '
            'so no MemoryMax= is held)')
        return
    drop_in = '/run/systemd/system/tidewick-check.service.d'
    c.run(['mkdir', '-p', drop_in])
    c.write(drop_in + '/memory.conf', '[Service]\nMemoryHigh=infinity\nMemoryMax=3M\nMemorySwapMax=0\n')
    c.run(['systemctl', 'daemon-reload'])
    try:
        code, out, err, _ = c.as_user([STANDIN + 'scandskw.exe', '/A', '/N'])
        shown = f'exit {code}\n{out}{err}'
        state = unit_state(c, 'tidewick-check.service')
        checks.expect(code == 4 and 'stopped (memory bound)' in out + err,
                      'a check that meets its memory bound is told so and exits 4', shown + ' '.join(state))
        checks.expect(state[1] == 'oom-kill', "the unit's end is the kernel's at the bound", ' '.join(state))
    finally:
        c.run(['rm', '-rf', drop_in])
        c.run(['systemctl', 'daemon-reload'])
        c.run(['systemctl', 'reset-failed', 'tidewick-check.service'], check=False)


def stop_while_running(c, checks):
    '''Starts the full optimisation as the seat user, signals its stand-in as soon
    as the unit runs, and checks that it ends with 4.'''
    # The moment the defragmentation step begins, as its report says.
    script = ('"$0" /ALL /DETAILED /NOPROMPT & p=$!; '
              'for i in $(seq 1000); do grep -q "^@step .* defragment " /run/tidewick/defrag-full.log 2>/dev/null '
              '&& [ /run/tidewick/defrag-full.log -nt "$HOME/.started" ] && break; sleep 0.01; done; '
              'kill -TERM $p; wait $p')
    c.run(['runuser', '-u', USER, '--', 'touch', f'/home/{USER}/.started'])
    time.sleep(0.05)
    code, out, err, _ = c.as_user(['/bin/sh', '-c', script, STANDIN + 'defrag.exe'])
    shown = f'exit {code}\n{out}{err}'
    checks.expect(code == 4, 'a stopped job exits 4', shown)
    return '\n' + shown


if __name__ == '__main__':
    try:
        sys.exit(main())
    except Failure as failure:
        print('FAILED: ' + str(failure), flush=True)
        sys.exit(1)
