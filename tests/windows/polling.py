"""Waiting for something a program under test does in its own time."""
import time

from winetools import SLOWNESS


def wait_until(condition, seconds=10, interval=0.2):
    """Whether the condition came true within the time given, stretched where 32-bit programs
    run emulated."""
    deadline = time.monotonic() + seconds * SLOWNESS
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(interval)
    return True
