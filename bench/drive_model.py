"""The time a run would take at a 3.5-inch 1.44M floppy drive.

Replays the transfer log a run leaves in FLOPPYSET_TRANSFER_LOG (one line a
transfer: "R|W FIRST COUNT PATH", in order) through a model of the drive:

- 300 rpm, so a revolution takes 200 ms; 18 sectors a track pass the head
  evenly spaced, 11.1 ms each, on both heads alike (no skew between tracks,
  as a DOS format lays them out); 2 heads, 80 cylinders; sector n of the
  disk is on cylinder n // 36, head n // 18 % 2, position n % 18;
- a step of 3 ms from one cylinder to the next, and 15 ms for the head to
  settle after any seek; a change of head costs nothing;
- a sector can be read or written only as it passes under the head: a
  transfer waits for the rotation to bring its first sector round, then
  takes 11.1 ms a sector, one track after the other;
- the motor starts once for each disk (500 ms), with the head on cylinder 0
  and sector 0 about to come round;
- the host and the controller take no time of their own between transfers.

The figures are those of the data sheets of 3.5-inch high-density drives.
"""

from dataclasses import dataclass, field

REVOLUTION = 0.2            # s, at 300 rpm
SECTORS_PER_TRACK = 18
HEADS = 2
CYLINDERS = 80
STEP = 0.003                # s, track to track
SETTLE = 0.015              # s, head settling after a seek
MOTOR_START = 0.5           # s, spin-up when a disk is put in
SECTOR_TIME = REVOLUTION / SECTORS_PER_TRACK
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


def replay(transfers):
    """Answers the DiskCost of [(op, first, count)] on one disk, in order."""
    drive = Drive()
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


def read_log(path):
    """Answers {device path: [(op, first, count)]}, the devices in the order
    they were first used."""
    disks = {}
    with open(path) as f:
        for number, line in enumerate(f, 1):
            parts = line.rstrip("\n").split(" ", 3)
            if len(parts) != 4 or parts[0] not in ("R", "W"):
                raise ValueError(f"{path}:{number}: not a transfer: {line!r}")
            first, count = int(parts[1]), int(parts[2])
            if first + count > DISK_SECTORS:
                raise ValueError(f"{path}:{number}: past the end of a 1.44M disk: {line!r}")
            disks.setdefault(parts[3], []).append((parts[0], first, count))
    return disks


@dataclass
class RunCost:
    """A run's time at the drive over all its disks."""
    disks: int = 0
    system: Cost = field(default_factory=Cost)
    data: Cost = field(default_factory=Cost)

    def motor(self):
        return self.disks * MOTOR_START

    def total(self):
        return self.motor() + self.system.total() + self.data.total()


def run_cost(disks, shape=lambda transfers: transfers):
    """Answers the RunCost of {path: transfers}, each disk's transfers passed
    through shape first."""
    run = RunCost()
    for transfers in disks.values():
        disk = replay(shape(transfers))
        run.disks += 1
        run.system.add(disk.system)
        run.data.add(disk.data)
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
    return failures
