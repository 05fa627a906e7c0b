"""Catalogue groups 047 to 093: SATA and NVMe lines of the second brand, the maker's
multi-component module and its acceleration-brand client family."""

from model import (CAPACITIES, Group, Rule, brand, caps, eq, eqs, fp, gb, maker, mp, tcg, v)

# The letter a customer build appends to a model number of the maker's own modules;
# the second customer has two.
CUSTOMER_LETTER = {"Kelm": "K", "A": "T", "G": "Z", "G2": "Y"}


class Stem:
    """Model numbers of one stem: the stem, a capacity code and a generation part."""

    def __init__(self, stem, generation="1"):
        self.stem, self.generation = stem, generation

    def at(self, capacity_index, generation=None):
        return self.stem + CAPACITIES[capacity_index][0] + (generation or self.generation)


def stems(m, n, pattern="LLLLLLLL", generation="1"):
    return [Stem(m.shape(pattern), generation) for _ in range(n)]


def sibling(m, stem, position):
    """A stem that differs from another in one letter."""
    for letter in "QWXZJKV":
        text = stem.stem[:position] + letter + stem.stem[position + 1:]
        if text != stem.stem and text not in m.taken:
            m.taken.add(text)
            return Stem(text, stem.generation)
    raise RuntimeError("no sibling stem")


def customer_string40(model_text, part, name):
    """A model text padded to 21 characters, a part number, six blanks and a name."""
    return model_text.ljust(21) + part + " " * 6 + name


def customer_string(number14, part, name=None, second=None, short_name=None):
    """A suffixed model number, seven blanks and either a part number, six blanks and a
    six-letter name (40 characters) or two part numbers and a three-letter name (39)."""
    if name is not None:
        return number14 + " " * 7 + part + " " * 6 + name
    return number14 + " " * 7 + part + " " + second + short_name


