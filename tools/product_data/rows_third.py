"""Catalogue groups 094 to 130: client, data-centre and business lines, the maker's
configured M.2 module and acceleration-brand modules, serial-number groups, the
groups that test serial patterns, and the last data-centre groups."""

import names
from model import CAPACITIES, Group, Rule, brand, caps, eq, eqs, gb, maker, mp, pat, sp, v
from rows_second import CUSTOMER_LETTER, sibling, stems

CL = CUSTOMER_LETTER


def tagged(tag, number, capacity_text):
    return "%s %s NVME VORAX %s" % (tag, number, capacity_text)


def groups_094_099(m):
    g = {}
    f = "client.7250"
    s095 = m.shape("LLLLLLLL")
    own = stems(m, 1)[0]
    sister = sibling(m, own, 3)
    tag = m.shape("DDDL")
    nine = m.shape("LLLDDDDLL")
    x = m.suffixes(3, exclude="TZYK")
    short = m.shape("LLDDDD")
    rules = [
        Rule(eqs([short, short + m.rand("LL"), v(own.at(3))]), brand()),
        Rule(eqs([v(s095 + "0128M")]), brand()),
    ]
    rules += [Rule(eqs(["%s NVME VORAX %s" % (own.at(i), gb(CAPACITIES[i]))]), brand()) for i in (4, 8, 10, 13)]
    rules += [Rule(eqs([nine]), brand(f))]
    rules += [Rule(eqs([v(own.at(i))]), brand(f)) for i in (4, 8, 11, 13)]
    rules += [Rule(eqs([v(s.at(i) + x[0])]), brand(f)) for s in (own, sister) for i in (4, 8, 11, 13)]
    rules += [Rule(eqs([v(own.at(i) + x[1])]), brand(f)) for i in (4, 8, 11, 13)]
    rules += [Rule(eqs([tagged(tag, own.at(i), text)]), brand(f)) for i, text in ((4, "256GB"), (8, "512GB"), (13, "1TB"))]
    rules += [Rule(eqs([tagged(tag, own.at(16), "2TB"), "%s NVME VORAX 2TB" % own.at(16)]), brand(f))]
    rules += [Rule(eqs([v(own.at(i) + x[2])]), brand(f)) for i in (4, 8, 11)]
    g[94] = Group(94, rules)

    p = "Telvorin"
    base = {256: s095 + "0256M", 512: s095 + "0512M", 1024: s095 + "1024M"}
    prefix1, prefix2, prefix3 = names.CONFIG_PREFIXES
    cfg = lambda prefix, capacity: "%s_%d" % (prefix, capacity)
    mk = lambda oem, prefix, capacity: maker(p, "generic", oem=oem, config=cfg(prefix, capacity), mcd=True, form="M_2")
    rules = [
        Rule(eqs([v(base[256])]), mk("Generic", prefix1, 256)),
        Rule(eqs([v(base[512]), base[512], "NVME VORAX " + base[512]]), mk("Generic", prefix1, 512)),
        Rule(eqs([v(base[1024])]), mk("Generic", prefix1, 1024)),
    ]
    rules += [Rule(eqs([v(base[c] + CL["A"])]), mk("A", prefix2, c)) for c in (256, 512, 1024)]
    rules += [Rule(eqs([v(base[c] + CL["G"]), "NVME VORAX " + base[c] + CL["G"], base[c] + CL["G"],
                        v(base[c] + CL["G2"])]), mk("G", prefix3, c)) for c in (256, 512, 1024)]
    rules += [Rule(eqs(["K72 %s NVME VORAX %s" % (base[c], text)]), mk("Kelm", prefix1, c))
              for c, text in ((256, "256GB"), (512, "512GB"), (1024, "1TB"))]
    g[95] = Group(95, rules)

    f = "client.7260"
    a = stems(m, 1)[0]
    b = sibling(m, a, 2)
    three = [a.at(i) for i in (4, 8, 11)]
    other_tag = m.shape("DDDL")
    g[96] = Group(96, [
        Rule(eqs([nine + "A"]), brand(f)),
        Rule(eqs([v(n) for n in three]), brand(f)),
        Rule(eqs([v(n + "W") for n in three]), brand(f)),
        Rule(eqs([v(s.at(i) + "R") for s in (a, b) for i in (4, 8, 11)]), brand(f)),
        Rule(eqs([tagged(t, n, text) for t in (tag, other_tag)
                  for n, text in zip(three, ("256GB", "512GB", "1TB"))]), brand(f)),
    ])

    f = "dc.h3810"
    a = stems(m, 1)[0]
    four = [a] + [sibling(m, a, i) for i in (2, 4, 6)]
    x = m.suffixes(5, exclude="TZYK")
    number = a.at(9) + x[3]
    g[97] = Group(97, [
        Rule(eqs([v(s.at(i + 8)) for s in four for i in range(8)] + [v(a.stem + "1920G1")]), brand(f)),
        Rule(eqs([v(a.at(i + 8) + x[0]) for i in range(7)] + [m.shape("LLDDDDLLLLL") for _ in range(3)]), brand(f)),
        Rule(eqs([v(a.at(i + 8) + x[1]) for i in range(6)]), brand(f)),
        Rule(eqs([v(a.at(9) + x[2]), v(a.at(9) + x[2]) + " " * 11 + m.digits(9),
                  v(number) + " " * 11 + m.digits(9)]) + [mp(number + "C")], brand(f)),
        Rule(eqs([v(s.at(i + 8) + x[4]) for s in four[:2] for i in range(5)]), brand(f)),
    ])

    f1, f2 = "dc.h3820", "dc.h3830"
    a, b = stems(m, 2)
    bases = [a.at(i + 6) for i in range(16)] + [b.at(i + 6) for i in range(16)]
    n1, n2, n3 = a.at(5) + "PRF", b.at(5) + "PRFX", b.at(4) + "PRF"
    endings = ["_QX12", "_" + m.word(5), None, None]
    endings[2] = endings[1] + "_QX12"
    endings[3] = endings[1] + "_RT34"
    g[98] = Group(98, [
        Rule(eqs([v(n) for n in bases] + [v(a.stem + "1920G" + str(i)) for i in range(4)]
                 + [v(a.at(3) + "PRF"), "VORAX %s %s" % (m.word(9), m.word(10))]), brand(f1)),
        Rule(eqs([n1] + [n + e for n in (n2, n3) for e in [""] + endings]), brand(f1)),
        Rule(eqs([v(s.at(i + 3)) for s, k in ((a, 3), (b, 2)) for i in range(k)]), brand(f2)),
    ])

    f = "business.7270"
    a = stems(m, 1)[0]
    b = sibling(m, a, 5)
    x = m.suffixes(2, exclude="TZYK")
    rules = [Rule(eqs([v(a.at(i + 4))]), brand(f)) for i in range(5)]
    rules += [Rule(eqs([v(a.at(i + 4) + x[0]) + " SED"]), brand(f)) for i in range(3)]
    rules += [Rule(eqs([v(a.at(i + 4) + x[0])]), brand(f)) for i in range(4)]
    rules += [Rule(eqs([v(a.at(i + 4) + x[1])]), brand(f)) for i in range(4)]
    rules += [Rule(eqs(["%s NVME SED VORAX %s" % (a.at(i + 4), gb(CAPACITIES[i + 10]))]), brand(f)) for i in range(5)]
    rules += [Rule(eqs(["%s NVME VORAX %s" % (a.at(i + 4), gb(CAPACITIES[i + 10]))]), brand(f)) for i in range(5)]
    rules += [Rule(eqs([v(b.at(i + 4))]), brand(f)) for i in range(2)]
    g[99] = Group(99, rules)
    return [g[n] for n in sorted(g)]


