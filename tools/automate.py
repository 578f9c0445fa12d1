#!/usr/bin/env python3
"""Sends requests to a running corvamall's automation socket, one JSON object per argument,
and prints each answer. Example: tools/automate.py /tmp/corvamall.sock '{"cmd":"state"}'"""
import json
import socket
import sys


def main() -> int:
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.connect(sys.argv[1])
        stream = s.makefile("rw", encoding="utf-8")
        ok = True
        for request in sys.argv[2:]:
            stream.write(json.dumps(json.loads(request)) + "\n")
            stream.flush()
            answer = stream.readline()
            print(answer.strip())
            ok = ok and json.loads(answer).get("ok", False)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
