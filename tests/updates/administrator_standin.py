"""Stands in for pkexec in tests that run the installer as an unprivileged user:
the administrator's command really runs as root, but nobody is asked.

  administrator_standin.py serve SOCKET LOG UID [--decline]
      (as root) runs each command sent by user UID on SOCKET with /bin/sh and
      answers its exit status (126, as a declined dialog, with --decline); logs
      each command as a JSON line. Prints a ready line first.
  administrator_standin.py ask SOCKET /bin/sh -c COMMAND
      what the installer runs in pkexec's place: sends COMMAND, exits with the
      answer."""
import json
import os
import socket
import socketserver
import struct
import subprocess
import sys


def serve(path, log, uid, decline):
    class Handler(socketserver.StreamRequestHandler):
        def handle(self):
            creds = self.request.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, struct.calcsize("3i"))
            pid, peer_uid, _ = struct.unpack("3i", creds)
            if peer_uid != uid:
                return  # only the test's user may ask
            command = self.rfile.read().decode("utf-8", "surrogateescape")
            with open(log, "a") as f:
                f.write(json.dumps({"command": command}) + "\n")
            # In the asking process's mount namespace, as pkexec would run it.
            status = 126 if decline else subprocess.run(
                ["nsenter", f"--mount=/proc/{pid}/ns/mnt", "/bin/sh", "-c", command]).returncode
            self.wfile.write(str(status).encode())

    class Server(socketserver.ThreadingMixIn, socketserver.UnixStreamServer):
        daemon_threads = True

    server = Server(path, Handler)
    os.chmod(path, 0o777)
    print(1, flush=True)
    server.serve_forever()


def ask(path, argv):
    if argv[:2] != ["/bin/sh", "-c"] or len(argv) != 3:
        sys.exit(127)
    s = socket.socket(socket.AF_UNIX)
    s.connect(path)
    s.sendall(argv[2].encode("utf-8", "surrogateescape"))
    s.shutdown(socket.SHUT_WR)
    reply = b""
    while chunk := s.recv(64):
        reply += chunk
    sys.exit(int(reply) if reply else 1)


if sys.argv[1] == "serve":
    serve(sys.argv[2], sys.argv[3], int(sys.argv[4]), "--decline" in sys.argv[5:])
else:
    ask(sys.argv[2], sys.argv[3:])
