"""The time a run would take at a 3.5-inch 1.44M floppy drive.

Replays the transfer log a run leaves in FLOPPYSET_TRANSFER_LOG (one line a
transfer: "R|W FIRST COUNT PATH", in order; another program's transfers
turned into such lines from strace, read_strace) through a model of the
drive:

- 300 rpm, so a revolution takes 200 ms; 18 sectors a track pass the head
  evenly spaced, 11.1 ms each, on both heads alike (no skew between tracks,
  as a DOS format lays them out); 2 heads, 80 cylinders; sector n of the
  disk is on cylinder n // 36, head n // 18 % 2, position n % 18;
- a step of 3 ms from one cylinder to the next, and 15 ms for the head to
  settle after any seek; a change of head costs nothing;
- a sector can be read or written only as it passes under the head: a
  transfer waits for the rotation to bring its first sector round, then
  takes 11.1 ms a sector, one track after the other;
- a disk is put in when the log turns to another device than the one
  before (an insertion): its motor starts (500 ms), with sector 0 about to
  come round and the head where the last disk left it (cylinder 0 for the
  first);
- the host and the controller take no time of their own between transfers.

Two limits stand beside a run, each with every sector the run reads (or
writes) on a disk taken once, one insertion a disk:

- the in-order limit (limit_stream): the sectors in sector order, as a
  program reaching the drive through the kernel gets them; each cylinder
  step costs it nearly a revolution (47.8 s for a full disk, the motor
  left out);
- the medium's bound (bound_cost): each track's sectors taken in the order
  they pass under the head, from the first sector boundary after the head
  lands, the cylinders swept in the cheaper direction (33.8 s for a full
  disk).

Left out: formatting (a tray's blank disks are made by the program, a real
drive's come formatted) and the kernel's page cache in front of a real
device (each logged transfer reaches the medium).

The figures are those of the data sheets of 3.5-inch high-density drives.
"""

import math
import os
import re
import tempfile
from dataclasses import dataclass, field

REVOLUTION = 0.2            # s, at 300 rpm
SECTORS_PER_TRACK = 18
HEADS = 2
CYLINDERS = 80
STEP = 0.003                # s, track to track
SETTLE = 0.015              # s, head settling after a seek
MOTOR_START = 0.5           # s, spin-up when a disk is put in
SECTOR_TIME = REVOLUTION / SECTORS_PER_TRACK
SECTOR_BYTES = 512
DISK_SECTORS = SECTORS_PER_TRACK * HEADS * CYLINDERS
SYSTEM_SECTORS = 33         # a 1.44M disk's boot sector, two FATs and root


@dataclass
class Cost:
    """Time at the drive, by what it went to."""
    transfers: int = 0
    sectors: int = 0
    again: int = 0          # transfers starting on a sector the one before ended on
    seek: float = 0.0       # stepping and settling
    turning: float = 0.0    # waiting for the sector to come round
    moving: float = 0.0     # the sectors passing under the head

    def total(self):
        return self.seek + self.turning + self.moving

    def add(self, other):
        self.transfers += other.transfers
        self.sectors += other.sectors
        self.again += other.again
        self.seek += other.seek
        self.turning += other.turning
        self.moving += other.moving


@dataclass
class Drive:
    """The head's cylinder and the time since the motor started."""
    cylinder: int = 0
    clock: float = 0.0

    def transfer(self, first, count):
        """Moves the head over sectors first .. first + count - 1, in order;
        answers the Cost."""
        return self.transfer_from(first, count)[0]

    def transfer_from(self, first, count):
        """transfer, answering also the Cost of reaching its first sector
        (seek and turning)."""
        cost = Cost(transfers=1, sectors=count)
        arrival = None
        sector = first
        end = first + count
        while sector < end:
            track = sector // SECTORS_PER_TRACK
            position = sector % SECTORS_PER_TRACK
            run = min(end - sector, SECTORS_PER_TRACK - position)
            cylinder = track // HEADS
            if cylinder != self.cylinder:
                seek = abs(cylinder - self.cylinder) * STEP + SETTLE
                self.clock += seek
                cost.seek += seek
                self.cylinder = cylinder
            # The rotation wait, to the start of the sector's slot; a start
            # within a rounding error of now is now.
            angle = self.clock % REVOLUTION
            wait = (position * SECTOR_TIME - angle) % REVOLUTION
            if wait > REVOLUTION - 1e-9:
                wait = 0.0
            self.clock += wait
            cost.turning += wait
            if arrival is None:
                arrival = Cost(seek=cost.seek, turning=wait)
            self.clock += run * SECTOR_TIME
            cost.moving += run * SECTOR_TIME
            sector += run
        return cost, arrival or Cost()


