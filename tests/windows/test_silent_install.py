"""Silent installs of the installer under Wine, as a 64-bit Windows runs it (a WOW64 process,
for the 32-bit product) and as a 32-bit Windows does: the files, the registry in both views, the
shortcuts, the side files and the log; a damaged payload, folders that cannot be made, a
restamped copy, libraries planted beside the executable, and upgrades over a file that another
program holds open."""
import json
import shutil
import subprocess

import pytest

from installs import (NOT_FROM_PAYLOAD, UNINSTALL_KEY, contents, differences, installer_names, log_messages,
                      run_installer, values_of)
from polling import wait_until

OLDER_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\BC3D821C-7EFA-41F8-B1C2-8A55DDFE5A68_is1"
CHANNEL_KEY = r"HKLM\Software\VarNok_Acc"
USER_ENVIRONMENT_KEY = r"HKCU\Environment"
SHORTCUT_FOLDERS = ["Desktop", "AppData/Roaming/Microsoft/Windows/Start Menu/Programs",
                    "AppData/Roaming/Microsoft/Internet Explorer/Quick Launch"]
UPGRADED_FOLDER = r"C:\Upgraded"
OLDER_VERSION = "0.9.0.0"
# A file in a folder of its own, so that the names it is given are relative to a held subfolder.
HELD_FILE = "locales/zh-CN.pak"
PLANTED_DLLS = ["dwmapi", "uxtheme", "userenv", "crypt32", "iphlpapi", "netapi32", "winmm", "wtsapi32"]


@pytest.fixture(scope="module", params=["win64", "win32"])
def prefix(request):
    return request.getfixturevalue({"win64": "windows64", "win32": "windows32"}[request.param])


@pytest.fixture(scope="module")
def system(prefix):
    """What the installer sees of the system it runs on."""
    wow64 = prefix.arch == "win64"
    return {
        "program_files": r"C:\Program Files (x86)" if wow64 else r"C:\Program Files",
        "other_program_files": r"C:\Program Files" if wow64 else r"C:\Program Files (x86)",
        "has_two_views": prefix.arch == "win64",
    }


@pytest.fixture(scope="module")
def first_install(prefix, builds, tmp_path_factory):
    """A silent install into a folder of its own, with the older uninstall entry there before."""
    prefix.set_value(OLDER_KEY, "DisplayName", "older")
    start = tmp_path_factory.mktemp("start-" + prefix.arch)
    directory = r"C:\Varnok Test"
    code = run_installer(prefix, builds.product, start, "/VERYSILENT", "/DIR=" + directory, "/DEBUG", "/START")
    return {"code": code, "dir": directory, "unix": prefix.unix_path(directory), "start": start}


def test_installs_every_file_of_the_payload(first_install, builds):
    assert first_install["code"] == 0
    assert differences(builds.payload, first_install["unix"]) == []


def test_starts_the_launcher(first_install):
    calls = first_install["unix"] / "calls.log"
    assert wait_until(lambda: calls.exists() and calls.stat().st_size > 0)
    assert "varnok_launcher.exe\t-installstart" in calls.read_text().replace("\r", "").splitlines()


def test_uninstall_entry_in_the_64_bit_view(first_install, prefix, builds):
    values = values_of(prefix.export_key(UNINSTALL_KEY, 64))
    folder = first_install["dir"].replace("\\", "\\\\")
    expected = {
        '"DisplayName"="瓦诺加速器"',
        '"DisplayIcon"="%s\\\\varnok_launcher.exe,0"' % folder,
        '"DisplayVersion"="%s"' % builds.version,
        '"InstallLocation"="%s"' % folder,
        '"UninstallString"="\\"%s\\\\Uninstall.exe\\""' % folder,
        '"Publisher"="瓦诺（青木）网络技术有限公司"',
        '"NoModify"=dword:00000001',
        '"NoRepair"=dword:00000001',
    }
    assert expected <= values, sorted(values)
    assert any(v.startswith('"EstimatedSize"=dword:') for v in values)
    assert any(v.startswith('"HelpLink"="http') for v in values)


def test_nothing_in_the_32_bit_uninstall_view(first_install, prefix, system):
    if not system["has_two_views"]:
        pytest.skip("a 32-bit Windows has one registry view")
    assert not prefix.key_exists(UNINSTALL_KEY, 32)


