#!/usr/bin/python3
"""An unattended run whose window is closed while it mails its report to a server that never
answers.

`sylke -auto` runs on a real X display (inside x_session.sh --openbox) from a folder whose
sylke.ini mails the report and writes it to a file. The SMTP server on 127.0.0.1 accepts the
connection and says nothing. Once the connection is made the window is closed through the
window manager (Alt+F4), and:
  - while the server stays silent the program waits without spinning: under 1% of a core
    over 3 s of CPU time (utime + stime of /proc/<pid>/stat);
  - once the server hangs up, the run ends with status 2 (trouble), one trouble line on
    standard error, and nothing but its verdict line on standard output.
Usage: close_during_mail_xtest.py <sylke binary>
"""
import os
import socket
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no __pycache__ left in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "app"))
from xtest_support import check, failures, wait_for, xdotool  # noqa: E402

CAPTION = "Sylke MODE AUTOMATIQUE - aucune interaction possible dans ce mode"
SAMPLE_SECONDS = 3.0
MAX_CORE_SHARE = 0.01


def cpu_seconds(pid):
    """utime + stime of the whole process (every thread), in seconds."""
    with open(f"/proc/{pid}/stat") as f:
        # The command name may hold spaces: the fields are counted after its closing ")".
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def make_fixture(work, port):
    for side, size in (("source", 3000), ("miroir", 3000)):
        os.makedirs(os.path.join(work, side, "albums"))
        with open(os.path.join(work, side, "albums", "data.bin"), "wb") as f:
            f.write(b"x" * size)
    with open(os.path.join(work, "sylke.ini"), "w") as f:
        f.write(f"source={work}/source\nmirroir={work}/miroir\ntype_sortie=2\n"
                f"nomfichier=rapport\nserveur_smtp=127.0.0.1\nport_smtp={port}\n"
                "email=admin@example.org\n")


def run(sylke, work):
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    make_fixture(work, server.getsockname()[1])
    out_path, err_path = os.path.join(work, ".stdout"), os.path.join(work, ".stderr")
    with open(out_path, "wb") as out, open(err_path, "wb") as err:
        proc = subprocess.Popen([sylke, "-auto"], cwd=work, stdout=out, stderr=err)
    conn = None
    try:
        server.settimeout(30)
        try:
            conn, _ = server.accept()  # and never a word
        except socket.timeout:
            check(False, "the run connected to the SMTP server within 30 s")
            return
        window = wait_for(lambda: xdotool("search", "--name", "^" + CAPTION + "$").split(),
                          timeout=20, step=0.05)
        if not check(window, "the window of the unattended run is shown"):
            return
        xdotool("windowactivate", "--sync", window[0])
        xdotool("key", "--clearmodifiers", "alt+F4")
        gone = wait_for(lambda: not xdotool("search", "--onlyvisible", "--name",
                                            "^" + CAPTION + "$"), timeout=10, step=0.05)
        check(gone, "the window went when the window manager closed it")
        check(proc.poll() is None,
              "the delivery under way is waited for, not abandoned, when the window closes")
        if proc.poll() is not None:
            return
        time.sleep(0.5)  # the close has been taken
        before, start = cpu_seconds(proc.pid), time.monotonic()
        time.sleep(SAMPLE_SECONDS)
        used, elapsed = cpu_seconds(proc.pid) - before, time.monotonic() - start
        print(f"CPU while the server stays silent: {used:.2f} s over {elapsed:.2f} s", flush=True)
        check(used <= MAX_CORE_SHARE * elapsed,
              f"waiting for a silent server after the close uses under 1% of a core "
              f"({used:.2f} s of CPU over {elapsed:.2f} s)")
        conn.close()
        conn = None
        try:
            status = proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            check(False, "the run ended within 60 s of the server hanging up")
            return
    finally:
        if conn is not None:
            conn.close()
        server.close()
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    out = open(out_path, encoding="utf-8", errors="replace").read()
    err = open(err_path, encoding="utf-8", errors="replace").read()
    print("stdout:", repr(out), "\nstderr:", repr(err), flush=True)
    check(status == 2, f"a report not mailed is trouble: exit status 2 (got {status})")
    check(out == "sylke: incident: 1 problème(s)\n",
          "standard output holds the verdict line alone, one trouble counted")
    lines = [line for line in err.splitlines() if line.strip()]
    check(len(lines) == 1 and lines[0].startswith("sylke: "),
          "standard error holds one trouble line")


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: close_during_mail_xtest.py <sylke binary>")
    if not os.environ.get("DISPLAY"):
        print("SKIPPED: no X display (run it inside x_session.sh --openbox)")
        sys.exit(77)
    with tempfile.TemporaryDirectory() as work:
        run(os.path.abspath(sys.argv[1]), work)
    if failures:
        print(f"{len(failures)} check(s) failed")
        sys.exit(1)
    print("PASS")


if __name__ == "__main__":
    main()
