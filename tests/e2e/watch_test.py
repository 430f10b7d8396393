"""The main-thread watch of the GUI monkey (watch.py), checked on real processes: its measure tells
time on a CPU (a busy loop), time asleep (a wait) and time waiting for a CPU (a loaded machine) apart,
so a thread starved of CPU is never taken for a hung one; its reading of gdb's stacks tells a main
thread idle in its event loop from one stuck inside the loop's run; and on the real vantle (when the
suite names one) it is answered while vantle runs and fails, with the stacks, once vantle's main
thread spins where it stands (gdb writes a jump to itself at the thread's instruction)."""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from watch import MainThreadWatch, idle_in_event_loop, main_thread_stack, schedstat, stack_digest  # noqa: E402

SPIN = [sys.executable, "-c", "while True: pass"]
SLEEP = [sys.executable, "-c", "import time; time.sleep(600)"]


def split(pid, seconds):
    """(on a CPU, waiting for one, asleep) over the next `seconds` of wall time."""
    before, begun = schedstat(pid), time.monotonic()
    time.sleep(seconds)
    after, wall = schedstat(pid), time.monotonic() - begun
    on_cpu, queued = after[0] - before[0], after[1] - before[1]
    return on_cpu, queued, wall - on_cpu - queued


def measures():
    failures = []
    cpu = str(min(os.sched_getaffinity(0)))
    processes = []
    try:
        # Four busy processes share one CPU: each runs a quarter of the time and waits for the CPU the
        # rest; none sleeps.
        for _ in range(4):
            processes.append(subprocess.Popen(["taskset", "-c", cpu, *SPIN]))
        sleeper = subprocess.Popen(SLEEP)
        processes.append(sleeper)
        time.sleep(0.5)
        on_cpu, queued, asleep = split(processes[0].pid, 3.0)
        print(f"starved busy process: {on_cpu:.2f} s on a CPU, {queued:.2f} s waiting for one, {asleep:.2f} s asleep")
        if queued < 1.0 or asleep > 0.5:
            failures.append("the time a starved process waits for a CPU is not told from sleep")
        on_cpu, queued, asleep = split(sleeper.pid, 2.0)
        print(f"sleeping process: {on_cpu:.2f} s on a CPU, {queued:.2f} s waiting for one, {asleep:.2f} s asleep")
        if asleep < 1.5 or on_cpu > 0.2:
            failures.append("a sleeping process is not seen asleep")
    finally:
        for process in processes:
            process.kill()
            process.wait()
    return failures


IDLE = """Thread 1 (Thread 0x7f0 (LWP 4242) "vantle"):
#0  0x00007f1 in __GI___poll (fds=0x6, nfds=3, timeout=-1) at ../sysdeps/unix/sysv/linux/poll.c:29
#1  0x000055a in __interceptor_poll () from build/test/bin/vantle
#2  0x00007f2 in ?? () from /lib/x86_64-linux-gnu/libglib-2.0.so.0
#3  0x00007f3 in g_main_context_iteration () from /lib/x86_64-linux-gnu/libglib-2.0.so.0
#4  0x00007f4 in QEventDispatcherGlib::processEvents(QFlags<QEventLoop::ProcessEventsFlag>) () from /lib/x86_64-linux-gnu/libQt6Core.so.6
#5  0x00007f5 in QEventLoop::exec(QFlags<QEventLoop::ProcessEventsFlag>) () from /lib/x86_64-linux-gnu/libQt6Core.so.6
#6  0x00007f6 in QCoreApplication::exec() () from /lib/x86_64-linux-gnu/libQt6Core.so.6
#7  0x000055b in main (argc=1, argv=0x7ff) at app/main.cpp:40
"""
WAITING_ON_A_LOCK = """Thread 2 (Thread 0x7e0 (LWP 4250) "worker"):
#0  0x00007f1 in __GI___poll () at poll.c:29
Thread 1 (Thread 0x7f0 (LWP 4242) "vantle"):
#0  __futex_abstimed_wait_common64 (private=0, cancel=true) at ./nptl/futex-internal.c:57
#1  0x00007f7 in ___pthread_mutex_lock (mutex=0x60) at ./nptl/pthread_mutex_lock.c:93
#2  0x000055c in std::mutex::lock() at /usr/include/c++/12/bits/std_mutex.h:100
#3  0x000055d in vantle::app::CoverWall::layoutCovers() at app/Library/CoverWall.cpp:210
#4  0x00007f8 in QWidget::event(QEvent*) () from /lib/x86_64-linux-gnu/libQt6Widgets.so.6
#5  0x00007f4 in QEventDispatcherGlib::processEvents(QFlags<QEventLoop::ProcessEventsFlag>) () from /lib/x86_64-linux-gnu/libQt6Core.so.6
#6  0x00007f5 in QEventLoop::exec(QFlags<QEventLoop::ProcessEventsFlag>) () from /lib/x86_64-linux-gnu/libQt6Core.so.6
#7  0x00007f6 in QCoreApplication::exec() () from /lib/x86_64-linux-gnu/libQt6Core.so.6
#8  0x000055b in main (argc=1, argv=0x7ff) at app/main.cpp:40
"""

