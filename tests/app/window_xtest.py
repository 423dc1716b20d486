#!/usr/bin/python3
"""The main window on a real X display, met as a person and a screen reader meet it.

Runs the built program in a folder of its own (with a sylke.ini naming two small trees under
a long root that differ, one folder in its bytes alone, with the content check on), finds its
controls on the accessibility bus (AT-SPI) and drives it with real keys and clicks (xdotool):
  - every control has a name a screen reader can announce, its label's (the security list of
    the send options too), and its tooltip as description; the root stands above its listing;
  - Escape and Enter in a field leave the window open; Enter on "Scanner" scans;
  - the verdict reaches the status line when the scan ends, the focus the first differing
    line, in one listing only; lines read "<folder> : <mark in words>", the content-only
    difference included, and stand at the same height in both listings;
  - a second Enter opens that line's "Écarts" window, whose text is named; so do Down then
    Enter on another line;
  - a larger window gives the listings the room; at 800 pixels a folder's name still shows;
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


# A root as a snapshot tool names it: long enough to hide the folders if every row repeated it.
ROOT = "mnt/nas/snapshots/daily/2026-12-13_0230"


def make_fixture(work):
    def tree(root, folders, byte=b"x"):
        for name, size in folders.items():
            os.makedirs(os.path.join(root, name, "sous"), exist_ok=True)
            path = os.path.join(root, name, "sous", "data.bin")
            with open(path, "wb") as f:
                f.write(byte * size)
            os.utime(path, (1765600000, 1765600000))
    same = {"z%02d" % i: 10 for i in range(20)}
    same["certificates"] = 700
    # "banque" is missing from the mirror, "archives" from the source, "travail" is smaller,
    # "photos" differs in its bytes alone, which only the content check sees.
    source, mirror = os.path.join(work, ROOT, "source"), os.path.join(work, ROOT, "miroir")
    tree(source, dict(same, albums=3000, banque=5000, travail=9000, photos=2000))
    tree(mirror, dict(same, albums=3000, archives=100, travail=4000))
    tree(mirror, {"photos": 2000}, b"y")
    with open(os.path.join(work, "sylke.ini"), "w") as f:
        f.write("source=%s\nmirroir=%s\ntype_sortie=2\nnomfichier=rapport\n"
                "verification_contenu=1\n" % (source, mirror))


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
    if role in ("push button", "text", "check box", "tree", "tree table", "list", "table",
                "spin button", "combo box", "label"):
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


def focused_cells(pyatspi, tree):
    """The lines of `tree` of which a cell claims the focus, with their folder's cell's name."""
    table = tree.queryTable()
    return [(r, table.getAccessibleAt(r, 1).name) for r in range(table.nRows)
            if any(table.getAccessibleAt(r, c).getState().contains(pyatspi.STATE_FOCUSED)
                   for c in range(table.nColumns))]


def check_scan_end(pyatspi, source, mirror):
    """After a scan started by Enter on "Scanner": the focus on the first line that differs, in
    one listing only; lines marked in words, a content-only difference included; both listings
    at the same height, line for line."""
    focus = wait_for(lambda: focused_cells(pyatspi, source), 10)
    check(focus == [(1, "archives : absent de la source")],
          "the focus on the first differing line: %s" % focus)
    check(focused_cells(pyatspi, mirror) == [], "one line holds the focus, not its pair too")
    for tree in (source, mirror):
        name = tree.queryTable().getAccessibleAt(4, 1).name
        check(name == "photos : contenu différent", "the content-only difference: %r" % name)
    compared = 0
    for row in range(26):
        left = source.queryTable().getAccessibleAt(row, 1)
        right = mirror.queryTable().getAccessibleAt(row, 1)
        if left.getState().contains(pyatspi.STATE_VISIBLE) and left.getState().contains(
                pyatspi.STATE_SHOWING):
            compared += 1
            check(extents(left)[1] == extents(right)[1],
                  "line %d at the same height: %s %s" % (row, extents(left), extents(right)))
    check(compared >= 3, "lines in view to compare: %d" % compared)


def run(pyatspi, sylke, work):
    window = wait_for(lambda: find_window(pyatspi, "Sylke v"), 20)
    if not check(window is not None, "the window is on the accessibility bus"):
        return 1
    time.sleep(0.5)
    found = controls(window, [])
    labels = [c for c in found if c.getRoleName() == "label"]
    found = [c for c in found if c.getRoleName() != "label"]
    named = {(c.getRoleName(), c.name) for c in found}
    nameless = [c.getRoleName() for c in found if not c.name.strip()]
    check(not nameless, "controls without a name: %s" % nameless)
    for role, name in [("text", "Dossier source"), ("text", "Dossier mirroir"),
                       ("text", "Email"), ("text", "Nom du fichier"), ("text", "From"),
                       ("text", "Serveur smtp du fai"), ("push button", "Scanner"),
                       ("push button", "Options d'envoi..."),
                       ("push button", "Enregistrer la configuration..."),
                       ("push button", "Choisir le dossier source"),
                       ("check box", "Sortie Email"), ("check box", "Sortie Fichier"),
                       ("spin button", "Vérification du contenu")]:
        check((role, name) in named, "a %s named %r" % (role, name))
    by_name = {}
    for c in found:
        by_name.setdefault((c.getRoleName(), c.name), c)
    trees = [c for c in found if c.getRoleName() in ("tree", "tree table")]
    check(len(trees) == 2 and [t.name for t in trees] == ["Source", "Mirroir"],
          "two listings named by their labels: %s" % [t.name for t in trees])
    # Tooltips reach the screen reader as descriptions; a listing is described by its root.
    content = by_name.get(("spin button", "Vérification du contenu"))
    check(content is not None and content.description.startswith("Compare octet par octet"),
          "the content check's tooltip is its description")
    source_root = os.path.join(work, ROOT, "source")
    check(len(trees) == 2 and trees[0].description == source_root,
          "the source listing is described by its root: %r"
          % (trees[0].description if trees else None))
    # The root stands once above its listing, its beginning given up when room is short.
    check(any(l.name.endswith(ROOT + "/source") for l in labels),
          "the source root above its listing: %s" % [l.name for l in labels][:12])
    # The combo box of the send options is named by its label, not by its value.
    options = by_name.get(("push button", "Options d'envoi..."))
    if options is not None:
        click(options)
        dialog = wait_for(lambda: find_window(pyatspi, "Options d'envoi"), 10)
        if check(dialog is not None, "the send options open"):
            combos = [c for c in controls(dialog, []) if c.getRoleName() == "combo box"]
            check([c.name for c in combos] == ["Sécurité"],
                  "the security list named by its label: %s" % [c.name for c in combos])
            # Its entries stay within reach, as a list below it.
            check(combos and combos[0].childCount == 1
                  and combos[0].getChildAtIndex(0).childCount >= 3,
                  "the security list's entries are on the bus")
            key("Escape")
            check(wait_for(lambda: find_window(pyatspi, "Options d'envoi") is None, 5),
                  "Escape closes the send options")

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

    # The listings are aligned: one line for each folder of either side.
    if len(trees) == 2:
        source, mirror = trees
        rows = wait_for(lambda: source.queryTable().nRows == 26, 10)
        check(rows, "the source listing has a line per folder of either side")
        check_scan_end(pyatspi, source, mirror)
        # Enter once more: the focused line opens its window; the scan stays.
        key("Return")
        again = wait_for(lambda: find_window(pyatspi, "Écarts : archives"), 10)
        if check(again is not None, "a second Enter opens the focused line's 'Écarts'"):
            texts = [c for c in controls(again, []) if c.getRoleName() == "text"]
            check([t.name for t in texts] == ["Écarts : archives"],
                  "the 'Écarts' text is named: %s" % [t.name for t in texts])
            key("Escape")
            check(wait_for(lambda: find_window(pyatspi, "Écarts") is None, 5),
                  "Escape closes it")
        check(source.queryTable().nRows == 26, "the finished scan is still there")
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
            # At 800 pixels wide the folders' names still show whole: the root is not repeated.
            xdotool("windowsize", "--sync", wid, "800", "600")
            cell = lambda: source.queryTable().getAccessibleAt(3, 1)
            wide = lambda: (lambda e: e[2] >= 100)(extents(cell()))
            check(wait_for(wide, 10) and cell().name == "certificates : identique",
                  "a folder's line at 800 px: %r %s" % (cell().name, extents(cell())))
            check(any(l.name.endswith("/source") for l in labels),
                  "the root's end stays in view at 800 px")
            # The close box (Alt+F4 under the window manager) still ends the program.
            xdotool("windowactivate", "--sync", wid)
            key("alt+F4")
            check(wait_for(lambda: sylke.poll() is not None, 10), "the close box ends it")
    print("\n".join(failures) if failures else "all checks passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
