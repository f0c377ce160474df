"""What the benchmark scripts that start daxd or dax_core share: a free
loopback port, a value set in a configuration file's section, a node's
configuration, the wait for its port, a counting forwarder between two nodes,
a process's disk writes and the height a "chain.json" holds."""
import json
import os
import re
import socket
import struct
import sys
import threading
import time


def set_value(text, section, key, value):
    head = text.index("[" + section + "]")
    line = re.compile(r"^" + key + r" = .*$", re.M).search(text, head)
    return text[:line.start()] + key + " = " + value + text[line.end():]


def write_node_config(work, template, name, data, bind, boot, advertise="", enabled=True):
    """`template` as the configuration of a node on `data` listening on
    `bind`, dialling `boot`, written to work/name.toml; gives its path."""
    text = template
    for section, key, value in [
        ("node", "data_dir", json.dumps(data)),
        ("p2p", "enabled", "true" if enabled else "false"),
        ("p2p", "bind", json.dumps(bind)),
        ("p2p", "advertise_addr", json.dumps(advertise)),
        ("p2p", "connect_interval_secs", "1"),
        ("p2p", "bootnodes", json.dumps(boot)),
    ]:
        text = set_value(text, section, key, value)
    path = os.path.join(work, name + ".toml")
    with open(path, "w") as out:
        out.write(text)
    return path


def accepts(port):
    """Whether something takes connections on 127.0.0.1:`port` now."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.2):
            return True
    except OSError:
        return False


def wait_listening(port, proc, limit=600):
    """Waits until `proc` takes connections on `port`; ends the script when it
    ends first or the limit passes."""
    end = time.time() + limit
    while time.time() < end:
        if proc.poll() is not None:
            sys.exit("daxd node ended early")
        with socket.socket() as s:
            if s.connect_ex(("127.0.0.1", port)) == 0:
                return
        time.sleep(0.02)
    sys.exit("daxd node not listening")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Proxy:
    """Forwards every connection made to it to `target_port`, counting the
    bytes. With `on_line`, each whole message line that goes towards the
    listening side ("to_target") or back to the dialling side ("to_client")
    is passed on as its first 80 bytes with the time it was forwarded."""

    def __init__(self, target_port, on_line=None, direction="to_target"):
        self.target = ("127.0.0.1", target_port)
        self.bytes = 0
        self.lock = threading.Lock()
        self.on_line, self.direction = on_line, direction
        self.port = 0
        self.resume()

    def resume(self):
        """Listens (again) on the forwarder's port."""
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", self.port))
        self.listener.listen(64)
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self.accept, args=(self.listener,), daemon=True).start()

    def pause(self):
        """Stops listening, so that connections are refused; those made stay."""
        try:
            self.listener.shutdown(socket.SHUT_RDWR)  # wakes the accepting thread
        except OSError:
            pass
        self.listener.close()

    close = pause

    def accept(self, listener):
        while True:
            try:
                client, _ = listener.accept()
            except OSError:
                return
            try:
                upstream = socket.create_connection(self.target)
            except OSError:
                client.close()
                continue
            watched = self.on_line is not None
            pair = {"open": 2, "lock": threading.Lock(), "sockets": (client, upstream)}
            threading.Thread(target=self.pump, args=(client, upstream, watched and self.direction == "to_target",
                                                     pair), daemon=True).start()
            threading.Thread(target=self.pump, args=(upstream, client, watched and self.direction == "to_client",
                                                     pair), daemon=True).start()

    def pump(self, src, dst, watched, pair):
        head = b""  # the start of the line under way
        try:
            while True:
                data = src.recv(1 << 18)
                if not data:
                    break
                dst.sendall(data)
                with self.lock:
                    self.bytes += len(data)
                if not watched:
                    continue
                now, start = time.monotonic(), 0
                while True:
                    end = data.find(b"\n", start)
                    if end < 0:
                        if len(head) < 80:
                            head += data[start:start + 80 - len(head)]
                        break
                    if len(head) < 80:
                        head += data[start:min(end, start + 80 - len(head))]
                    self.on_line(head, now)
                    head, start = b"", end + 1
            # An end of writing is passed on as such: a relay that shuts its
            # side down still reads the answer that follows.
            if not pair.get("reset"):
                dst.shutdown(socket.SHUT_WR)
        except OSError:
            # A reset is passed on as one (a killed peer's unread data resets
            # its connections): both ends are closed with no linger, once the
            # other direction has woken from its read.
            pair["reset"] = True
            for s in (src, dst):
                try:
                    s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                    s.shutdown(socket.SHUT_RD)
                except OSError:
                    pass
        with pair["lock"]:
            pair["open"] -= 1
            last = pair["open"] == 0
        if last:
            for s in pair["sockets"]:
                s.close()

    def count(self):
        with self.lock:
            return self.bytes


def io(pid):
    """The fields of /proc/PID/io (write_bytes: what the process sent to the disk)."""
    fields = {}
    for line in open("/proc/%d/io" % pid):
        key, value = line.split(":")
        fields[key] = int(value)
    return fields


class FileHeight:
    """The height of the last block a "chain.json" holds: one block header
    each, and the file is read again only when it was replaced or changed.
    None while the file is missing or not a whole document."""

    def __init__(self, data_dir):
        self.path = os.path.join(data_dir, "chain.json")
        self.seen, self.height = None, None

    def __call__(self):
        try:
            st = os.stat(self.path)
        except OSError:
            return None
        key = (st.st_ino, st.st_size, st.st_mtime_ns)
        if key != self.seen:
            try:
                with open(self.path, "rb") as f:
                    text = f.read()
            except OSError:
                return None
            whole = text.rstrip().endswith(b"}")
            self.seen = key if whole else None
            self.height = text.count(b'"prev_block_hash"') - 1 if whole else None
        return self.height
