"""The installer's window under Wine on the test's X server, driven as a person would with
xdotool: its pages and dialogs as screenshots, moving it, the hand-over to a running window, the
running-client question, a whole install from the window, and its network requests to the
loopback services. The tests run in their order, on one window."""
import shutil
import subprocess
import time

import pytest

from display import BANNER_RED, BRAND_GREEN, FINISHED_BACKGROUND, FrameRecorder
from polling import wait_until
from installs import differences, run_installer
from winetools import SLOWNESS

WINDOW_CLASS = "varnokinstaller.exe"
MAIN_SIZE = (670, 440)
DIALOG_SIZE = (400, 260)
CLIENTS = ["varnok.exe", "tormikSdk.exe", "varnok_launcher.exe"]
# Points of the main window (x, y).
PAGE_PICTURE = (300, 100)
PATH_FIELD = (300, 335)
BACKGROUND = (335, 150)
TITLE_ROW = (480, 30)
CLOSE_BUTTON = (641, 31)
INSTALL_BUTTON = (585, 399)
PROGRESS_END = (580, 375)
FINISHED_BUTTON = (345, 345)
# Points of the dialogs.
EXIT_DIALOG_CANCEL = (130, 195)
AGREEMENT_DIALOG_AGREE = (130, 185)
INSTALL_FOLDER = r"C:\Window Install"


class Session:
    """The window under test and what the test set up around it."""

    def __init__(self, prefix, xserver, services, builds, artefacts, scratch):
        self.prefix, self.x, self.services, self.builds = prefix, xserver, services, builds
        self.artefacts, self.scratch = artefacts, scratch
        self.system_dir = prefix.system_dir(32)
        self.installer = builds.product
        self.process = None
        self.main = None
        self.welcome = None

    def shot(self, window, name):
        picture = self.x.picture(window)
        picture.save_png(self.artefacts / (name + ".png"))
        return picture

    def put_system_command(self, name, program):
        shutil.copy(program, self.system_dir / (name + ".exe"))

    def commands_started(self):
        log = self.system_dir / "calls.log"
        return log.read_text().replace("\r", "").splitlines() if log.exists() else []

    def other_window(self, seconds=15):
        """A visible window of the installer besides the main one: a dialog or a message box."""
        return self.x.wait_for_window(WINDOW_CLASS, None, excluding=(self.main,), seconds=seconds)

    def answer(self, box, key):
        """Presses a key in a message box once it has the keyboard, and waits until it is gone:
        a key pressed before the box has taken the keyboard goes to the window behind it."""
        assert wait_until(lambda: self.x.focused_window() == box), "the box never took the keyboard"
        self.x.key(key)
        assert wait_until(lambda: self.gone(box)), "the box stayed after " + key

    def gone(self, window):
        return window not in self.x.windows_of_class(WINDOW_CLASS)


@pytest.fixture(scope="module")
def session(desktop, xserver, services, builds, artefacts, scratch):
    prefix = desktop
    services.picture = banner_png()
    session = Session(prefix, xserver, services, builds, artefacts, scratch / "window")
    session.scratch.mkdir()
    # Recording stand-ins for the system's tasklist and taskkill, which the installer starts from
    # its System32 by full path: they print nothing, so no client counts as running.
    saved = session.scratch / "system-commands"
    saved.mkdir()
    for name in ("tasklist", "taskkill"):
        shutil.copy(session.system_dir / (name + ".exe"), saved)
        session.put_system_command(name, builds.payload / "varnok.exe")
    prefix.overrides += ";tasklist.exe,taskkill.exe=n"
    prefix.extra_environment = services.host_overrides()

    start = session.scratch / "window-a"
    start.mkdir()
    session.start = start
    session.process = prefix.start([session.installer, "/DEBUG"], cwd=start, output=start / "output.txt")
    try:
        session.main = xserver.wait_for_window(WINDOW_CLASS, MAIN_SIZE)
        if not session.main:
            pytest.fail("no 670 x 440 window of the installer came up")
        # The welcome page as it first shows, for its screenshot and for telling it apart later.
        time.sleep(1)
        session.welcome = session.shot(session.main, "1-welcome")
        yield session
    finally:
        if session.process.poll() is None:
            session.process.kill()
        prefix.kill()
        for name in ("tasklist", "taskkill"):
            shutil.copy(saved / (name + ".exe"), session.system_dir)
        (session.system_dir / "calls.log").unlink(missing_ok=True)
        prefix.overrides = prefix.overrides.replace(";tasklist.exe,taskkill.exe=n", "")
        prefix.extra_environment = {}
        (artefacts / "loopback-requests.txt").write_text("\n".join(services.requests) + "\n")


