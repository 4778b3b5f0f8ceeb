#!/usr/bin/env python3
"""Chooses the end-to-end ports of one build tree: a pair (port, port + 1) that no other build
tree on this host has claimed and that is free right now. The claim is a file named after the
port in a per-user folder, holding the build tree's path; a claim whose tree is gone, or whose
tree was configured with another port, is free again. Prints the port.

Usage: choose_e2e_port.py BUILD_DIR CLAIMS_DIR
"""
import fcntl
import hashlib
import os
import socket
import sys
import time

FIRST, LAST = 20000, 32766  # below Linux's ephemeral ports (32768 on), which outgoing connections take
FRESH = 3600  # a claim this young (seconds) counts, even before its tree has written its cache


def bindable(port):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        try:
            s.bind(("127.0.0.1", port))
        except OSError:
            return False
    return True


def claim_holds(path, build_dir):
    try:
        owner = open(path).read().strip()
        age = time.time() - os.stat(path).st_mtime
    except OSError:
        return False
    if owner == build_dir:
        return False  # ours
    if age < FRESH:
        return True
    port = os.path.basename(path)
    try:
        with open(os.path.join(owner, "CMakeCache.txt")) as cache:
            return any(line.strip() == "QUILLORA_E2E_PORT:STRING=" + port for line in cache)
    except OSError:
        return False


def main():
    build_dir, claims = os.path.realpath(sys.argv[1]), sys.argv[2]
    os.makedirs(claims, exist_ok=True)
    with open(os.path.join(claims, ".lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)  # one chooser at a time
        pairs = (LAST - FIRST) // 2
        start = int(hashlib.sha256(build_dir.encode()).hexdigest(), 16) % pairs  # the same tree, the same start
        for i in range(pairs):
            port = FIRST + 2 * ((start + i) % pairs)
            path = os.path.join(claims, str(port))
            if claim_holds(path, build_dir) or not (bindable(port) and bindable(port + 1)):
                continue
            with open(path, "w") as out:
                out.write(build_dir + "\n")
            print(port)
            return 0
    print("no free pair of ports between %d and %d" % (FIRST, LAST), file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