def test_channel_in_both_registry_views(first_install, prefix, system):
    channel = '"src_channel"="guanwang_vk"'
    assert channel in values_of(prefix.export_key(CHANNEL_KEY, 64))
    if system["has_two_views"]:
        assert channel in values_of(prefix.export_key(r"HKLM\Software\WOW6432Node\VarNok_Acc", 64))


def test_older_uninstall_entry_removed(first_install, prefix):
    assert not prefix.key_exists(OLDER_KEY, 64)


@pytest.mark.parametrize("folder", SHORTCUT_FOLDERS)
def test_shortcut_points_at_the_launcher(first_install, prefix, folder):
    link = (prefix.user_dir / folder / "瓦诺加速器.lnk").read_bytes()
    target = first_install["dir"] + "\\varnok_launcher.exe"
    assert link[:4] == b"L\0\0\0"
    assert target.encode("utf-16-le") in link or target.encode("latin-1") in link


def test_side_files_and_log(first_install):
    assert "guanwang_vk" in (first_install["unix"] / "user.ini").read_text()
    assert "VarnokInstaller.exe" in (first_install["unix"] / "MyAppName.txt").read_text()
    log = (first_install["start"] / "VarnokInstaller.log").read_text(encoding="utf-8", errors="replace")
    assert "静默安装开始" in log and "静默安装完成" in log


def test_default_folder_without_an_earlier_install(first_install, prefix, builds, system, tmp_path):
    prefix.delete_key(UNINSTALL_KEY, 64)
    assert run_installer(prefix, builds.product, tmp_path / "start", "/VERYSILENT") == 0
    expected = system["program_files"] + r"\VarNok_Acc"
    assert differences(builds.payload, prefix.unix_path(expected)) == []
    assert not prefix.unix_path(system["other_program_files"] + r"\VarNok_Acc").exists()
    assert '"InstallLocation"="%s"' % expected.replace("\\", "\\\\") in values_of(prefix.export_key(UNINSTALL_KEY, 64))


def test_damaged_payload_installs_nothing(prefix, builds, tmp_path):
    """One manifest digest changed inside a copy of the installer: exit 2, the log names that
    file, and nothing is left in the install folder."""
    victim = "config/settings.ini"
    image = bytearray(builds.product.read_bytes())
    digest = json.loads(builds.manifest.read_text())[victim.replace("/", "\\")].encode()
    at = image.find(digest)
    assert at >= 0 and image.find(digest, at + 1) < 0
    image[at:at + 1] = b"1" if digest[:1] == b"0" else b"0"
    damaged = tmp_path / "damaged" / "VarnokInstaller.exe"
    damaged.parent.mkdir()
    damaged.write_bytes(image)

    start = tmp_path / "start"
    assert run_installer(prefix, damaged, start, "/VERYSILENT", r"/DIR=C:\Damaged", "/DEBUG") == 2
    assert list(prefix.unix_path(r"C:\Damaged").rglob("*")) == []
    records = log_messages(start / "VarnokInstaller.log")
    assert any(record.startswith("资源文件(%s)md5不符" % victim) for record in records), records


@pytest.mark.parametrize("directory", [r"Q:\Varnok", r"C:\Blocked", r"C:\Blocked\Sub"])
def test_a_folder_that_cannot_be_made_exits_1(prefix, builds, tmp_path, directory):
    blocker = prefix.unix_path(r"C:\Blocked")
    blocker.write_text("a file, not a folder")
    assert run_installer(prefix, builds.product, tmp_path, "/VERYSILENT", "/DIR=" + directory) == 1
    assert blocker.is_file() and blocker.read_text() == "a file, not a folder"


def test_a_restamped_copy_installs_with_its_channel(prefix, builds, tmp_path):
    stamped = tmp_path / "stamped" / "VarnokInstaller.exe"
    stamped.parent.mkdir()
    shutil.copy(builds.product, stamped)
    subprocess.run([builds.stamper, stamped, "wine_test_7"], check=True, capture_output=True)
    assert run_installer(prefix, stamped, tmp_path / "start", "/VERYSILENT", r"/DIR=C:\Stamped") == 0
    assert "wine_test_7" in prefix.unix_path(r"C:\Stamped\user.ini").read_text()
    assert '"src_channel"="wine_test_7"' in values_of(prefix.export_key(CHANNEL_KEY, 64))


