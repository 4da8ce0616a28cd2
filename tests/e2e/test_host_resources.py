"""What tamsel.exe carries besides code: the window icon in four sizes, the version record that
Explorer shows, and the manifest that sets its rights and DPI awareness."""

import xml.etree.ElementTree as ElementTree

ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPATIBILITY = "{urn:schemas-microsoft-com:compatibility.v1}"
WINDOWS_SETTINGS_2016 = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"


def test_icon_group_101_has_32_bit_images_of_16_32_48_and_256_pixels(host_resources):
    icons = host_resources["icon_group_101"]
    assert sorted((i["width"], i["height"], i["bits"]) for i in icons) == [
        (16, 16, 32), (32, 32, 32), (48, 48, 32), (256, 256, 32)]


def test_version_record_names_the_product_and_its_version(host_resources):
    version = host_resources["version"]
    assert version["file_version"] == version["product_version"] == "2026.12.5.1"
    assert version["strings"] == {
        "CompanyName": "Velmora",
        "FileDescription": "Velmora",
        "FileVersion": "v2026.12.05.1",
        "InternalName": "tamsel",
        "LegalCopyright": "Copyright Velmora",
        "OriginalFilename": "tamsel.exe",
        "ProductName": "Velmora",
        "ProductVersion": "v2026.12.05.1",
    }


def test_manifest_asks_for_invoker_rights_and_per_monitor_v2_awareness(host_resources):
    manifest = host_resources["manifest"]
    root = ElementTree.fromstring(manifest)
    level = root.find(f"{ASM_V3}trustInfo/{ASM_V3}security/{ASM_V3}requestedPrivileges/"
                      f"{ASM_V3}requestedExecutionLevel")
    assert (level.get("level"), level.get("uiAccess")) == ("asInvoker", "false")
    awareness = root.find(f"{ASM_V3}application/{ASM_V3}windowsSettings/"
                          f"{WINDOWS_SETTINGS_2016}dpiAwareness")
    assert awareness.text.strip() == "PerMonitorV2"
    supported = [os.get("Id") for os in root.iter(f"{COMPATIBILITY}supportedOS")]
    assert supported == ["{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"]
