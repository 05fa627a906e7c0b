"""The row model of the product catalogue and the pieces its model strings are made of.

Every model string is invented: stems are drawn from a seeded generator, so the rows
are the same on every run, and every stem is checked to be new before it is used.
"""

import random

import names

UPPER = "ABCDEFGHJKLMNPQRSTUVWXYZ"
CONSONANTS = "BCDFGHJKLMNPRSTVWZ"
VOWELS = "AEIOU"
DIGITS = "0123456789"

MAKER = "VORAX"
KELM = "KELM"

# Customers of the catalogue by their letter in the shapes file;
# A and G are also the first and second customer of the hybrid modules.
CUSTOMER = {
    "A": "Tavrix", "B": "Oskelo", "C": "Brevane", "D": "Quarn", "E": "Hollix",
    "F": "Mentrav", "G": "Zervoth", "H": "Ov", "J": "Ondrix", "K": "Quentharo",
    "L": "Felvask",
}

# Capacity codes (three digits and a unit letter) in ascending capacity, with the
# capacity in GB.
CAPACITIES = [
    ("080G", 80), ("120G", 120), ("160G", 160), ("240G", 240), ("256G", 256),
    ("320G", 320), ("400G", 400), ("480G", 480), ("512G", 512), ("640G", 640),
    ("800G", 800), ("960G", 960), ("012T", 1200), ("016T", 1600), ("019T", 1920),
    ("024T", 2400), ("032T", 3200), ("038T", 3840), ("064T", 6400), ("076T", 7680),
    ("122T", 12200), ("153T", 15360),
]


class Key:
    __slots__ = ("kind", "text", "pattern", "tcg")

    def __init__(self, kind, text, pattern=None, tcg=None):
        self.kind, self.text, self.pattern, self.tcg = kind, text, pattern, tcg


def eq(text):
    return Key("eq", text)


def mp(text):
    return Key("mp", text)


def sp(text):
    return Key("sp", text)


def fp(text):
    return Key("fp", text)


def pat(text, pattern):
    return Key("pat", text, pattern=pattern)


def tcg(text, expected):
    return Key("tcg", text, tcg=expected)


def eqs(texts):
    return [eq(t) for t in texts]


class Columns:
    """What a rule writes; None is a column the rule leaves alone."""

    __slots__ = ("vorax", "orvanta", "product", "family", "oem", "config", "mcd",
                 "protocol", "form")

    def __init__(self, vorax, orvanta=None, product=None, family=None, oem=None,
                 config=None, mcd=None, protocol=None, form=None):
        self.vorax, self.orvanta, self.product, self.family = vorax, orvanta, product, family
        self.oem, self.config, self.mcd, self.protocol, self.form = oem, config, mcd, protocol, form

    def key(self):
        return tuple(getattr(self, s) for s in self.__slots__)


def brand(family=None):
    """A second-brand rule: Vorax false, Orvanta true and, mostly, a marketing name."""
    assert family is None or family in names.MARKETING, family
    return Columns(False, True, family=family)


def maker(product, family, oem=None, config=None, mcd=False, protocol="NVME", form=None):
    """A rule of the maker's own drives."""
    assert product in names.CODE_NAMES, product
    assert family in names.MARKETING, family
    if oem is not None and oem not in ("Generic", "Kelm"):
        oem = CUSTOMER[oem]
    return Columns(True, None, product, family, oem, config, True if mcd else None,
                   protocol, form)


class Rule:
    __slots__ = ("keys", "columns")

    def __init__(self, keys, columns):
        assert keys, "a rule needs a key"
        self.keys, self.columns = list(keys), columns


class Group:
    __slots__ = ("number", "rules")

    def __init__(self, number, rules):
        self.number, self.rules = number, list(rules)


class Maker:
    """Deterministic source of invented stems, words and numbers."""

    def __init__(self, seed):
        self.rng = random.Random(seed)
        self.taken = set()

    def _fresh(self, make):
        for _ in range(10000):
            value = make()
            if value not in self.taken:
                self.taken.add(value)
                return value
        raise RuntimeError("no fresh value")

    def letters(self, n):
        return "".join(self.rng.choice(UPPER) for _ in range(n))

    def digits(self, n):
        return "".join(self.rng.choice(DIGITS) for _ in range(n))

    def letter(self, exclude=""):
        return self.rng.choice([c for c in UPPER if c not in exclude])

    def shape(self, pattern):
        """A new text of the pattern: L a capital, D a digit, A either; others stay."""
        return self._fresh(lambda: self.rand(pattern))

    def rand(self, pattern):
        """A text of the pattern that need not be new (a filler inside a longer key)."""
        pools = {"L": UPPER, "D": DIGITS, "A": UPPER + DIGITS}
        return "".join(self.rng.choice(pools[c]) if c in pools else c for c in pattern)

    def word(self, n):
        """A new pronounceable word of n capitals."""
        def make():
            return "".join(self.rng.choice(CONSONANTS if i % 2 == 0 else VOWELS)
                           for i in range(n))
        return self._fresh(make)

    def suffixes(self, n, exclude=""):
        """n distinct suffix letters."""
        pool = [c for c in UPPER if c not in exclude]
        return self.rng.sample(pool, n)

    def sample(self, seq, n):
        return self.rng.sample(list(seq), n)


def caps(first, n, step=1):
    """n capacity codes in ascending order, from the first-th code."""
    picked = CAPACITIES[first:first + n * step:step]
    assert len(picked) == n, (first, n, step)
    return picked


def gb(capacity):
    return "%dGB" % capacity[1]


def v(number):
    """The maker's word, a blank and a model number."""
    return MAKER + " " + number
