#!/usr/bin/env python3
"""The window's feedback checked on a real window under Xvfb, against a slow stand-in catalogue.

Sets up a throw-away data folder with a few installed add-ons whose catalogue version moved on, serves the
catalogue with slow archive downloads (--trickle on /downloads/) and its request log on, starts the window
and then:
  1. clicks navigation entries with `xdotool click` and no pause: every click must change the page;
  2. clicks "⮉" and measures how long until the window shows the update started (its status line): the
     figure is printed, its goal is 100 ms;
  3. double-clicks "⮉" on a row without a pause: the stand-in must see one archive download;
  4. while that slow download runs, saves a screenshot (the row's progress and the status line: look at
     it) and measures the window's processor use, and again once nothing runs.
Exit status: 0 when every check held, 1 when one did not, 77 when Xvfb or xdotool is missing.
Usage: scripts/window_checks.py [--build DIR] [--shots DIR] [--json FILE] [--keep]
  --build DIR  the build whose bin/ holds velkyn, velkyn-cli and catalogue-standin (default build/release,
               built here through ccache unless --build is given)
  --shots DIR  where the screenshot goes (default build/window-checks)
  --json FILE  the figures as JSON as well, for bench/run
"""

import argparse
import ctypes
import ctypes.util
import json
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent

# Where the window draws at a content scale of 1: the navigation entries one heading line apart from the
# top left, the status lines between them and "Quit", the Installed table's first row and its "⮉".
NAV_INSTALLED = (40, 20)
NAV_FIND_MORE = (40, 68)
NAV_HIGHLIGHT_X = 200  # inside an entry's highlight, right of its label
# The status lines stack up from above "Quit"; the first one's band is watched, small so that reading it
# often leaves the X server free to show the window's frames.
STATUS_AREA = (2, 505, 228, 45)  # x, y, width, height
FIRST_UPDATE = (254, 148)
# Slow archives: BYTES:MS; the chosen add-ons' archives (700 to 1000 bytes) take 9 to 12 seconds.
TRICKLE = "8:100"
# Clicks on "⮉" timed one after the other, each once the last update has ended.
TIMED_CLICKS = 4


def note(text):
    print(f"window-checks: {text}", flush=True)


class X:
    """The few Xlib and XTest calls the checks need, through ctypes: pixels of a screen area and pointer
    button events sent at a known moment."""

    class Image(ctypes.Structure):
        _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                    ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                    ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
                    ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                    ("bits_per_pixel", ctypes.c_int), ("red_mask", ctypes.c_ulong),
                    ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong), ("obdata", ctypes.c_void_p),
                    ("create_image", ctypes.c_void_p), ("destroy_image", ctypes.c_void_p)]

    def __init__(self, display):
        self.x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        self.xtst = ctypes.CDLL(ctypes.util.find_library("Xtst") or "libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x11.XGetImage.restype = ctypes.POINTER(X.Image)
        self.x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                       ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x11.XFlush.argtypes = [ctypes.c_void_p]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                                   ctypes.c_ulong]
        self.display = self.x11.XOpenDisplay(display.encode())
        if not self.display:
            raise SystemExit(f"window-checks: cannot open display {display}")
        self.root = self.x11.XDefaultRootWindow(self.display)

    def pixels(self, x, y, width, height):
        image = self.x11.XGetImage(self.display, self.root, x, y, width, height, ctypes.c_ulong(-1).value, 2)
        if not image:
            raise SystemExit("window-checks: the screen could not be read")
        data = ctypes.string_at(image.contents.data, image.contents.bytes_per_line * height)
        ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p)(image.contents.destroy_image)(image)
        return data

    def pixel(self, x, y):
        return self.pixels(x, y, 1, 1)[:3]

    def move(self, x, y):
        self.xtst.XTestFakeMotionEvent(self.display, -1, x, y, 0)
        self.x11.XFlush(self.display)

    def click(self):
        """Press and release of the left button, sent together; the moment they left."""
        self.xtst.XTestFakeButtonEvent(self.display, 1, 1, 0)
        self.xtst.XTestFakeButtonEvent(self.display, 1, 0, 0)
        self.x11.XFlush(self.display)
        return time.monotonic()

    def close(self):
        self.x11.XCloseDisplay(self.display)


def spawn(args, **kwargs):
    return subprocess.Popen(args, start_new_session=True, **kwargs)


def stop(process):
    if process.poll() is None:
        os.killpg(process.pid, signal.SIGTERM)
        try:
            process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()


