"""What AcpiCapture must save and print of Secure Boot, worked out from the
firmware's own variables: the shell's dmpstore shows each while the guest
runs, and on EDK II the databases must be those of the variable store the
boot was given. What secureboot.txt says of each signature comes from
efitools' sig-list-to-certs, which splits a database into its signatures,
and openssl, which reads each certificate; nothing here comes from the
application's own output or files.
"""

import datetime
import os
import re
import subprocess
import tempfile
import uuid
import weakref

from checks import Failure, check, line_diff
import variable_store

GLOBAL_VARIABLES = uuid.UUID("8be4df61-93ca-11d2-aa0d-00e098032b8c")
IMAGE_SECURITY_DATABASE = uuid.UUID("d719b2cb-3d3a-4596-a3bc-dad00e67656f")
MODES = ("SecureBoot", "SetupMode", "AuditMode", "DeployedMode")
DATABASES = ("PK", "KEK", "db", "dbx", "dbt", "dbr")
# Few firmwares have these: their console lines come only where they are there.
RARE_DATABASES = ("dbt", "dbr")
VENDORS = {name: IMAGE_SECURITY_DATABASE if name.startswith("db") else GLOBAL_VARIABLES
           for name in MODES + DATABASES}
TEXT_FILE = "secureboot.txt"
NO_VARIABLES = "no variable can be read"
# The copy of a Microsoft-keys store whose SecureBootEnable is 0, by its name.
SECURE_BOOT_OFF_COPY = "microsoft-keys-off-vars.fd"

# What dmpstore prints for each variable: a header, then rows of 16 bytes.
DMPSTORE_HEADER = re.compile(r"^Variable \S+ '([^':]+):([^']*)' DataSize = 0x([0-9A-Fa-f]+)\s*$")
DMPSTORE_ROW = re.compile(r"^\s+([0-9A-Fa-f]{8}): ([^*]*)")
# dmpstore's name for the global variables' GUID.
DMPSTORE_GLOBAL = "EFIGlobalVariable"
# The commands that show the variables read: the global ones whose names
# start with S, A, D, P or K and end with e, K or t, the modes, PK and KEK
# among them; and every one of the databases' GUID.
DMPSTORE_COMMANDS = (f"dmpstore -guid {GLOBAL_VARIABLES} [SADPK]*[eKt]",
                     f"dmpstore -guid {IMAGE_SECURITY_DATABASE} *")
OPENSSL_NAMES = "esc_ctrl,esc_msb,ignore_type,sep_multiline,sname,space_eq"


def parse_dmpstore(output):
    """Each variable dmpstore showed: (GUID, name) to its bytes."""
    variables = {}
    current = None
    for line in output.replace("\r", "").split("\n"):
        header = DMPSTORE_HEADER.match(line)
        if header:
            vendor = (GLOBAL_VARIABLES if header.group(1) == DMPSTORE_GLOBAL
                      else uuid.UUID(header.group(1)))
            current = (vendor, header.group(2))
            variables[current] = (bytearray(), int(header.group(3), 16))
            continue
        row = DMPSTORE_ROW.match(line)
        if row and current:
            data, _ = variables[current]
            check(int(row.group(1), 16) == len(data), f"dmpstore's rows out of order: {line!r}")
            data += bytes(int(pair, 16) for pair in re.findall(r"[0-9A-Fa-f]{2}", row.group(2)))
    for key, (data, size) in variables.items():
        check(len(data) == size, f"dmpstore showed {len(data)} of {key[1]}'s {size} bytes")
    return {key: bytes(data) for key, (data, _) in variables.items()}


def run_tool(command, folder):
    result = subprocess.run(command, cwd=folder, capture_output=True, text=True)
    check(result.returncode == 0, f"{' '.join(command)} failed with status {result.returncode}:\n"
                                  f"{result.stdout}{result.stderr}")
    return result.stdout


