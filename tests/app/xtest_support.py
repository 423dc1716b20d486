"""What the X-session scripts share: checks that are counted rather than stopping the run,
waiting for a condition, and xdotool."""
import subprocess
import time

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what, flush=True)
    return ok


def wait_for(predicate, timeout=15.0, step=0.1):
    """The predicate's first true value within `timeout` seconds, else None."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        try:
            value = predicate()
        except Exception:  # the bus may answer late while a window comes up
            value = None
        if value:
            return value
        time.sleep(step)
    return None


def xdotool(*args):
    """xdotool's standard output, stripped."""
    return subprocess.run(["xdotool", *args], capture_output=True, text=True).stdout.strip()
