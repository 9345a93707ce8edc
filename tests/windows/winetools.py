"""A scratch Wine prefix: boots it, runs Windows programs in it and reads its registry back.

A win64 prefix runs a PE32 program as a WOW64 process (through the 32-bit loader of wine32:i386);
a win32 prefix is a 32-bit Windows. Only this prefix's own wineserver is ever ended."""
import os
import pathlib
import subprocess
import tempfile

from peimage import Image

WINE_DIR = pathlib.Path("/usr/lib/wine")
# No menu entries or desktop files on the host for the shortcuts made inside the prefix, and no
# downloads of Mono or Gecko.
QUIET_OVERRIDES = "winemenubuilder.exe=d;mscoree=d;mshtml=d"
I386_MACHINE = 0x014C


# qemu-user's registration for i386 programs, where the kernel runs none itself.
EMULATION_ENTRY = pathlib.Path("/proc/sys/fs/binfmt_misc/qemu-i386")


def emulated():
    """Whether 32-bit programs run under qemu-user's emulation rather than natively."""
    try:
        return EMULATION_ENTRY.read_text().startswith("enabled")
    except OSError:
        return False


# How much longer whatever the product does takes under emulation: the one allowance the checks
# make for it, in the waits for something the product does in its own time.
SLOWNESS = 5 if emulated() else 1


def how_32_bit_programs_run():
    """"natively" or "emulated"; raises with the reason where Wine's 32-bit loader does not start."""
    done = subprocess.run([str(WINE_DIR / "wine"), "--version"], capture_output=True, text=True, timeout=120)
    if done.returncode != 0:
        raise RuntimeError("the 32-bit Wine loader exits %d: %s" % (done.returncode, done.stderr.strip()))
    return "emulated (qemu-user)" if emulated() else "natively"


class Result:
    def __init__(self, code, output):
        self.code, self.output = code, output


class WinePrefix:
    def __init__(self, root, arch):
        """arch: "win64" (a 64-bit Windows, which runs PE32 programs under WOW64) or "win32"."""
        self.arch = arch
        self.root = pathlib.Path(root)
        self.path = self.root / "prefix"
        self.home = self.root / "home"
        self.home.mkdir(parents=True, exist_ok=True)
        self.loader = str(WINE_DIR / ("wine64" if arch == "win64" else "wine"))
        self.server = str(WINE_DIR / "wineserver")
        self.overrides = QUIET_OVERRIDES
        self.display = None
        self.extra_environment = {}

    @property
    def drive_c(self):
        return self.path / "drive_c"

    @property
    def user_dir(self):
        return self.drive_c / "users" / os.environ.get("USER", subprocess.run(
            ["id", "-un"], capture_output=True, text=True).stdout.strip())

    def system_dir(self, bits):
        """The folder a program of that many bits sees as System32."""
        if self.arch == "win64" and bits == 32:
            return self.drive_c / "windows" / "syswow64"
        return self.drive_c / "windows" / "system32"

    def environment(self, overrides=None):
        env = {key: value for key, value in os.environ.items()
               if key not in ("DISPLAY", "WAYLAND_DISPLAY") and not key.startswith("VARNOK_")}
        env.update(WINEPREFIX=str(self.path), HOME=str(self.home), WINEDEBUG="-all",
                   WINEDLLOVERRIDES=self.overrides + (";" + overrides if overrides else ""))
        if self.arch == "win32":
            env["WINEARCH"] = "win32"
        if self.display:
            env["DISPLAY"] = self.display
        env.update(self.extra_environment)
        return env

    def boot(self):
        self.run(["wineboot", "-i"], timeout=300)
        self.wait_for_server()

    def wait_for_server(self):
        subprocess.run([self.server, "-w"], env=self.environment(), timeout=300)

    def kill(self):
        subprocess.run([self.server, "-k"], env=self.environment(), capture_output=True, timeout=120)

    def command_line(self, command):
        """The command with the loader that runs its program: a PE32 program goes to the 32-bit
        loader, which runs it as a WOW64 process in a 64-bit prefix; the rest (64-bit programs,
        Wine's own commands such as reg) to the prefix's own."""
        program = pathlib.Path(str(command[0]))
        loader = self.loader
        if program.suffix.lower() == ".exe" and program.is_file() and Image.read(program).machine == I386_MACHINE:
            loader = str(WINE_DIR / "wine")
        return [loader] + [str(part) for part in command]

    def run(self, command, cwd=None, timeout=300, overrides=None, env=None):
        """Runs a Windows program to its end; returns its exit code and output."""
        environment = self.environment(overrides)
        environment.update(env or {})
        # The output goes to a file, not a pipe: the desktop process a program brings up inherits
        # it, and while another program keeps the prefix's session alive, a pipe would stay open
        # long after the program ended.
        with tempfile.TemporaryFile() as output:
            try:
                done = subprocess.run(self.command_line(command), cwd=cwd, env=environment,
                                      stdout=output, stderr=subprocess.STDOUT, timeout=timeout)
                code = done.returncode
            except subprocess.TimeoutExpired:
                code = None
            output.seek(0)
            return Result(code, output.read())

    def start(self, command, cwd=None, overrides=None, env=None, output=None):
        """Starts a Windows program and returns its process without waiting."""
        environment = self.environment(overrides)
        environment.update(env or {})
        sink = open(output, "wb") if output else subprocess.DEVNULL
        return subprocess.Popen(self.command_line(command), cwd=cwd, env=environment,
                                stdout=sink, stderr=subprocess.STDOUT)

    @staticmethod
    def windows_path(unix_path):
        """A host path as a Windows program names it (drive Z: is the host's root)."""
        return "Z:" + str(unix_path).replace("/", "\\")

    def unix_path(self, windows_path):
        drive, rest = windows_path.split(":", 1)
        assert drive.upper() == "C", windows_path
        return self.drive_c / rest.replace("\\", "/").lstrip("/")

    # --- The registry ---------------------------------------------------------------------------
    def view_option(self, bits):
        """reg's option for a registry view; a 32-bit Windows has only one view."""
        return [] if self.arch == "win32" else ["/reg:%d" % bits]

    def export_key(self, key, bits=64):
        """The key's values as regedit exports them (UTF-8, no carriage returns), or None when it
        does not exist."""
        export = self.root / "export.reg"
        export.unlink(missing_ok=True)
        result = self.run(["reg", "export", key, self.windows_path(export), "/y"] + self.view_option(bits))
        if result.code != 0 or not export.exists():
            return None
        return export.read_bytes().decode("utf-16").replace("\r", "")

    def key_exists(self, key, bits=64):
        return self.run(["reg", "query", key] + self.view_option(bits)).code == 0

    def set_value(self, key, name, data, bits=64):
        result = self.run(["reg", "add", key, "/v", name, "/d", data, "/f"] + self.view_option(bits),
                          env={"LC_ALL": "C.UTF-8"})
        assert result.code == 0, result.output

    def delete_key(self, key, bits=64):
        self.run(["reg", "delete", key, "/f"] + self.view_option(bits))