def groups_100_105(m):
    g = {}
    base = stems(m, 1)[0]
    line = {n: sibling(m, base, 7) for n in (100, 101, 102)}
    for n, f, count in ((100, "client.7280", 5), (101, "embedded.7290", 2), (102, "dc.h3840", 5)):
        g[n] = Group(n, [Rule(eqs([v(line[n].at(i + 6))]), brand(f)) for i in range(count)])

    suffixes = [m.shape("LL") for _ in range(9)]

    def strings(suffix_number, count, long_number=False):
        pattern = "LLLLLLLLDDDGD" if long_number else "LLLLLLLDDDGD"
        return [v(m.shape(pattern) + suffixes[suffix_number - 1]) for _ in range(count)]

    a, b, c = "client.j41n", "client.j45n", "client.j43n"
    g[103] = Group(103, [
        Rule(eqs(strings(1, 3)), brand(a)),
        Rule(eqs(strings(2, 2)), brand(a)),
        Rule(eqs(strings(3, 2) + strings(4, 1)), brand(a)),
        Rule(eqs(strings(1, 2) + strings(5, 3) + strings(6, 1, True)), brand(b)),
        Rule(eqs(strings(7, 1, True) + strings(2, 1)), brand(b)),
        Rule(eqs(strings(1, 5) + strings(5, 4)), brand(c)),
        Rule(eqs(strings(2, 2)), brand(c)),
        Rule(eqs(strings(8, 2) + strings(9, 2)), brand(c)),
        Rule(eqs(strings(3, 2)), brand(c)),
    ])

    f = "client.596"
    s104 = stems(m, 3)
    base = [v(s.at(i + 1)) for s in s104 for i in range(7)]
    letters = m.suffixes(6, exclude="TZYK")
    counts = (9, 12, 9, 3, 3, 1)
    rules = [Rule(eqs(base), brand(f))]
    for letter, count in zip(letters, counts):
        keys = [t + letter for t in base[:count]]
        if letter == letters[2]:
            keys += [m.shape("LLDDDDLLLLL") for _ in range(10)]
        rules.append(Rule(eqs(keys), brand(f)))
    g[104] = Group(104, rules)

    # 25 bases, each with up to five forms of its model string.
    f = "business.3910"
    codes = ["Q7", "B3"]
    gbs = ["080", "128", "256", "512", "960"]
    bases = []
    for i in range(25):
        code = codes[0] if i < 7 else codes[1]
        capacity = gbs[i % 5]
        stem = m.shape("LLL") if i < 4 else m.shape("LLLLLLLL")
        bases.append((v(stem + capacity + code), capacity))
    first = [b + "N" for b, _ in bases]
    worded = [t + " SED" for t in first]
    second = [b + "H" for b, _ in bases]
    forms = ["M.2 2280"] * 12 + ["MSATA"] * 6 + ["2.5 7MM"] * 6
    long_forms = ["%s %s %dGB" % (b, form, int(c)) for (b, c), form in zip(bases[:24], forms)]
    tails = [m.shape("LLLLLLLL-LLLLLLLL") for _ in range(3)]
    rule26 = ["%d%s" % (n, tails[t]) for t, numbers in enumerate(((1, 2, 12, 24), (3, 6, 48), (9, 96)))
              for n in numbers]
    rules = []
    for i in range(25):
        rules.append(Rule(eqs([bases[i][0]] + ([first[i]] if i == 18 else [])), brand(f)))
    rules.append(Rule(eqs(rule26), brand(f)))
    rules += [Rule(eqs([first[i], worded[i]]), brand(f)) for i in range(25) if i != 18]
    rules.append(Rule(eqs([worded[18]]), brand(f)))
    rules += [Rule(eqs([second[i]]), brand(f)) for i in range(25) if i not in (5, 20)]
    rules += [Rule(eqs([t]), brand(f)) for t in long_forms]
    g[105] = Group(105, rules)
    return [g[n] for n in sorted(g)]


