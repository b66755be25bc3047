"""What every firmware scenario checks with: a failed check, the comparison
of printed lines with expected ones, and the ACPI tables the scenarios hand
to the guest."""

import difflib
import struct


class Failure(RuntimeError):
    """A check that failed; run_tests.py reports it with the scenario."""


def check(condition, message):
    if not condition:
        raise Failure(message)


def check_lines(actual, expected, what):
    if actual != expected:
        raise Failure(f"{what} differs from the guest's memory:\n{line_diff(expected, actual)}")


def line_diff(expected, actual):
    return "\n".join(difflib.unified_diff(expected, actual, "expected", "printed", lineterm=""))


def console_lines(text):
    """The lines of console output, whichever firmware turned LF into what."""
    text = text.replace("\r", "")
    return text.split("\n")[:-1] if text else []


def acpi_table(signature, payload, oem_table_id=b"TESTTABL"):
    """A whole ACPI table, header included, with a valid checksum."""
    length = 36 + len(payload)
    table = bytearray(struct.pack("<4sIBB6s8sI4sI", signature, length, 1, 0, b"ACPIRP",
                                  oem_table_id, 1, b"ARPT", 1)) + payload
    table[9] = (-sum(table)) & 0xFF
    return bytes(table)
