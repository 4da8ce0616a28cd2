"""The version records of the programs that setup ships and of the setup program itself (which
its uninstaller shares): one product, one maker and one version, the one in VERSION that the
installed-apps entry shows too, so that file properties, the signature's publisher and installed
apps agree."""

from harness.setup_program import PRODUCT

COMPANY = "Velmora"


def test_the_shipped_programs_and_the_setup_program_carry_one_product_maker_and_version(
        sandbox, window_probe, setup_program):
    programs = {
        "setup program": setup_program.path,
        "tamsel.exe": setup_program.layout / "tamsel.exe",
        "helper.exe": setup_program.layout / "helper" / "helper.exe",
    }
    records = {name: window_probe.resources(sandbox.windows_path(path))["version"]
               for name, path in programs.items()}
    setup_strings = records["setup program"]["strings"]
    for name, record in records.items():
        assert record["file_version"] == record["product_version"] == setup_program.version, name
        strings = record["strings"]
        assert (strings["ProductName"], strings["CompanyName"]) == (PRODUCT, COMPANY), name
        assert strings["ProductVersion"] == strings["FileVersion"] == setup_strings["ProductVersion"]
