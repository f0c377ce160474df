"""What the benchmark scripts that start daxd or dax_core share: a free
loopback port and a value set in a configuration file's section."""
import re
import socket


def set_value(text, section, key, value):
    head = text.index("[" + section + "]")
    line = re.compile(r"^" + key + r" = .*$", re.M).search(text, head)
    return text[:line.start()] + key + " = " + value + text[line.end():]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]