class StandIn:
    """catalogue-standin on a dataset folder with its request log read on a thread of the caller's."""

    def __init__(self, binary, dataset, extra=()):
        self.process = spawn([str(binary), "--dataset", str(dataset), "--print-requests", *extra],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, bufsize=1)
        line = self.process.stdout.readline()
        match = re.match(r"listening on (\S+)", line)
        if not match:
            raise SystemExit(f"window-checks: the stand-in did not start: {line}")
        self.base = match.group(1)
        self.requests = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.process.stdout:
            self.requests.append((time.monotonic(), line.strip()))

    def archives_since(self, moment):
        return [path for at, path in list(self.requests) if at >= moment and path.startswith("GET /downloads/")]

    def close(self):
        stop(self.process)


def cpu_seconds(pid):
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def cpu_share(pid, seconds):
    """The process's processor use over `seconds` of wall time, in percent of one core."""
    start_cpu, start = cpu_seconds(pid), time.monotonic()
    time.sleep(seconds)
    return 100.0 * (cpu_seconds(pid) - start_cpu) / (time.monotonic() - start)


def wait_for(condition, timeout, step=0.05):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(step)
    return False


def prepare(work, bin_dir):
    """A dataset, a data folder with five installed add-ons, and the catalogue moved on for all of them."""
    dataset = work / "dataset"
    subprocess.run([str(bin_dir / "catalogue-standin"), "--generate", "60", "--seed", "7", "--out", str(dataset),
                    "--no-realdata"], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    files = json.loads((dataset / "filelist.json").read_text())
    categories = json.loads((dataset / "categorylist.json").read_text())
    libraries = {c["UICATID"] for c in categories if c.get("UICATTitle") == "Libraries"}
    chosen = [f["UID"] for f in files if f["UICATID"] not in libraries][:5]

    (work / "AddOns").mkdir()
    config = work / "config" / "velkyn"
    config.mkdir(parents=True)
    env = dict(os.environ, HOME=str(work), XDG_CONFIG_HOME=str(work / "config"))
    env.pop("VELKYN_SMOKE_TEST", None)

    def configure(base):
        api = base + "/v3/game/ESO/"
        (config / "config.json").write_text(json.dumps({
            "file_list": api + "filelist.json", "file_details": api + "filedetails/",
            "list_files": api + "listfiles.json", "category_list": api + "categorylist.json",
            "addon_dir": str(work / "AddOns"), "onboard": False, "update_on_launch": False}))

    cli = str(bin_dir / "velkyn-cli")
    standin = StandIn(bin_dir / "catalogue-standin", dataset)
    try:
        configure(standin.base)
        subprocess.run([cli, "sync"], env=env, check=True, stdout=subprocess.DEVNULL)
        subprocess.run([cli, "install", *chosen], env=env, check=True, stdout=subprocess.DEVNULL)
    finally:
        standin.close()
    for entry in files:
        if entry["UID"] in chosen:
            entry["UIVersion"] = "99.0.0"
    (dataset / "filelist.json").write_text(json.dumps(files))
    standin = StandIn(bin_dir / "catalogue-standin", dataset, ("--fault-path", "/downloads/", "--trickle", TRICKLE))
    configure(standin.base)
    subprocess.run([cli, "sync"], env=env, check=True, stdout=subprocess.DEVNULL)
    return standin, env, config


def run_checks(work, bin_dir, shots):
    figures = {}
    failures = []
    standin, env, config = prepare(work, bin_dir)
    display = next(f":{n}" for n in range(140, 200)
                   if not Path(f"/tmp/.X11-unix/X{n}").exists() and not Path(f"/tmp/.X{n}-lock").exists())
    xvfb = spawn(["Xvfb", display, "-screen", "0", "960x600x24", "-nolisten", "tcp", "-noreset"],
                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    window = None
    x = None
    try:
        if not wait_for(lambda: Path(f"/tmp/.X11-unix/X{display[1:]}").exists(), 10):
            raise SystemExit("window-checks: Xvfb did not start")
        env = dict(env, DISPLAY=display, LIBGL_ALWAYS_SOFTWARE="1")
        window = spawn([str(bin_dir / "velkyn")], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def log():
            return "".join(f.read_text(errors="replace") for f in sorted(config.glob("velkyn.log*")))

        if not wait_for(lambda: "Checking for missing dependencies" in log(), 60):
            raise SystemExit("window-checks: the window did not come up")
        time.sleep(1.5)  # the check's answer may switch the page once; then the window is left alone
        x = X(display)

        def xdotool(*args):
            subprocess.run(["xdotool", *map(str, args)], env=env, check=True)

        def selected(entry):
            return x.pixel(NAV_HIGHLIGHT_X, entry[1] - 2)

        # 1. Quick clicks on the navigation: each one changes the page.
        xdotool("mousemove", *NAV_INSTALLED, "click", "1")
        time.sleep(0.5)
        highlight = selected(NAV_INSTALLED)
        changed = 0
        rounds = 10
        for _ in range(rounds):
            for entry in (NAV_FIND_MORE, NAV_INSTALLED):
                xdotool("mousemove", *entry, "click", "1")
                if wait_for(lambda: selected(entry) == highlight, 2.0, 0.01):
                    changed += 1
        figures["quick clicks that changed page"] = f"{changed}/{2 * rounds}"
        if changed != 2 * rounds:
            failures.append(f"only {changed} of {2 * rounds} quick clicks changed the page")
        time.sleep(0.5)

        # 2. Clicks on "⮉" until the status line shows the update; an updated add-on leaves the top row
        # to the next one.
        timings = []
        for _ in range(TIMED_CLICKS):
            x.move(*FIRST_UPDATE)
            time.sleep(0.6)  # the hover is drawn and the window is idle again
            before = x.pixels(*STATUS_AREA)
            updated = log().count("Updated addon:")
            clicked = x.click()
            while time.monotonic() - clicked < 3.0:
                if x.pixels(*STATUS_AREA) != before:
                    timings.append((time.monotonic() - clicked) * 1000)
                    break
                time.sleep(0.002)
            else:
                failures.append("the status line did not appear within 3 s of a click on ⮉")
            if not wait_for(lambda: log().count("Updated addon:") > updated, 60):
                failures.append("a timed update did not end")
            time.sleep(0.5)
        if timings:
            figures["click on ⮉ to the status line drawn, median (ms)"] = round(statistics.median(timings), 1)
            figures["click on ⮉ to the status line drawn, worst (ms)"] = round(max(timings), 1)
            figures["click on ⮉ to the status line drawn, each (ms)"] = [round(t, 1) for t in timings]

        # 3. A double-click on "⮉" downloads once; 4. meanwhile the window's look and processor use.
        idle = cpu_share(window.pid, 4.0)
        figures["window processor use, idle (% of a core)"] = round(idle, 2)
        updated = log().count("Updated addon:")
        start = time.monotonic()
        xdotool("mousemove", *FIRST_UPDATE, "click", "--repeat", "2", "--delay", "0", "1")
        if not wait_for(lambda: standin.archives_since(start), 10):
            failures.append("the double-click started no download")
        time.sleep(1.0)
        downloading = cpu_share(window.pid, 4.0)
        figures["window processor use, one download running (% of a core)"] = round(downloading, 2)
        shots.mkdir(parents=True, exist_ok=True)
        shot = shots / "slow-update.png"
        subprocess.run(["import", "-window", "root", str(shot)], env=env, check=True)
        note(f"saved {shot} (the first row's progress and the status line should show)")
        if not wait_for(lambda: log().count("Updated addon:") > updated, 120):
            failures.append("the double-clicked update did not end")
        time.sleep(1.0)
        archives = standin.archives_since(start)
        figures["archive downloads after a double-click on ⮉"] = len(archives)
        if len(archives) != 1:
            failures.append(f"a double-click downloaded {len(archives)} archives: {archives}")
    finally:
        if x is not None:
            x.close()
        if window is not None:
            stop(window)
        stop(xvfb)
        standin.close()
    return figures, failures


def main():
    parser = argparse.ArgumentParser(description="The window's feedback under Xvfb.")
    parser.add_argument("--build", type=Path)
    parser.add_argument("--shots", type=Path, default=ROOT / "build" / "window-checks")
    parser.add_argument("--json", type=Path)
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()
    missing = [tool for tool in ("Xvfb", "xdotool", "import") if shutil.which(tool) is None]
    if missing:
        note(f"skipped: {', '.join(missing)} not installed")
        return 77
    build = args.build
    if build is None:
        build = ROOT / "build" / "release"
        env = dict(os.environ, CMAKE_CXX_COMPILER_LAUNCHER="ccache", CMAKE_C_COMPILER_LAUNCHER="ccache")
        subprocess.run(["cmake", "--preset", "release"], cwd=ROOT, env=env, check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", "--preset", "release", "-j2", "--target", "velkyn", "velkyn-cli",
                        "catalogue-standin"], cwd=ROOT, env=env, check=True, stdout=subprocess.DEVNULL)
    work = Path(tempfile.mkdtemp(prefix="velkyn-window-checks."))
    try:
        figures, failures = run_checks(work, build / "bin", args.shots)
    finally:
        if args.keep:
            note(f"kept {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)
    for name, value in figures.items():
        print(f"  {name}: {value}")
    for failure in failures:
        note(f"FAILED: {failure}")
    if args.json:
        args.json.write_text(json.dumps({"figures": figures, "failures": failures}))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
