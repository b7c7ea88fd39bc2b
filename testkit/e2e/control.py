"""The client of the JSON-lines control channel that the GUI gallery and the test host
programs speak on standard input and output (testkit/lib/gui_control.h): one JSON command
per line in, one JSON answer per line out, with "id" echoed."""
import itertools
import json

from .display import HarnessError

ANSWER_TIMEOUT = 120.0


class ControlChannel:
    def __init__(self, stdin, stdout_reader, name):
        self._stdin = stdin
        self._lines = stdout_reader
        self._ids = itertools.count(1)
        self.name = name

    def wait(self, predicate, timeout=ANSWER_TIMEOUT):
        """Reads answers until one satisfies `predicate`; returns it."""
        while True:
            line = self._lines.get(timeout)
            if line is None:
                raise HarnessError(f"{self.name} closed its output")
            message = json.loads(line)
            if predicate(message):
                return message

    def send(self, cmd, **args):
        """Sends a command; returns its id."""
        request = {"id": next(self._ids), "cmd": cmd, **args}
        self._stdin.write(json.dumps(request) + "\n")
        self._stdin.flush()
        return request["id"]

    def call(self, cmd, **args):
        """Sends a command and waits for its answer; raises AssertionError when it failed."""
        ident = self.send(cmd, **args)
        answer = self.wait(lambda m: m.get("id") == ident)
        if not answer.get("ok"):
            raise AssertionError(f"{cmd} failed: {answer.get('error')}")
        return answer
