#!/usr/bin/env python3
"""What a user waits for: the real program, each run a fresh process on a fresh copy of
its machine file, against a bare program (bench/BareProgram.cpp) that loads the same
machine file and issues the opens and controls the program sent, with the same input
bytes and output buffer sizes, mapped by handle.

For `show` and `load -force` on the default machine and on workstations with 1, 8 and 256
SATA drives it prints, min / median / max over the rounds, each round running every case
with both sides side by side: wall and processor time and their ratios, peak memory, the
cost exponent from 8 to 256 drives (whole, net of the one-drive run, and beyond the bare
program), the time from the start of the process to its first device call (with the
simulated machine's own load time apart, since the target has no such machine), and the
first firmware update's cold ratio (bench_firmware_update's cold cases). Each process is
measured alone (bench/Alone.cpp): its peak memory is its own, not this interpreter's.

The sequence each case replays is recorded from a run of the real program
($MARLUX_REQUEST_LOG); before timing, a run of the bare program is checked to have issued
exactly the program's number of controls, as the machine counts them. Since the bare
program repeats whatever the program sent, extra device traffic slows both sides alike
and no ratio shows it: the opens and controls of every case are printed per drive and held
against the counts committed in bench/whole_process_counts.json. When one grows the script
stops with a non-zero exit before any timing; a growth that is meant is recorded with
--update-counts (which writes the file and stops) and committed with the change that
causes it. The bare program's figures leave out its reading of the calls (it says how
long that took), which a bare program with its calls built in would not spend; its peak
memory holds them.

Usage: bench/whole_process.py [--build DIR] [--rounds N] [--drives SMALL LARGE] [--update-counts]
"""

import argparse
import json
import math
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)


class Run:
    def __init__(self, start, wall, cpu, peak_mib, code):
        self.start = start  # CLOCK_MONOTONIC nanoseconds just before the process started
        self.wall = wall
        self.cpu = cpu
        self.peak_mib = peak_mib
        self.code = code