def groups_106_115(m, serial_first_chars):
    g = {}
    a, b = m.shape("LLLLLLLLDDDGD"), m.shape("LLLLLLLLDDDGD")
    g[106] = Group(106, [Rule(eqs([v(a)]), brand()), Rule(eqs([v(b)]), brand()),
                         Rule(eqs([v(a + "M") + " M.2 2280 240GB"]), brand()),
                         Rule(eqs([v(b + "M") + " M.2 2242 480GB"]), brand())])
    a = m.shape("LLLLLLLLDDDGD")
    twin = a[:4] + ("X" if a[4] != "X" else "Y") + a[5:]
    c = m.shape("LLLLLLLLDDDGD")
    g[107] = Group(107, [Rule(eqs([v(a), v(twin)]), brand()), Rule(eqs([v(c)]), brand()),
                         Rule(eqs([v(n) + " M.2 2280 240GB SED" for n in (a, twin)]), brand()),
                         Rule(eqs([v(c) + " M.2 2242 480GB SED"]), brand())])
    a, b = m.shape("LLLLLLLLDDDGD"), m.shape("LLLLLLLLDDDGD")
    g[108] = Group(108, [Rule(eqs([v(a), v(b)]), brand("client.377")),
                         Rule(eqs([v(a + "P"), v(b + "P")]), brand("client.377")),
                         Rule(eqs([v(a + "Q"), v(b + "Q")]), brand("client.377"))])

    p = "Ostravelle"
    f1, f2, f3 = "memory.m20", "lumora.m25", "memory.m30"
    module1 = [m.shape("LLLLLLLL") + CAPACITIES[i][0] + "1" for i in range(6)]
    ssd = [m.shape("LLLLLLLL") + CAPACITIES[i + 4][0] + "2" for i in range(15)]
    module2 = [m.shape("LLLLLLLL") + CAPACITIES[i][0] + "3" for i in range(5)]
    states = ["", "BOOTLOADER", "ROM", "TEST HARNESS", "FPGA", "MULE", "BOOTLOADER ROM", "ROM FPGA",
              "MULE FPGA", "TEST HARNESS BL"]
    kelm = ssd[0] + CL["Kelm"]
    g[109] = Group(109, [
        Rule(eqs(["VORAX OSTRAVELLE" + (" " + s if s else "") for s in states]), maker(p, f1)),
        Rule(eqs([v(n) for n in module1] + [v(ssd[14])]), maker(p, f1, oem="Generic")),
        Rule(eqs([v(n + CL["Kelm"]) for n in module1[:2]] + ["KELM " + module1[2] + "X"]), maker(p, f1, oem="Kelm")),
        Rule(eqs([v(n + CL["G"]) for n in module1[:2]]), maker(p, f1, oem="G")),
        Rule(eqs([v(n + CL["A"]) for n in module1[:2]]), maker(p, f1, oem="A")),
        Rule(eqs([v(n) for n in ssd[:14]]), maker(p, f2, oem="Generic")),
        Rule(eqs([v(ssd[0] + CL["G"])]), maker(p, f2, oem="G", form="_2280")),
        Rule(eqs([v(ssd[0] + CL["A"])]), maker(p, f2, oem="A", form="_2280")),
        Rule(eqs([v(kelm), "M25 %s NVME VORAX 1024GB" % kelm, "M25 VORAX %s NVME VORAX 1024GB" % kelm]),
             maker(p, f2, oem="Kelm", form="_2280")),
        Rule(eqs([v(n) for n in module2]), maker(p, f3, oem="Generic", form="_2242")),
        Rule(eqs([v(n + CL["A"]) for n in module2[:3]]), maker(p, f3, oem="A", form="_2280")),
        Rule(eqs([v(n + CL["G"]) for n in module2[:3]]), maker(p, f3, oem="G", form="_2280")),
        Rule(eqs([v(n + CL["Kelm"]) for n in module2[:3]]), maker(p, f3, oem="Kelm", form="_2280")),
    ])

    p = "Corvinthe"
    numbers = [m.shape("LLLLLLLL") + CAPACITIES[i][0] + "4R" for i in range(4)]
    inserted = lambda n, letter: n[:-1] + letter + n[-1]
    g[110] = Group(110, [
        Rule(eqs([v(n) for n in numbers]), maker(p, f1, oem="Generic", mcd=True)),
        Rule(eqs([v(inserted(n, CL["A"])) for n in numbers[:3]]), maker(p, f1, oem="A", mcd=True)),
        Rule(eqs([v(inserted(n, letter)) for n in numbers[:3] for letter in (CL["G"], CL["G2"])]),
             maker(p, f1, oem="G", mcd=True)),
        Rule(eqs(["L99 %s NVME VORAX %s" % (n, text) for n, text in zip(numbers, ("16GB", "32GB", "64GB"))]),
             maker(p, f1, oem="Kelm", mcd=True)),
    ])

    g[111] = Group(111, [Rule(eqs(["VORAX %s %s %s %s" % (m.word(5), m.word(5), m.word(5), m.word(4))]), brand())])

    digit112, digit113 = [d for d in "0123456789" if d not in serial_first_chars][:2]
    g[112] = Group(112, [Rule([sp(digit112 + letter) for letter in m.suffixes(8)], brand())])
    middle = m.suffixes(12) + ["4", "7"]
    last = m.suffixes(4)
    g[113] = Group(113, [
        Rule([sp(digit113 + a + b) for a in middle for b in last], brand()),
        Rule([sp("****Q" + c) for c in ("R", "S", "8")], brand()),
    ])

    f = "dc.h3910"
    code = m.word(12)
    numbers = [m.shape("LLLLLLLLDDDGD") for _ in range(14)]
    further = [m.shape("LLLLLLLLDDDGD") for _ in range(4)] + [m.shape("LLLLLLLLDDDGDLL") for _ in range(4)]
    variants = m.suffixes(6, exclude="P")
    g[114] = Group(114, [
        Rule(eqs([v(n) for n in numbers + further] + [v(m.shape("LLLLLLLLDDDGDL")), "VORAX " + code,
                                                     "VORAX %s BOOTLOADER" % code]), brand(f)),
        Rule([mp(n + "P") for n in numbers[:6]], brand(f)),
        Rule(eqs([t for i, n in enumerate(numbers) for t in (v(n + variants[i % 3]), n + variants[i % 3])]), brand(f)),
        Rule(eqs([v(n + variants[3]) for n in numbers[:4]]), brand(f)),
        Rule(eqs([v(n + variants[4]) for n in numbers[:4]] + [m.shape("OVLLDDDDLLLLLLLL") for _ in range(4)]), brand(f)),
        Rule(eqs([v(n + variants[5]) for n in numbers[:6]] + [v(n + variants[5]) + "2" for n in numbers[6:8]]), brand(f)),
        Rule(eqs([m.shape("LLDDDDLLLLL") for _ in range(8)] + [m.shape("LLDDDDLLLLLDL") for _ in range(4)]
                 + [v(m.shape("LLDDDDLLLLL"))]), brand(f)),
    ])
    g[115] = Group(115, [
        Rule(eqs([v(m.shape("LLLLLLLLDDDGD")) for _ in range(4)] + [v(m.shape("LLLLLLLLDDDGDLLL"))]), brand("dc.h3920")),
        Rule(eqs([m.shape("LLDDDDLLLLL") for _ in range(2)]), brand("dc.h3920")),
    ])
    return [g[n] for n in sorted(g)]


