"""Waiting for something a program under test does in its own time."""
import time


def wait_until(condition, seconds=10, interval=0.2):
    """Whether the condition came true within the time given."""
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(interval)
    return True