def openssl_name(lines):
    """A name as openssl shows it one set a line: the first CN, or else
    the first O."""
    attributes = []
    for line in lines:
        for part in line[4:].split(" + "):
            key, _, value = part.partition(" = ")
            attributes.append((key, value))
    for wanted in ("CN", "O"):
        for key, value in attributes:
            if key == wanted:
                return f"{key} = {value}"
    return "(no CN or O)"


def certificate_line(path, folder):
    """The line of the DER certificate at path, from what openssl says of it."""
    output = run_tool(["openssl", "x509", "-inform", "der", "-in", path, "-noout", "-subject",
                       "-issuer", "-enddate", "-nameopt", OPENSSL_NAMES], folder)
    sections = {}
    current = None
    for line in output.rstrip("\n").split("\n"):
        if line.startswith("    "):
            sections[current].append(line)
        else:
            current, _, rest = line.partition("=")
            sections[current] = [rest]
    end = datetime.datetime.strptime(" ".join(sections["notAfter"][0].split()),
                                     "%b %d %H:%M:%S %Y GMT")
    return (f"X.509 subject {openssl_name(sections['subject'][1:])}; issuer "
            f"{openssl_name(sections['issuer'][1:])}; notAfter {end:%Y-%m-%d %H:%M:%S} UTC")


def database_lines(name, data, work):
    """secureboot.txt's lines of the database name holding data: a line
    for each signature sig-list-to-certs finds, in its order."""
    with tempfile.TemporaryDirectory(prefix=name + "-", dir=work) as folder:
        with open(os.path.join(folder, name + ".esl"), "wb") as out:
            out.write(data)
        output = run_tool(["sig-list-to-certs", name + ".esl", name], folder)
        files = re.findall(r"^file (\S+): Guid ", output, re.MULTILINE)
        lines = []
        for index, file in enumerate(files):
            check(file == f"{name}-{index}.{file.rsplit('.', 1)[1]}",
                  f"sig-list-to-certs names {file} the signature {index} of {name}")
            path = os.path.join(folder, file)
            if file.endswith(".der"):
                lines.append(f"{name} {index}: {certificate_line(path, folder)}")
            elif file.endswith(".hash"):
                with open(path, "rb") as digest:
                    lines.append(f"{name} {index}: SHA-256 {digest.read().hex()}")
            else:
                raise RuntimeError(f"{name} holds a signature the model does not know:\n{output}")
        return lines or [f"{name}: empty"]


def write_seeds(folder, files, prefix):
    """Seeds for the fuzz targets of the signature lists and of
    certificates, from the databases among files (one capture's folder,
    name to bytes): each database, and each certificate sig-list-to-certs
    finds in it, as prefix-NAME.esl and prefix-NAME-N.der in folder."""
    os.makedirs(folder, exist_ok=True)
    for file, data in files.items():
        if not file.endswith(".esl"):
            continue
        name = f"{prefix}-{file[:-4]}"
        with open(os.path.join(folder, name + ".esl"), "wb") as out:
            out.write(data)
        run_tool(["sig-list-to-certs", name + ".esl", name], folder)
        for extracted in os.listdir(folder):
            if extracted.startswith(name + "-") and not extracted.endswith(".der"):
                os.remove(os.path.join(folder, extracted))