@dataclass
class DiskCost:
    """One disk's time at the drive, the system area's and the data's. The
    system area's holds its transfers and the way back to the data after
    them (the seek and the wait for the sector): the whole cost of a visit
    to the FAT and the root."""
    system: Cost = field(default_factory=Cost)
    data: Cost = field(default_factory=Cost)

    def total(self):
        return MOTOR_START + self.system.total() + self.data.total()


def replay(transfers, drive=None):
    """Answers the DiskCost of [(op, first, count)] on one disk, in order, on
    drive (a new one: the head on cylinder 0) as it stands."""
    drive = drive or Drive()
    disk = DiskCost()
    in_system = False
    before = None
    for op, first, count in transfers:
        cost, arrival = drive.transfer_from(first, count)
        if before and before[0] == op and first == before[1] + before[2] - 1:
            cost.again = 1
        before = (op, first, count)
        if first < SYSTEM_SECTORS:
            disk.system.add(cost)
            in_system = True
            continue
        if in_system:
            disk.system.seek += arrival.seek
            disk.system.turning += arrival.turning
            cost.seek -= arrival.seek
            cost.turning -= arrival.turning
            in_system = False
        disk.data.add(cost)
    return disk


def with_verify(transfers):
    """The transfers of a run that reads back every write at once."""
    out = []
    for t in transfers:
        out.append(t)
        if t[0] == "W":
            out.append(("R", t[1], t[2]))
    return out


def limit_stream(transfers, op):
    """Every sector that transfers of op touch, once, in track order, as
    the fewest transfers that keep the system area's apart from the data's."""
    sectors = sorted({s for o, first, count in transfers if o == op
                      for s in range(first, first + count)})
    out = []
    for s in sectors:
        if out and out[-1][1] + out[-1][2] == s and s != SYSTEM_SECTORS:
            out[-1] = (op, out[-1][1], out[-1][2] + 1)
        else:
            out.append((op, s, 1))
    return out


def held_system_area(transfers):
    """The transfers with the system area's writes held to the end of the
    disk: each of its sectors written there once, in order."""
    kept = [t for t in transfers if not (t[0] == "W" and t[1] < SYSTEM_SECTORS)]
    held = [t for t in transfers if t[0] == "W" and t[1] < SYSTEM_SECTORS]
    return kept + limit_stream(held, "W")


def insertions(lines):
    """Answers [(device path, [(op, first, count)])] of [(op, first, count,
    path)] in order: one entry for each run of lines on the same device (a
    disk put in)."""
    out = []
    for op, first, count, path in lines:
        if first < 0 or count < 1 or first + count > DISK_SECTORS:
            raise ValueError(f"past the end of a 1.44M disk: {op} {first} {count} {path}")
        if not out or out[-1][0] != path:
            out.append((path, []))
        out[-1][1].append((op, first, count))
    return out


def read_log(path):
    """Answers the insertions of a transfer log (insertions)."""
    lines = []
    with open(path) as f:
        for number, line in enumerate(f, 1):
            parts = line.rstrip("\n").split(" ", 3)
            if len(parts) != 4 or parts[0] not in ("R", "W"):
                raise ValueError(f"{path}:{number}: not a transfer: {line!r}")
            lines.append((parts[0], int(parts[1]), int(parts[2]), parts[3]))
    return insertions(lines)


def by_disk(runs):
    """Answers [(path, transfers)] of insertions, each disk once with all
    its transfers, in the order of their first insertion."""
    disks = {}
    for path, transfers in runs:
        disks.setdefault(path, []).extend(transfers)
    return list(disks.items())


