"""Where the generator of the standard benchmark inputs is."""

import os

HERE = os.path.dirname(os.path.abspath(__file__))


def find_generator():
    """../shared/bench/gen-inputs.py, from the checkout or any directory above it."""
    d = os.path.dirname(HERE)
    while True:
        gen = os.path.join(d, "..", "shared", "bench", "gen-inputs.py")
        if os.path.exists(gen) or os.path.dirname(d) == d:
            return os.path.normpath(gen)
        d = os.path.dirname(d)