def banner_png():
    """A banner no built-in slide has: a plain orange-red."""
    ppm = subprocess.run(["ppmmake", "rgb:e0/50/20", "670", "295"], capture_output=True, check=True).stdout
    return subprocess.run(["pnmtopng"], input=ppm, capture_output=True, check=True).stdout


def test_shows_its_670_by_440_window(session):
    assert session.x.geometry(session.main)[2:] == MAIN_SIZE
    assert (session.welcome.width, session.welcome.height) == MAIN_SIZE


@pytest.mark.parametrize("what, request_line", [
    ("the banner list", "GET /tools/banner/list/city?group=install_travel_image2&geoip_aware=1"),
    ("the banner picture", "GET /travel/loopback.png"),
    ("the start-up report", "POST /tools/aliyun/behavior/report {"),
])
def test_requests_reach_the_loopback_server(session, what, request_line):
    assert session.services.wait_for(lambda line: line.startswith(request_line)), what


def moved(session, at, dx, dy):
    before = session.x.geometry(session.main)
    session.x.press_and_drag(session.main, *at, dx, dy)
    after = session.x.geometry(session.main)
    return (after[0] - before[0], after[1] - before[1]), after[2:]


def test_a_drag_on_the_background_moves_the_window(session):
    assert moved(session, BACKGROUND, 100, 60) == ((100, 60), MAIN_SIZE)


def test_a_drag_on_the_path_field_does_not(session):
    assert moved(session, PATH_FIELD, 100, 60) == ((0, 0), MAIN_SIZE)


def test_a_drag_on_the_title_row_moves_it_back(session):
    assert moved(session, TITLE_ROW, -200, -120) == ((-200, -120), MAIN_SIZE)


