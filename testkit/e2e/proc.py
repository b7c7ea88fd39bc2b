"""Reading a child process's output on threads, so a test never blocks on a pipe: lines of
standard output wait in a queue taken with a time-out, and standard error keeps its tail for
the report of a failed test."""
import collections
import os
import queue
import threading


class LineReader:
    """Reads a text stream line by line on a daemon thread. `get` waits for the next line;
    None marks the end of the stream."""

    def __init__(self, stream, name):
        self.name = name
        self._lines = queue.Queue()
        self._thread = threading.Thread(target=self._read, args=(stream,), name=f"read {name}", daemon=True)
        self._thread.start()

    def _read(self, stream):
        try:
            for line in stream:
                self._lines.put(line)
        except ValueError:  # the stream was closed under the thread
            pass
        self._lines.put(None)

    def get(self, timeout):
        """The next line (with its line feed), or None once the stream has ended. Raises
        TimeoutError when nothing arrives within `timeout` seconds."""
        try:
            return self._lines.get(timeout=timeout)
        except queue.Empty:
            raise TimeoutError(f"no line from {self.name} within {timeout:g} s") from None


class StreamTail:
    """Keeps the last `keep` lines of a text stream, read on a daemon thread (for standard
    error, which nobody waits for)."""

    def __init__(self, stream, name, keep=400):
        self.name = name
        self._lines = collections.deque(maxlen=keep)
        self._lock = threading.Lock()
        self._thread = threading.Thread(target=self._read, args=(stream,), name=f"tail {name}", daemon=True)
        self._thread.start()

    def _read(self, stream):
        try:
            for line in stream:
                with self._lock:
                    self._lines.append(line)
        except ValueError:
            pass

    def join(self, timeout=2.0):
        """Waits a little for the stream's end, so a report holds the last lines."""
        self._thread.join(timeout)

    def text(self, lines=40):
        """The last `lines` lines as one text."""
        with self._lock:
            kept = list(self._lines)
        return "".join(kept[-lines:])


def programs_in(folder):
    """The process ids of the running programs whose executable lies in `folder` (a test's own
    WolvenKit stand-in, say)."""
    pids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            exe = os.readlink(f"/proc/{entry}/exe")
        except OSError:
            continue
        if os.path.dirname(exe) == folder:
            pids.append(int(entry))
    return pids