def groups_047_058(m):
    g = {}
    s1, s2 = stems(m, 2)
    t1, t2 = stems(m, 2)  # the stems of group 049
    x = m.suffixes(8, exclude="TZYK")
    engineering1 = (m.shape("LLLLLLL"), m.shape("LL"))
    word = m.word(5)
    engineering2 = (m.shape("LLLLLLL"), m.shape("LL"))
    code = m.word(11)
    cust1, cust2 = "ONDRIX", "DESSRA"

    def eng(stem, capacity_index, final, inner=""):
        return v(stem[0] + inner + stem[1] + CAPACITIES[capacity_index][0] + final)

    rule1 = [v(s1.at(i)) for i in range(12)] + [s1.at(i) for i in range(9)]
    rule1 += [m.shape("LLDDDDDDLLLLL") for _ in range(5)] + [v(s1.at(12)) + m.word(5)]
    rule1 += [eng(engineering1, i, "ABCDEFGHJ"[i]) for i in range(9)]
    rule1 += [eng(engineering1, i, "1234567"[i], word) for i in range(7)]
    rule1 += [eng(engineering2, 3, "A"), eng(engineering2, 3, "A", word)]
    rule1 += ["VORAX " + code, "VORAX %s BOOTLOADER" % code]
    e3 = [m.shape("LLLLLL") + n + m.shape("LLLLL") for n in ("2", "7", "11", "14", "9")]
    rule2 = [v(e3[0] + CAPACITIES[5][0])] + [v(e + CAPACITIES[i + 6][0] + "A") for i, e in enumerate(e3[1:])]
    placeholders1 = ["TBD_ON_PN_%s_SFF" % gb(c) for c in caps(7, 3)]
    placeholders2 = ["TBD_DSR_PN_%s_%s" % (gb(c), ff) for c in caps(9, 3) for ff in ("SFF", "AIC")]
    forms = lambda i: [v(s1.at(i)), v(s1.at(i) + x[1]), s1.at(i), s1.at(i) + x[1]]
    customer = []
    for i in range(7):
        for text in forms(i):
            customer.append(customer_string40(text, m.shape("DDLLDLL"), cust2))
    customer += [customer_string40(forms(0)[0], "11" + "Q" * 5, cust2),
                 customer_string40(forms(1)[2], "12" + "W" * 5, cust2)]
    customer[3] = customer_string40(forms(0)[3], "13" + "R" * 5, cust2)
    customer[5] = customer_string40(forms(1)[1], "14" + "V" * 5, cust2)
    f1, f2, f3 = "dc.h3520", "embedded.h1510", "dc.h3530"
    g[47] = Group(47, [
        Rule(eqs(rule1), brand(f1)),
        Rule(eqs(rule2), brand(f1)),
        Rule(eqs([s1.at(i) + x[0] for i in range(8)] + [s1.at(13)]), brand(f1)),
        Rule(eqs([m.shape("LLDDDDDDLLLLL") for _ in range(7)] + placeholders1), brand(f1)),
        Rule(eqs([s1.at(i) + x[1] + x[2] for i in range(6)] + placeholders2 + customer), brand(f1)),
        Rule(eqs([v(s1.at(i) + x[3]) for i in range(7)]), brand(f1)),
        Rule(eqs([v(s1.at(i) + x[4]) for i in range(8)] + [v(t1.at(9) + x[4])]), brand(f1)),
        Rule(eqs([s1.at(i) + x[5] for i in range(7)]), brand(f1)),
        Rule(eqs([v(s2.at(0))] + [s2.at(i) for i in range(7)]), brand(f2)),
        Rule(eqs([v(s1.at(i) + x[6]) for i in range(7)] + [s1.at(i) + x[6] for i in range(7)]), brand(f3)),
    ])

    code = m.word(13)
    g[48] = Group(48, [Rule(eqs(["VORAX " + code, "VORAX %s BOOTLOADER" % code]), brand("dc.h3500"))])

    y = m.suffixes(4, exclude="TZYK" + x[4])
    g[49] = Group(49, [
        Rule(eqs([v(t1.at(i)) for i in range(6)] + [t1.at(i) for i in range(6)]
                 + [v(t1.at(6) + y[0]), t1.at(6) + y[0]]), brand(f1)),
        Rule(eqs([t1.at(i) + y[1] for i in range(5)]), brand(f1)),
        Rule(eqs([v(t1.at(i) + y[2]) for i in range(2)]), brand(f1)),
        Rule(eqs([v(s.at(i) + y[3]) for s in (t1, t2) for i in range(5)]), brand(f1)),
        Rule(eqs([v(t2.at(i)) for i in range(5)] + [t2.at(0)]), brand(f2)),
    ])

    a, b, c = stems(m, 3)
    g[50] = Group(50, [
        Rule(eqs([v(a.at(i)) for i in range(4)] + [v(b.at(i)) for i in range(3)]), brand("dc.h3540")),
        Rule(eqs([v(c.at(i)) for i in range(2)]), brand("dc.h3550")),
    ])

    lettered = stems(m, 3, generation="C")
    long51 = ["%s %s NVME VORAX %s" % (m.shape("DDDL"), lettered[0].at(i + 8), text)
              for i, text in enumerate(("512GB", "1TB", "960GB"))]
    g[51] = Group(51, [
        Rule(eqs([v(s.at(i)) for s in lettered for i in range(2)] + [v(lettered[0].at(3))]
                 + [m.shape("LLLDDDDLL"), m.shape("LLDDDD")]), brand()),
        Rule(eqs(long51), brand()),
        Rule(eqs([v(lettered[0].at(i) + "W") for i in range(3)]), brand()),
        Rule(eqs([v(s.at(i) + "R") for s in lettered[1:] for i in range(3)]), brand()),
    ])

    a = stems(m, 1)[0]
    g[52] = Group(52, [Rule(eqs([v(a.at(4)), v(a.at(7))]), brand("client.571"))])

    u1 = stems(m, 1)[0]
    u2 = sibling(m, u1, 3)
    g[53] = Group(53, [
        Rule([mp(v(u1.at(4))), mp(v(u1.at(7)))], brand("client.j41n")),
        Rule([mp(v(u2.at(4))), mp(v(u2.at(7)))], brand("client.j43n")),
        Rule([fp(m.shape("LL"))], brand("client.j43n")),
    ])

    w = stems(m, 1, generation="2")[0]
    g[54] = Group(54, [Rule([mp(v(w.at(6))), mp(v(w.at(9)))], brand("enterprise.j47v"))])
    g[55] = Group(55, [Rule(eqs([v(w.at(6, "3")), v(w.at(9, "3"))]), brand("enterprise.593"))])

    main1 = stems(m, 1)[0]
    main2 = sibling(m, main1, 5)
    others = stems(m, 9)
    x = m.suffixes(10, exclude="TZYK")
    code = m.word(10)
    engineering = m.shape("LLLLLLLLLLL")
    rule1 = ["VORAX " + code, "VORAX %s BOOTLOADER" % code]
    rule1 += [v(engineering + CAPACITIES[i + 5][0] + str(i)) for i in range(9)]
    rule1 += [v(s.at(i + 8)) for s in (main1, main2, others[0], others[1]) for i in range(5)]
    rule1 += [v(s.at(10)) for s in others[2:9]] + [v(others[8].at(11)), others[2].at(10)]
    words = [("NVME", "AIC"), ("NVME", "SFF"), ("PCIE", "EDSF"), ("PCIE", "AIC")]
    long56 = []
    for i in range(12):
        w1, w2 = words[i % 4]
        capacity = CAPACITIES[8 + i // 2]
        long56.append("%s %s %s %s" % (v((main1, main2)[i % 2].at(8 + i // 2) + x[2]), w1, w2, gb(capacity)))
    f = "dc.h3560"
    both = lambda letter, n: [v(s.at(8 + i) + letter) for s in (main1, main2) for i in range(n)]
    g[56] = Group(56, [
        Rule(eqs(rule1), brand(f)),
        Rule([fp(m.shape("DLDL"))], brand(f)),
        Rule(eqs(both(x[0], 4)), brand(f)),
        Rule(eqs(both(x[1], 3) + [v(main1.at(15) + x[2])] + long56), brand(f)),
        Rule(eqs(both(x[3], 4) + [m.shape("LLDDDDLLLLL") for _ in range(6)]), brand(f)),
        Rule(eqs([v(main1.at(8) + x[4]), v(main1.at(9) + x[4]) + " " * 11 + m.digits(9),
                  v(main2.at(9) + x[5]) + " " * 11 + m.digits(9)]), brand(f)),
        Rule(eqs(both(x[6], 4)), brand(f)),
        Rule(eqs(both(x[7], 5)), brand(f)),
        Rule(eqs(both(x[8], 5)), brand(f)),
        Rule(eqs([v(others[0].at(8) + x[9])]), brand(f)),
    ])

    a = stems(m, 1)[0]
    nine = [m.shape("LLLLLLDDL") for _ in range(3)]
    small = ["%02dG" % n for n in (48, 96, 19)]
    f = "dc.h3570"
    g[57] = Group(57, [
        Rule(eqs([v(a.at(i + 6)) for i in range(5)] + [v(a.at(6)) + "5"]
                 + [v(nine[i % 3] + small[i // 3 % 3] + str(1 + i // 3)) for i in range(7)]), brand(f)),
        Rule(eqs([v(a.at(i + 6) + "A") for i in range(4)]), brand(f)),
        Rule(eqs([v(a.at(i + 6) + "B") for i in range(2)]), brand(f)),
        Rule(eqs([v(a.at(i + 6) + "C") for i in range(3)]), brand(f)),
    ])

    code = m.word(8)
    group_stems = stems(m, 8)
    units = [v("%dP%d%s%s" % (1 + i % 2, 2 + i, m.word(6), ("3P2", "480")[i % 2])) for i in range(6)]
    g[58] = Group(58, [
        Rule(eqs(["VORAX %s %s" % (code, s) for s in ("BL", "ROM", "MULE", "FPGA", "TEST HARNESS BL",
                                                      "TEST HARNESS ROM")]
                 + ["VORAX TEST HARNESS " + code, "VORAX TEST HARNESS %s BL" % code]), brand()),
        Rule(eqs(["VORAX " + code, "VORAX %s BOOTLOADER" % code, "VORAX %s TEST HARNESS" % code]
                 + [v(s.at(i + 4)) for j, s in enumerate(group_stems) for i in range(4 + j % 2)]
                 + units), brand()),
    ])
    return [g[n] for n in sorted(g)]


def run_of_four(m):
    letter = m.rand("L")
    return m.shape("LLDDDDL") + letter * 4


def groups_059_068(m):
    g = {}
    s60 = stems(m, 1)[0]
    s = stems(m, 4) + stems(m, 1, "LLLLLDLL")
    x = m.suffixes(6, exclude="TZYK")
    name6 = ["KESTLO", "ULMARQ", "TAVRIX"]
    f = "dc.h3720"
    part = lambda: m.shape("DDLLDLL")
    cust11 = [m.shape("LLDDDDLLLLL") for _ in range(5)] + [run_of_four(m) for _ in range(6)]
    g[59] = Group(59, [
        Rule(eqs([v(st.at(i)) for st in s[:3] for i in range(5)] + [v(s[3].at(i)) for i in range(4)]), brand(f)),
        Rule(eqs([t for st in s[:3] for i in range(4 if st is not s[2] else 3)
                  for t in (v(st.at(i) + x[0]), st.at(i) + x[0])] + [v(s60.at(5) + x[1])]), brand(f)),
        Rule(eqs([v(st.at(i) + x[2]) for st in s[:2] for i in range(4)]
                 + [customer_string(s[0].at(i) + x[2], part(), name=name6[i % 3]) for i in range(6)]
                 + [customer_string(s[1].at(0) + x[2], part(), second=part(), short_name="KST")]), brand(f)),
        Rule(eqs([v(s[4].at(i) + x[3]) for i in range(4)]), brand(f)),
        Rule(eqs([v(s[4].at(i) + x[4]) for i in range(4)] + cust11), brand(f)),
    ])

    y = m.suffixes(3, exclude="TZYK" + x[1])
    f = "dc.h3730"
    customers60 = [customer_string(s60.at(i % 7) + y[i % 2], part(), second=part(), short_name="ULQ")
                   for i in range(27)]
    customers60 += [customer_string(s60.at(i) + y[0], part(), name="ULMARQ") for i in range(3)]
    g[60] = Group(60, [
        Rule(eqs([v(s60.at(i)) for i in range(4)] + [v(s60.at(4)) + "A"]), brand(f)),
        Rule(eqs([t for i in range(4) for t in (v(s60.at(i) + y[0]), s60.at(i) + y[0])]
                 + [t for i in range(3) for t in (v(s60.at(i) + y[1]), s60.at(i) + y[1])]), brand(f)),
        Rule(eqs([m.shape("LLDDDDLLLLL") for _ in range(5)] + [run_of_four(m) for _ in range(4)]), brand(f)),
        Rule(eqs(customers60), brand(f)),
        Rule(eqs([v(s60.at(i) + y[2]) for i in range(4)]), brand(f)),
    ])

    s61 = stems(m, 1)[0]
    z = m.suffixes(5, exclude="TZYK")
    f = "dc.h3500"
    rule5 = [v(s61.at(i) + z[3]) for i in range(7)]
    for i in range(70):
        if i % 10 == 9:
            rule5.append(customer_string(s61.at(i // 5) + z[3], part(), name="KESTLO"))
        else:
            rule5.append(customer_string(s61.at(i // 5) + z[3], part(), second=part(), short_name="KS" + "ABCDEFGHJL"[i % 10]))
    g[61] = Group(61, [
        Rule(eqs([v(s61.at(i)) for i in range(11)]), brand(f)),
        Rule(eqs([customer_string(s61.at(i) + z[0], letter * 7, second=letter * 7, short_name="OSK")
                  for i, letter in enumerate("ABCDEFG")]), brand(f)),
        Rule(eqs([v(s61.at(i) + z[0]) for i in range(3)]), brand(f)),
        Rule(eqs([t for i in range(8) for t in (v(s61.at(i) + z[1]), s61.at(i) + z[1])]
                 + [t for i in range(3) for t in (v(s61.at(i) + z[2]), s61.at(i) + z[2])]), brand(f)),
        Rule(eqs(rule5), brand(f)),
        Rule(eqs([m.shape("LLDDDDLLLLL") for _ in range(6)] + [run_of_four(m) for _ in range(7)]
                 + [m.shape("LLDDDDDDLLLLL")]), brand(f)),
        Rule(eqs([v(s61.at(11) + z[4])]), brand(f)),
    ])

    a = stems(m, 1)[0]
    g[62] = Group(62, [Rule(eqs([v(a.at(4) + "E"), v(a.at(7) + "E")]), brand("embedded.h3740"))])

    code = m.word(14)
    g[63] = Group(63, [Rule(eqs([v(stems(m, 1)[0].at(9)), "VORAX " + code, "VORAX %s BOOTLOADER" % code]),
                            brand("dc.h3500"))])

    one = stems(m, 1)[0]
    two, three = sibling(m, one, 2), sibling(m, one, 6)
    s65, s66 = stems(m, 2)
    four, five = sibling(m, s65, 1), sibling(m, s66, 4)
    fa, fb, fc = "business.7120", "client.7130", "embedded.7140"
    rules = [Rule(eqs([m.shape("LLLDDDDLL"), m.shape("LLLDDDDLL"), m.shape("LLDDDD")]), brand())]
    rules += [Rule(eqs([v(one.at(i + 4) + "B")]), brand(fa)) for i in range(5)]
    rules += [Rule(eqs([v(three.at(i + 4) + "B")]), brand(fa)) for i in range(2)]
    rules += [Rule(eqs(["%s NVME SED VORAX %s" % (st.at(i + 4), gb(CAPACITIES[i + 4]))
                        for st in (one, two) for i in range(6)]), brand(fa))]
    rules += [Rule(eqs(["%s NVME VORAX %s" % (st.at(i + 4), gb(CAPACITIES[i + 4])) for st in (one, two)]),
                   brand(fa)) for i in range(3)]
    rules += [Rule(eqs(["%s NVME QUAL VORAX %s" % (three.at(i + 4), gb(CAPACITIES[i + 4])),
                        "%s NVME VORAX %s" % (three.at(i + 4), gb(CAPACITIES[i + 4]))]), brand(fa))
              for i in range(2)]
    rules += [Rule(eqs([v(st.at(i + 4)) for st in (one, two)]), brand(fa)) for i in range(5)]
    rules += [Rule(eqs([v(three.at(i + 4))]), brand(fa)) for i in range(2)]
    rules += [Rule(eqs([v(st.at(9)) for st in (one, two)]), brand(fa))]
    rules += [Rule(eqs([v(st.at(i + 4) + "C") for st in (one, two)]), brand(fa)) for i in range(4)]
    rules += [Rule(eqs([v(three.at(i + 4) + "C") + " SED"]), brand(fa)) for i in range(2)]
    rules += [Rule(eqs([v(four.at(i + 2))]), brand(fb)) for i in range(6)]
    rules += [Rule(eqs([v(five.at(i + 2))]), brand(fc)) for i in range(2)]
    g[64] = Group(64, rules)

    g[65] = Group(65, [Rule(eqs([v(s65.at(i + 2))]), brand(fb)) for i in range(6)]
                  + [Rule(eqs([v(s65.at(i + 2) + "P")]), brand(fb)) for i in range(4)])
    g[66] = Group(66, [Rule(eqs([v(s66.at(i + 2))]), brand(fc)) for i in range(2)])

    first = stems(m, 1)[0]
    second = sibling(m, first, 7)
    g[67] = Group(67, [Rule(eqs([v(st.at(i + 8))]), brand("dc.h3750")) for st in (first, second)
                       for i in range(5)])

    half1 = stems(m, 2)
    half2 = stems(m, 3) + stems(m, 2, "LLLLLDLL")
    letters = m.suffixes(3, exclude="TZYK")
    fa, fb = "client.583", "client.587"
    g[68] = Group(68, [Rule(eqs([v(st.at(i + 3)) for st in half1 for i in range(3)]), brand(fa))]
                  + [Rule(eqs([v(half1[0].at(i + 3) + letter) for i in range(3)]), brand(fa)) for letter in letters]
                  + [Rule(eqs([v(st.at(i + 3)) for st in half2 for i in range(2)][:7]), brand(fb)),
                     Rule(eqs([v(st.at(3) + letters[0]) for st in half2[:3]]), brand(fb)),
                     Rule(eqs([v(st.at(3) + letters[1]) for st in half2] + [v(half2[0].at(4) + letters[1])]),
                          brand(fb)),
                     Rule(eqs([v(st.at(4) + letters[2]) for st in half2[2:5]]), brand(fb))])
    return [g[n] for n in sorted(g)]


def groups_069_080(m):
    g = {}
    cl = CUSTOMER_LETTER
    code = m.word(8)
    rule1 = ["VORAX %s %s %s" % (code, build, tag) for build in ("BOOTLOADER", "ROM", "TEST HARNESS", "MULE FPGA")
             for tag in ("ENG", "QAL")]
    rule1 += ["VORAX %s ROM BOOTLOADER" % code, "VORAX %s FPGA MULE TEST HARNESS" % code]
    prefixes = [m.shape("LLLLLL") for _ in range(4)]
    bases = [prefixes[i % 4] + m.rand("DL") + CAPACITIES[i % 12 + 4][0][:3] + m.rand("LL") for i in range(17)]
    joined = ["ES1A0", "QS2B1", "PREQUAL", "REVB2", "ENGSAMPLE", "FWDEBUG", "A0B", "QS2B1REVB2"]
    split = ["ES1_A0", "QS2_B1", "PRE_QUAL", "REV_B2", "ENG_SAMPLE", "QS2_B1_REV_B2"]
    suffixes = joined + split
    bare = bases[:4]
    for i in range(51):
        bare.append(bases[4 + i % 13] + suffixes[i % 14] if i < 13 * 3 else bases[i % 17] + suffixes[(i + 5) % 14])
    assert len(set(bare)) == 55
    g[69] = Group(69, [
        Rule(eqs(rule1), brand()),
        Rule(eqs(["VORAX %s %s" % (code, s) for s in ("SIM", "EVT BL", "DVT ROM", "PVT", "TEST HARNESS BL")]
                 + bare), brand()),
    ])

    code = m.word(9)
    rule1 = ["VORAX %s %s" % (code, s) for s in
             ("ROM TH", "MULE TH", "ROM BL", "MULE BL", "ROM ENG", "MULE ENG", "TEST FIXTURE ENG",
              "TEST HARNESS ENG", "ROM", "TEST HARNESS")]
    g[70] = Group(70, [Rule(eqs(rule1), brand()),
                       Rule(eqs(["VORAX " + code, "VORAX %s TEST FIXTURE" % code]), brand())])

    a, b = stems(m, 2)
    g[71] = Group(71, [Rule(eqs([v(a.at(4)), v(a.at(7)), v(b.at(4)) + "XR", v(b.at(7)) + "XR"]),
                            brand("client.362"))])

    a, b = stems(m, 2)
    six = [v(s.at(i + 4)) for s in (a, b) for i in range(3)]
    g[72] = Group(72, [Rule(eqs(six), brand("client.364")),
                       Rule(eqs([t + cl["A"] for t in six]), brand("client.364")),
                       Rule(eqs([t + cl["G"] for t in six]), brand("client.364"))])

    series = [m.shape("LLLLLLLL") for _ in range(4)]
    n73 = lambda s, i: s + CAPACITIES[i][0][:3] + "NV"
    first = [n73(series[0], i) for i in (4, 8, 11, 14)]
    f = "client.7210"
    g[73] = Group(73, [
        Rule(eqs([m.shape("LLDDDD"), m.shape("LLLDDDDLL")] + [v(n) for n in first]
                 + [v(n73(series[s], i)) for s in (1, 2) for i in (8, 11)]), brand(f)),
        Rule(eqs([v(n) + cl["A"] for n in first[1:]]), brand(f)),
        Rule(eqs([v(n73(series[3], i)) + cl["G"] for i in (4, 8, 11)] + [v(n) + cl["G"] for n in first[1:]]),
             brand(f)),
        Rule(eqs(["%s %s NVME VORAX %s" % (m.shape("DDDL"), n, text)
                  for n, text in zip(first[1:], ("512GB", "960GB", "2TB"))]), brand(f)),
    ])

    p = "Quorvane"
    base = ["QDXMWTRV4417T", "QDXMWTRV4418T"]
    g[74] = Group(74, [
        Rule(eqs([v(b) for b in base]), maker(p, f, oem="Generic", mcd=True)),
        Rule(eqs([v(b) + cl["A"] for b in base]), maker(p, f, oem="A", mcd=True)),
        Rule(eqs(["K71 QDXMWTRV4417T NVME VORAX 512GB", "K71 QDXMWTRV4418T NVME VORAX 1024GB"]),
             maker(p, f, oem="Kelm", mcd=True)),
        Rule(eqs([v(b) + letter for b in base for letter in (cl["G"], cl["G2"])]), maker(p, f, oem="G", mcd=True)),
    ])

    a, b = stems(m, 2)
    g[75] = Group(75, [Rule(eqs([v(a.at(4)), v(a.at(7)), v(b.at(4)) + "CM", v(b.at(7)) + "CM"]), brand("client.318")),
                       Rule(eqs([v(a.at(4)) + cl["A"]]), brand("client.318"))])

    a, b = stems(m, 2)
    fourteen = [v(s.at(i + 1)) for s in (a, b) for i in range(7)]
    g[76] = Group(76, [Rule(eqs(fourteen), brand("client.366n")),
                       Rule(eqs([t + cl["A"] for t in fourteen]), brand("client.366n")),
                       Rule(eqs([t + cl["G"] for t in fourteen]), brand("client.366n"))])

    words = (m.word(5), m.word(8))
    rule1 = ["ENG %s %s" % words, "ENG %s %s" % words + cl["G"]]
    rule1 += [m.shape("LLDDDDLL-DD-DDDDDDDD") for _ in range(5)]
    old = stems(m, 4)
    rule1 += [v(s.at(i + 3)) for s in old for i in range(3)] + [v(old[i].at(3)) + "BX" for i in range(4)]
    a, b = stems(m, 2)
    eight = [s.at(i + 4) for s in (a, b) for i in range(4)]
    f = "business.3680"
    rules = [Rule(eqs(rule1), brand())]
    rules += [Rule(eqs([v(n + cl["A"])]), brand(f)) for n in eight]
    rules += [Rule(eqs([v(n + cl["A"]) + " SED"]), brand(f)) for n in eight]
    rules += [Rule(eqs([v(n + cl["G"])]), brand(f)) for n in eight]
    rules += [Rule(eqs(["%s SATA %s" % (v(s.at(i + 4)), gb(CAPACITIES[i + 4]))]), brand(f))
              for s in (a, b) for i in range(5)]
    rules += [Rule(eqs([v(s.at(i + 9))]), brand(f)) for s in (a, b) for i in range(3)]
    g[77] = Group(77, rules)

    a, b = stems(m, 2)
    f = "client.368"
    g[78] = Group(78, [Rule(eqs([v(a.at(i + 1))]), brand(f)) for i in range(8)]
                  + [Rule(eqs([v(b.at(i + 3))]), brand(f)) for i in range(6)]
                  + [Rule(eqs([v(s.at(i + 3)) + cl["G"]]), brand(f)) for s in (a, b) for i in range(3)])

    a, b = stems(m, 2)
    g[79] = Group(79, [Rule(eqs([v(s.at(i + 2))]), brand("embedded.3690")) for s in (a, b) for i in range(3)])
    a, b = stems(m, 2)
    g[80] = Group(80, [Rule(eqs([v(a.at(i + 6))]), brand("dc.h3760")) for i in range(6)]
                  + [Rule(eqs([v(b.at(i + 6))]), brand("dc.h3760")) for i in range(3)])
    return [g[n] for n in sorted(g)]


def group_081(m):
    """One SATA business-client family, whose rules also test TCG support."""
    first = m.shape("LLLLLLLL")
    second = first[:5] + ("Q" if first[5] != "Q" else "W") + first[6:]
    m.taken.add(second)
    capacities = [("080", "G", "080GB"), ("128", "G", "128GB"), ("160", "G", "160GB"), ("256", "G", "256GB"),
                  ("360", "G", "360GB"), ("512", "G", "512GB"), ("001", "T", "1024GB")]
    bases = {s: [s + code + unit + "7" for code, unit, _ in capacities] for s in (first, second)}
    words = {s: [word for _, _, word in capacities] for s in (first, second)}
    plain = lambda s: [v(b) for b in bases[s]]
    suffix1 = lambda s: [v(b) + "M" for b in bases[s]]
    worded = lambda s: [v(b) + "M SED" for b in bases[s]]
    suffix2 = lambda s: [v(b) + "H" for b in bases[s]]
    long_form = lambda s: [v(b) + " SATA " + w for b, w in zip(bases[s], words[s])]
    long_worded = lambda s: [t + " SED" for t in long_form(s)]
    runs = [
        [tcg(t, True) for t in plain(first)], [tcg(t, False) for t in plain(first)],
        [tcg(t, True) for t in plain(second)], [tcg(t, False) for t in plain(second)],
        eqs(worded(first)), eqs(suffix1(first)), eqs(worded(second)), eqs(suffix1(second)),
        [tcg(t, True) for t in suffix2(first)], [tcg(t, False) for t in suffix2(first)[2:]],
        [tcg(t, True) for t in suffix2(second)], [tcg(t, False) for t in suffix2(second)[2:]],
        eqs(long_worded(first)), eqs(long_form(first)), eqs(long_worded(second)), eqs(long_form(second)),
    ]
    return Group(81, [Rule([key], brand("business.2410r")) for run in runs for key in run])


def groups_082_093(m):
    g = {}
    cl = CUSTOMER_LETTER
    s82 = stems(m, 2)
    g[82] = Group(82, [Rule(eqs([v(s82[0].at(i + 1))]), brand("client.372")) for i in range(7)]
                  + [Rule(eqs([v(s82[1].at(i + 1))]), brand("client.372")) for i in range(8)])
    a = stems(m, 1)[0]
    g[83] = Group(83, [Rule(eqs([v(a.at(i + 9))]), brand("dc.h3770")) for i in range(4)])
    a, b = stems(m, 2)
    g[84] = Group(84, [Rule(eqs([v(s.at(i + 2))]), brand("embedded.3780")) for s, n in ((a, 3), (b, 4))
                       for i in range(n)])
    c, d = stems(m, 2)
    four = [s.at(i + 4) for s in (c, d) for i in range(2)]
    f = "business.2410r"
    g[85] = Group(85, [Rule(eqs([v(n)]), brand(f)) for n in four]
                  + [Rule(eqs([v(n + "M")]), brand(f)) for n in four]
                  + [Rule(eqs(["%s SATA %s" % (v(four[i]), gb(CAPACITIES[i % 2 + 4]))]), brand(f)) for i in (0, 1)]
                  + [Rule(eqs(["%s SATA %s SED" % (v(four[i]), gb(CAPACITIES[i % 2 + 4]))]), brand(f)) for i in (0, 1)]
                  + [Rule(eqs(["%s SATA %s" % (v(four[i]), gb(CAPACITIES[i % 2 + 4]))]), brand(f)) for i in (2, 3)]
                  + [Rule(eqs([v(four[0] + "H")]), brand(f))])
    g[86] = Group(86, [Rule(eqs([v(s.at(i + 9))]), brand("client.372")) for s in s82 for i in range(2)])
    e, f2 = stems(m, 2)
    g[87] = Group(87, [Rule(eqs([s.at(i + 4) for s in (e, f2) for i in range(3)]), brand())])
    a = stems(m, 1)[0]
    three = [v(a.at(i + 9)) for i in range(3)]
    g[88] = Group(88, [Rule(eqs(three), brand("enterprise.3790"))]
                  + [Rule(eqs([t + letter for t in three]), brand("enterprise.3790")) for letter in "NPR"])
    code = "%s %s" % (m.word(7), m.word(7))
    g[89] = Group(89, [Rule(eqs(["VORAX " + code, m.shape("LLDDLLDDLL")]), brand()),
                       Rule(eqs(["VORAX %s ENG" % code, m.shape("LLDDLL"), m.shape("LLLDDDDLL"),
                                 m.shape("LDLDLDLDL")]), brand())])

    p = "Karvelthorne"
    code = "KARVELTHORNE"
    f1, f2 = "lumora.m150", "lumora.m155"
    s90 = stems(m, 3)
    nums = [s.at(i + 4) for s in s90 for i in range(5)]
    suffixed = [n + letter for n in nums[:8] for letter in "ABCD"][:17]
    rule1 = ["VORAX " + code] + ["VORAX %s %s" % (code, s) for s in
                                 ("BOOTLOADER", "ROM FPGA", "TH", "MULE TH")]
    rule1 += ["VORAX(R) LUMORA(TM) SSD", "VORAX(R) LUMORA(TM) SSD M150 SERIES",
              "VORAX(R) LUMORA(TM) SSD M150 PLUS SERIES"]
    rule1 += [v(n) for n in nums[8:13]] + [v(nums[8] + "E"), v(nums[9] + "E")]
    g[90] = Group(90, [
        Rule(eqs(rule1), maker(p, f1, oem="Generic")),
        Rule(eqs([v(n) for n in nums[:8]] + [v(n) for n in suffixed]), maker(p, f2, oem="Generic")),
        Rule(eqs([v(n + cl["G"]) for n in nums[:4]]), maker(p, f2, oem="G")),
        Rule(eqs([v(nums[10] + "KX"), v(nums[11] + "KX"), v(nums[10] + cl["Kelm"]), v(nums[11] + cl["Kelm"]),
                  "%s NVME VORAX 512GB" % (nums[10] + cl["Kelm"]), "%s NVME VORAX 960GB" % (nums[11] + cl["Kelm"])]),
             maker(p, f2, oem="Kelm")),
        Rule(eqs([v(nums[4] + cl["A"])]), maker(p, f2, oem="A")),
    ])

    s91 = stems(m, 2)
    nums = [s.at(i + 4) for s in s91 for i in range(4)]
    g[91] = Group(91, [Rule(eqs(["VORAX KARVELTHORNE COMPACT"]
                                + ["VORAX KARVELTHORNE COMPACT %s" % s for s in ("BOOTLOADER", "ROM FPGA", "MULE TH")]
                                + ["VORAX(R) LUMORA(TM) SSD M170 SERIES"]
                                + [v(n) for n in nums] + [v(n + "E") for n in nums[:4]]),
                            maker("Karvelthorne Compact", "generic", oem="Generic"))])

    a = stems(m, 1)[0]
    g[92] = Group(92, [Rule(eqs([v(a.at(i + 3)) for i in range(4)]), brand("client.376"))])

    s93 = stems(m, 2)
    nums = [s.at(i + 6) for s in s93 for i in range(6)]
    x = m.suffixes(7, exclude="TZYK")
    f = "dc.h3790"
    long93 = []
    for i in range(15):
        w1, w2 = (("NVME", "AIC"), ("NVME", "U2X"), ("PCIE", "SFF"))[i % 3]
        long93.append("%s %s %s %s" % (v(nums[i % 12] + x[4]), w1, w2, gb(CAPACITIES[6 + i])))
    g[93] = Group(93, [
        Rule(eqs([v(n) for n in nums]), brand(f)),
        Rule(eqs([v(n + x[0]) for n in nums[:10]]), brand(f)),
        Rule(eqs([v(n + x[1]) for n in nums[:4]] + [v(n + x[1]) + "2" for n in nums[4:8]]), brand(f)),
        Rule(eqs([v(n + x[2]) for n in nums[:10]] + [m.shape("LLDDDDLLLLL") for _ in range(7)]), brand(f)),
        Rule(eqs(long93), brand(f)),
        Rule(eqs([n + x[3] for n in nums[:4]]), brand(f)),
        Rule(eqs([v(n + x[5]) for n in nums[:11]]), brand(f)),
        Rule(eqs([v(n + x[6]) for n in nums[:10]]), brand(f)),
    ])
    return [g[n] for n in sorted(g)]