def test_a_second_start_hands_the_keyboard_to_the_first_window(session):
    other = subprocess.Popen(["xmessage", "-display", session.x.display, "-geometry", "+0+0", "another program"],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        other_window = session.x.wait_for_window("xmessage", None)
        session.x.focus(other_window)
        assert "xmessage" in session.x.focused_class()
        assert run_installer(session.prefix, session.installer, session.scratch / "window-b") == 0
        assert wait_until(lambda: session.x.focused_window() == session.main, seconds=5), session.x.focused_class()
    finally:
        other.kill()


def test_a_silent_second_start_from_another_folder_installs_nothing(session):
    """The lock is the same whatever folder an installer starts from."""
    code = run_installer(session.prefix, session.installer, session.scratch / "window-c", "/VERYSILENT", r"/DIR=C:\Second")
    assert code == 0
    assert not session.prefix.unix_path(r"C:\Second").exists()


def test_the_close_button_asks_and_declining_keeps_the_window(session):
    session.x.click(session.main, *CLOSE_BUTTON)
    dialog = session.x.wait_for_window(WINDOW_CLASS, DIALOG_SIZE)
    assert dialog, "no exit dialog"
    session.shot(dialog, "5-exit-dialog")
    session.x.click(dialog, *EXIT_DIALOG_CANCEL)
    assert session.process.poll() is None
    assert wait_until(lambda: session.other_window(seconds=0) is None, seconds=5)


def test_installing_unagreed_asks_for_the_agreement_then_about_running_clients(session, builds):
    """With a tasklist that reports every image it is asked about (it echoes its filter), each
    pass of taskkills ends with clients still running, until the passes have taken five seconds."""
    session.put_system_command("tasklist", builds.test_program("echo-command.exe"))
    session.x.click(session.main, *INSTALL_BUTTON)
    agreement = session.x.wait_for_window(WINDOW_CLASS, DIALOG_SIZE)
    assert agreement, "no agreement dialog"
    session.shot(agreement, "4-agreement-dialog")
    session.x.click(agreement, *AGREEMENT_DIALOG_AGREE)
    assert wait_until(lambda: session.gone(agreement)), "the agreement dialog stayed"
    question = session.other_window()
    assert question, "no question about the running clients"
    asked = session.shot(question, "running-client-question")

    session.answer(question, "Return")
    yes_at = time.monotonic()
    error_box = session.other_window(seconds=12)
    passes_ms = int((time.monotonic() - yes_at) * 1000)
    assert error_box, "no error once the passes have ended"
    # Until Wine paints a new box, it may show what the last one held.
    assert wait_until(lambda: session.x.picture(error_box).ppm != asked.ppm), "the error box shows the question"
    session.shot(error_box, "running-client-error")
    session.answer(error_box, "Return")
    # Passes begin within five seconds of the answer; the last one begun runs to its end.
    assert 5000 <= passes_ms < 15000 * SLOWNESS


def test_the_running_client_check_starts_tasklist_and_taskkill_for_each_client(session):
    commands = session.commands_started()
    (session.artefacts / "system-commands.txt").write_text("\n".join(commands) + "\n")
    # How many passes fit in five seconds depends on how fast the commands start; each pass ends
    # every client and is followed by a look at each.
    passes = commands.count("taskkill.exe\t/F\t/IM\t" + CLIENTS[0])
    assert passes >= 1, "no taskkill pass"
    for client in CLIENTS:
        assert commands.count("taskkill.exe\t/F\t/IM\t" + client) == passes, "taskkill passes for " + client
        assert commands.count("tasklist.exe\t/NH\t/FI\tIMAGENAME eq " + client) == passes + 1, "looks for " + client


def test_the_refused_request_leaves_the_welcome_page(session):
    assert session.x.colour(session.main, *PAGE_PICTURE) == session.welcome.colour(*PAGE_PICTURE)


def test_a_whole_install_from_the_window(session, builds):
    """A path typed in, start-with-Windows left ticked as the form has it, the agreement ticked
    by the dialog above, and the quiet tasklist back. The window is taken as fast as it can be
    from the click on, so that the installing page, up for a moment only, is caught."""
    session.put_system_command("tasklist", builds.payload / "varnok.exe")
    (session.system_dir / "calls.log").unlink(missing_ok=True)
    session.x.click(session.main, *PATH_FIELD)
    session.x.key("ctrl+a")
    session.x.type(INSTALL_FOLDER)
    time.sleep(0.5)
    recorder = FrameRecorder(session.x, session.main, session.scratch / "frames")
    session.x.click(session.main, *INSTALL_BUTTON)
    finished = wait_until(lambda: session.x.colour(session.main, *FINISHED_BUTTON) == BRAND_GREEN
                          and session.x.colour(session.main, *PAGE_PICTURE) == FINISHED_BACKGROUND, seconds=60, interval=0.1)
    frames = recorder.stop()
    print("%d frames taken during the install" % len(frames))
    assert finished, "the finished page did not come up"
    session.shot(session.main, "3-finished")
    # The last frame of the installing page: the fetched banner on the first slide, the bar full.
    installing = next((picture for picture in map(FrameRecorder.picture, reversed(frames))
                       if (picture.colour(*PAGE_PICTURE), picture.colour(*PROGRESS_END)) == (BANNER_RED, BRAND_GREEN)), None)
    assert installing, "no frame of the installing page with the banner and the bar at 100 %"
    installing.save_png(session.artefacts / "2-installing.png")


def test_the_finished_button_hands_the_report_over_then_starts_the_launcher(session):
    calls = session.prefix.unix_path(INSTALL_FOLDER) / "calls.log"
    clicked = time.monotonic()
    session.x.click(session.main, *FINISHED_BUTTON)
    assert wait_until(lambda: calls.exists() and len(calls.read_text().splitlines()) >= 2, seconds=10)
    assert time.monotonic() - clicked < 2.5 * SLOWNESS
    assert calls.read_text().replace("\r", "").splitlines() == [
        "varnok_launcher.exe\t-report:install=1", "varnok_launcher.exe\t-installstart\t-startup"]


def test_the_window_closes_and_the_installer_exits_0(session):
    assert session.process.wait(timeout=60) == 0
    log = (session.start / "VarnokInstaller.log").read_text(encoding="utf-8", errors="replace").splitlines()
    assert "安装程序退出" in log[-1]


def test_the_install_from_the_window_holds_every_file_and_killed_nothing(session, builds):
    assert differences(builds.payload, session.prefix.unix_path(INSTALL_FOLDER)) == []
    commands = session.commands_started()
    assert len([c for c in commands if c.startswith("tasklist.exe")]) == len(CLIENTS)
    assert not [c for c in commands if c.startswith("taskkill")]


def test_screenshots_of_the_three_pages_and_both_dialogs(session):
    for page in ("1-welcome", "2-installing", "3-finished", "4-agreement-dialog", "5-exit-dialog"):
        assert (session.artefacts / (page + ".png")).stat().st_size > 0, page
