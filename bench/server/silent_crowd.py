#!/usr/bin/env python3
"""Silent crowd against a catalogue-server on loopback, not a test.

silent_crowd.py PORT [--crowd N] [--seconds S] [--per-address K]

Opens N connections from 127.0.0.1 that never send a byte, and opens again once a second those
the server closed, for S seconds. Meanwhile a client on 127.0.0.2 asks for the listing on a new connection
every 100 ms. The same client first runs alone for S/3 seconds as the baseline of the same run.
Prints the crowd held at the end and the client's latencies, alone and beside the crowd.
"""
import argparse
import multiprocessing
import resource
import selectors
import socket
import statistics
import time

TARGET = b"GET /admin_upload.php?page=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"


def ask(port, timeout):
    """One request from 127.0.0.2; seconds until the whole answer, or None."""
    started = time.monotonic()
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=timeout,
                                      source_address=("127.0.0.2", 0)) as client:
            client.sendall(TARGET)
            answer = b""
            while chunk := client.recv(65536):
                answer += chunk
    except OSError:
        return None
    return time.monotonic() - started if answer.startswith(b"HTTP/1.1 200") else None


def crowd_process(port, size, per_address, filled, stop, opened):
    """Holds `size` silent connections, from 127.0.0.1 or per_address each from 127.0.1.x,
    opening again once a second those the server closed, until stop is set."""
    selector = selectors.DefaultSelector()

    def fill():
        while len(selector.get_map()) < size:
            peer = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            peer.setblocking(False)
            if per_address:
                index = opened.value // per_address
                peer.bind((f"127.0.{1 + index // 250}.{1 + index % 250}", 0))
            peer.connect_ex(("127.0.0.1", port))
            selector.register(peer, selectors.EVENT_READ)
            opened.value += 1

    fill()
    filled.set()
    while not stop.wait(1.0):
        for key, _ in selector.select(timeout=0):
            try:
                data = key.fileobj.recv(1)
            except OSError:
                data = b""
            if not data:
                selector.unregister(key.fileobj)
                key.fileobj.close()
        fill()
    for key in list(selector.get_map().values()):
        key.fileobj.close()


def run_client(port, seconds):
    latencies, failures = [], 0
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        took = ask(port, timeout=10)
        if took is None:
            failures += 1
        else:
            latencies.append(took)
        time.sleep(0.1)
    return latencies, failures


def summary(name, latencies, failures):
    if not latencies:
        print(f"{name:<24} answered 0, failed {failures}")
        return float("nan")
    ordered = sorted(latencies)
    p99 = ordered[min(len(ordered) - 1, int(len(ordered) * 0.99))]
    print(f"{name:<24} answered {len(ordered):4d}, failed {failures:3d}, "
          f"p50 {statistics.median(ordered) * 1000:7.1f} ms, p99 {p99 * 1000:7.1f} ms, "
          f"max {ordered[-1] * 1000:7.1f} ms")
    return p99


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("port", type=int)
    parser.add_argument("--crowd", type=int, default=10000)
    parser.add_argument("--seconds", type=float, default=30)
    parser.add_argument("--per-address", type=int, default=0,
                        help="spread the crowd over 127.0.1.x, this many from each")
    arguments = parser.parse_args()
    crowd_size = min(arguments.crowd, 10000)
    seconds = min(arguments.seconds, 120)

    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    crowd_size = min(crowd_size, hard - 64)

    alone = summary("client alone", *run_client(arguments.port, seconds / 3))
    filled, stop = multiprocessing.Event(), multiprocessing.Event()
    opened = multiprocessing.Value("q", 0)
    crowd = multiprocessing.Process(target=crowd_process,
                                    args=(arguments.port, crowd_size, arguments.per_address, filled,
                                          stop, opened))
    started = time.monotonic()
    crowd.start()
    if not filled.wait(60):
        print("crowd could not be opened")
    print(f"crowd of {crowd_size} opened in {time.monotonic() - started:.1f} s")
    beside = summary(f"client beside {crowd_size}", *run_client(arguments.port, seconds))
    stop.set()
    crowd.join(30)
    print(f"crowd connections opened in all: {opened.value}")
    print(f"p99 beside the crowd / alone: {beside / alone:.2f}")


if __name__ == "__main__":
    main()
