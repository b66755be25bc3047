"""What AcpiCapture must save and print of the TPM, worked out outside the
application: the event log as the firmware keeps it in guest memory, the
TPM's properties and the PCRs of a TPM that nothing has extended, as
tpm2-tools read them from an swtpm of the host's own, and the PCRs the
saved log extends, as tpm2_eventlog replays them. Nothing here comes from
the application's own output or files.
"""

import functools
import os
import re
import shutil
import socket
import struct
import subprocess
import tempfile
import threading
import time
import uuid

import acpi_model
from checks import check, line_diff

EVENT_LOG_FILE = "tpm-eventlog.bin"
PCRS_FILE = "tpm-pcrs.txt"
# The firmware publishes its final events table exactly when it has the
# protocol.
FINAL_EVENTS_GUID = uuid.UUID("1e2ed096-30e2-4254-bd89-863bbef82325")
NO_PROTOCOL_LINE = "TPM, not saved: no EFI_TCG2_PROTOCOL"
NO_PROTOCOL_TEXT = ("TPM", "none (no EFI_TCG2_PROTOCOL)")
# The banks by their TPM_ALG_ID, named as tpm2-tools names them.
BANK_NAMES = {0x0004: "sha1", 0x000B: "sha256", 0x000C: "sha384", 0x000D: "sha512",
              0x0012: "sm3_256"}

# The first event of a crypto-agile log: PCR 0, EV_NO_ACTION, a SHA-1
# digest of zeros, its size, then the log's Spec ID event's signature.
SPEC_ID_START = re.compile(rb"\x00{4}\x03\x00{3}\x00{20}.{4}Spec ID Event03\x00", re.DOTALL)
# The regions firmware takes a log from; the rest of memory is not searched.
LOG_REGIONS = ("BS_Data", "ACPI_NVS")
# What EDK II fills its log area with past the last event.
UNUSED_PCR = 0xFFFFFFFF


def has_tcg2(machine):
    """Whether the firmware of this boot offers EFI_TCG2_PROTOCOL: with a TPM,
    EDK II and U-Boot on ARM do; U-Boot on x86 has no TCG2 at all."""
    return machine.tpm and not (machine.firmware.uboot and machine.firmware.arch != "aa64")


def walk(log):
    """The events of a crypto-agile log from its start: the algorithms of
    its Spec ID event (TPM_ALG_ID to digest size, in its order) and the
    offset after each whole event. It stops at the first event that does not
    fit, names an algorithm the log's Spec ID event does not, or is what fills a
    log's area past its end: PCR 0xFFFFFFFF (EDK II), or zeros."""
    if len(log) < 60 or not SPEC_ID_START.match(log):
        return {}, []
    size = struct.unpack_from("<I", log, 28)[0]
    count = struct.unpack_from("<I", log, 32 + 24)[0]
    algorithms = dict(struct.unpack_from("<HH", log, 60 + 4 * index) for index in range(count))
    ends = [32 + size]
    while True:
        at = ends[-1]
        if at + 12 > len(log):
            break
        pcr, kind, digests = struct.unpack_from("<III", log, at)
        if pcr == UNUSED_PCR or (pcr, kind, digests) == (0, 0, 0):
            break
        at += 12
        for _ in range(digests):
            if at + 2 > len(log):
                return algorithms, ends
            algorithm = struct.unpack_from("<H", log, at)[0]
            if algorithm not in algorithms:
                return algorithms, ends
            at += 2 + algorithms[algorithm]
        if at + 4 > len(log):
            break
        at += 4 + struct.unpack_from("<I", log, at)[0]
        if at > len(log):
            break
        ends.append(at)
    return algorithms, ends


def find_log(memory):
    """Where the firmware keeps its log, and its whole events as they stand:
    the one Spec ID event at the start of a log in the regions firmware
    allocates logs from."""
    found = []
    for region in memory.regions:
        if region.kind not in LOG_REGIONS:
            continue
        data = memory.guest.physical_memory(region.start, region.end - region.start)
        found += [(region.start + match.start(), data[match.start():])
                  for match in SPEC_ID_START.finditer(data)]
    check(len(found) == 1, f"{len(found)} event logs in guest memory, expected 1")
    address, data = found[0]
    algorithms, ends = walk(data)
    return address, algorithms, data[:ends[-1]]


