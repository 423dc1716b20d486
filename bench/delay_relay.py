#!/usr/bin/env python3
"""A TCP relay that holds every chunk for a fixed delay before passing it on, each way, in
order: a network's latency where the kernel has no netem. With COUNT_FILE, each connection
that ends appends a line "<bytes to the target> <bytes from the target>": what crossed the link.
    delay_relay.py LISTEN_PORT TARGET_PORT DELAY_MS [COUNT_FILE]   (127.0.0.1 only)"""
import queue
import socket
import sys
import threading
import time


def pump(src, dst, delay, sent=None):
    """One direction: a reader stamps each chunk, a writer sends it once its time has come;
    `sent[0]` counts the bytes passed on."""
    held = queue.SimpleQueue()

    def read():
        while True:
            try:
                data = src.recv(65536)
            except OSError:
                data = b""
            held.put((time.monotonic() + delay, data))
            if not data:
                return

    threading.Thread(target=read, daemon=True).start()
    while True:
        due, data = held.get()
        wait = due - time.monotonic()
        if wait > 0:
            time.sleep(wait)
        if not data:
            try:
                dst.shutdown(socket.SHUT_WR)
            except OSError:
                pass
            return
        try:
            dst.sendall(data)
        except OSError:
            return
        if sent is not None:
            sent[0] += len(data)


def connection(client, upstream, delay, count_file):
    """Both directions of one connection; their byte counts noted once both have ended."""
    up, down = [0], [0]
    ways = [threading.Thread(target=pump, args=(client, upstream, delay, up), daemon=True),
            threading.Thread(target=pump, args=(upstream, client, delay, down), daemon=True)]
    for way in ways:
        way.start()
    for way in ways:
        way.join()
    client.close()
    upstream.close()
    if count_file:
        with open(count_file, "a") as out:
            out.write(f"{up[0]} {down[0]}\n")


def main():
    listen_port, target_port, delay = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]) / 1000
    count_file = sys.argv[4] if len(sys.argv) > 4 else None
    server = socket.create_server(("127.0.0.1", listen_port), reuse_port=False)
    while True:
        client, _ = server.accept()
        upstream = socket.create_connection(("127.0.0.1", target_port))
        for s in (client, upstream):
            s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        threading.Thread(target=connection, args=(client, upstream, delay, count_file),
                         daemon=True).start()


if __name__ == "__main__":
    main()