# The serial-number patterns of groups 116 and 117. Position 3 holds the same letter
# in all; position 4 one of a narrow class, a wide class that holds it, or a
# four-letter class outside the wide one; position 16 one of two letter ranges.
FIXED, NARROW, WIDE, FOUR = "W", "[MN]", "[MNP]", "[RSTU]"
RANGE1, RANGE2 = "[A-F]", "[G-L]"
PATTERNS = {
    "NO": ".." + FIXED + NARROW + "." * 10 + ".*",
    "WO": ".." + FIXED + WIDE + "." * 10 + ".*",
    "NR1": ".." + FIXED + NARROW + "." * 11 + RANGE1 + ".*",
    "NR2": ".." + FIXED + NARROW + "." * 11 + RANGE2 + ".*",
    "WR1": ".." + FIXED + WIDE + "." * 11 + RANGE1 + ".*",
    "WR2": ".." + FIXED + WIDE + "." * 11 + RANGE2 + ".*",
    "FO": ".." + FIXED + FOUR + "." * 12 + ".*",
}


def groups_116_117(m):
    f = "business.6130"
    ff_words = ["M.2 2280", "M.2 2242", "MSATA", "2.5 7MM"]
    thirteen = lambda: m.shape("LLLLLLLLDDDGD")
    fourteen = lambda: m.shape("LLLLLLLLDDDGDL")
    rules = []

    def open_rule(model, marked=None):
        keys = [pat(model, PATTERNS["NO"])]
        if marked:
            keys.append(pat(marked, PATTERNS["WO"]))
        keys.append(pat(model, PATTERNS["WO"]))
        rules.append(Rule(keys, brand(f)))

    def ranged_couple(model, marked=None):
        for r in ("2", "1"):
            keys = [pat(model, PATTERNS["NR" + r])]
            if marked:
                keys.append(pat(marked, PATTERNS["WR" + r]))
            keys.append(pat(model, PATTERNS["WR" + r]))
            rules.append(Rule(keys, brand(f)))

    for i in range(8):
        model = "%s %s %s" % (v(thirteen()), ff_words[i % 4], gb(CAPACITIES[4 + i]))
        open_rule(model, model + " SED")
    for i in range(5):
        model = "%s 2.5 7MM %s" % (v(thirteen()), gb(CAPACITIES[6 + i]))
        ranged_couple(model, model + " SED")
    shared13 = [v(thirteen()) for _ in range(10)]
    for model in shared13[:5] + [v(thirteen()) for _ in range(3)]:
        open_rule(model)
    for model in shared13[5:]:
        ranged_couple(model)
    shared14 = [v(fourteen()) for _ in range(10)]
    for model in shared14[:5] + [v(fourteen())]:
        open_rule(model)
    for model in shared14[5:]:
        ranged_couple(model)
    for _ in range(6):
        model = v(fourteen())
        open_rule(model, model + " SED")
    for _ in range(5):
        model = v(fourteen())
        ranged_couple(model, model + " SED")
    g116 = Group(116, rules)

    four = PATTERNS["FO"]
    rules = []
    for _ in range(10):
        n = v(thirteen())
        rules.append(Rule([pat(n + " STD", four), pat(n + " BULK", four)], brand(f)))
    for i in range(10):
        n = v(m.shape("LLLLLLLLDDDGDLL"))
        rules.append(Rule([pat(n, four)] + ([pat(n + " BULK PACK", four)] if i < 5 else []), brand(f)))
    rules += [Rule([pat(n, four)], brand(f)) for n in shared13]
    for i in range(10):
        n = "%s SATA %s" % (v(thirteen()), gb(CAPACITIES[4 + i]))
        rules.append(Rule([pat(n, four), pat(n + " SED", four)], brand(f)))
    rules += [Rule([pat(n, four)], brand(f)) for n in shared14]
    return [g116, Group(117, rules)]


