#!/usr/bin/env python3
"""Checks the decimal library against Python's decimal module.

Random operations of every kind (add, sub, mul, div, cmp, trunc, parse, int)
go to bcd-calc in one run; each answer must equal the exact result truncated
toward zero to sixteen decimal places, written as the library writes numbers
(no exponent, no trailing zeros, "0" for zero), or the error the library
gives for it. Operands are drawn to reach the hard paths: long operands,
runs of 9s and 0s that carry and borrow across words, divisors whose top
words make the quotient estimate need correcting, values below 1e-16.
"""

import argparse
import random
import re
import subprocess
import sys
from decimal import ROUND_DOWN, Context, Decimal

CONTEXT = Context(prec=600, rounding=ROUND_DOWN, Emax=10**6, Emin=-10**6)
PLACES = Decimal(1).scaleb(-16)

# The grammar of number texts: digit runs may hold single "_" separators.
DIGITS = r"[0-9](?:_?[0-9])*"
LEGAL = re.compile(rf"[+-]?(?:{DIGITS})?(?:\.(?:{DIGITS})?)?(?:[eE][+-]?[0-9]+)?")


def truncated(value):
    return value.quantize(PLACES, rounding=ROUND_DOWN, context=CONTEXT)


def written(value):
    """The text the library writes for a value with at most 16 places."""
    value = truncated(value)
    if value == 0:
        return "0"
    text = format(value, "f")
    if "." in text:
        text = text.rstrip("0").rstrip(".")
    return text


class Operands:
    """Random values with at most sixteen places, and texts for them."""

    def __init__(self, rng):
        self.rng = rng

    def digits(self, count, alphabet=None):
        if alphabet is None:
            return format(self.rng.randrange(10**count), f"0{count}d") if count else ""
        return "".join(self.rng.choices(alphabet, k=count))

    def value(self):
        r = self.rng
        kind = r.random()
        if kind < 0.05:
            return Decimal(0)
        if kind < 0.15:
            magnitude = Decimal(r.randint(0, 10**r.randint(1, 9)))
        elif kind < 0.30:
            # Runs of 9s, 0s and 1s carry, borrow and stress the quotient
            # estimate.
            alphabet = r.choice(["09", "019", "9", "10", "0001", "99990"])
            whole = self.digits(r.randint(0, 36), alphabet)
            fraction = self.digits(r.randint(0, 16), alphabet)
            magnitude = Decimal((whole or "0") + "." + (fraction or "0"))
        elif kind < 0.40:
            magnitude = Decimal(1).scaleb(r.randint(-16, 30))
            if r.random() < 0.5:
                magnitude += r.choice([Decimal(1), Decimal(-1)]) * Decimal(1).scaleb(
                    r.randint(-16, 0))
        elif kind < 0.50:
            # Only a few digits, at any place: divisors of one word.
            magnitude = Decimal(r.randint(1, 9999)).scaleb(r.randint(-16, 24))
        else:
            whole = self.digits(r.choice([0, 1, 2, 4, 5, 8, 9, 12, 16, 17, 24, 40]))
            fraction = self.digits(r.randint(0, 16))
            magnitude = Decimal((whole or "0") + "." + (fraction or "0"))
        magnitude = truncated(abs(magnitude))
        return -magnitude if r.random() < 0.4 else magnitude

    def text(self, value):
        """A text for the value: plain, with separators, leading zeros, a
        plus sign, an exponent, or digits beyond the sixteenth place."""
        r = self.rng
        text = format(value, "f")
        style = r.random()
        if style < 0.15:
            exponent = r.randint(-20, 20)
            text = format(value.scaleb(-exponent, context=CONTEXT), "f") + f"e{exponent}"
        elif style < 0.25:
            sign, body = ("-", text[1:]) if text.startswith("-") else ("", text)
            text = sign + "000" + body
        elif style < 0.35 and not text.startswith("-"):
            text = "+" + text
        elif style < 0.45:
            text = re.sub(r"(?<=[0-9])(?=[0-9])", lambda m: "_" if r.random() < 0.2 else "", text)
        elif style < 0.55:
            whole, _, fraction = text.partition(".")
            text = whole + "." + fraction.ljust(16, "0") + self.digits(r.randint(1, 6))
        return text


