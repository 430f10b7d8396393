"""A watch on vantle's main thread: is it turning its event loop? Every half second vantle is asked a
line on its single-instance socket (the one a second start asks to show the window), which the main
thread's event loop answers ("?" to a line that is not "show"). While a question waits for its answer, the main thread's own
scheduler accounting (/proc/PID/task/PID/schedstat: time on a CPU, time waiting for one) splits the
wall time since the question into
  - time on a CPU: work done outside the event loop (a busy loop keeps growing it),
  - time waiting for a CPU: a loaded machine (never counted against vantle),
  - the rest, time asleep: the thread waits for something (a lock, a thread, a process).
When the work or the sleep passes LIMIT seconds, every thread's stack is taken (gdb). A main thread
that sleeps in its event loop's own wait is not hung (the answer is on its way): the watch asks
again. Otherwise a main thread inside its event loop's run (QApplication::exec or a dialog's) is
hung or spinning there: the watch fails, with the stacks. Before the loop runs (start-up)
or after it ended (shut-down), the watch waits up to LATE seconds of such time before it fails.
"""

import hashlib
import os
import re
import socket
import subprocess
import tempfile
import threading
import time

LIMIT = 5.0
LATE = 60.0
PING_EVERY = 0.5

# Frames of the event loop's idle wait (glib's or Qt's own dispatcher).
_IDLE_WAIT = re.compile(r"\b(g_main_context_iterate|g_main_context_iteration|g_main_context_poll|QEventDispatcherUNIX::processEvents|"
                        r"QEventDispatcherGlib::processEvents)")
# What may lie between the dispatcher and the kernel in that wait.
_WAIT_CALLS = re.compile(r"(poll|interceptor|QEventDispatcherUNIXPrivate::)")
# Frames of the event loop's run: the application's, or a nested one (a dialog's).
_EVENT_LOOP_RUN = re.compile(r"\b(QCoreApplication::exec|QGuiApplication::exec|QApplication::exec|QEventLoop::exec|"
                             r"QDialog::exec)")


def instance_socket(data_dir):
    """The single-instance socket of a vantle whose data folder this is (QLocalServer's file in the
    temporary folder, named after the user and the folder's path)."""
    digest = hashlib.sha256(os.path.realpath(data_dir).encode()).hexdigest()[:24]
    return os.path.join(os.environ.get("TMPDIR") or tempfile.gettempdir(), f"vantle-{os.getuid()}-{digest}")


class Question:
    """One line asked on the socket; answered() once a whole line came back."""

    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.setblocking(False)
        self.reply = b""
        try:
            self.sock.connect(path)
            self.sock.send(b"alive?\n")
        except OSError:
            self.close()
            raise

    def answered(self):
        try:
            chunk = self.sock.recv(64)
        except BlockingIOError:
            return False
        except OSError:
            return True  # the peer went away: the question is over (the pid's end is seen apart)
        self.reply += chunk
        return b"\n" in self.reply or not chunk

    def close(self):
        self.sock.close()


def schedstat(pid):
    """(seconds on a CPU, seconds waiting for one) of the process's main thread, or None when gone."""
    try:
        with open(f"/proc/{pid}/task/{pid}/schedstat") as f:
            on_cpu, waiting, _ = f.read().split()
        return int(on_cpu) / 1e9, int(waiting) / 1e9
    except (OSError, ValueError):
        return None


def all_stacks(pid, timeout=300):
    """Every thread's stack (gdb's 'thread apply all bt'); gdb is ended after `timeout` seconds."""
    try:
        result = subprocess.run(["gdb", "-batch", "-nx", "-p", str(pid), "-ex", "set pagination off",
                                 "-ex", "thread apply all bt"],
                                capture_output=True, text=True, timeout=timeout)
        return result.stdout + result.stderr
    except (OSError, subprocess.TimeoutExpired) as error:
        return f"(no stacks: {error})"


def thread_stacks(stacks):
    """Each thread's (header line, frame lines) in gdb's output, in gdb's order."""
    for block in re.split(r"\n(?=Thread \d+ )", stacks):
        if re.match(r"Thread \d+ ", block):
            lines = block.splitlines()
            yield lines[0], [line for line in lines[1:] if line.startswith("#")]


def is_thread(header, pid):
    """Whether gdb's thread header names the thread `pid` (the main thread, for the process id)."""
    return re.match(rf"Thread \d+ \(.*LWP {pid}\b", header) is not None


def main_thread_stack(stacks, pid):
    """The main thread's frames in gdb's output (the thread whose LWP is the process id)."""
    for header, frames in thread_stacks(stacks):
        if is_thread(header, pid):
            return frames
    return []


_FRAME = re.compile(r"^#\d+\s+(?:0x[0-9a-f]+ in )?(.*?)(?: at | from |$)")


def _function(frame):
    """The function a frame is in, without its arguments and template arguments ("??" when gdb
    does not know it); None for a line that is no frame."""
    match = _FRAME.match(frame)
    if not match:
        return None
    function = match.group(1).replace("(anonymous namespace)", "{anonymous}")
    while re.search(r"<[^<>]*>", function):
        function = re.sub(r"<[^<>]*>", "", function)
    return re.sub(r" ?\(.*", "", function).replace("{anonymous}", "(anonymous namespace)") or None


