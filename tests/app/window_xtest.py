#!/usr/bin/python3
"""The main window on a real X display, met as a person and a screen reader meet it.

Runs the built program in a folder of its own (with a sylke.ini naming two small trees that
differ), finds its controls on the accessibility bus (AT-SPI) and drives it with real keys
and clicks (xdotool):
  - every control has a name a screen reader can announce;
  - Escape and Enter in a field leave the window open; Enter on "Scanner" scans;
  - the verdict reaches the status line when the scan ends;
  - Down then Enter on a listing row opens that row's "Écarts" window;
  - a larger window gives the listings the room;
  - the close box still ends the program.
Usage (inside x_session.sh --openbox): window_xtest.py <sylke binary>
Exits 77 (skipped) when the accessibility bus cannot be had here.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no __pycache__ left in the source tree
from xtest_support import check, failures, wait_for, xdotool  # noqa: E402

SKIP = 77


def key(name):
    xdotool("key", "--clearmodifiers", name)
    time.sleep(0.4)


def make_fixture(work):
    def tree(root, folders):
        for name, size in folders.items():
            os.makedirs(os.path.join(root, name, "sous"), exist_ok=True)
            with open(os.path.join(root, name, "sous", "data.bin"), "wb") as f:
                f.write(b"x" * size)
    # "banque" is missing from the mirror, "archives" from the source, "travail" is smaller.
    tree(os.path.join(work, "source"), {"albums": 3000, "banque": 5000, "travail": 9000})
    tree(os.path.join(work, "miroir"), {"albums": 3000, "archives": 100, "travail": 4000})
    with open(os.path.join(work, "sylke.ini"), "w") as f:
        f.write("source=%s/source\nmirroir=%s/miroir\ntype_sortie=2\nnomfichier=rapport\n"
                % (work, work))


def start_bus():
    launcher = "/usr/libexec/at-spi-bus-launcher"
    if not os.path.exists(launcher) or "DBUS_SESSION_BUS_ADDRESS" not in os.environ:
        return None
    return subprocess.Popen([launcher, "--launch-immediately"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def controls(node, found):
    """Every push button, text, check box and tree below `node`."""
    try:
        role = node.getRoleName()
    except Exception:
        return found
    if role in ("push button", "text", "check box", "tree", "tree table", "list", "table"):
        found.append(node)
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None and role not in ("tree", "tree table", "list", "table"):
            controls(child, found)
    return found


def extents(node):
    import pyatspi
    e = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return e.x, e.y, e.width, e.height


def click(node):
    x, y, w, h = extents(node)
    xdotool("mousemove", "--sync", str(x + w // 2), str(y + h // 2), "click", "1")
    time.sleep(0.3)


def main():
    program = os.path.abspath(sys.argv[1])
    # A session bus of its own, which the accessibility bus needs.
    if "SYLKE_OWN_BUS" not in os.environ:
        if shutil.which("dbus-run-session") is None:
            print("SKIPPED: dbus-run-session is not installed (dbus)")
            return SKIP
        os.environ["SYLKE_OWN_BUS"] = "1"
        os.execvp("dbus-run-session", ["dbus-run-session", "--", sys.executable,
                                       os.path.abspath(__file__), program])
    bus = start_bus()
    if bus is None:
        print("SKIPPED: no session bus or no at-spi-bus-launcher (at-spi2-core, dbus)")
        return SKIP
    try:
        import pyatspi
    except ImportError:
        print("SKIPPED: python3-pyatspi is not installed")
        return SKIP
    work = tempfile.mkdtemp(prefix="sylke-window-")
    make_fixture(work)
    env = dict(os.environ, QT_ACCESSIBILITY="1", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
               QT_QPA_PLATFORM="xcb")
    sylke = subprocess.Popen([program], cwd=work, env=env)
    try:
        return run(pyatspi, sylke, work)
    finally:
        if sylke.poll() is None:
            sylke.kill()
            sylke.wait()
        bus.terminate()
        bus.wait()
        shutil.rmtree(work, ignore_errors=True)


def find_window(pyatspi, title_start):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is None or app.name != "sylke":
            continue
        for j in range(app.childCount):
            window = app.getChildAtIndex(j)
            if window is not None and window.name.startswith(title_start):
                return window
    return None


def run(pyatspi, sylke, work):
    window = wait_for(lambda: find_window(pyatspi, "Sylke v"), 20)
    if not check(window is not None, "the window is on the accessibility bus"):
        return 1
    time.sleep(0.5)
    found = controls(window, [])
    named = {(c.getRoleName(), c.name) for c in found}
    nameless = [c.getRoleName() for c in found if not c.name.strip()]
    check(not nameless, "controls without a name: %s" % nameless)
    for role, name in [("text", "Dossier source"), ("text", "Dossier mirroir"),
                       ("text", "Email"), ("text", "Nom du fichier"), ("text", "From"),
                       ("text", "Serveur smtp du fai"), ("push button", "Scanner"),
                       ("push button", "Options d'envoi..."),
                       ("push button", "Enregistrer la configuration..."),
                       ("push button", "Choisir le dossier source")]:
        check((role, name) in named, "a %s named %r" % (role, name))
    by_name = {}
    for c in found:
        by_name.setdefault((c.getRoleName(), c.name), c)
    trees = [c for c in found if c.getRoleName() in ("tree", "tree table")]
    check(len(trees) == 2 and all(t.name for t in trees), "two named listings")

    # Escape and Enter in the fields end nothing.
    email = by_name.get(("text", "Email"))
    name_field = by_name.get(("text", "Nom du fichier"))
    if check(email is not None and name_field is not None, "the fields are found"):
        click(email)
        xdotool("type", "--delay", "20", "admin@example.org")
        key("Escape")
        check(sylke.poll() is None, "Escape in the Email field leaves the window open")
        click(name_field)
        key("Return")
        check(sylke.poll() is None, "Enter in the file name field leaves the window open")
        check(wait_for(lambda: email.queryText().getText(0, -1) == "admin@example.org", 5),
              "the typed address stays: %r" % email.queryText().getText(0, -1))

    # Enter on the focused "Scanner" scans, and the verdict is in the status line at the end.
    scan = by_name.get(("push button", "Scanner"))
    status = by_name.get(("text", "Ligne d'état"))
    if check(scan is not None and status is not None, "Scanner and the status line are found"):
        scan.queryComponent().grabFocus()
        time.sleep(0.2)
        key("Return")
        check(sylke.poll() is None, "Enter on Scanner leaves the window open")
        text = wait_for(lambda: (lambda t: t if t.startswith("Scan terminé") else None)(
            status.queryText().getText(0, -1)), 20)
        check(text is not None and text.startswith("Scan terminé — différent"),
              "the verdict in the status line after the scan: %r"
              % status.queryText().getText(0, -1))

    # The listings are aligned: one line each for albums, archives, banque, travail.
    if len(trees) == 2:
        source = trees[0]
        rows = wait_for(lambda: source.queryTable().nRows == 4, 10)
        check(rows, "the source listing has a line per folder of either side")
        before = extents(source)
        # A click on the first line (albums), Down to the blank line that faces "archives", Enter.
        first = source.queryTable().getAccessibleAt(0, 1)
        if check(first is not None, "the first line is on the bus"):
            click(first)
        key("Down")
        key("Return")
        differences = wait_for(lambda: find_window(pyatspi, "Écarts : archives"), 10)
        check(differences is not None, "Enter on a row opens its 'Écarts' window")
        check(sylke.poll() is None, "Enter on a row leaves the window open")
        if differences is not None:
            key("Escape")  # closes the small window only
            check(wait_for(lambda: find_window(pyatspi, "Écarts") is None, 5),
                  "Escape closes the 'Écarts' window")
            check(sylke.poll() is None, "and the main window stays")

        # A larger window gives the listings the room.
        wid = xdotool("search", "--name", "^Sylke v")
        wid = wid.split()[0] if wid else ""
        if check(wid != "", "the window is found by its title"):
            xdotool("windowsize", "--sync", wid, "1200", "950")
            grown = lambda: (lambda a: a[2] > before[2] + 50 and a[3] > before[3] + 50)(
                extents(source))
            check(wait_for(grown, 10),
                  "the listing grows with the window: %s -> %s" % (before, extents(source)))
            # The close box (Alt+F4 under the window manager) still ends the program.
            xdotool("windowactivate", "--sync", wid)
            key("alt+F4")
            check(wait_for(lambda: sylke.poll() is not None, 10), "the close box ends it")
    print("\n".join(failures) if failures else "all checks passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