def without_set_default_dll_directories(product, copy):
    """A copy of the product whose run-time lookup of SetDefaultDllDirectories finds nothing, as on
    Windows 7 SP1 without update KB2533623 (Wine has the function whatever it imitates): the name
    it asks kernel32 for is spelt otherwise."""
    data = product.read_bytes()
    name = b"SetDefaultDllDirectories\0"
    assert data.count(name) == 1, "the product names SetDefaultDllDirectories %d times" % data.count(name)
    copy.write_bytes(data.replace(name, b"SetDefaultDllDirectorieZ\0"))


@pytest.mark.parametrize("search", ["SetDefaultDllDirectories", "without SetDefaultDllDirectories"])
def test_libraries_plugins_and_qt_conf_planted_beside_it_change_nothing(prefix, builds, tmp_path, search):
    """Each planted library leaves a marker if it is ever loaded; Wine is told to prefer a DLL
    found on the search path to its own, as Windows does for DLLs outside its known list. The
    user's environment, which an elevated program inherits, asks Qt to load a library by bare
    name (set in the prefix's registry: Wine passes on no QT_ variable of the host's). (No plugin
    folder is searched either: tst_winlibrarysearch checks the library paths.)"""
    planted = tmp_path / "planted"
    for folder in ("platforms", "imageformats", "styles"):
        (planted / folder).mkdir(parents=True)
    if search.startswith("without"):
        without_set_default_dll_directories(builds.product, planted / builds.product.name)
    else:
        shutil.copy(builds.product, planted)
    (planted / "qt.conf").write_text("[Paths]\nPrefix=Z:/nonexistent\nPlugins=.\n")
    library = builds.test_program("varnok-planted.dll")
    # The positive control: loaded by its full path, the library leaves its marker.
    control = tmp_path / "control" / "varnok-planted.dll"
    control.parent.mkdir()
    shutil.copy(library, control)
    prefix.run([prefix.system_dir(32) / "rundll32.exe", prefix.windows_path(control) + ",varnokPlanted"])
    assert (control.parent / "varnok-planted.dll.loaded").exists(), "the planted library does not load at all"

    for name in PLANTED_DLLS + ["qttestability", "platforms/qwindows", "platforms/qoffscreen", "imageformats/qico",
                                "styles/qwindowsvistastyle"]:
        shutil.copy(library, planted / (name + ".dll"))

    target = r"C:\Planted" if search == "SetDefaultDllDirectories" else r"C:\Planted without"
    prefix.set_value(USER_ENVIRONMENT_KEY, "QT_LOAD_TESTABILITY", "1")
    try:
        code = run_installer(prefix, planted / builds.product.name, planted, "/VERYSILENT", "/DIR=" + target,
                             overrides=",".join(PLANTED_DLLS) + "=n,b", env={"QT_DEBUG_PLUGINS": "1"})
    finally:
        prefix.run(["reg", "delete", USER_ENVIRONMENT_KEY, "/v", "QT_LOAD_TESTABILITY", "/f"])
    assert code == 0
    assert differences(builds.payload, prefix.unix_path(target)) == []
    assert list(planted.rglob("*.loaded")) == []


@pytest.fixture
def older_version(prefix, builds, tmp_path):
    """An older version of the client: an install whose every file then changed, registered
    with an older version number."""
    unix = prefix.unix_path(UPGRADED_FOLDER)
    shutil.rmtree(unix, ignore_errors=True)
    assert run_installer(prefix, builds.product, tmp_path / "older", "/VERYSILENT", "/DIR=" + UPGRADED_FOLDER) == 0
    for path in unix.rglob("*"):
        if path.is_file() and path.name not in NOT_FROM_PAYLOAD:
            path.write_bytes(path.read_bytes() + b" (older)")
    prefix.set_value(UNINSTALL_KEY, "DisplayVersion", OLDER_VERSION)
    return unix


@pytest.fixture
def holder(request, prefix, builds, older_version, tmp_path):
    """Another program holding the older version's file open for reading, sharing with others
    what the test names: "none", "read" or "delete" (and reading)."""
    output = tmp_path / "holder.txt"
    process = prefix.start([builds.test_program("holdfile.exe"),
                            prefix.windows_path(older_version / HELD_FILE), request.param], output=output)
    assert wait_until(lambda: b"holding" in output.read_bytes() or process.poll() is not None)
    assert process.poll() is None, output.read_bytes()
    yield process
    process.kill()
    process.wait()


