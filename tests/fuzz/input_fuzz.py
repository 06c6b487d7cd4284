#!/usr/bin/env python3
"""Fuzzes what users feed quintrel: the inputs of the project's own
end-to-end cases, mutated and run through the real program.

    input_fuzz.py --bin build/bin [--seconds N | --iterations N] [--seed S]
                  [--jobs J] [--out DIR]

Each attempt takes a case that reads an input file (named in its arguments)
or its standard input, or one of the seeds of input_seeds.py (the hostile
shapes: long lines, long names and literals, many line ends, many names,
many references), mutates the input (a span deleted, doubled or repeated
many times, bytes of markup spliced in, a line end or a long run of one
character inserted) and now and then the program as well, and runs it.

A finding is
  - a run killed by a signal, a sanitizer report or an internal error
    ("Identification code");
  - a run that does not end in time when only the input was mutated (a
    mutated program may loop for ever; a program that ended on its own input
    must end on any input of that size);
  - a run whose output depends on how its input was read: the input is
    given once as a plain file and once through a pipe that a writer fills
    in small pieces of random sizes; standard output, the log and the exit
    status must be the same (a run that differs is run again from the file,
    so that a program whose output is not reproducible is not a finding).

Findings go to OUT (default fuzz-findings/input), one directory per kind,
with the program, the input and the log. The exit status is 1 when anything
was found.
"""

import os
import random
import re
import shlex
import shutil
import stat
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import input_seeds  # noqa: E402
import program_fuzz  # noqa: E402

RUN_SECONDS = 60
MARKUP = [b"<", b">", b"</", b"&", b"&#", b";", b"<!--", b"-->", b"<![CDATA[", b"]]>",
          b"<?", b"?>", b"<!DOCTYPE d [", b"<!ENTITY e \"", b"]>", b"\"", b"'", b"=",
          b"<![ IGNORE [", b"<![ INCLUDE [", b"%", b"\r\n", b"\n", b"\t", b"\xef\xbb\xbf",
          b"\xc3\xa9", b"\xe2\x82\xac", b"\xff", b"\x00"]


# The options of quintrel that take arguments, with how many they take.
OPTION_ARGUMENTS = {
    "-s": 1, "-source": 1, "-src": 1, "-sb": 1, "-sourcebrief": 1, "-load": 1,
    "-a": 1, "-activate": 1, "-dea": 1, "-deactivate": 1, "-c": 2, "-counter": 2,
    "-d": 2, "-define": 2, "-os": 2, "-aos": 2, "-of": 1, "-aof": 1, "-log": 1, "-alog": 1,
    "-f": 1, "-argsfile": 1, "-i": 1, "-include": 1, "-l": 1, "-libpath": 1, "-library": 1,
    "-limit": 1, "-threshold": 1, "-logdll": 2, "-submit": 1, "-temp": 1, "-temppfx": 1,
    "-x": 1, "-xflpath": 1, "-zq": 2,
}


def input_names(words):
    """The words of a command line that name input files."""
    names, i = [], 0
    while i < len(words):
        w = words[i]
        if w.startswith("-") and w != "-":
            i += 1 + OPTION_ARGUMENTS.get(w, 0)
        else:
            names.append(w)
            i += 1
    return names


def input_cases():
    """Cases whose input can be mutated: (label, program, files, arguments, input name)."""
    found = []
    for label, program, files, args, stdin in program_fuzz.case_programs():
        words = program_fuzz.run_arguments(args)
        # The input is the first input file of the command line that the case holds.
        names = [w for w in input_names(words) if w in files]
        if names:
            found.append((label, program, files, words, names[0]))
        elif stdin:
            files = dict(files)
            files["stdin.txt"] = stdin
            found.append((label, program, files, words, "-"))
    for label, program, data, words in input_seeds.seeds():
        found.append((label, program, {"in.txt": data}, words, "in.txt"))
    return found


def mutate_input(rng, data):
    data = bytearray(data)
    for _ in range(rng.randint(1, 3)):
        n = len(data)
        a = rng.randrange(n + 1)
        b = min(n, a + rng.choice((1, 2, 8, 64, 512)))
        choice = rng.randrange(7)
        if choice == 0 and n:
            del data[a:b]
        elif choice == 1:
            data[a:a] = data[a:b]
        elif choice == 2:
            # A span repeated many times: long lines, many lines, deep nesting.
            piece = bytes(data[a:b]) or b"x\n"
            data[a:a] = piece * rng.choice((100, 1000, 5000))
        elif choice == 3:
            data[a:a] = rng.choice(MARKUP)
        elif choice == 4:
            data[a:a] = bytes([rng.choice(b"x \n9-")]) * rng.choice((4095, 4096, 8191, 16385, 70000))
        elif choice == 5 and n:
            data[rng.randrange(n)] = rng.randrange(256)
        else:
            data[a:a] = b"\n" * rng.choice((1, 2, 100, 5000))
        if len(data) > 4_000_000:
            del data[4_000_000:]
    return bytes(data)


def write_whole(fd, piece):
    """Writes all of piece to fd. A write to a pipe can take only part of a
    piece (one of more than PIPE_BUF bytes when the writer is stopped and
    continued, or a signal comes, while it waits for room): the rest is
    written again, so that no byte of the input is lost on the way."""
    view = memoryview(piece)
    while view:
        view = view[os.write(fd, view):]


def feed_slowly(path, data, rng):
    """Writes data to the named pipe at path in small pieces."""
    try:
        fd = os.open(path, os.O_WRONLY)
    except OSError:
        return
    feed_fd(fd, data, rng)