def spawn(alone, result, argv, env, errors=None):
    """One process, its standard output discarded and its standard error to a file (or to
    ours), run by marlux-alone so that its figures are its own: wall time, processor time,
    peak resident memory."""
    actions = [
        (os.POSIX_SPAWN_OPEN, 0, os.devnull, os.O_RDONLY, 0),
        (os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0),
    ]
    if errors:
        actions.append((os.POSIX_SPAWN_OPEN, 2, errors, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600))
    pid = os.posix_spawn(alone, [alone, result] + argv, env, file_actions=actions)
    _, status = os.waitpid(pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        fail(f"{argv[0]} could not be measured (marlux-alone ended with {os.waitstatus_to_exitcode(status)})")
    with open(result) as figures:
        start, wall, cpu, peak_kib, code = figures.read().split()
    return Run(int(start), float(wall), float(cpu), int(peak_kib) / 1024.0, int(code))


def spread(values):
    """The least, the median and the greatest of the defined values: an exponent has none
    in a round whose cost did not grow."""
    ordered = sorted(value for value in values if not math.isnan(value))
    if not ordered:
        return float("nan"), float("nan"), float("nan")
    return ordered[0], statistics.median(ordered), ordered[-1]


def show_spread(values, digits=3):
    values = list(values)
    undefined = sum(1 for value in values if math.isnan(value))
    return (" / ".join(f"{value:.{digits}f}" for value in spread(values)) +
            (f" ({undefined} of {len(values)} undefined)" if undefined else ""))


def exponent(small_value, large_value, small, large):
    if small_value <= 0 or large_value <= 0:
        return float("nan")
    return math.log(large_value / small_value) / math.log(large / small)


def net_exponent(one_value, small_value, large_value, small, large):
    """The k of a + b * n^k through the runs on 1, small and large drives: the growth with
    the costs that do not grow with the drives (starting the process, loading the program)
    taken out, which the plain exponent from small to large counts as drives' work."""
    if small_value <= one_value or large_value <= one_value:
        return float("nan")
    wanted = (large_value - one_value) / (small_value - one_value)

    def growth(k):  # rises with k, from 1 (k far below 0) through ln(large) / ln(small)
        if abs(k) < 1e-9:
            return math.log(large) / math.log(small)
        return (large ** k - 1) / (small ** k - 1)

    low, high = -8.0, 8.0
    if not growth(low) < wanted < growth(high):
        return float("nan")
    for _ in range(60):
        middle = (low + high) / 2
        low, high = (middle, high) if growth(middle) < wanted else (low, middle)
    return (low + high) / 2


def fail(message):
    print(f"whole_process: {message}", file=sys.stderr)
    sys.exit(1)


COUNTS = os.path.join(HERE, "whole_process_counts.json")


class Traffic:
    """A case's device traffic: what the program sent, which the bare program repeats."""

    def __init__(self, opens, controls, drives):
        self.opens = opens
        self.controls = controls
        self.drives = drives


def check_traffic(traffic, update):
    """Prints each case's opens and controls per drive against the committed counts; fails
    when one grew, unless the counts are being recorded."""
    try:
        with open(COUNTS) as committed_file:
            committed = json.load(committed_file)
    except FileNotFoundError:
        committed = {}
    except (OSError, ValueError) as error:
        fail(f"{COUNTS} cannot be read: {error}")
    if not isinstance(committed, dict) or not all(
            isinstance(counts, dict) and all(isinstance(counts.get(key), int) for key in ("opens", "controls"))
            for counts in committed.values()):
        fail(f"{COUNTS} is not a map of each case to its opens and controls")
    print(f"== device traffic: opens and controls, per drive; the committed count ({os.path.relpath(COUNTS)})")
    grown = []
    for name, seen in traffic.items():
        was = committed.get(name)
        if was is None:
            verdict = "none committed"
        elif seen.opens > was["opens"] or seen.controls > was["controls"]:
            verdict = f"GREW from {was['opens']} opens, {was['controls']} controls"
            grown.append(f"{name}: {seen.opens} opens, {seen.controls} controls against "
                         f"{was['opens']} and {was['controls']} committed")
        elif seen.opens < was["opens"] or seen.controls < was["controls"]:
            verdict = f"fewer than {was['opens']} opens, {was['controls']} controls committed"
        else:
            verdict = "as committed"
        print(f"  {name:38} {seen.opens:6} opens {seen.opens / seen.drives:8.2f} per drive; "
              f"{seen.controls:6} controls {seen.controls / seen.drives:8.2f} per drive; {verdict}")
    if update:
        committed.update({name: {"opens": seen.opens, "controls": seen.controls} for name, seen in traffic.items()})
        with open(COUNTS, "w") as committed_file:
            json.dump(committed, committed_file, indent=2, sort_keys=True)
            committed_file.write("\n")
        print(f"the counts are written to {COUNTS}; commit it with the change that moved them")
        return
    if grown:
        fail("the program's device traffic grew, which no ratio shows (the bare program repeats it):\n  " +
             "\n  ".join(grown) + "\nif the growth is meant, record the counts with --update-counts and commit "
             f"{os.path.relpath(COUNTS)} with the change that causes it")
    if any(name not in committed for name in traffic):
        print("  (a case without a committed count is not checked; --update-counts records it)")


class Bench:
    def __init__(self, build, rounds, work):
        self.tool = os.path.join(build, "bin", "marlux")
        self.bare = os.path.join(build, "bench", "marlux-bare")
        self.alone = os.path.join(build, "bench", "marlux-alone")
        self.update_bench = os.path.join(build, "bench", "bench_firmware_update")
        for program in (self.tool, self.bare, self.alone, self.update_bench):
            if not os.access(program, os.X_OK):
                fail(f"{program} is not built (bench/run.sh builds it)")
        self.rounds = rounds
        self.work = work
        self.copies = 0
        self.machines = {"default": os.path.join(SOURCE, "platform", "sim", "machines", "default.json")}

    def spawn(self, argv, env, errors=None):
        return spawn(self.alone, os.path.join(self.work, "alone-result"), argv, env, errors)

    def workstation(self, drives):
        path = os.path.join(self.work, f"workstation-{drives}.json")
        with open(path, "w") as out:
            subprocess.run([self.bare, "machine", str(drives)], stdout=out, check=True)
        self.machines[str(drives)] = path

    def drives(self, machine):
        """The devices of a machine, each a drive the program looks at."""
        with open(self.machines[machine]) as machine_file:
            return len(json.load(machine_file)["devices"])

    def fresh(self, machine):
        self.copies += 1
        path = os.path.join(self.work, f"run-{self.copies}.json")
        shutil.copyfile(self.machines[machine], path)
        return path

    def env(self, machine_file, log=None):
        env = {key: value for key, value in os.environ.items()
               if key not in ("MARLUX_REQUEST_LOG", "MARLUX_MACHINE")}
        env["MARLUX_MACHINE"] = machine_file
        env["XDG_STATE_HOME"] = os.path.join(self.work, "state")  # never the user's own
        if log:
            env["MARLUX_REQUEST_LOG"] = log
        return env

    def run_tool(self, machine, words, log=None):
        machine_file = self.fresh(machine)
        return self.spawn([self.tool] + words, self.env(machine_file, log)), machine_file

    def run_bare(self, machine, calls, log=None):
        """The bare program's run, less its reading of the calls: a bare program would have
        them built in."""
        machine_file = self.fresh(machine)
        errors = os.path.join(self.work, "bare-errors")
        run = self.spawn([self.bare, "replay", calls], self.env(machine_file, log), errors)
        with open(errors) as said:
            text = said.read()
        match = re.search(r"calls read in (\S+) s, CPU (\S+) s", text)
        if run.code != 0 or not match:
            fail(f"the bare program failed: {text.strip()}")
        run.wall -= float(match.group(1))
        run.cpu -= float(match.group(2))
        run.start += int(float(match.group(1)) * 1e9)
        return run, machine_file

    def record(self, name, machine, words):
        """The program's calls, and a check that the bare program issues as many controls."""
        log = os.path.join(self.work, f"{name}.log")
        calls = os.path.join(self.work, f"{name}.calls")
        tool, tool_machine = self.run_tool(machine, words, log)
        converted = subprocess.run([self.bare, "calls", log, calls], capture_output=True, text=True)
        counted = re.fullmatch(r"(\d+) opens, (\d+) controls", converted.stdout.strip())
        if converted.returncode != 0 or not counted:
            fail(f"{name}: {converted.stderr.strip() or converted.stdout.strip()}")
        bare_log = os.path.join(self.work, f"{name}-bare.log")
        _, bare_machine = self.run_bare(machine, calls, bare_log)
        tool_controls, bare_controls = count_controls(log), count_controls(bare_log)
        if tool_controls != bare_controls:
            fail(f"{name}: the bare program issued {bare_controls} of the program's {tool_controls} controls")
        # The program writes registry values, which the bare program does not.
        tool_state, bare_state = self.state(tool_machine), self.state(bare_machine)
        differ = sorted(key for key in set(tool_state) | set(bare_state)
                        if key != "registry" and tool_state.get(key) != bare_state.get(key))
        print(f"{name}: exit code {tool.code}; {converted.stdout.strip()}; the bare program issued "
              f"{bare_controls}; the machine after it " +
              (f"DIFFERS in {', '.join(differ)}" if differ else "as after the program (registry aside)"))
        os.remove(log)
        os.remove(bare_log)
        traffic = Traffic(int(counted.group(1)), int(counted.group(2)), self.drives(machine))
        return tool.code, calls, traffic

    def state(self, machine_file):
        return json.loads(subprocess.run([self.bare, "state", machine_file], capture_output=True, text=True,
                                         check=True).stdout)

    def pair(self, name, machine, words, code, calls):
        """One run of the program and one of the bare program."""
        tool, _ = self.run_tool(machine, words)
        bare, _ = self.run_bare(machine, calls)
        if tool.code != code:
            fail(f"{name}: a timed run ended otherwise than the recorded one")
        return tool, bare

    def start_up(self, name, machine, words, calls=None):
        """From the start of the process to its first device call, with the machine's load."""
        totals, loads = [], []
        for _ in range(self.rounds):
            log = os.path.join(self.work, f"{name}-start.log")
            run, _ = self.run_bare(machine, calls, log) if calls else self.run_tool(machine, words, log)
            with open(log) as lines:
                load = json.loads(lines.readline())
                first = json.loads(lines.readline())
            os.remove(log)
            totals.append((first["time"] - run.start) / 1e6)
            loads.append((load["machineLoadEnd"] - load["machineLoadStart"]) / 1e6)
        net = [total - load for total, load in zip(totals, loads)]
        return totals, loads, net


def show_comparison(tools, bares):
    print(f"  {'':14}{'program':>28}{'bare':>28}{'ratio':>28}")
    for label, value in (("wall s", lambda run: run.wall), ("CPU s", lambda run: run.cpu)):
        ratios = [value(t) / value(b) if value(b) > 0 else float("nan") for t, b in zip(tools, bares)]
        print(f"  {label:14}{show_spread(map(value, tools)):>28}{show_spread(map(value, bares)):>28}"
              f"{show_spread(ratios, 2):>28}")
    print(f"  {'peak MiB':14}{show_spread([t.peak_mib for t in tools], 1):>28}"
          f"{show_spread([b.peak_mib for b in bares], 1):>28}")


def count_controls(log):
    with open(log) as lines:
        return sum(1 for line in lines if '"kind":"control"' in line)


def first_update(bench):
    """bench_firmware_update's cold cases: the first update in a process against its replay."""
    result = subprocess.run([bench.update_bench, "--benchmark_filter=_Cold", "--benchmark_format=json"],
                            capture_output=True, text=True)
    if result.returncode != 0:
        fail(f"bench_firmware_update: {result.stderr.strip()}")
    figures = {}
    for entry in json.loads(result.stdout)["benchmarks"]:
        if entry.get("error_occurred"):
            fail(f"{entry['name']}: {entry.get('error_message')}")
        driver = "inbox driver" if "Inbox" in entry["name"] else "maker's driver"
        figures[driver] = entry
    return figures


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(SOURCE, "build-bench"),
                        help="the release build with the benchmarks (default: build-bench)")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--drives", type=int, nargs=2, default=[8, 256], metavar=("SMALL", "LARGE"))
    parser.add_argument("--update-counts", action="store_true",
                        help=f"record the device traffic in {os.path.relpath(COUNTS)} and stop")
    arguments = parser.parse_args()
    if arguments.rounds < 1 or min(arguments.drives) < 2 or arguments.drives[0] >= arguments.drives[1]:
        parser.error("at least one round, and more than one drive on the small workstation, fewer than on the large")
    small, large = arguments.drives

    with tempfile.TemporaryDirectory(prefix="marlux-whole-process-") as work:
        bench = Bench(os.path.abspath(arguments.build), arguments.rounds, work)
        for drives in (1, small, large):
            bench.workstation(drives)
        floor = bench.spawn(["/bin/true"], bench.env(bench.machines["default"]))
        print(f"whole process, {arguments.rounds} rounds, min / median / max; "
              f"load average {' '.join(f'{load:.1f}' for load in os.getloadavg())} on {os.cpu_count()} cores; "
              f"each process measured alone (/bin/true: peak {floor.peak_mib:.1f} MiB)")

        cases = {}
        traffic = {}
        for machine in ("default", "1", str(small), str(large)):
            for command in (["show"], ["load", "-force"]):
                where = {"default": "the default machine", "1": "1 drive"}.get(machine, f"{machine} drives")
                name = f"{' '.join(command)} on {where}"
                code, calls, traffic[name] = bench.record(name, machine, command)
                cases[(command[0], machine)] = (name, command, code, calls)
        updates = first_update(bench)
        for driver, entry in updates.items():
            traffic[f"first update, {driver}"] = Traffic(int(entry["opens"]), int(entry["controls"]), 1)
        check_traffic(traffic, arguments.update_counts)
        if arguments.update_counts:
            return

        # Every case in each round, so that the figures that set one case against another
        # (the exponents) set runs against each other that the machine's other load met alike.
        results = {case: ([], []) for case in cases}
        for _ in range(arguments.rounds):
            for (command, machine), (name, words, code, calls) in cases.items():
                tool, bare = bench.pair(name, machine, words, code, calls)
                results[(command, machine)][0].append(tool)
                results[(command, machine)][1].append(bare)
        goals = []  # what the program is to meet: the figure, its median, the bound
        for case, (name, _, _, _) in cases.items():
            print(f"== {name}")
            show_comparison(*results[case])

        # The whole process has costs that do not grow with the drives (starting it, loading
        # the program): the one-drive run takes them out, as does the bare program with the
        # machine's load. The net exponent rests on what the small workstation costs beyond
        # one drive, a few milliseconds that one round's noise can swallow: it is taken from
        # the median times of the rounds.
        print(f"== cost exponent from {small} to {large} drives: the program, per round; the program net of "
              "its one-drive run, of the median times; the program beyond the bare, per round")
        for command in ("show", "load"):
            tools_one, _ = results[(command, "1")]
            tools_small, bares_small = results[(command, str(small))]
            tools_large, bares_large = results[(command, str(large))]
            for label, value in (("wall", lambda run: run.wall), ("CPU", lambda run: run.cpu)):
                whole = [exponent(value(s), value(l), small, large) for s, l in zip(tools_small, tools_large)]
                medians = [statistics.median(map(value, runs)) for runs in (tools_one, tools_small, tools_large)]
                net = net_exponent(*medians, small, large)
                beyond = [exponent(value(s) - value(bs), value(l) - value(bl), small, large)
                          for s, bs, l, bl in zip(tools_small, bares_small, tools_large, bares_large)]
                shown = (f"n^{net:.2f}" if not math.isnan(net) else
                         f"undefined ({small} drives took no longer than 1: noise, take more rounds)")
                print(f"  {command:5} {label:5} n^{show_spread(whole, 2)}; {shown}; n^{show_spread(beyond, 2)}")
                goals.append((f"{command} {label} exponent {small} to {large} drives", spread(whole)[1], 1.1))
                goals.append((f"{command} {label} exponent {small} to {large}, net of 1 drive", net, 1.1))

        print("== start-up to the first device call, show on the default machine (ms)")
        _, calls, _ = bench.record("show start-up", "default", ["show"])
        for label, run_calls in (("program", None), ("bare", calls)):
            totals, loads, net = bench.start_up(label, "default", ["show"], run_calls)
            print(f"  {label:8} whole {show_spread(totals, 1)}; the machine's load {show_spread(loads, 1)}; "
                  f"without it {show_spread(net, 1)}")
            if run_calls is None:
                goals.append(("start-up without the machine's load, ms", statistics.median(net), 20))

        print("== the first firmware update in a process against its cold replay (bench_firmware_update)")
        for driver, entry in updates.items():
            print(f"  {driver:15} ratio {entry['ratio_min']:.2f} / {entry['ratio_median']:.2f} / "
                  f"{entry['ratio_max']:.2f} over {entry['iterations']} pairs; CPU ratio {entry['cpu_ratio']:.2f}; "
                  f"update {entry['tool_ms']:.1f} ms, replay {entry['bare_ms']:.1f} ms")
            goals.append((f"first update, {driver}, cold ratio", entry["ratio_median"], 1.5))

        tools, bares = results[("show", "default")]
        for label, value in (("CPU", lambda run: run.cpu), ("wall", lambda run: run.wall)):
            ratio = statistics.median(value(t) / value(b) for t, b in zip(tools, bares) if value(b) > 0)
            goals.insert(0, (f"show on the default machine, {label} ratio", ratio, 3))
        peak = max(run.peak_mib for run in results[("show", str(large))][0])
        goals.insert(2, (f"show on {large} drives, peak MiB (greatest)", peak, 40))
        print("== goals: the median (peak memory: the greatest) against its bound")
        for text, value, bound in goals:
            verdict = "undefined" if math.isnan(value) else "met" if value <= bound else "NOT met"
            print(f"  {text:52} {value:8.2f}  at most {bound:<5} {verdict}")


if __name__ == "__main__":
    main()