def displayed_version(prefix):
    return next((line for line in values_of(prefix.export_key(UNINSTALL_KEY, 64))
                 if line.startswith('"DisplayVersion"=')), None)


@pytest.mark.parametrize("holder", ["none"], indirect=True)
def test_an_upgrade_over_a_file_held_without_sharing_delete_fails_and_keeps_the_older_version(
        prefix, builds, older_version, holder, tmp_path):
    before = contents(older_version)
    start = tmp_path / "upgrade"
    assert run_installer(prefix, builds.product, start, "/VERYSILENT", "/DIR=" + UPGRADED_FOLDER, "/DEBUG") == 2
    assert contents(older_version) == before
    records = log_messages(start / "VarnokInstaller.log")
    failures = [record for record in records if "创建失败" in record]
    cause = "释放后的文件(%s)创建失败: %s\\%s: " % (HELD_FILE, UPGRADED_FOLDER, HELD_FILE.replace("/", "\\"))
    assert len(failures) == 1 and failures[0].startswith(cause) and len(failures[0]) > len(cause), records
    assert records[-1] == "静默安装完成"
    assert displayed_version(prefix) == '"DisplayVersion"="%s"' % OLDER_VERSION


@pytest.mark.parametrize("holder", ["delete"], indirect=True)
def test_an_upgrade_over_a_file_held_sharing_delete_replaces_it(prefix, builds, older_version, holder, tmp_path):
    set_aside = HELD_FILE + ".~varnok-old"
    older_bytes = (older_version / HELD_FILE).read_bytes()
    start = tmp_path / "upgrade"
    assert run_installer(prefix, builds.product, start, "/VERYSILENT", "/DIR=" + UPGRADED_FOLDER, "/DEBUG") == 0
    assert "文件提交完成" in log_messages(start / "VarnokInstaller.log")
    assert displayed_version(prefix) == '"DisplayVersion"="%s"' % builds.version
    # The older file, set aside and marked for deletion, keeps that name while it is held.
    assert differences(builds.payload, older_version) == [set_aside]
    assert (older_version / set_aside).read_bytes() == older_bytes
    # The same version again meanwhile: it finds its own bytes at the name and keeps them.
    rerun = tmp_path / "rerun"
    assert run_installer(prefix, builds.product, rerun, "/VERYSILENT", "/DIR=" + UPGRADED_FOLDER, "/DEBUG") == 0, \
        log_messages(rerun / "VarnokInstaller.log")
    assert differences(builds.payload, older_version) == [set_aside]
    holder.kill()
    holder.wait()
    assert wait_until(lambda: installer_names(older_version) == [])
    assert differences(builds.payload, older_version) == []


@pytest.mark.parametrize("holder", ["delete"], indirect=True)
def test_two_upgrades_in_a_row_while_the_earlier_file_is_held(prefix, builds, older_version, holder, tmp_path):
    """The earlier launcher, still running after an upgrade, keeps its set-aside name until it
    ends; the next upgrade meanwhile sets aside under a name of its own."""
    set_aside = HELD_FILE + ".~varnok-old"
    for upgrade in ("first", "second"):
        if upgrade == "second":
            held = older_version / HELD_FILE
            held.write_bytes(held.read_bytes() + b" (older)")
        start = tmp_path / upgrade
        assert run_installer(prefix, builds.product, start, "/VERYSILENT", "/DIR=" + UPGRADED_FOLDER, "/DEBUG") == 0, \
            log_messages(start / "VarnokInstaller.log")
        assert differences(builds.payload, older_version) == [set_aside]
    holder.kill()
    holder.wait()
    assert wait_until(lambda: installer_names(older_version) == [])
    assert differences(builds.payload, older_version) == []


@pytest.mark.parametrize("holder", ["read"], indirect=True)
def test_a_held_file_that_already_holds_the_new_bytes_stays(prefix, builds, older_version, holder, tmp_path):
    held = older_version / HELD_FILE
    # Written through the held file, which stays the same file.
    held.write_bytes((builds.payload / HELD_FILE).read_bytes())
    identity = held.stat().st_ino
    start = tmp_path / "upgrade"
    assert run_installer(prefix, builds.product, start, "/VERYSILENT", "/DIR=" + UPGRADED_FOLDER, "/DEBUG") == 0
    assert held.stat().st_ino == identity
    assert differences(builds.payload, older_version) == []
    assert installer_names(older_version) == []
