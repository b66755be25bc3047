"""Tests of the firmware tests' shared boots (tests/firmware/run_tests.py),
against the fake QEMU: scenarios that share a boot start one guest with all
their volumes and take its shell in turn, each checks after the last has
powered off, and each fails on its own, or all with the boot, and none
waits for ever.

Usage: python3 tests/harness/shared_boot_test.py
"""

import faulthandler
import json
import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
sys.path.insert(0, os.path.join(HERE, "..", "firmware"))

import guest  # noqa: E402
import run_tests  # noqa: E402
from checks import Failure  # noqa: E402

FAKE = os.path.join(HERE, "fake_qemu.py")
# A test still running this long waits for ever: it ends the run, with the
# stack of each thread.
HANG_SECONDS = 60


class SharedBootTest(unittest.TestCase):
    def setUp(self):
        faulthandler.dump_traceback_later(HANG_SECONDS, exit=True)
        self.addCleanup(faulthandler.cancel_dump_traceback_later)
        folder = tempfile.TemporaryDirectory(prefix="acpireport-shared-")
        self.addCleanup(folder.cleanup)
        self.folder = folder.name
        output_dir = run_tests.OUTPUT_DIR
        run_tests.OUTPUT_DIR = os.path.join(self.folder, "output")
        self.addCleanup(setattr, run_tests, "OUTPUT_DIR", output_dir)
        self.scenarios = dict(run_tests.SCENARIOS)
        self.addCleanup(setattr, run_tests, "SCENARIOS", run_tests.SCENARIOS)
        run_tests.SCENARIOS = self.scenarios
        self.events = []

    def firmware(self, modes):
        """A fake firmware, under a name of its own in guest.FIRMWARES."""
        self.starts = os.path.join(self.folder, "starts")
        if os.path.exists(self.starts):
            os.remove(self.starts)
        firmware = guest.Firmware("x64", "fake", (sys.executable, FAKE, self.starts, modes),
                                  os.path.join(self.folder, "code.fd"),
                                  os.path.join(self.folder, "vars.fd"), 256, 8)
        with open(firmware.variables, "w") as store:
            store.write("fresh")
        guest.FIRMWARES["fake"] = firmware
        self.addCleanup(guest.FIRMWARES.pop, "fake", None)
        return firmware

    def scenario(self, name, fails=None, memory_mib=None, volume=None):
        """A scenario that boots with one volume of its own (or of the name
        volume), finds it, echoes its name, powers off and then checks;
        fails, when given, says where it fails: "before" it asks for its
        boot, or in its "turn"."""
        def test(scenario):
            if fails == "before":
                raise Failure(f"{name} failed before its boot")
            disk = guest.Volume(scenario.path((volume or name) + ".img"))
            with scenario.boot([disk], ["-name", name], memory_mib) as machine:
                machine.boot()
                found = machine.find_volumes([(volume or name) + ".tag"])
                self.events.append((name, "turn", found, machine.run(f"echo {name}")))
                if fails == "turn":
                    raise Failure(f"{name} failed in its turn")
                machine.power_off()
            with open(os.path.join(run_tests.OUTPUT_DIR, "fake", "shared", "console.log")) as log:
                self.events.append((name, "checks", log.read().count("> echo ")))
        self.scenarios[name] = (test, ("fake",))
        return f"fake/{name}"

    def run_boot(self, names):
        results = run_tests.run_boot(names, self.folder)
        with open(self.starts) if os.path.exists(self.starts) else open(os.devnull) as log:
            starts = [json.loads(line) for line in log]
        return {name: error for name, error, _ in results}, starts

    def test_scenarios_take_one_boot_in_turn_and_check_after_it(self):
        self.firmware("edk2")
        results, starts = self.run_boot([self.scenario(name) for name in ("a", "b", "c")])
        self.assertEqual(results, {"fake/a": None, "fake/b": None, "fake/c": None})
        self.assertEqual(len(starts), 1)
        arguments = " ".join(starts[0])
        self.assertEqual([arguments.index(f"-name {name}") < arguments.index(f"-name {later}")
                          for name, later in (("a", "b"), ("b", "c"))], [True, True])
        self.assertEqual([event for event in self.events if event[1] == "turn"], [
            ("a", "turn", {"a.tag": "fs0"}, "line one\r\nline two\r\n"),
            ("b", "turn", {"b.tag": "fs1"}, "line one\r\nline two\r\n"),
            ("c", "turn", {"c.tag": "fs2"}, "line one\r\nline two\r\n")])
        # Each checks once all three have had their turn and the guest is off.
        self.assertEqual(sorted(event for event in self.events if event[1] == "checks"),
                         [("a", "checks", 3), ("b", "checks", 3), ("c", "checks", 3)])

    def test_a_scenario_fails_alone(self):
        for fails in ("before", "turn"):
            with self.subTest(fails=fails):
                self.events = []
                self.firmware("edk2")
                names = [self.scenario("a"), self.scenario("b", fails), self.scenario("c")]
                results, starts = self.run_boot(names)
                self.assertIsNone(results["fake/a"])
                self.assertRegex(results["fake/b"], f"^b failed {'in' if fails == 'turn' else fails}")
                self.assertIsNone(results["fake/c"])
                self.assertEqual(len(starts), 1)
                self.assertEqual([event[0] for event in self.events if event[1] == "turn"],
                                 ["a", "c"] if fails == "before" else ["a", "b", "c"])

    def test_what_ends_the_boot_fails_every_scenario(self):
        cases = (
            ("exit", {}, "the guest stopped while waiting for shell countdown"),
            ("edk2", {"memory_mib": 512}, r"memory sizes \[512, None\] asked for one boot"),
            ("edk2", {"volume": "same"}, "volumes of one name, same.img, in one boot"),
        )
        for modes, asked, error in cases:
            with self.subTest(modes=modes, asked=asked):
                self.events = []
                self.firmware(modes)
                results, _ = self.run_boot([self.scenario("a", **asked), self.scenario("b", **{
                    key: value for key, value in asked.items() if key == "volume"})])
                self.assertRegex(results["fake/a"], error)
                self.assertRegex(results["fake/b"], error)
                self.assertEqual(self.events, [])

    def test_boots_group_the_shared_scenarios_of_each_firmware(self):
        names = ["x64/broken-tables", "x64/capture", "ia32/volumes", "x64/usb-stick",
                 "x64/volumes", "aa64/capture", "ia32/capture"]
        self.assertEqual(run_tests.boots(names), [
            ["x64/broken-tables"], ["x64/volumes", "x64/capture"],
            ["ia32/volumes", "ia32/capture"], ["x64/usb-stick"], ["aa64/capture"]])


if __name__ == "__main__":
    unittest.main()
