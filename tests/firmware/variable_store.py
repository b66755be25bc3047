"""EDK II's non-volatile variable store, as OVMF's and AAVMF's VARS images
hold it: read its variables, and make a copy whose SecureBootEnable reads
0, as the setup menu's "Attempt Secure Boot" box leaves it.

The store follows the firmware volume's header: a header under the
authenticated-variables GUID (its size a UINT32 at 16), then variables
one after another, each 4-aligned: a 60-byte header (StartId 0x55AA,
State, Attributes, MonotonicCount, TimeStamp, PubKeyIndex, NameSize,
DataSize, VendorGuid), the CHAR16 name, the data. Only variables in the
state VAR_ADDED, none of the later bits cleared, are current.
"""

import struct
import uuid

AUTHENTICATED_STORE = uuid.UUID("aaf32c78-947b-439a-a180-2e144ec37792")
STORE_HEADER = 28
VARIABLE_HEADER = 60
START_ID = 0x55AA
CURRENT = 0x3F
SECURE_BOOT_ENABLE = (uuid.UUID("f0a30bc7-af08-4556-99c4-001009c93a44"), "SecureBootEnable")


def _variables(image):
    """(guid, name, offset of the data, size) of each current variable."""
    start = image.find(AUTHENTICATED_STORE.bytes_le)
    if start == -1:
        # A blank image (AAVMF's own VARS), which the firmware formats at
        # its first boot, holds no variable.
        if image.count(0) == len(image) or image.count(0xFF) == len(image):
            return
        raise RuntimeError("no authenticated variable store in the image")
    end = start + struct.unpack_from("<I", image, start + 16)[0]
    offset = start + STORE_HEADER
    while offset + VARIABLE_HEADER <= end:
        start_id, state = struct.unpack_from("<HB", image, offset)
        if start_id != START_ID:
            break
        name_size, data_size = struct.unpack_from("<II", image, offset + 36)
        guid = uuid.UUID(bytes_le=image[offset + 44:offset + 60])
        name = image[offset + 60:offset + 60 + name_size].decode("utf-16-le").rstrip("\0")
        data = offset + VARIABLE_HEADER + name_size
        if state == CURRENT:
            yield guid, name, data, data_size
        offset = (data + data_size + 3) & ~3


def read(path):
    """The store's current variables: (guid, name) to their bytes."""
    with open(path, "rb") as store:
        image = store.read()
    return {(guid, name): image[data:data + size] for guid, name, data, size in _variables(image)}


def copy_without_secure_boot(source, destination):
    """Copies the store with SecureBootEnable's one data byte set to 0: the
    keys stay as enrolled, and the firmware then leaves Secure Boot off."""
    with open(source, "rb") as store:
        image = bytearray(store.read())
    found = [data for guid, name, data, size in _variables(bytes(image))
             if (guid, name) == SECURE_BOOT_ENABLE and size == 1]
    if len(found) != 1:
        raise RuntimeError(f"{source} holds {len(found)} SecureBootEnable variables, not one")
    image[found[0]] = 0
    with open(destination, "wb") as copy:
        copy.write(image)