def stack_digest(stacks, pid=None, frames_per_thread=4):
    """A few lines for a log from gdb's 'thread apply all bt': per thread, its name and the innermost
    frames of vantle's own code (arguments and template arguments left out); threads with the same
    frames are counted on one line, and threads with none of vantle's frames (Qt's, SDL's, the C
    library's) only counted. `pid`'s own thread is named the main thread and always shown: outside
    our code, its innermost frames say where it is."""
    digests, foreign = {}, 0
    for header, frames in thread_stacks(stacks):
        main = pid is not None and is_thread(header, pid)
        named = re.search(r'"([^"]*)"', header)
        name = "main thread" if main else named.group(1) if named else "?"
        ours = []
        for function in filter(None, map(_function, frames)):
            if "vantle::" not in function or function.startswith("std::"):
                continue
            function = function.replace("vantle::", "")
            if not ours or ours[-1] != function:
                ours.append(function)
            if len(ours) == frames_per_thread:
                break
        if not ours and main:
            ours = [function for function in map(_function, frames) if function][:frames_per_thread]
        if not ours:
            foreign += 1
            continue
        key = (name, " < ".join(ours))
        digests[key] = digests.get(key, 0) + 1
    # The main thread first: a long digest is cut at its end.
    ordered = sorted(digests.items(), key=lambda item: (item[0][0] != "main thread", item))
    lines = [f"{count}× {name}: {frames}" for (name, frames), count in ordered]
    if foreign:
        lines.append(f"{foreign} thread(s) without vantle's frames")
    return lines


def idle_in_event_loop(frames):
    """Whether the innermost frames are the event loop's wait for work: a poll called by the dispatcher."""
    for index, frame in enumerate(frames[:12]):
        if _IDLE_WAIT.search(frame):
            return all(_WAIT_CALLS.search(f) or " in ?? " in f or "libc.so" in f or "libglib" in f
                       for f in frames[:index])
    return False


class MainThreadWatch(threading.Thread):
    """Runs beside the monkey; follow() names the vantle to watch; failure is set when it fires."""

    def __init__(self, log, stacks_path):
        super().__init__(daemon=True)
        self.log = log
        self.stacks_path = stacks_path
        self.failure = None
        self.fired = 0  # times the limit was passed (whether or not the stacks showed a hang)
        self.answered = 0
        self._lock = threading.Lock()
        self._target = None  # (pid, single-instance socket)
        self._ended = threading.Event()

    def follow(self, pid, data_dir):
        with self._lock:
            self._target = (pid, instance_socket(data_dir))

    def forget(self):
        with self._lock:
            self._target = None

    def stop(self):
        self._ended.set()
        self.join(timeout=30)

    def run(self):
        try:
            self._watch()
        except Exception as error:  # the watch must not die silently
            self.failure = f"the main-thread watch itself failed: {error!r}"

    def _watch(self):
        waiting = None  # [target, question, wall, on_cpu, queued, judge again after this much wall]
        while not self._ended.is_set():
            with self._lock:
                target = self._target
            if waiting and (target is None or waiting[0] != target):
                waiting[1].close()
                waiting = None
            if waiting and waiting[1].answered():
                self.answered += 1
                waiting[1].close()
                waiting = None
            if target and waiting is None:
                base = schedstat(target[0])
                if base is not None:
                    try:
                        question = Question(target[1])
                    except OSError:
                        question = None  # not listening yet (start-up) or any more
                    if question:
                        waiting = [target, question, time.monotonic(), *base, 0.0]
            elif waiting:
                now = schedstat(target[0])
                if now is None:
                    waiting[1].close()
                    waiting = None  # vantle ended; the monkey sees how
                else:
                    wall = time.monotonic() - waiting[2]
                    on_cpu = now[0] - waiting[3]
                    queued = now[1] - waiting[4]
                    asleep = wall - on_cpu - queued
                    if (on_cpu > LIMIT or asleep > LIMIT) and wall > waiting[5]:
                        verdict = self._judge(target, wall, on_cpu, queued, asleep)
                        if self.failure:
                            return
                        if verdict == "idle":
                            waiting[1].close()
                            waiting = None  # a fresh question
                        else:
                            waiting[5] = wall + 10.0
            self._ended.wait(PING_EVERY if waiting is None else 0.05)

    def _judge(self, target, wall, on_cpu, queued, asleep):
        """Takes the stacks and fails when they show a hang; else "idle" (the main thread waits in its
        event loop) or "outside" (the loop is not running yet or any more)."""
        pid = target[0]
        self.fired += 1
        stacks = all_stacks(pid)
        frames = main_thread_stack(stacks, pid)
        what = (f"the main thread has not answered for {wall:.1f} s: {on_cpu:.1f} s of it on a CPU, "
                f"{queued:.1f} s waiting for one, {asleep:.1f} s asleep")
        with open(self.stacks_path, "a") as f:
            f.write(f"=== {what}\n{stacks}\n")
        if not frames:
            self.log(f"   watch: {what}; no stack of the main thread (it may have ended)")
            return "idle"
        in_run = bool(_EVENT_LOOP_RUN.search("\n".join(frames)))
        # A loop that turns answers within a few milliseconds of work: more work than the limit
        # without an answer is a busy loop, wherever its stack lies. Sleep is a hang unless the
        # thread sleeps in the event loop's own wait.
        if on_cpu <= LIMIT and idle_in_event_loop(frames):
            self.log(f"   watch: {what}, but it waits in its event loop: not hung (the answer is on its way)")
            return "idle"
        if in_run:
            self.failure = (f"vantle's main thread is out of its event loop: {what}.\n"
                            f"Every thread's stack (also in {self.stacks_path}):\n{stacks}")
            return "hung"
        if wall > LATE:
            self.failure = (f"vantle's main thread has not run its event loop for {wall:.0f} s (start-up or "
                            f"shut-down): {what}.\nEvery thread's stack (also in {self.stacks_path}):\n{stacks}")
            return "hung"
        self.log(f"   watch: {what}; the event loop is not running yet or any more (start-up or shut-down)")
        return "outside"
