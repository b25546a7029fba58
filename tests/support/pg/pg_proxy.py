#!/usr/bin/env python3
"""A TCP proxy on 127.0.0.1 between a test's client and the test server, misbehaving on command.

    pg_proxy.py TARGET_PORT [TARGET_HOST]      (TARGET_HOST defaults to 127.0.0.1)

It listens on a free port of 127.0.0.1 and prints "port N" on stdout once it accepts
connections. Then it reads one command per line on stdin and answers "ok" (or "error: ...") on
stdout once the command has taken effect:

  pass              forward both ways (the state at start). Bytes and closes held by
                    blackhole are delivered now; after down, it listens again on the same port.
  blackhole         deliver nothing, close nothing: keep accepting connections and reading
                    whatever either side sends, and hold it. A dead peer or a hung network, as
                    libpq sees it: no error, no answer, until its own deadline.
  cut               close every connection now, both sides, dropping what is held; the state
                    stays as it was.
  down              close every connection and stop listening: connecting is refused, as with
                    a stopped server.
  cut-reply [TEXT]  arm a lost answer: the next bytes a client sends (the next containing TEXT,
                    if given: any case, within one read) go to the server as usual, but the
                    server's reply, up to and including its ReadyForQuery, is dropped and then
                    both sides of that connection are closed. The statement has taken effect on
                    the server; the client only sees its connection drop. Fires once; arm it
                    after the connection is made, or give TEXT, so it is not spent on the
                    start-up exchange.
  cut-reply-down [TEXT]
                    as cut-reply, and once the reply is dropped, go down as with down: the
                    server stays out of reach for the client's next attempt, until pass.
  refuse TEXT       the next bytes a client sends that contain TEXT (any case, within one read)
                    never reach the server: the client is answered with an error, SQLSTATE 57014
                    (a cancelled statement), and ReadyForQuery, on a connection that stays open.
                    Fires once.
  delay MS          add MS milliseconds to every round trip, as a slower network would: every
                    chunk of bytes is held MS/2 ms on its way to the server and MS/2 ms on its way
                    back, in order, with closes after the bytes before them. While it delays,
                    the proxy's sockets send at once (TCP_NODELAY), so the kernel's own wait
                    for acknowledgements adds nothing to it. "delay 0" stops adding; the other
                    commands behave as without it.
  quit              close everything and exit.

It also exits at the end of stdin, so it never outlives the process that started it. From a
shell: coproc proxy { python3 pg_proxy.py 5432; }; read -r _ port <&"${proxy[0]}";
echo blackhole >&"${proxy[1]}"; read -r answer <&"${proxy[0]}".
"""

import collections
import os
import select
import socket
import sys
import time

HOLD_LIMIT = 1 << 20  # in pass mode, stop reading a side while this much waits for the other


class Link:
    """One client connection and its connection to the server."""

    def __init__(self, client):
        self.client = client
        self.server = None  # connected when first in pass mode
        self.to_client = bytearray()
        self.to_server = bytearray()
        self.client_eof = False
        self.server_eof = False
        self.dropping = None  # the server's reply being dropped, once cut-reply fired here
        self.dead = False
        # Bytes on their way under delay: (when due, bytes), oldest first.
        self.late_to_server = collections.deque()
        self.late_to_client = collections.deque()

    def send_at_once(self):
        for sock in (self.client, self.server):
            if sock is not None:
                sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def in_flight(self):
        return bool(self.late_to_server or self.late_to_client)

    def deliver_due(self, now):
        for late, box in ((self.late_to_server, self.to_server), (self.late_to_client, self.to_client)):
            while late and late[0][0] <= now:
                box += late.popleft()[1]

    def close(self):
        self.dead = True
        for sock in (self.client, self.server):
            if sock is not None:
                sock.close()