class SecureBootState:
    """The Secure Boot variables of a running firmware, name to bytes, None
    for each that is not there, and what AcpiCapture saves of them."""

    def __init__(self, variables):
        self.variables = variables
        self._text = None

    @property
    def present(self):
        return any(data is not None for data in self.variables.values())

    def modes(self):
        """The modes as the lines give them."""
        def value(data):
            if data is None:
                return "absent"
            return str(data[0]) if len(data) == 1 else f"({len(data)} bytes)"
        return ", ".join(f"{name} {value(self.variables[name])}" for name in MODES)

    def databases(self):
        return [(name, self.variables[name]) for name in DATABASES]

    def lines(self, saving=True):
        if not self.present:
            return [f"Secure Boot, not saved: {NO_VARIABLES}"]
        lines = [f"Secure Boot: {self.modes()}" + (f": {TEXT_FILE}" if saving else "")]
        for name, data in self.databases():
            if data is None:
                if name not in RARE_DATABASES:
                    lines.append(f"Secure Boot {name}, not saved: absent")
                continue
            lines.append(f"Secure Boot {name}, length 0x{len(data):X}"
                         + (f": {name}.esl" if saving else ""))
        return lines

    def firmware_lines(self):
        return [("Secure Boot", self.modes() if self.present else NO_VARIABLES)]

    def files(self):
        """The files saved besides secureboot.txt: name to bytes."""
        return {f"{name}.esl": data for name, data in self.databases() if data is not None}

    def text(self):
        """secureboot.txt as it must be."""
        if self._text is None:
            lines = [f"Secure Boot: {self.modes()}"]
            with tempfile.TemporaryDirectory(prefix="secureboot-") as work:
                for name, data in self.databases():
                    lines += (database_lines(name, data, work) if data is not None
                              else [f"{name}: absent"])
            self._text = "".join(line + "\n" for line in lines)
        return self._text

    def check_files(self, files, where):
        """files (name to bytes) is one capture's folder: each database as
        the firmware holds it, and secureboot.txt, whose certificate lines
        are what openssl says of the certificates sig-list-to-certs finds in
        them. Returns the other files."""
        ours = {**self.files(), TEXT_FILE: None} if self.present else {}
        for name in ("PK.esl", "KEK.esl", "db.esl", "dbx.esl", "dbt.esl", "dbr.esl", TEXT_FILE):
            check((name in files) == (name in ours),
                  f"{where} holds {'no ' if name not in files else ''}{name}, which the firmware"
                  f" {'does not give' if name not in ours else 'gives'}")
        for name, data in self.files().items():
            check(files[name] == data, f"{where}\\{name} ({len(files[name])} bytes) is not the"
                                       f" variable as dmpstore shows it ({len(data)} bytes)")
        if self.present:
            text = files[TEXT_FILE].decode("latin-1")
            if text != self.text():
                raise Failure(f"{where}\\{TEXT_FILE} differs from what the tools say:\n"
                              + line_diff(self.text().split("\n"), text.split("\n")))
        return {name: data for name, data in files.items() if name not in ours}


# What each running guest's shell showed: nothing changes them while it
# runs, and a scenario may model several runs in one boot.
_SHOWN = weakref.WeakKeyDictionary()


def read_variables(machine):
    """The Secure Boot variables as the running guest's shell shows them."""
    if machine not in _SHOWN:
        shown = {}
        for command in DMPSTORE_COMMANDS:
            shown.update(parse_dmpstore(machine.run(command)))
        _SHOWN[machine] = {name: shown.get((VENDORS[name], name)) for name in MODES + DATABASES}
    return _SHOWN[machine]


def check_store(variables, firmware):
    """On EDK II, each database the shell shows is the one of the variable
    store the boot was given, and none is missing; where that store is the
    Microsoft-keys one with Secure Boot turned off, the firmware says so."""
    if not firmware.variables:
        return
    store = variable_store.read(firmware.variables)
    for name in DATABASES:
        check(variables[name] == store.get((VENDORS[name], name)),
              f"{name} as dmpstore shows it is not the one of {firmware.variables}")
    if os.path.basename(firmware.variables) == SECURE_BOOT_OFF_COPY:
        check([variables["SecureBoot"], variables["SetupMode"]] == [b"\0", b"\0"],
              "with Secure Boot turned off and the keys enrolled, SecureBoot and SetupMode are"
              f" not both 0: {variables['SecureBoot']!r}, {variables['SetupMode']!r}")


class SecureBoot(SecureBootState):
    """The part of state_model for every run AcpiCapture makes: the
    variables as the shell shows them while the guest runs."""

    def __init__(self, memory, capture):
        variables = read_variables(memory.guest)
        check_store(variables, memory.guest.firmware)
        super().__init__(variables)