class HostTpm:
    """What tpm2-tools say of an swtpm that has just started, as the one of
    each boot did: its fixed properties and its PCRs as tpm2_pcrread prints
    them. Taken once, from an swtpm of its own on the host."""

    def __init__(self):
        with tempfile.TemporaryDirectory(prefix="acpireport-swtpm-") as state:
            port = free_port_pair()
            swtpm = subprocess.Popen(
                ["swtpm", "socket", "--tpm2", "--tpmstate", f"dir={state}",
                 "--server", f"type=tcp,port={port}", "--ctrl", f"type=tcp,port={port + 1}",
                 "--flags", "not-need-init,startup-clear"],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                wait_for_port(port, swtpm)
                tcti = f"swtpm:port={port}"
                self.properties = tool_output(["tpm2_getcap", "-T", tcti, "properties-fixed"])
                self.pcrs = tool_output(["tpm2_pcrread", "-T", tcti])
                self.answers = raw_answers(port)
            finally:
                swtpm.kill()
                swtpm.wait()
        raw = dict(re.findall(r"^(TPM2_PT_\w+):\n  raw: (0x[0-9A-F]+|0)$", self.properties,
                              re.MULTILINE))
        self.manufacturer = re.search(r'^TPM2_PT_MANUFACTURER:\n  raw: .*\n  value: "(.*)"$',
                                      self.properties, re.MULTILINE).group(1)
        versions = [int(raw[name], 16) for name in ("TPM2_PT_FIRMWARE_VERSION_1",
                                                     "TPM2_PT_FIRMWARE_VERSION_2")]
        self.firmware_version = ".".join(str(part) for version in versions
                                         for part in (version >> 16, version & 0xFFFF))
        self.banks = re.findall(r"^  (\w+):$", self.pcrs, re.MULTILINE)


def free_port_pair():
    """A TCP port free on the host, with the one after it: swtpm's TCTI takes
    the control channel on the next port."""
    for _ in range(100):
        with socket.socket() as first:
            first.bind(("127.0.0.1", 0))
            port = first.getsockname()[1]
            with socket.socket() as second:
                try:
                    second.bind(("127.0.0.1", port + 1))
                except OSError:
                    continue
                return port
    raise RuntimeError("no two free TCP ports in a row for swtpm")


def wait_for_port(port, process, seconds=10):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline and process.poll() is None:
        try:
            socket.create_connection(("127.0.0.1", port + 1), timeout=1).close()
            return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError(f"swtpm did not open port {port + 1}")


def tool_output(command):
    result = subprocess.run(command, capture_output=True, text=True)
    check(result.returncode == 0, f"{' '.join(command)} failed with status {result.returncode}:\n"
                                  f"{result.stdout}{result.stderr}")
    return result.stdout


def raw_answers(port):
    """swtpm's own answers to the commands AcpiCapture sends, each preceded by
    what tests/fuzz/TpmAnswerFuzz.cpp takes before an answer: name to bytes."""
    def submit(command):
        with socket.create_connection(("127.0.0.1", port), timeout=10) as channel:
            channel.sendall(command)
            answer = b""
            while len(answer) < 10 or len(answer) < struct.unpack(">I", answer[2:6])[0]:
                data = channel.recv(4096)
                if not data:
                    break
                answer += data
            return answer

    def pcr_read(algorithm, pcrs):
        body = struct.pack(">IHB", 1, algorithm, 3) + pcrs.to_bytes(3, "little")
        return struct.pack(">HII", 0x8001, 10 + len(body), 0x17E) + body

    answers = {}
    for bank, algorithm in enumerate(BANK_NAMES):
        for name, pcrs in (("all", 0xFFFFFF), ("rest", 0xFFFF00)):
            answers[f"pcr-{BANK_NAMES[algorithm]}-{name}"] = (
                bytes([0, bank]) + pcrs.to_bytes(3, "little")
                + submit(pcr_read(algorithm, pcrs)))
    properties = struct.pack(">HIIIII", 0x8001, 22, 0x17A, 6, 0x105, 8)
    answers["properties"] = bytes([1, 0, 0, 0, 0]) + submit(properties)
    return answers


_host_lock = threading.Lock()


@functools.lru_cache(maxsize=None)
def _host_tpm():
    return HostTpm()


def host_tpm():
    """The HostTpm, made once for all scenarios."""
    with _host_lock:
        return _host_tpm()


def replayed_pcrs(path):
    """tpm2_eventlog's reading of the log file: it must succeed; the PCRs its
    events extend, as it replays them, by bank name and PCR number."""
    text = tool_output(["tpm2_eventlog", path])
    pcrs = {}
    bank = None
    for line in text[text.find("\npcrs:\n"):].splitlines()[2:]:
        heading = re.match(r"^  (\w+):$", line)
        value = re.match(r"^    (\d+)\s*: 0x([0-9a-fA-F]+)$", line)
        if heading:
            bank = heading.group(1)
        elif value and bank:
            pcrs[bank, int(value.group(1))] = value.group(2).upper()
    check(pcrs, f"tpm2_eventlog replays no PCR from {path}:\n{text[-2000:]}")
    return pcrs


def expected_pcrs(fresh, replayed):
    """tpm-pcrs.txt: tpm2_pcrread's text of a TPM nothing has extended, each
    PCR the log extends with the value its events give."""
    lines = []
    bank = None
    for line in fresh.splitlines():
        heading = re.match(r"^  (\w+):$", line)
        value = re.match(r"^(    (\d+) *: 0x)([0-9A-F]+)$", line)
        if heading:
            bank = heading.group(1)
        elif value and (bank, int(value.group(2))) in replayed:
            line = value.group(1) + replayed[bank, int(value.group(2))]
        lines.append(line)
    return "\n".join(lines) + "\n"


class Tpm:
    """The TPM's part of a capture run, as state_model describes a part."""

    def __init__(self, memory, capture):
        self.machine = memory.guest
        self.present = has_tcg2(memory.guest)
        entries = [entry.guid for entry in acpi_model.configuration_entries(memory)]
        check((FINAL_EVENTS_GUID in entries) == self.present,
              f"{memory.guest.firmware.name} {'lacks' if self.present else 'has'} the TCG2 final"
              f" events table, with{'' if memory.guest.tpm else 'out'} a TPM")
        if self.present:
            self.host = host_tpm()
            self.address, algorithms, self.log = find_log(memory)
            self.banks = [BANK_NAMES[algorithm] for algorithm in algorithms]
            check(self.banks == self.host.banks,
                  f"the log's Spec ID event names the banks {self.banks}, the TPM keeps"
                  f" {self.host.banks}")

    def lines(self, saving=True):
        if not self.present:
            return [NO_PROTOCOL_LINE]
        pcrs = sum(1 for line in self.host.pcrs.splitlines() if line.startswith("    "))
        log_file, pcrs_file = (f": {EVENT_LOG_FILE}", f": {PCRS_FILE}") if saving else ("", "")
        return [re.compile(rf"^TPM event log @ 0x{self.address:016X}, length 0x[0-9A-F]+,"
                           rf" \d+ events{re.escape(log_file)}$"),
                f"TPM PCRs, {pcrs} in {len(self.banks)} banks{pcrs_file}"]

    def firmware_lines(self):
        if not self.present:
            return [NO_PROTOCOL_TEXT]
        return [("TPM manufacturer", self.host.manufacturer),
                ("TPM firmware version", self.host.firmware_version),
                ("TPM active banks", ", ".join(self.banks))]

    def check_files(self, files, where):
        mine = (EVENT_LOG_FILE, PCRS_FILE)
        if not self.present:
            check(not any(name in files for name in mine), f"{where} holds TPM files, with no TCG2")
            return files
        for name in mine:
            check(name in files, f"{where} holds no {name}, expected beside {sorted(files)}")
        log = files[EVENT_LOG_FILE]
        _, ends = walk(log)
        check(ends and ends[-1] == len(log),
              f"{where}\\{EVENT_LOG_FILE} ({len(log)} bytes) does not end with its last event"
              f" (whole events end at {ends[-3:]})")
        # The log as the model found it in guest memory, before or after the
        # run: the events one of them logged are new to the other.
        common = min(len(log), len(self.log))
        check(log[:common] == self.log[:common],
              f"{where}\\{EVENT_LOG_FILE} differs from the log in guest memory at 0x{self.address:X}")
        with tempfile.TemporaryDirectory(prefix="eventlog-") as work:
            path = os.path.join(work, EVENT_LOG_FILE)
            with open(path, "wb") as out:
                out.write(log)
            replayed = replayed_pcrs(path)
        expected = expected_pcrs(self.host.pcrs, replayed)
        saved = files[PCRS_FILE].decode("ascii", "replace")
        check(saved == expected, f"{where}\\{PCRS_FILE} differs from what the log replays to:\n"
                                 + line_diff(expected.splitlines(), saved.splitlines()))
        return {name: data for name, data in files.items() if name not in mine}