class Proxy:
    def __init__(self, target):
        self.target = target
        self.mode = "pass"
        self.cut_reply = None  # None, or the bytes the armed query must contain (b"" for any)
        self.down_after_cut = False
        self.refuse = None  # None, or the bytes of the query to answer with an error
        self.one_way = 0.0  # seconds each chunk is held under delay
        self.links = []
        self.listener = None
        self.port = 0
        self.control = bytearray()
        self.listen()

    def listen(self):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", self.port))
        self.listener.listen(64)
        self.listener.setblocking(False)
        self.port = self.listener.getsockname()[1]

    def cut_all(self):
        for link in self.links:
            link.close()
        self.links = []

    def go_down(self):
        self.cut_all()
        self.mode = "down"
        if self.listener is not None:
            self.listener.close()
            self.listener = None

    def command(self, line):
        words = line.split(None, 1)
        name = words[0] if words else ""
        if name in ("pass", "blackhole"):
            self.mode = name
            if self.listener is None:
                self.listen()
        elif name == "cut":
            self.cut_all()
        elif name == "down":
            self.go_down()
        elif name in ("cut-reply", "cut-reply-down"):
            self.cut_reply = words[1].lower().encode() if len(words) > 1 else b""
            self.down_after_cut = name == "cut-reply-down"
        elif name == "refuse":
            if len(words) < 2:
                return "error: refuse wants the text of the query"
            self.refuse = words[1].lower().encode()
        elif name == "delay":
            try:
                milliseconds = float(words[1]) if len(words) > 1 else -1
            except ValueError:
                milliseconds = -1
            if not 0 <= milliseconds <= 60000:
                return "error: delay wants milliseconds from 0 to 60000"
            self.one_way = milliseconds / 2000
            if self.one_way > 0:
                for link in self.links:
                    link.send_at_once()
        elif name == "quit":
            self.cut_all()
            sys.exit(0)
        else:
            return "error: unknown command " + repr(line)
        return "ok"

    def connect_server(self, link):
        try:
            link.server = socket.create_connection(self.target, timeout=5)
            link.server.setblocking(False)
            if self.one_way > 0:
                link.send_at_once()
        except OSError:
            link.close()

    def accept(self):
        try:
            client, _ = self.listener.accept()
        except BlockingIOError:
            return
        client.setblocking(False)
        link = Link(client)
        if self.one_way > 0:
            link.send_at_once()
        self.links.append(link)
        if self.mode == "pass":
            self.connect_server(link)

    def read_client(self, link):
        data = receive(link.client)
        if data is None:
            return
        if not data:
            link.client_eof = True
            return
        if self.refuse is not None and link.server is not None and self.refuse in data.lower():
            self.refuse = None
            link.to_client += refusal()
            return
        if (self.cut_reply is not None and link.server is not None and link.dropping is None
                and self.cut_reply in data.lower()):
            self.cut_reply = None
            link.dropping = bytearray()
        if self.one_way > 0 or link.late_to_server:
            link.late_to_server.append((time.monotonic() + self.one_way, data))
        else:
            link.to_server += data

    def read_server(self, link):
        data = receive(link.server)
        if data is None:
            return
        if not data:
            link.server_eof = True
            return
        if link.dropping is None:
            if self.one_way > 0 or link.late_to_client:
                link.late_to_client.append((time.monotonic() + self.one_way, data))
            else:
                link.to_client += data
            return
        # Walk the reply message by message (type byte, 4-byte length that counts itself) until
        # ReadyForQuery: then the server has finished, and committed, what it was sent.
        link.dropping += data
        while len(link.dropping) >= 5:
            length = int.from_bytes(link.dropping[1:5], "big")
            if len(link.dropping) < 1 + length:
                break
            kind = link.dropping[0:1]
            del link.dropping[: 1 + length]
            if kind == b"Z":
                link.close()
                if self.down_after_cut:
                    self.down_after_cut = False
                    self.go_down()
                return

    def step(self):
        poller = select.poll()
        actions = {}

        def want(sock, events, action):
            fd = sock if isinstance(sock, int) else sock.fileno()
            poller.register(fd, events)
            actions[fd] = action

        want(sys.stdin.fileno(), select.POLLIN, self.read_control)
        if self.listener is not None:
            want(self.listener, select.POLLIN, self.accept)
        flowing = self.mode == "pass"
        now = time.monotonic()
        next_due = None
        for link in self.links:
            link.deliver_due(now)
            for late in (link.late_to_server, link.late_to_client):
                if late and (next_due is None or late[0][0] < next_due):
                    next_due = late[0][0]
        for link in self.links:
            if flowing and link.server is None:
                self.connect_server(link)
                if link.dead:
                    continue
            for sock, eof, inbox, outbox, read in (
                (link.client, link.client_eof, link.to_server, link.to_client, self.read_client),
                (link.server, link.server_eof, link.to_client, link.to_server, self.read_server),
            ):
                if sock is None:
                    continue
                events = 0
                if not eof and (not flowing or len(inbox) < HOLD_LIMIT):
                    events |= select.POLLIN
                if flowing and outbox:
                    events |= select.POLLOUT
                if events:
                    want(sock, events, (link, sock, read, outbox))

        timeout = None if next_due is None else max(0.0, (next_due - time.monotonic()) * 1000)
        for fd, events in poller.poll(timeout):
            action = actions[fd]
            if callable(action):
                action()
                continue
            link, sock, read, outbox = action
            if link.dead:
                continue
            try:
                if events & (select.POLLIN | select.POLLHUP | select.POLLERR):
                    read(link)
                if not link.dead and events & select.POLLOUT and outbox:
                    del outbox[: sock.send(outbox)]
            except OSError:
                link.close()

        # A side that has closed closes the other once what it sent has been delivered;
        # under blackhole the close is held like the bytes.
        if flowing:
            for link in self.links:
                if link.in_flight():
                    continue
                if (link.client_eof and not link.to_server) or (link.server_eof and not link.to_client):
                    link.close()
        self.links = [link for link in self.links if not link.dead]

    def read_control(self):
        data = os.read(sys.stdin.fileno(), 4096)
        if not data:
            self.cut_all()
            sys.exit(0)
        self.control += data
        while b"\n" in self.control:
            line, _, rest = self.control.partition(b"\n")
            self.control = bytearray(rest)
            try:
                answer(self.command(line.decode().strip()))
            except OSError as error:  # the port taken meanwhile, say
                answer("error: " + str(error))


def receive(sock):
    """What the socket has: bytes, b"" at its end or on an error, None when nothing yet."""
    try:
        return sock.recv(65536)
    except BlockingIOError:
        return None
    except OSError:
        return b""


def refusal():
    """An ErrorResponse for a cancelled statement, then ReadyForQuery (idle)."""
    fields = b"SERROR\0VERROR\0C57014\0Mcanceling statement due to user request\0\0"
    error = b"E" + (4 + len(fields)).to_bytes(4, "big") + fields
    return error + b"Z" + (5).to_bytes(4, "big") + b"I"


def answer(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


def main():
    if len(sys.argv) not in (2, 3):
        sys.stderr.write(__doc__)
        return 2
    target = (sys.argv[2] if len(sys.argv) == 3 else "127.0.0.1", int(sys.argv[1]))
    proxy = Proxy(target)
    answer("port %d" % proxy.port)
    while True:
        proxy.step()


if __name__ == "__main__":
    sys.exit(main())
