"""Windows security descriptors in their binary (self-relative) form, built here: Wine keeps no
access lists of its own and its SDDL reader knows no object or callback entries, so a test that
shows a decision on Windows' lists hands them over as bytes."""

import struct

# Access entry types and flags.
ALLOWED = 0x0
DENIED = 0x1
ALLOWED_OBJECT = 0x5
DENIED_OBJECT = 0x6
ALLOWED_CALLBACK = 0x9
DENIED_CALLBACK = 0xA
ALLOWED_CALLBACK_OBJECT = 0xB
OBJECT_INHERIT = 0x1
CONTAINER_INHERIT = 0x2
INHERIT_ONLY = 0x8
INHERITED = 0x10

# Rights.
FILE_WRITE_DATA = 0x2
FILE_APPEND_DATA = 0x4
FILE_WRITE_EA = 0x10
FILE_DELETE_CHILD = 0x40
FILE_WRITE_ATTRIBUTES = 0x100
DELETE = 0x10000
WRITE_DAC = 0x40000
WRITE_OWNER = 0x80000
GENERIC_ALL = 0x10000000
GENERIC_EXECUTE = 0x20000000
GENERIC_WRITE = 0x40000000
GENERIC_READ = 0x80000000
FULL_CONTROL = 0x1F01FF
MODIFY = 0x1301BF
READ_AND_RUN = 0x1200A9

# Accounts.
ADMINISTRATORS = "S-1-5-32-544"
SYSTEM = "S-1-5-18"
TRUSTED_INSTALLER = "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"
USERS = "S-1-5-32-545"
AUTHENTICATED_USERS = "S-1-5-11"
EVERYONE = "S-1-1-0"
CREATOR_OWNER = "S-1-3-0"
OWNER_RIGHTS = "S-1-3-4"
ALL_APPLICATION_PACKAGES = "S-1-15-2-1"
A_USER = "S-1-5-21-1004336348-1177238915-682003330-1001"

_SELF_RELATIVE = 0x8000
_DACL_PRESENT = 0x4
_DACL_PROTECTED = 0x1000
# An object entry's flag: an object type (a GUID) follows.
_OBJECT_TYPE_PRESENT = 0x1


def sid(text):
    """A SID's binary form from its text ("S-1-5-32-544")."""
    parts = text.split("-")
    assert parts[0] == "S" and parts[1] == "1", text
    authority, subs = int(parts[2]), [int(p) for p in parts[3:]]
    return (struct.pack("<BB", 1, len(subs)) + authority.to_bytes(6, "big") +
            b"".join(struct.pack("<I", s) for s in subs))


def ace(kind, mask, trustee, flags=0):
    """One access entry. Object entries carry an object type; callback entries a condition's
    bytes after the SID (what they hold does not matter to a reader that refuses or grants)."""
    body = struct.pack("<I", mask & 0xFFFFFFFF)
    if kind in (ALLOWED_OBJECT, DENIED_OBJECT, ALLOWED_CALLBACK_OBJECT):
        body += struct.pack("<I", _OBJECT_TYPE_PRESENT) + bytes(range(16))
    body += sid(trustee)
    if kind in (ALLOWED_CALLBACK, DENIED_CALLBACK, ALLOWED_CALLBACK_OBJECT):
        body += b"artx\0\0\0\0"
    size = 4 + len(body)
    return struct.pack("<BBH", kind, flags, size) + body


def allow(mask, trustee, flags=0):
    return ace(ALLOWED, mask, trustee, flags)


def deny(mask, trustee, flags=0):
    return ace(DENIED, mask, trustee, flags)


def descriptor(owner, entries, protected=False):
    """A self-relative security descriptor with `owner` and an access list of `entries` (None:
    no access list at all, which lets everyone do everything)."""
    owner_bytes = sid(owner)
    control = _SELF_RELATIVE
    dacl = b""
    if entries is not None:
        control |= _DACL_PRESENT | (_DACL_PROTECTED if protected else 0)
        aces = b"".join(entries)
        revision = 4 if any(e[0] in (ALLOWED_OBJECT, DENIED_OBJECT, ALLOWED_CALLBACK_OBJECT)
                            for e in entries) else 2
        dacl = struct.pack("<BBHHH", revision, 0, 8 + len(aces), len(entries), 0) + aces
    owner_at = 20
    dacl_at = owner_at + len(owner_bytes) if dacl else 0
    header = struct.pack("<BBHIIII", 1, 0, control, owner_at, 0, 0, dacl_at)
    return header + owner_bytes + dacl