def groups_118_130(m):
    g = {}
    number = lambda: m.shape("LLLLLLLLDDDGD")
    number14 = lambda: m.shape("LLLLLLLLDDDGDL")
    prefix = lambda: m.shape("LLLLLDLLDDDLDD")
    part = lambda: m.shape("DDDDLLLLD")
    a, b = "client.588", "business.6130"

    keys118 = [v(number()) for _ in range(38)]
    keys118 += ["%s SATA %s" % (v(number()), gb(CAPACITIES[4 + i])) for i in range(8)]
    keys118 += ["%s %s_%s" % (v(number()), m.shape("LDLD"), m.shape("DLDL")) for _ in range(5)]
    g[118] = Group(118, [Rule(eqs([k]), brand(a)) for k in keys118])

    keys119 = ["%s %s" % (v(number()), w) for w in ("RMA", "RMA", "DEV", "DEV", "ENG", "ENG")]
    keys119 += ["%s SATA %s" % (v(number()), gb(CAPACITIES[6 + i])) for i in range(4)]
    keys119 += [v(number14()) for _ in range(2)]
    g[119] = Group(119, [Rule(eqs(keys119[2 * i:2 * i + 2]), brand(b)) for i in range(4)]
                   + [Rule(eqs([k]), brand(b)) for k in keys119[8:]])
    keys120 = ["%s SATA %s" % (v(number()), gb(CAPACITIES[8 + i])) for i in range(4)] + [v(number()) for _ in range(4)]
    g[120] = Group(120, [Rule(eqs([k]), brand(a)) for k in keys120])
    keys121 = ["%s SATA %s" % (v(number()), gb(CAPACITIES[3 + i])) for i in range(5)] + [v(number14()) for _ in range(5)]
    g[121] = Group(121, [Rule(eqs([keys121[i], keys121[i + 5]]), brand(b)) for i in range(5)])
    keys122 = [v(number()) for _ in range(10)]
    g[122] = Group(122, [Rule(eqs(keys122[2 * i:2 * i + 2]), brand(a)) for i in range(5)])
    g[123] = Group(123, [Rule(eqs(["VORAX TORNAVESK PASSTHRU", "VORAX HESTRAVON PASSTHRU",
                                   "VORAX PASSTHRU DEVICE"]), brand())])

    c = "dc.h4110"
    code = m.word(9)
    states = ["", "BOOTLOADER", "ROM", "FPGA", "MULE", "BOOTLOADER ROM", "FPGA MULE", "ROM MULE",
              "REFRESH", "REFRESH BOOTLOADER", "REFRESH ROM", "REFRESH FPGA"]
    parts = [m.shape("LLDDDDLLLLL") for _ in range(10)] + [m.shape("LLDDDD.DLLLL") for _ in range(4)]
    g[124] = Group(124, [
        Rule(eqs(["VORAX %s%s" % (code, " " + s if s else "") for s in states]), brand(c)),
        Rule(eqs([v(number()) for _ in range(33)]), brand(c)),
        Rule(eqs([v(number()) for _ in range(32)] + [number() for _ in range(32)]), brand(c)),
        Rule([mp(prefix()) for _ in range(12)], brand(c)),
        Rule(eqs(parts), brand(c)),
        Rule(eqs([number14() for _ in range(4)]), brand(c)),
        Rule(eqs([v(number14()) for _ in range(5)]), brand(c)),
    ])

    p125 = [prefix() for _ in range(2)]
    g[125] = Group(125, [
        Rule(eqs([v(number()) for _ in range(4)]), brand(c)),
        Rule(eqs([number() for _ in range(4)]), brand(c)),
        Rule(eqs([v(number14()) for _ in range(2)] + [p + " " * 16 + part() for p in p125])
             + [mp(p) for p in p125], brand(c)),
        Rule(eqs([m.shape("LLDDDDLLLLL")]), brand(c)),
    ])

    code = m.word(8)
    g[126] = Group(126, [
        Rule(eqs(["VORAX %s%s" % (code, " " + s if s else "") for s in states[:6]] + [v(number()) for _ in range(4)]),
             brand("dc.h4120")),
        Rule(eqs([v(number()) for _ in range(3)]), brand("dc.h4120")),
        Rule(eqs([number() for _ in range(6)]), brand("dc.h4120")),
    ])

    g[127] = Group(127, [
        Rule(eqs([v(number()) for _ in range(3)]), brand(c)),
        Rule(eqs([v(number()) for _ in range(3)] + [number() + " " * 7 + part() + "ULM" for _ in range(3)]), brand(c)),
        Rule(eqs([number14() for _ in range(2)]), brand(c)),
        Rule(eqs([v(number14()) for _ in range(3)]), brand(c)),
        Rule(eqs([m.shape("LLDDDDLLLLL") for _ in range(2)]), brand(c)),
    ])

    e, f = "dc.h4130", "dc.h4140"
    code = m.word(10)
    p3 = [prefix() for _ in range(17)]
    p10 = [prefix() for _ in range(17)]
    rule3 = eqs([v(number14())] + p3[:15] + [number14() for _ in range(2)])
    rule3 += [mp(p) for p in p3]
    rule3 += eqs([v(number14()) for _ in range(5)] + [p + " " * 16 + part() for p in p3[:5]] + [number14()])
    rule10 = eqs([v(number14())] + p10[:13] + [number14() for _ in range(2)])
    rule10 += [mp(p) for p in p10]
    rule10 += eqs([v(number14()) for _ in range(4)] + [p + " " * 16 + part() for p in p10[5:11]])
    g[128] = Group(128, [
        Rule(eqs(["VORAX %s%s" % (code, " " + s if s else "") for s in states[:6]]), brand(e)),
        Rule(eqs([v(number()) for _ in range(18)]), brand(e)),
        Rule(rule3, brand(e)),
        Rule(eqs([v(number()) for _ in range(6)]), brand(e)),
        Rule(eqs([number() for _ in range(6)]), brand(e)),
        Rule(eqs([v(number()) for _ in range(9)]), brand(e)),
        Rule(eqs([v(number14()) for _ in range(7)]), brand(e)),
        Rule(eqs([m.shape("LLDDDDLLLLL") for _ in range(2)]), brand(e)),
        Rule(eqs([v(number()) for _ in range(6)]), brand(f)),
        Rule(rule10, brand(f)),
        Rule(eqs([v(number()) for _ in range(6)]), brand(f)),
        Rule(eqs([v(number()) for _ in range(6)] + [number() + " " * 11 + part() + "KST"]), brand(f)),
        Rule(eqs([number14() for _ in range(4)]), brand(f)),
        Rule(eqs([v(number14()) for _ in range(5)]), brand(f)),
        Rule(eqs([m.shape("LLDDDDLLLLL")]), brand(f)),
    ])

    code = m.word(9)
    counts = (16, 24, 18, 28, 15, 12, 6, 12, 6, 7, 10, 12, 4, 5, 6, 8)
    families = ["dc.h4150"] * 6 + ["dc.h4160"] * 6 + ["dc.h4170", f, f, "dc.h4180"]
    runs = {1: 5, 3: 5, 7: 5, 10: 5, 15: 5}
    rules = []
    for i, (count, family) in enumerate(zip(counts, families)):
        keys = []
        if i == 0:
            keys += ["VORAX %s%s" % (code, " " + s if s else "") for s in states[:6]]
        spaced_keys = runs.get(i, 0)
        keys += [number14() + " " * 7 + part() + "TAVR" for _ in range(spaced_keys)]
        while len(keys) < count:
            keys.append(v(number()) if len(keys) % 2 else number())
        rules.append(Rule(eqs(keys), brand(family)))
    g[129] = Group(129, rules)

    code = m.word(9)
    counts = (62, 8, 8, 16, 12, 4, 4, 4, 4, 4, 8)
    families = ["dc.h4190"] * 5 + ["dc.h4160"] + ["dc.h4210"] * 5
    rules = []
    for i, (count, family) in enumerate(zip(counts, families)):
        keys = []
        if i == 0:
            keys += ["DUMMY"] + ["VORAX %s%s" % (code, " " + s if s else "") for s in states[:5]]
            keys += ["VORAX %s E1S" % code]
        if i in (3, 10):
            keys += [number() + " " * 11 + part() + "OSK" for _ in range(5)]
        while len(keys) < count:
            keys.append(v(number()) if len(keys) % 3 else number14())
        rules.append(Rule(eqs(keys), brand(family)))
    g[130] = Group(130, rules)
    return [g[n] for n in sorted(g)]
