"""What made the files that ship: no code from a GCC with GCC 12's coroutine faults (the programs
are compiled by clang, whose faithful coroutines `CoroutineConditions` shows in the unit tests that
run on the same compiler's output), NSIS 3.11 or later for the setup program (earlier ones let a user plant the plugins
it loads), and the mitigations that every image gets from the linker."""

import re

import pytest

from conftest import DIST
from harness.host import HOST_FILES
from harness.pe_file import PeFile

SHIPPED = (*HOST_FILES, "helper/helper.exe")
# IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA, _DYNAMIC_BASE and _NX_COMPAT: ASLR across the whole
# address space, and no code run from data.
ASLR_AND_DEP = 0x0020 | 0x0040 | 0x0100


def setup_program():
    programs = sorted(DIST.glob("Velmora-Setup-*.exe"))
    assert len(programs) == 1, f"one setup program in {DIST}: run `make package`"
    return programs[0]


@pytest.mark.parametrize("name", SHIPPED)
def test_no_code_linked_into_an_image_comes_from_gcc_before_13(name):
    # Every object that GCC compiles keeps its "GCC: (GNU) <version>" mark: here the mingw-w64
    # runtime and the C++ library that clang's objects are linked with.
    versions = {int(v) for v in re.findall(rb"GCC: \(GNU\) (\d+)", (DIST / name).read_bytes())}
    assert versions and min(versions) >= 13, (name, sorted(versions))


def test_the_setup_program_is_made_by_nsis_3_11_or_later():
    manifest = re.search(rb"Nullsoft Install System v(\d+)\.(\d+)", setup_program().read_bytes())
    assert manifest, "the setup program's manifest names no NSIS version"
    assert (int(manifest[1]), int(manifest[2])) >= (3, 11), manifest[0]


@pytest.mark.parametrize("name", (*SHIPPED, "setup program"))
def test_each_image_has_aslr_and_dep(name):
    path = setup_program() if name == "setup program" else DIST / name
    assert PeFile(path).dll_characteristics & ASLR_AND_DEP == ASLR_AND_DEP, name