def run_shaped(command, work, name, data, stdin_data, rng, timeout):
    """Runs with the input given through a pipe filled in small pieces."""
    if name == "-":
        read, write = os.pipe()
        writer = threading.Thread(target=lambda: feed_fd(write, stdin_data, rng))
        writer.start()
        try:
            rc, log, timed_out = run(command, work, timeout, stdin=read)
        finally:
            os.close(read)
            writer.join()
        return rc, log, timed_out
    path = os.path.join(work, name)
    os.unlink(path)
    os.mkfifo(path)
    writer = threading.Thread(target=feed_slowly, args=(path, data, rng), daemon=True)
    writer.start()
    result = run(command, work, timeout)
    if writer.is_alive():
        # The program never opened its input: open the pipe's read end so the
        # writer sees it closed.
        try:
            fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
            os.close(fd)
        except OSError:
            pass
        writer.join(5)
    os.unlink(path)
    with open(path, "wb") as f:
        f.write(data)
    return result


def feed_fd(fd, data, rng):
    try:
        i = 0
        while i < len(data):
            step = rng.choice((1, 2, 3, 7, 64, 511, 4097))
            write_whole(fd, data[i:i + step])
            i += step
    except OSError:
        pass
    finally:
        os.close(fd)


def run(command, cwd, timeout, stdin=None):
    env = {k: v for k, v in os.environ.items() if not k.startswith("QUINTREL_")}
    env.setdefault("ASAN_OPTIONS", "detect_leaks=1")
    try:
        p = subprocess.run(command, cwd=cwd, stdin=stdin if stdin is not None else subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout, env=env)
        return p.returncode, (p.stdout, p.stderr), False
    except subprocess.TimeoutExpired as e:
        return 0, (e.stdout or b"", e.stderr or b""), True


def outcome(rc, log):
    return rc, log[0], log[1]


# A program whose element rules parse again what they write (a nested parse
# of "%c") does work exponential in the nesting of its input: a mutated input
# that nests deeper may take any time, as its program asks.
REPARSE = re.compile(rb"(?is)^\s*element\b.*\bdo\s+(?:sgml|xml)-parse\b", re.M)


def reparses(program):
    return REPARSE.search(program) is not None


def input_attempt(bindir, rng, cases, context, recorder):
    label, program, files, words, name = rng.choice(cases)
    key = "stdin.txt" if name == "-" else name
    data = mutate_input(rng, files[key])
    program_mutated = rng.random() < 0.15
    if program_mutated:
        program = program_fuzz.mutate(rng, program, context["programs"], context["words"])
    work = tempfile.mkdtemp(prefix="qtinfuzz-")
    try:
        written = {"prog.qtl": program}
        for file_name, content in files.items():
            content = data if file_name == key else content
            target = os.path.join(work, file_name)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            with open(target, "wb") as f:
                f.write(content)
            written[file_name] = content
        with open(os.path.join(work, "prog.qtl"), "wb") as f:
            f.write(program)
        command = [os.path.join(bindir, "quintrel")] + words
        stdin_file = None
        if name == "-":
            stdin_file = open(os.path.join(work, key), "rb")
        started = time.monotonic()
        try:
            rc, log, timed_out = run(command, work, RUN_SECONDS, stdin_file)
        finally:
            if stdin_file:
                stdin_file.close()
        took = time.monotonic() - started
        both = log[0] + log[1]
        sig = program_fuzz.classify(rc, both, timed_out, not program_mutated and not reparses(program))
        note = f"a mutated input of {label}{' and its program' if program_mutated else ''}: " \
               f"{shlex.join(words)}"
        if sig:
            recorder.record("run-" + sig, written, both, note)
            return
        if timed_out or program_mutated:
            return
        first = outcome(rc, log)
        # The writer of the pipe is this process, slower than a file; a run
        # that took long from the file gets as much more time through the pipe.
        rc2, log2, timed_out2 = run_shaped(command, work, name, data, data, rng,
                                           max(RUN_SECONDS, 10 * took))
        both2 = log2[0] + log2[1]
        sig = program_fuzz.classify(rc2, both2, timed_out2, True)
        if sig:
            recorder.record("piped-" + sig, written, both2, note + " (input through a pipe)")
            return
        if outcome(rc2, log2) != first:
            stdin_file = open(os.path.join(work, key), "rb") if name == "-" else None
            try:
                rc3, log3, _ = run(command, work, RUN_SECONDS, stdin_file)
            finally:
                if stdin_file:
                    stdin_file.close()
            if outcome(rc3, log3) == first:
                recorder.record("read-shape-" + re.sub(r"\W", "_", label)[-40:], written,
                                b"--- from the file:\n" + first[1] + first[2] +
                                b"\n--- through a pipe:\n" + log2[0] + log2[1], note)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def sanitized(binary):
    """Whether the program was built with AddressSanitizer, which makes a run
    with a long log many times slower."""
    try:
        return b"libasan" in subprocess.run(["ldd", binary], capture_output=True).stdout
    except OSError:
        return False


def prepare(bindir, programs):
    global RUN_SECONDS
    if sanitized(os.path.join(bindir, "quintrel")):
        RUN_SECONDS = 300
    return {"programs": programs, "words": program_fuzz.words_of(programs)}


def main():
    cases = input_cases()

    def attempt(bindir, rng, programs, context, recorder):
        input_attempt(bindir, rng, cases, context, recorder)

    attempt.prepare = prepare
    return program_fuzz.fuzz(__doc__, attempt, "fuzz-findings/input")


if __name__ == "__main__":
    sys.exit(main())