def parse_case(ops):
    """A random text, legal or not, and what the library makes of it. The
    exponents stay small: the limits on large ones are unit tests."""
    while True:
        text = random_text(ops)
        exponent = re.search(r"[eE][+-]?([0-9]+)$", text)
        if not exponent or int(exponent.group(1)) <= 60:
            break
    legal = LEGAL.fullmatch(text) and re.search(r"[0-9]", re.split("[eE]", text)[0])
    if not legal:
        return f"parse {text}", "error BCD0002"
    return f"parse {text}", written(Decimal(text.replace("_", ""), context=CONTEXT))


def random_text(ops):
    r = ops.rng
    parts = [r.choice(["", "", "-", "+"])]
    if r.random() < 0.8:
        parts.append(ops.digits(r.randint(1, 30)))
    if r.random() < 0.6:
        parts.append(".")
        parts.append(ops.digits(r.randint(0, 24)))
    if r.random() < 0.3:
        parts.append(r.choice("eE") + r.choice(["", "+", "-"]) + str(r.randint(0, 30)))
    text = "".join(parts)
    if r.random() < 0.5:
        text = re.sub(r"(?<=[0-9])(?=[0-9])", lambda m: "_" if r.random() < 0.1 else "", text)
    if r.random() < 0.25:
        at = r.randint(0, len(text))
        text = text[:at] + r.choice(["_", ".", "e", "-", "x", "__", "+", "0"]) + text[at:]
    return text or "0"


def compare(a, b):
    return str((a > b) - (a < b))


def case(ops, kind):
    r = ops.rng
    if kind == "parse":
        return parse_case(ops)
    if kind == "int":
        n = r.choice([r.randint(-2**31, 2**31 - 1), r.randint(-20000, 20000), -2**31])
        return f"int {n}", str(n)
    a = ops.value()
    if kind == "trunc":
        if r.random() < 0.15:
            return f"trunc {ops.text(a)}", written(a.to_integral_value(rounding=ROUND_DOWN))
        if r.random() < 0.1:
            base = r.choice([Decimal(2), Decimal("-10"), Decimal(0), Decimal("0.5"),
                             Decimal("10.1")])
            return f"trunc {ops.text(a)} {base}", "error BCD0023"
        base = Decimal(1).scaleb(r.randint(-16, 12))
        quotient = (a / base).to_integral_value(rounding=ROUND_DOWN)
        return f"trunc {ops.text(a)} {ops.text(base)}", written(quotient * base)
    b = ops.value()
    line = f"{kind} {ops.text(a)} {ops.text(b)}"
    if kind == "add":
        return line, written(CONTEXT.add(a, b))
    if kind == "sub":
        return line, written(CONTEXT.subtract(a, b))
    if kind == "mul":
        return line, written(CONTEXT.multiply(a, b))
    if kind == "cmp":
        return line, compare(a, b)
    if b == 0:
        return line, "error BCD0020"
    return line, written(CONTEXT.divide(a, b))


KINDS = ["add"] * 15 + ["sub"] * 15 + ["mul"] * 15 + ["div"] * 20 + ["cmp"] * 10 + \
        ["trunc"] * 10 + ["parse"] * 10 + ["int"] * 5


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--calc", required=True, help="the bcd-calc program")
    parser.add_argument("--count", type=int, default=100000)
    parser.add_argument("--seed", type=int, default=28)
    args = parser.parse_args()

    ops = Operands(random.Random(args.seed))
    cases = [case(ops, ops.rng.choice(KINDS)) for _ in range(args.count)]
    run = subprocess.run([args.calc], input="".join(line + "\n" for line, _ in cases),
                         capture_output=True, text=True, check=False)
    if run.returncode != 0:
        print(f"bcd-calc ended with status {run.returncode}\n{run.stderr}")
        return 1
    answers = run.stdout.splitlines()
    if len(answers) != len(cases):
        print(f"{len(cases)} operations but {len(answers)} answers")
        return 1
    differences = [(line, expected, got) for (line, expected), got in zip(cases, answers)
                   if expected != got]
    for line, expected, got in differences[:20]:
        print(f"{line}\n  expected {expected}\n  got      {got}")
    print(f"{len(cases)} operations, {len(differences)} differences")
    return 1 if differences else 0


if __name__ == "__main__":
    sys.exit(main())
