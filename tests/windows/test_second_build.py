"""The x86_64 build, the second build of the product's sources, installs as a 64-bit process in
the 64-bit prefix. (As a file it is checked beside the product in test_executable.)"""
from installs import UNINSTALL_KEY, differences, run_installer, values_of


def test_the_x86_64_build_installs_every_file(windows64, builds, tmp_path):
    installer = builds.installer("x86_64")
    assert installer, "the x86_64 build was not made in this run"
    assert run_installer(windows64, installer, tmp_path, "/VERYSILENT", r"/DIR=C:\Varnok x64") == 0
    assert differences(builds.payload_of("x86_64"), windows64.unix_path(r"C:\Varnok x64")) == []
    assert '"InstallLocation"="C:\\\\Varnok x64"' in values_of(windows64.export_key(UNINSTALL_KEY, 64))
    assert not windows64.key_exists(UNINSTALL_KEY, 32)
    windows64.delete_key(UNINSTALL_KEY, 64)