TWO_WORKERS = """Thread 4 (Thread 0x7d0 (LWP 4260) "strand"):
#0  0x00007f9 in std::condition_variable::wait(std::unique_lock<std::mutex>&) () from /lib/libstdc++.so.6
#1  0x000055e in vantle::SerialStrand::run(std::stop_token) (this=0x1) at modules/VantleSupport/src/SerialStrand.cpp:40
#2  0x000055f in std::__invoke_impl<void, vantle::SerialStrand::start()::{lambda()#1}>(...) at invoke.h:61
#3  0x0000560 in vantle::SerialStrand::start() (this=0x1) at modules/VantleSupport/src/SerialStrand.cpp:20
Thread 3 (Thread 0x7c0 (LWP 4261) "strand"):
#0  0x00007f9 in std::condition_variable::wait(std::unique_lock<std::mutex>&) () from /lib/libstdc++.so.6
#1  0x000055e in vantle::SerialStrand::run<vantle::Job>(std::stop_token) (this=0x2) at modules/VantleSupport/src/SerialStrand.cpp:40
#2  0x0000560 in vantle::SerialStrand::start() (this=0x2) at modules/VantleSupport/src/SerialStrand.cpp:20
"""


def stacks():
    failures = []
    if not idle_in_event_loop(main_thread_stack(IDLE, 4242)):
        failures.append("a main thread idle in its event loop's poll is taken for a hung one")
    frames = main_thread_stack(WAITING_ON_A_LOCK, 4242)
    if not frames or "mutex" not in frames[1]:
        failures.append("the main thread's stack is not picked out of every thread's")
    if idle_in_event_loop(frames):
        failures.append("a main thread waiting on a lock inside an event handler is taken for an idle one")

    # The digest a failed road logs: the main thread named and shown (in our code, or where it waits
    # outside it), workers with the same frames on one line, template arguments left out, threads
    # with none of our frames only counted.
    digest = stack_digest(WAITING_ON_A_LOCK + TWO_WORKERS, 4242)
    wanted = ["1× main thread: app::CoverWall::layoutCovers",
              "2× strand: SerialStrand::run < SerialStrand::start",
              "1 thread(s) without vantle's frames"]
    if digest != wanted:
        failures.append(f"the stacks' digest is {digest}, not {wanted}")
    # The main thread comes first whatever the others are called (a long digest is cut at its end).
    renamed = stack_digest(WAITING_ON_A_LOCK + TWO_WORKERS.replace('"strand"', '"QThread"'), 4242)
    if not renamed or not renamed[0].startswith("1× main thread:"):
        failures.append(f"the main thread is not the digest's first line: {renamed}")
    if stack_digest(IDLE, 4242) != ["1× main thread: __GI___poll < __interceptor_poll < ?? < g_main_context_iteration"]:
        failures.append(f"an idle main thread is not shown where it waits: {stack_digest(IDLE, 4242)}")
    return failures


def summary():
    # What the test script repeats at the end of a failed run: the failure last, each fact on one
    # line under the road's name, a long one cut.
    from harness import short_failure
    lines = short_failure("sessions", ["vantle.out ends: a\n  b", "x" * 900], "FAILED in 7. Quit: it hung", width=100)
    failures = []
    if lines[-1] != "sessions: FAILED in 7. Quit: it hung":
        failures.append(f"the failure is not the summary's last line: {lines}")
    if lines[0] != "sessions: vantle.out ends: a b":
        failures.append(f"a fact is not one line: {lines[0]!r}")
    if len(lines[1]) != 100 or not lines[1].endswith("…"):
        failures.append(f"a long fact is not cut to the width: {len(lines[1])} characters")
    return failures


def live():
    from harness import Suite, main_window
    failures = []
    with Suite("watch") as suite:
        app = suite.start_vantle()
        main_window(suite)
        watch = MainThreadWatch(suite.log, os.path.join(suite.dir, "stacks.txt"))
        watch.follow(app.pid, suite.data_dir)
        watch.start()
        try:
            suite.wait_until("the watch answered three times", lambda: watch.answered >= 3 or watch.failure)
            if watch.failure:
                failures.append(f"the watch failed on a running vantle: {watch.failure[:2000]}")
                return failures
            subprocess.run(["gdb", "-batch", "-nx", "-p", str(app.pid), "-ex", "thread 1",
                            "-ex", "set {unsigned short}$pc = 0xfeeb", "-ex", "detach"],
                           capture_output=True, text=True, timeout=300)
            suite.log("vantle's main thread spins")
            # Bounds only a watch that never fires: the stacks under gdb take long on a loaded machine.
            begun = time.monotonic()
            while not watch.failure and time.monotonic() - begun < 400:
                time.sleep(0.5)
            if not watch.failure or "out of its event loop" not in watch.failure:
                failures.append(f"the watch did not see the spinning main thread: {watch.failure}")
            elif "Thread 1 " not in watch.failure:
                failures.append("the watch's failure does not show every thread's stack")
            else:
                suite.log(watch.failure.splitlines()[0])
        finally:
            watch.stop()
            suite.kill(app)
    return failures


if __name__ == "__main__":
    found = measures() + stacks() + summary()
    if os.environ.get("VANTLE_E2E_VANTLE"):
        found += live()
    for failure in found:
        print("FAIL:", failure)
    sys.exit(1 if found else 0)
