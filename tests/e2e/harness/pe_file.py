"""Just enough of the PE format to tell a Windows program or library from other files and to find a
byte that a signature must cover: one of the code, or one of the data appended after the sections
(a setup program's packed files)."""

import pathlib
import struct

SECURITY_DIRECTORY = 4  # the certificate table: where Authenticode puts the signature
CODE_SECTION = 0x00000020  # IMAGE_SCN_CNT_CODE


class PeFile:
    def __init__(self, path):
        self.data = pathlib.Path(path).read_bytes()
        (self.header,) = struct.unpack_from("<I", self.data, 0x3C)
        if self.data[:2] != b"MZ" or self.data[self.header:self.header + 4] != b"PE\0\0":
            raise ValueError(f"{path} is not a PE file")
        section_count, = struct.unpack_from("<H", self.data, self.header + 6)
        optional_size, = struct.unpack_from("<H", self.data, self.header + 20)
        optional = self.header + 24
        magic, = struct.unpack_from("<H", self.data, optional)
        self.dll_characteristics, = struct.unpack_from("<H", self.data, optional + 70)
        directories = optional + (112 if magic == 0x20B else 96)
        self.certificate_table = struct.unpack_from("<II", self.data,
                                                    directories + 8 * SECURITY_DIRECTORY)
        table = optional + optional_size
        self.sections = []
        for index in range(section_count):
            name, _, _, raw_size, raw_offset = struct.unpack_from("<8sIIII", self.data,
                                                                  table + 40 * index)
            characteristics, = struct.unpack_from("<I", self.data, table + 40 * index + 36)
            self.sections.append((name.rstrip(b"\0").decode(), raw_offset, raw_size,
                                  characteristics))

    def code_byte(self):
        """The offset of a byte in the middle of the first code section."""
        _, offset, size, _ = next(s for s in self.sections if s[3] & CODE_SECTION)
        return offset + size // 2

    def appended_byte(self):
        """The offset of a byte in the middle of what follows the sections, before the signature."""
        end_of_sections = max(offset + size for _, offset, size, _ in self.sections)
        signature_offset, _ = self.certificate_table
        end = signature_offset or len(self.data)
        assert end > end_of_sections, "nothing is appended after the sections"
        return (end_of_sections + end) // 2


def is_pe(path):
    with open(path, "rb") as file:
        head = file.read(0x40)
        if len(head) < 0x40 or head[:2] != b"MZ":
            return False
        file.seek(struct.unpack_from("<I", head, 0x3C)[0])
        return file.read(4) == b"PE\0\0"