_STRACE_CALL = re.compile(r"^(\d+) +(?:<\.\.\. (\w+) resumed>|(\w+)\()(.*)$")
_STRACE_FD = re.compile(r"(\d+)<([^>]*)>")
_STRACE_RESULT = re.compile(r"\)\s+=\s+(-?\d+)")


def read_strace(path, is_disk, left_out=()):
    """Answers the insertions (insertions) of the transfers an strace log
    holds (strace -f -y -e trace=execve,read,write,pread64,pwrite64,lseek)
    on the files is_disk(path) takes, each call as one line of the sectors
    it touched; the calls of processes running a program named in left_out
    are left out."""
    lines = []
    pending = {}    # pid: the first half of an unfinished call
    program = {}    # pid: the program it runs
    offsets = {}    # (pid, fd): the file offset
    with open(path, errors="replace") as f:
        for raw in f:
            m = _STRACE_CALL.match(raw.rstrip("\n"))
            if not m:
                continue
            pid, resumed, name, rest = m.group(1), m.group(2), m.group(3), m.group(4)
            if rest.endswith("<unfinished ...>"):
                pending[pid] = (name, rest[: -len("<unfinished ...>")])
                continue
            if resumed:
                name, head = pending.pop(pid, (resumed, ""))
                rest = head + rest
            if name == "execve":
                if _STRACE_RESULT.search(rest) and _STRACE_RESULT.search(rest).group(1) == "0":
                    program[pid] = os.path.basename(rest.split('"')[1])
                continue
            if name not in ("read", "write", "pread64", "pwrite64", "lseek"):
                continue
            fd = _STRACE_FD.match(rest)
            result = _STRACE_RESULT.search(rest)
            if not fd or not result or int(result.group(1)) < 0:
                continue
            key = (pid, fd.group(1))
            done = int(result.group(1))
            if name == "lseek":
                offsets[key] = done
                continue
            if name in ("pread64", "pwrite64"):
                at = int(rest[: result.start()].rsplit(",", 1)[1])
            else:
                at = offsets.get(key, 0)
                offsets[key] = at + done
            if done == 0 or not is_disk(fd.group(2)) or program.get(pid) in left_out:
                continue
            first = at // SECTOR_BYTES
            count = -(-(at + done) // SECTOR_BYTES) - first
            lines.append(("R" if name in ("read", "pread64") else "W", first, count, fd.group(2)))
    return insertions(lines)


@dataclass
class RunCost:
    """A run's time at the drive over all its insertions."""
    disks: int = 0          # insertions
    system: Cost = field(default_factory=Cost)
    data: Cost = field(default_factory=Cost)

    def motor(self):
        return self.disks * MOTOR_START

    def total(self):
        return self.motor() + self.system.total() + self.data.total()

    def add(self, disk):
        self.disks += 1
        self.system.add(disk.system)
        self.data.add(disk.data)


def run_cost(runs, shape=lambda transfers: transfers):
    """Answers the RunCost of insertions [(path, transfers)] in order, each
    one's transfers passed through shape first, the head going on from
    where the disk before left it."""
    run = RunCost()
    drive = Drive()
    for _, transfers in runs:
        drive.clock = 0.0
        run.add(replay(shape(transfers), drive))
    return run


def limit_cost(runs, op):
    """Answers the RunCost of the in-order limit of insertions: each disk
    once, every sector of op it had, in sector order."""
    return run_cost(by_disk(runs), lambda t: limit_stream(t, op))


def sweep(drive, sectors, op, cylinders):
    """Takes sectors (a set) track by track over cylinders in that order,
    each track's in the order they pass under the head from the first
    sector boundary after the head gets there; answers the DiskCost."""
    disk = DiskCost()
    for cylinder in cylinders:
        for head in range(HEADS):
            base = (cylinder * HEADS + head) * SECTORS_PER_TRACK
            wanted = [p for p in range(SECTORS_PER_TRACK) if base + p in sectors]
            if not wanted:
                continue
            if cylinder != drive.cylinder:
                seek = abs(cylinder - drive.cylinder) * STEP + SETTLE
                drive.clock += seek
                (disk.system if base < SYSTEM_SECTORS else disk.data).seek += seek
                drive.cylinder = cylinder
            # The first whole sector to come round; one within a rounding
            # error of now is now.
            slot = math.ceil(round(drive.clock % REVOLUTION / SECTOR_TIME, 9)) % SECTORS_PER_TRACK
            order = sorted(wanted, key=lambda p: (p - slot) % SECTORS_PER_TRACK)
            runs = []
            for p in order:
                if runs and runs[-1][1] + runs[-1][2] == base + p != SYSTEM_SECTORS:
                    runs[-1] = (op, runs[-1][1], runs[-1][2] + 1)
                else:
                    runs.append((op, base + p, 1))
            for t in runs:
                cost = drive.transfer(t[1], t[2])
                (disk.system if t[1] < SYSTEM_SECTORS else disk.data).add(cost)
    return disk


def bound_cost(runs, op):
    """Answers the RunCost of the medium's bound of insertions: each disk
    once, every sector of op it had, each track's in the order they pass
    under the head, the cylinders swept up or down, whichever is less."""
    run = RunCost()
    drive = Drive()
    for _, transfers in by_disk(runs):
        sectors = {s for o, first, count in transfers if o == op
                   for s in range(first, first + count)}
        best = None
        for cylinders in (range(CYLINDERS), range(CYLINDERS - 1, -1, -1)):
            trial = Drive(cylinder=drive.cylinder, clock=0.0)
            disk = sweep(trial, sectors, op, cylinders)
            if best is None or disk.total() < best[0].total():
                best = (disk, trial)
        run.add(best[0])
        drive = best[1]
    return run


def self_test():
    """Checks the model on cases worked out by hand; answers the failures."""
    failures = []

    def expect(what, got, want, within=1e-6):
        if abs(got - want) > within:
            failures.append(f"{what}: {got * 1000:.1f} ms, expected {want * 1000:.1f} ms")

    # A track written in order right after a step to it, the head arriving
    # as its first sector comes round: the seek, then one revolution.
    d = Drive(cylinder=0, clock=REVOLUTION - STEP - SETTLE)
    c = d.transfer(36, 18)
    expect("one track in order", c.total(), STEP + SETTLE + REVOLUTION)
    expect("one track in order, turning", c.turning, 0.0)
    # The same sectors one at a time in reverse: each waits nearly a turn.
    d = Drive(cylinder=1, clock=0.0)
    c = Cost()
    for s in reversed(range(36, 54)):
        c.add(d.transfer(s, 1))
    expect("one track in reverse", c.total(), 17 * (REVOLUTION - SECTOR_TIME) + REVOLUTION)
    if c.total() < 17 * REVOLUTION:
        failures.append("one track in reverse costs less than 17 revolutions")
    # Both heads of a cylinder in one transfer: two revolutions, no wait.
    d = Drive()
    expect("one cylinder", d.transfer(0, 36).total(), 2 * REVOLUTION)
    # From the last cylinder back to the FAT: 79 steps and a settle.
    d = Drive(cylinder=79, clock=0.0)
    c = d.transfer(1, 1)
    expect("back to the FAT, seek", c.seek, 79 * STEP + SETTLE)
    # A visit to the FAT costs the way there and back; the data's way out
    # to the first file stays with the data.
    disk = replay([("W", 1000, 1), ("W", 1, 1), ("W", 1001, 1)])
    expect("a visit to the FAT, seek", disk.system.seek, 2 * (27 * STEP + SETTLE))
    expect("the data's seek", disk.data.seek, 27 * STEP + SETTLE)
    expect("the data's turning", disk.data.turning,
           (1000 % 18) * SECTOR_TIME - (27 * STEP + SETTLE))
    again = replay([("W", 40, 5), ("W", 44, 5), ("R", 48, 1), ("W", 48, 2)]).data
    if again.again != 1:
        failures.append(f"{again.again} transfers counted as starting again, expected 1")
    # The limit writes each sector once, in order, in the fewest transfers.
    stream = limit_stream([("W", 5, 3), ("W", 0, 2), ("W", 1, 6), ("R", 40, 1), ("W", 30, 9)],
                          "W")
    want = [("W", 0, 8), ("W", 30, 3), ("W", 33, 6)]
    if stream != want:
        failures.append(f"limit stream {stream}, expected {want}")
    # Verify reads back each write at once: a track written from its first
    # sector is read back in the next revolution.
    plain = replay([("W", 0, 18)]).total()
    verified = replay(with_verify([("W", 0, 18)])).total()
    expect("verify of a track", verified - plain, REVOLUTION)
    # A full disk: in sector order each of the 79 steps costs a revolution
    # (the head lands just past the track's first sector); in the order the
    # sectors pass, only the step, the settle and the wait for the next
    # sector boundary.
    full = [("disk", [("W", 0, DISK_SECTORS)])]
    expect("a full disk in order", limit_cost(full, "W").total(),
           MOTOR_START + (2 * CYLINDERS + CYLINDERS - 1) * REVOLUTION)
    step = STEP + SETTLE
    to_boundary = math.ceil(step / SECTOR_TIME) * SECTOR_TIME
    expect("a full disk's bound", bound_cost(full, "W").total(),
           MOTOR_START + 2 * CYLINDERS * REVOLUTION + (CYLINDERS - 1) * to_boundary)
    if abs(bound_cost(full, "W").total() - MOTOR_START - 33.76) > 0.01:
        failures.append("a full disk's bound is not 33.8 s")
    # One track's sectors wanted out of order cost at most a revolution in
    # the bound, the head taking them as they come.
    scattered = [("disk", [("W", s, 1) for s in (53, 40, 47, 36, 44)])]
    got = bound_cost(scattered, "W")
    if got.total() > MOTOR_START + step + REVOLUTION + 1e-9:
        failures.append(f"a scattered track's bound {got.total():.3f} s is more than a turn")
    if got.total() >= limit_cost(scattered, "W").total():
        failures.append("a scattered track's bound is not below its in-order limit")
    # Each insertion starts the motor, the head where the disk before left
    # it; the same disk put in again is a new insertion.
    runs = insertions([("W", 0, 1, "a"), ("W", 1440, 1, "b"), ("R", 0, 1, "a")])
    if [p for p, _ in runs] != ["a", "b", "a"]:
        failures.append(f"insertions {runs}")
    run = run_cost(runs)
    if run.disks != 3:
        failures.append(f"{run.disks} insertions, expected 3")
    expect("the head left where the disk before left it", run.data.seek + run.system.seek,
           2 * (40 * STEP + SETTLE))
    if limit_cost(runs, "W").disks != 2:
        failures.append("the limit puts a disk in more than once")
    # strace's lines: an unfinished call, an offset moved by lseek and by a
    # read, a pwrite64 at its own offset, a file that is no disk, and the
    # calls of a program left out.
    trace = """\
10 execve("/usr/bin/mcopy", ["mcopy"], 0x0 /* 1 var */) = 0
11 execve("/usr/bin/mformat", ["mformat"], 0x0 /* 1 var */) = 0
11 write(3</t/d1.img>, "..."..., 512) = 512
10 lseek(3</t/d1.img>, 512, SEEK_SET) = 512
10 read(3</t/d1.img>, <unfinished ...>
12 read(4</t/src.dat>, "..."..., 4096) = 4096
10 <... read resumed>"..."..., 1024) = 1000
10 read(3</t/d1.img>, "..."..., 512) = 512
10 pwrite64(3</t/d1.img>, "..."..., 1024, 16896) = 1024
10 write(3</t/d1.img>, "..."..., 512) = -1 ENOSPC (No space left on device)
"""
    with tempfile.NamedTemporaryFile("w", suffix=".strace") as f:
        f.write(trace)
        f.flush()
        got = read_strace(f.name, lambda p: p.endswith(".img"), ("mformat",))
    want = [("/t/d1.img", [("R", 1, 2), ("R", 2, 2), ("W", 33, 2)])]
    if got != want:
        failures.append(f"strace read as {got}, expected {want}")
    return failures
