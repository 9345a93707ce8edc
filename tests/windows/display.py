"""An X server of the test's own (Xvfb) and what a person does on it: find a window, look at it,
press, drag, type. Pictures are read through xwd and netpbm."""
import gzip
import os
import re
import subprocess
import time

from polling import wait_until

# Colours of the form at the points the checks look at, as rrggbb.
BRAND_GREEN = "03cb8e"          # the progress bar's fill and the finished page's button
FINISHED_BACKGROUND = "c5f3e5"  # the finished page's picture
BANNER_RED = "e05020"           # the banner the loopback server serves, which no built-in slide has


class Picture:
    """A netpbm picture (P6) of a window."""

    def __init__(self, ppm):
        fields, at = [], 0
        while len(fields) < 4:
            while ppm[at:at + 1].isspace():
                at += 1
            if ppm[at:at + 1] == b"#":
                at = ppm.index(b"\n", at)
                continue
            end = at
            while not ppm[end:end + 1].isspace():
                end += 1
            fields.append(ppm[at:end])
            at = end
        self.width, self.height = int(fields[1]), int(fields[2])
        self.pixels = ppm[at + 1:]
        self.ppm = ppm

    def colour(self, x, y):
        at = 3 * (y * self.width + x)
        return self.pixels[at:at + 3].hex()

    def save_png(self, path):
        with open(path, "wb") as out:
            subprocess.run(["pnmtopng"], input=self.ppm, stdout=out, check=True)


def picture_of_xwd(xwd):
    return Picture(subprocess.run(["xwdtopnm"], input=xwd, capture_output=True, check=True).stdout)


class XServer:
    def __init__(self, process, display):
        self.process, self.display = process, display
        self.environment = dict(os.environ, DISPLAY=display)

    @classmethod
    def start(cls, folder):
        folder.mkdir(parents=True, exist_ok=True)
        number_file = folder / "display"
        with open(number_file, "w") as out:
            process = subprocess.Popen(["Xvfb", "-displayfd", str(out.fileno()), "-noreset", "-nolisten", "tcp",
                                        "-screen", "0", "1280x1024x24"], pass_fds=(out.fileno(),),
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            if number_file.read_text().strip():
                return cls(process, ":" + number_file.read_text().strip())
            time.sleep(0.1)
        process.kill()
        raise RuntimeError("Xvfb did not start")

    def stop(self):
        self.process.kill()
        self.process.wait()

    def xdotool(self, *arguments):
        done = subprocess.run(["xdotool"] + [str(a) for a in arguments], env=self.environment,
                              capture_output=True, text=True)
        return done.stdout

    def windows_of_class(self, window_class):
        return self.xdotool("search", "--onlyvisible", "--class", window_class).split()

    def geometry(self, window):
        """(x, y, width, height) of a window."""
        text = self.xdotool("getwindowgeometry", window)
        position = re.search(r"Position: (-?\d+),(-?\d+)", text)
        size = re.search(r"Geometry: (\d+)x(\d+)", text)
        if not position or not size:
            return None
        return tuple(int(v) for v in position.groups() + size.groups())

    def wait_for_window(self, window_class, size, excluding=(), seconds=15):
        """A visible window of that class and size (width, height), or None."""
        found = []

        def appeared():
            found.extend(window for window in self.windows_of_class(window_class)
                         if window not in excluding and self.has_size(window, size))
            return bool(found)

        return found[0] if wait_until(appeared, seconds, interval=0.25) else None

    def has_size(self, window, size):
        """Whether a window is there with that size (width, height), or with any if size is None."""
        geometry = self.geometry(window)
        return bool(geometry) and (size is None or geometry[2:] == size)

    def xwd(self, window):
        return subprocess.run(["xwd", "-silent", "-display", self.display, "-id", str(window)],
                              capture_output=True).stdout

    def picture(self, window):
        return picture_of_xwd(self.xwd(window))

    def colour(self, window, x, y):
        try:
            return self.picture(window).colour(x, y)
        except (subprocess.CalledProcessError, IndexError, ValueError):
            return None

    def click(self, window, x, y):
        self.xdotool("mousemove", "--window", window, x, y, "click", 1)
        time.sleep(0.5)

    def press_and_drag(self, window, x, y, dx, dy, steps=5):
        """Presses at a point of a window, moves the pointer by (dx, dy) in steps and lets go."""
        self.xdotool("mousemove", "--window", window, x, y, "mousedown", 1)
        for _ in range(steps):
            self.xdotool("mousemove_relative", "--", dx // steps, dy // steps)
            time.sleep(0.1)
        self.xdotool("mouseup", 1)
        time.sleep(0.5)

    def key(self, *keys):
        self.xdotool("key", "--clearmodifiers", *keys)

    def type(self, text):
        self.xdotool("type", "--delay", 20, text)

    def focus(self, window):
        self.xdotool("windowfocus", "--sync", window)

    def focused_window(self):
        return self.xdotool("getwindowfocus").strip()

    def focused_class(self):
        return subprocess.run(["xprop", "-display", self.display, "-id", self.focused_window(), "WM_CLASS"],
                              capture_output=True, text=True).stdout


class FrameRecorder:
    """Takes a window as fast as xwd can, kept gzip-compressed, until told to stop: catches a
    page that is up for a moment only."""

    def __init__(self, xserver, window, folder):
        folder.mkdir(parents=True, exist_ok=True)
        script = ('n=0; while [ ! -e "$STOP" ]; do n=$((n+1)); '
                  'xwd -silent -display "$DISPLAY" -id "$WINDOW" 2>/dev/null | gzip -1 >"$FOLDER/$(printf %06d $n).xwd.gz" || break; done')
        self.stop_file = folder / "stop"
        self.folder = folder
        self.process = subprocess.Popen(["sh", "-c", script], env=dict(
            xserver.environment, STOP=str(self.stop_file), WINDOW=str(window), FOLDER=str(folder)))

    def stop(self):
        self.stop_file.touch()
        self.process.wait(timeout=60)
        return sorted(self.folder.glob("*.xwd.gz"))

    @staticmethod
    def picture(frame):
        return picture_of_xwd(gzip.decompress(frame.read_bytes()))
