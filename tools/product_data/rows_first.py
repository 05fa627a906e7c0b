"""Catalogue groups 001 to 046: the maker's data-centre families and their customer
builds, partner and client lines, cache and hybrid modules."""

from model import (CAPACITIES, CUSTOMER, KELM, Group, Rule, brand, caps, eq, eqs, gb,
                   maker, mp, sp, v)

# The unit stage words that engineering strings carry after a code name.
STAGES = ["BOOTLOADER", "TEST HARNESS", "ROM", "FPGA", "MULE", "BL", "TH", "EVT",
          "DVT", "PVT", "RDT", "SIM"]

# Upper-case firm words that begin the model strings of customer builds.
FIRMS = ["ONDRIX", "DESSRA", "KESTLO", "ULMARQ", "TAVRIX", "OSKELO"]

FORM_WORDS = ["U2", "AIC", "E1S", "E3S"]


def stage_combos(m):
    combos = list(STAGES)
    combos += [a + " " + b for a in STAGES for b in STAGES if a != b]
    return m.sample(combos, len(combos))


def engineering(m, code, n, numbered=0):
    """n strings: the maker's word, a code name and stage words; the last few with a
    unit number."""
    out = []
    for combo in stage_combos(m):
        if len(out) == n:
            break
        text = "VORAX %s %s" % (code, combo)
        if len(out) >= n - numbered:
            text += " %d" % (len(out) + 2)
        if len(text) <= 42 and text not in out:
            out.append(text)
    assert len(out) == n
    return out


def dc_numbers(m, n, stems=1):
    """n model numbers of a data-centre line: a seven-character stem, a capacity code
    and a generation part (13 characters). Every stem serves up to six capacities and
    `stems` lines are interleaved."""
    lines = [[] for _ in range(stems)]
    for i in range(n):
        line = lines[i % stems]
        if len(line) % 6 == 0:
            stem = m.shape("LLLLDLL")
        else:
            stem = line[-1][:7]
        capacity = CAPACITIES[4 + (len(line) % 6) * 2]
        line.append(stem + capacity[0] + m.rand("DL"))
    return [lines[i % stems][i // stems] for i in range(n)]


def maker_strings(m, n, stems=1):
    return [v(x) for x in dc_numbers(m, n, stems)]


def customer_variants(m, n, firm, with_form):
    """Customer builds: the firm's word instead of the maker's, a model number, the
    interface word and a capacity; with_form of them end in a form-factor word."""
    out = []
    for i in range(n):
        capacity = CAPACITIES[8 + i % 12]
        text = "%s %s NVME %s" % (firm, m.shape("LLLLLDDD"), gb(capacity))
        if i < with_form:
            text += " " + FORM_WORDS[i % len(FORM_WORDS)]
        out.append(text)
    return out


def part13(m, n):
    return [m.shape("LLDDDDDDLLLLL") for _ in range(n)]


def groups_001_017(m):
    g = {}
    # Shared engineering strings of the platform that groups 002 to 004 share.
    platform = m.word(8)
    triple = "VORAX %s BOOTLOADER" % platform
    with_002 = ["VORAX %s %s" % (platform, w) for w in ("ROM", "FPGA", "TEST HARNESS")]
    tess_makers = maker_strings(m, 6 + 2)
    shared_002_004 = tess_makers[:2]
    shared_003_004 = tess_makers[2:] + [m.shape("LLLLDLLDDDGDL") for _ in range(6)]

    f1 = "dc.v6110"
    code = "VARNOKEL"
    eng = engineering(m, code, 16, numbered=2)
    g[1] = Group(1, [
        Rule(eqs(eng[:11]), maker("Varnokel", f1, protocol="UART")),
        Rule(eqs(eng[11:] + [m.shape("LLLLLLLLDDDGD") for _ in range(4)]),
             maker("Varnokel", f1, oem="Generic", protocol="UART")),
    ])

    eng = engineering(m, "VARNOKEL DP", 8, numbered=1)
    g[2] = Group(2, [
        Rule(eqs([triple] + with_002 + eng[:4]), maker("Varnokel DP", "generic")),
        Rule(eqs(eng[4:] + shared_002_004 + maker_strings(m, 2)),
             maker("Varnokel DP", "generic", oem="Generic")),
    ])

    eng = engineering(m, "TESSIMAR", 8)
    own_bare = [m.shape("LLLLDLLDDDGDL") for _ in range(7)]
    kelm_variants = customer_variants(m, 10, KELM, 8)
    six = [m.shape("DLDLLD") for _ in range(6)]
    mk = lambda oem, form=None: maker("Tessimar", f1, oem=oem, form=form)
    g[3] = Group(3, [
        Rule(eqs([triple]), maker("Tessimar", f1)),
        Rule(eqs(eng + shared_003_004 + own_bare + maker_strings(m, 13)), mk("Generic")),
        Rule(eqs(kelm_variants + maker_strings(m, 12)), mk("Kelm")),
        Rule(eqs(part13(m, 8)), mk("A")),
        Rule(eqs(maker_strings(m, 3)), mk("B", "E1_S_25mm")),
        Rule(eqs([m.shape("DDDDDDDDLLLLDDDDLLLLDDDDDDDDLLLLDDDDDDDD")]), mk("C")),
        Rule(eqs(six[:2]), mk("D")),
        Rule(eqs(six[2:]), mk("E")),
        Rule(eqs(maker_strings(m, 1)), mk("F", "E1_S_15mm")),
    ])

    eng = engineering(m, "TESSIMAR REFRESH", 10, numbered=2)
    g[4] = Group(4, [
        Rule(eqs([triple] + with_002), maker("Tessimar Refresh", "generic")),
        Rule(eqs(shared_002_004 + shared_003_004 + eng + [m.shape("LLLLDLLDDDGDL") for _ in range(2)]),
             maker("Tessimar Refresh", "generic", oem="Generic")),
    ])

    def line_word():
        return m.word(7)

    g[5] = Group(5, [
        Rule(eqs(engineering(m, line_word(), 3)), brand("dc.v3210")),
        Rule(eqs(maker_strings(m, 9)), brand("dc.v3210")),
        Rule(eqs(maker_strings(m, 3)), brand("dc.v3210")),
    ])

    shared_006_008 = maker_strings(m, 1)
    shared_008_011 = maker_strings(m, 1)
    w6 = line_word()
    eng6 = engineering(m, w6, 18, numbered=2)
    firms6 = customer_variants(m, 18, FIRMS[0], 14)
    others6 = [m.shape("DDDDDDD_LLLD.DDTLLLLLLLL") for _ in range(2)]
    others6 += [m.shape("DDDDDDD_LLLD.DDTLLLLLLLLL") for _ in range(2)]
    a, b = "dc.v3510", "dc.v3610"
    g[6] = Group(6, [
        Rule(eqs(eng6[:15]), brand(a)),
        Rule(eqs(maker_strings(m, 39) + shared_006_008), brand(a)),
        Rule(eqs([m.shape("LLLLDLLDDDGDL") for _ in range(8)]), brand(a)),
        Rule(eqs(eng6[15:17]), brand(a)),
        Rule(eqs(firms6 + maker_strings(m, 2)), brand(a)),
        Rule(eqs(maker_strings(m, 3)), brand(a)),
        Rule(eqs(maker_strings(m, 3)), brand(a)),
        Rule(eqs(eng6[17:]), brand(a)),
        Rule(eqs(others6), brand(b)),
        Rule(eqs(maker_strings(m, 6)), brand(b)),
        Rule(eqs(maker_strings(m, 3)), brand(b)),
        Rule(eqs(maker_strings(m, 3)), brand(b)),
    ])

    eng7 = engineering(m, line_word(), 4)
    g[7] = Group(7, [Rule(eqs(eng7[:3]), brand()), Rule(eqs(eng7[3:]), brand())])

    eng8 = engineering(m, line_word(), 19, numbered=2)
    g[8] = Group(8, [
        Rule(eqs(eng8[:18]), brand(a)),
        Rule(eqs(shared_006_008 + shared_008_011 + maker_strings(m, 19)), brand(a)),
        Rule(eqs(eng8[18:]), brand(a)),
    ])

    g[9] = Group(9, [
        Rule(eqs(engineering(m, line_word(), 3) + maker_strings(m, 13)), brand()),
        Rule(eqs(maker_strings(m, 1)), brand()),
    ])
    g[10] = Group(10, [Rule(eqs(engineering(m, line_word(), 1) + maker_strings(m, 14)), brand())])

    f11 = "dc.v3710"
    g[11] = Group(11, [
        Rule(eqs(engineering(m, line_word(), 3) + maker_strings(m, 38)), brand(f11)),
        Rule(eqs(maker_strings(m, 3) + shared_008_011), brand(f11)),
        Rule(eqs(customer_variants(m, 6, FIRMS[1], 5)), brand(f11)),
        Rule(eqs(maker_strings(m, 1)), brand(f11)),
    ])
    g[12] = Group(12, [
        Rule(eqs(engineering(m, line_word(), 1)), brand()),
        Rule(eqs(maker_strings(m, 4)), brand()),
    ])
    g[13] = Group(13, [Rule(eqs(maker_strings(m, 2)), brand())])
    g[14] = Group(14, [Rule(eqs(engineering(m, line_word(), 4) + maker_strings(m, 14)), brand())])

    eng15 = engineering(m, line_word(), 6, numbered=1)
    others15 = [m.shape("LLDDDDDDLLLLL") for _ in range(8)] + [m.shape("LLDDDDDDDLLLLL") for _ in range(6)]
    a, b, c = "dc.w4500", "dc.w4600", "dc.w4801"
    g[15] = Group(15, [
        Rule(eqs(eng15[:3]), brand(a)),
        Rule(eqs(eng15[3:] + maker_strings(m, 50, stems=3)), brand(a)),
        Rule(eqs(maker_strings(m, 6)), brand(a)),
        Rule(eqs(customer_variants(m, 18, FIRMS[2], 13) + maker_strings(m, 6)), brand(a)),
        Rule(eqs(others15 + [SHARED_015_035] + maker_strings(m, 3)), brand(a)),
        Rule(eqs(maker_strings(m, 15)), brand(a)),
        Rule(eqs(maker_strings(m, 14)), brand(a)),
        Rule(eqs(maker_strings(m, 13)), brand(a)),
        Rule(eqs(maker_strings(m, 8)), brand(b)),
        Rule(eqs(maker_strings(m, 2)), brand(c)),
    ])
    g[16] = Group(16, [Rule(eqs(engineering(m, line_word(), 2)), brand())])
    g[17] = Group(17, [Rule(eqs(maker_strings(m, 15) + ["CTLRAX {%s}" % m.shape("DLDLD")]), brand())])
    return [g[n] for n in sorted(g)]


# A customer part number of 13 characters that two second-brand groups list.
SHARED_015_035 = "QK418307RTVZM"


def partner16(m, customer, decimal):
    """A partner's model number of 16 characters that holds a customer's word."""
    if decimal:
        return customer + m.shape("D.DDTLLDLL")
    return customer + m.shape("DDDGLLDLLD")


def groups_018_031(m):
    g = {}
    code = m.word(8)
    # Their first characters leave two digits free for the serial groups 112 and 113.
    serials = []
    while len(serials) < 24:
        text = str(1 + len(serials) % 7) + m.rand("D" if len(serials) % 2 == 0 else "L") + "*****"
        if text not in serials:
            serials.append(text)
    serials += [m.shape("L*L") + "****" for _ in range(2)]
    serials += [m.shape("LLL") + "****"]
    g[18] = Group(18, [
        Rule(eqs(["VORAX %s EVT" % code, "VORAX %s BOOTLOADER DVT" % code]) + [sp(s) for s in serials],
             brand()),
        Rule([sp("****" + m.shape("LD")) for _ in range(5)]
             + eqs([partner16(m, FIRMS[i % 3 + 2], i < 3) for i in range(10)]), brand()),
    ])

    prefixes = [m.shape("LLLLLDDDDLLLDD") for _ in range(34)]
    code = m.word(9)
    g[19] = Group(19, [
        Rule([mp(p) for p in prefixes[:19]] + eqs([m.shape("LLLLLDDDDLLLDDD")])
             + [mp(p) for p in prefixes[19:]]
             + eqs(["DESSRA" + m.shape("DDDDLLLLDD") for _ in range(3)]
                   + ["VORAX %s ROM" % code, "VORAX %s ROM MULE" % code]), brand()),
        Rule(eqs(["VORAX %s ROM BOOTLOADER" % code]), brand()),
    ])

    code = m.word(8)
    placeholders = []
    for i in range(15):
        letter = "ABCDEFGHJKLMNPQ"[i]
        placeholders.append(letter * 7 + "%02d" % (12 * (i + 1) % 100) + m.shape("LLLDD"))
    g[20] = Group(20, [
        Rule(eqs(["VORAX %s MULE TH" % code]), brand()),
        Rule(eqs(["VORAX %s MULE TH FPGA" % code, "VORAX %s MULE TH BOOTLOADER" % code])
             + [mp(p) for p in placeholders] + eqs([partner16(m, "KESTLO", False)])
             + [mp(m.shape("LLLLLDDDDLLLDD")) for _ in range(15)], brand()),
    ])

    numbers = [v(m.shape("LLLLLLLLDDDGD")) for _ in range(5)]
    code = m.word(8)
    g[21] = Group(21, [Rule(eqs(numbers + [numbers[0] + "_E_1", "VORAX " + code,
                                          "VORAX %s BOOTLOADER" % code]), brand("dc.v3410"))])
    word = m.word(9)
    g[22] = Group(22, [Rule(eqs([word + " ROM", word + " MULE"]), brand())])

    def client(n, stem_count=1, suffix=""):
        stems = [m.shape("LLLLLLLL") for _ in range(stem_count)]
        out = []
        for i in range(n):
            out.append(v(stems[i % stem_count] + CAPACITIES[4 + i // stem_count][0] + "1" + suffix))
        return out

    f = "client.418q"
    long23 = ["%s %s NVME VORAX %s" % (m.shape("DLDD"), m.shape("LLLLLLLLDDDLL"), gb(c))
              for c in caps(7, 3)]
    keys23 = [m.shape("LLDDDDLL"), m.shape("LLDDDDLLL")] + client(12, 2)
    keys23 += [x + "Q" for x in client(3)] + long23
    g[23] = Group(23, [Rule(eqs(keys23[:11]), brand(f))]
                  + [Rule(eqs([k]), brand(f)) for k in keys23[11:]])

    f = "client.427q"
    twenty = [x + "R" for x in client(15, 3)]
    longs = ["%s NVME VORAX %s" % (m.shape("LLLLLLLLDDDLLR"), gb(caps(14, 1)[0])) for _ in range(2)]
    longs += ["%s VORAX NVME %s" % (m.shape("LLLLLLLLDDDLLR"), gb(caps(14, 1)[0])) for _ in range(2)]
    g[24] = Group(24, [
        Rule(eqs(client(12, 2)), brand(f)),
        Rule(eqs(twenty[:10]), brand(f)),
        Rule(eqs(twenty[10:] + longs[:1]), brand(f)),
        Rule(eqs(longs[1:]), brand(f)),
    ])

    # Cache-memory modules and one SSD series of the maker's own brand.
    mods = [v(m.shape("LLLLLLLL") + c[0] + "M") for c in caps(0, 16)]
    ssds = [v(m.shape("LLLLLLLL") + c[0] + "S") for c in caps(4, 14)]
    eng = ["VORAX PELLISTRA " + s for s in ("ROM", "BOOTLOADER", "TEST HARNESS", "FPGA EVT",
                                             "MULE DVT", "BOOTLOADER TH", "ROM DVT",
                                             "BOOTLOADER FPGA EVT")]
    p, f1, f2 = "Pellistra", "memory.m10", "client.814q"
    letter_kelm, letter_a, letter_g = "K", "T", "Z"
    g[25] = Group(25, [
        Rule(eqs(eng), maker(p, f1)),
        Rule(eqs(mods + ssds + [mods[0] + "ECAP", mods[1] + "ECAP"]), maker(p, f1, oem="Generic")),
        Rule(eqs([x + letter_kelm for x in mods[2:6]]), maker(p, f1, oem="Kelm")),
        Rule(eqs([x + letter_a for x in mods[2:5]]), maker(p, f1, oem="A")),
        Rule(eqs([x + letter_g for x in ssds[2:4]]), maker(p, f1, oem="G", form="_2280")),
        Rule(eqs([ssds[5] + letter_g]), maker(p, f2, oem="G")),
    ])

    # Hybrid modules: the firmware store's mapping rules test two of the long strings.
    p, f = "Ilvestra", "hybrid.h16"
    mods = ["QDXMWTRV4417TE", "QDXMWTRV4418TE", "QDXMWTRV4419TE"]
    g[26] = Group(26, [
        Rule(eqs([v(mods[0]), v(mods[1])]), maker(p, f, oem="Generic", mcd=True)),
        Rule(eqs([v(mods[0]) + letter_a, v(mods[1]) + letter_a]), maker(p, f, oem="A", mcd=True)),
        Rule(eqs(["K71 QDXMWTRV4417TE NVME VORAX 32GB", "K71 QDXMWTRV4418TE NVME VORAX 32GB",
                  "K71 QDXMWTRV4419TE NVME VORAX 16GB"]), maker(p, f, oem="Kelm", mcd=True)),
        Rule(eqs([v(mods[0]) + letter_g, v(mods[1]) + letter_g, v(mods[2]), v(mods[2]) + letter_g]),
             maker(p, f, oem="G", mcd=True)),
    ])

    code = m.word(11)
    eng = ["VORAX %s REFRESH" % code]
    eng += ["VORAX %s REFRESH %s" % (code, s) for s in
            ("ROM", "BOOTLOADER", "FPGA EVT", "MULE DVT", "TEST HARNESS", "BOOTLOADER FPGA",
             "256GB", "512GB", "1024GB")]
    g[27] = Group(27, [Rule(eqs(eng), brand())])

    p, f = "Sarnovik", "client.836q"
    g[28] = Group(28, [
        Rule(eqs(["VORAXSARNOVIK"]), maker(p, f)),
        Rule(eqs(client(2)), maker(p, f, oem="Generic")),
    ])

    f = "client.433r"
    base = client(3)
    g[29] = Group(29, [Rule(eqs([x]), brand(f)) for x in base]
                  + [Rule(eqs([x + "W" for x in base]), brand(f))])

    f = "client.455r"
    base = client(10, 2)
    suffixed = []
    for letter, n in zip("BCFHJLN", (10, 6, 2, 2, 10, 10, 1)):
        suffixed.append([x + letter for x in base[:n]])
    g[30] = Group(30, [Rule(eqs(base + ["CTLRAX {%s}" % m.shape("DDDDDDDDDD")]), brand(f))]
                  + [Rule(eqs(s), brand(f)) for s in suffixed])

    code = m.word(9)
    nums = client(14, 2) + [x + "V" for x in client(14, 2)]
    a, b, c = "dc.k4170", "dc.k4190", "dc.k4120"
    g[31] = Group(31, [
        Rule(eqs(["VORAX %s AIC" % code, "VORAX %s AIC BOOTLOADER" % code] + nums[:8]), brand(a)),
        Rule(eqs(nums[8:9]), brand(a)),
        Rule(eqs(nums[9:15]), brand(a)),
        Rule(eqs(nums[15:19]), brand(a)),
        Rule(eqs(nums[19:27]), brand(b)),
        Rule(eqs(nums[27:28]), brand(c)),
    ])
    return [g[n] for n in sorted(g)]


# Suffixes that follow a model number of the data-centre line: variant letters,
# sample and unit-size marks, numbered and underscored marks, and combinations.
LINE_SUFFIXES = ["A", "B", "AB", "ES1", "QS2", "4K", "16K", "_PF", "_ML", "01", "A_ES1",
                 "B16K", "ES1_4K", "_RB1", "Q", "TZ", "PRE2", "X", "_QS", "V", "AX_QS2_16K",
                 "ES2", "C", "_ES", "Q_4K"]


class DataCentreLine:
    """The model numbers, engineering strings and customer strings of one data-centre
    line whose products groups 032 to 041 list."""

    def __init__(self, m):
        self.m = m
        self.code = m.word(9)
        self.count = 0

    def number(self, capacity_index=None):
        i = self.count if capacity_index is None else capacity_index
        self.count += 1
        if self.count % 6 == 1 or capacity_index is not None:
            self.stem = self.m.shape("LLLLDLLL")
        return self.stem + CAPACITIES[8 + i % 12][0] + str(1 + i % 3)

    def makers(self, n, longest=29):
        """Maker model strings; every other one with a suffix, none longer than longest."""
        out = []
        for i in range(n):
            text = v(self.number())
            if i % 2 == 1:
                suffixes = [s for s in LINE_SUFFIXES if len(text) + len(s) <= longest]
                text += suffixes[(self.count // 2) % len(suffixes)]
            out.append(text)
        return out

    def bare(self, n, marked=True):
        return [self.number() + ("T" if marked else "") for _ in range(n)]

    def engineering(self, variant, states):
        base = "VORAX " + self.code + (" " + variant if variant else "")
        return [base + (" " + s if s else "") for s in states]

    def firm(self, n, long_form=False):
        out = []
        for i in range(n):
            series = self.m.shape("LDDDD")
            if long_form and i % 2:
                out.append("KELM DATA VAULT NVME %sA %s AIC" % (series, ("15.36TB", "30.72TB")[i % 4 // 2]))
            else:
                out.append("KELM DATA VAULT NVME %s %s SFF" % (series, ("3.84TB", "7.68TB")[i % 2]))
        return out

    def numbered(self, n, name=None, short_only=False):
        out = []
        for i in range(n):
            if short_only:
                i = 0
            mark = name or self.m.shape("LLL-LDDDD-LL") + ("3.8T", "7.6T")[i % 2]
            out.append(self.m.shape("DDDDDDD" if i % 2 == 0 else "DDDDDDDD") + (":" if i % 2 == 0 else "_") + mark)
        return out

    def designations(self, n):
        marks = ["PERF", "MULE", "PERF 2", "MULE B", "LAT", "PERF QD1"]
        return ["VORAX %s %s" % (self.m.shape("LLDDLL"), marks[i % len(marks)]) for i in range(n)]


def maker_rules(line, runs):
    """Rules that each hold n maker model strings of the line and write a family."""
    return [Rule(eqs(line.makers(n)), brand(family)) for n, family in runs]


def cust12(m, n):
    return [m.shape("LLDLL-LDLLDL") for _ in range(n)]


def groups_032_041(m):
    line = DataCentreLine(m)
    g = {}
    a, b, c, d = "dc.k4170", "dc.k5110", "dc.k5120", "dc.k5130"
    states = ["", "BOOTLOADER", "ROM", "MULE", "BL TH", "BOOTLOADER MULE", "ROM TH"]
    eng = line.engineering("", states)
    g[32] = Group(32, [
        Rule(eqs(eng[:5] + line.makers(7)), brand(a)),
        Rule(eqs(eng[5:] + line.makers(130) + line.designations(29)), brand(a)),
        Rule(eqs(line.makers(8) + line.firm(4, True) + line.bare(8) + line.bare(1, marked=False)), brand(a)),
        Rule(eqs(part13(m, 14)), brand(a)),
        Rule(eqs(line.numbered(2)), brand(a)),
        Rule(eqs(line.makers(3)), brand(a)),
        Rule(eqs(line.makers(6) + line.bare(7)), brand(a)),
        Rule(eqs(line.makers(5)), brand(a)),
        Rule(eqs(line.makers(19)), brand(b)),
        Rule(eqs(line.makers(5) + line.firm(5)), brand(b)),
        Rule(eqs(part13(m, 7)), brand(b)),
        Rule(eqs(line.numbered(1)), brand(b)),
        Rule(eqs(line.makers(2)), brand(b)),
        Rule(eqs(line.makers(5) + line.bare(5)), brand(b)),
    ] + maker_rules(line, [(4, b), (5, b), (1, c)]) + [
        Rule(eqs(part13(m, 6)), brand(d)),
    ])

    eng = line.engineering("DP", ["", "BOOTLOADER", "ROM", "BOOTLOADER TH"])
    a, b, c = "dc.k4175", "dc.k5175", "dc.k5176"
    g[33] = Group(33, [
        Rule(eqs(eng + line.makers(7)), brand(a)),
    ] + maker_rules(line, [(4, a), (8, b), (3, b), (3, c), (3, c)]))

    eng = line.engineering("M2", ["", "BOOTLOADER"])
    g[34] = Group(34, [
        Rule(eqs(eng + line.makers(23)), brand("dc.k4170")),
        Rule(eqs(line.makers(1)), brand("dc.k4170")),
        Rule(eqs(line.makers(5)), brand("dc.k4190")),
    ])

    eng = line.engineering("REFRESH", ["", "BOOTLOADER", "ROM", "MULE TH"])
    names = [m.shape("LLL-LDDDD-LL") + "3.8T", m.shape("LLL-LDDDD-LL") + "7.6T"]
    forty = [v(line.number()) + " " * 12 + m.digits(9) for _ in range(2)]
    a, b, c, d, e = "dc.k4160", "dc.k4360", "dc.k4361", "dc.k5160", "dc.k5161"
    g[35] = Group(35, [
        Rule(eqs(eng + line.makers(96) + line.bare(1)), brand(a)),
        Rule(eqs(line.makers(1) + line.bare(1)), brand(a)),
        Rule(eqs(line.makers(1) + forty), brand(a)),
        Rule(eqs(line.firm(8, True)), brand(a)),
        Rule(eqs(line.numbered(1)), brand(a)),
        Rule(eqs(line.bare(4)), brand(a)),
        Rule(eqs(line.makers(4)), brand(a)),
        Rule(eqs(part13(m, 3) + [SHARED_015_035]), brand(a)),
        Rule(eqs(line.makers(3)), brand(b)),
        Rule(eqs(line.makers(1)), brand(b)),
        Rule(eqs(line.bare(1)), brand(b)),
        Rule(eqs([v(m.shape("LLLLDLLLDDDG"))]), brand(b)),
        Rule(eqs(line.makers(3)), brand(c)),
        Rule(eqs(line.makers(6)), brand(d)),
        Rule(eqs(line.firm(4)), brand(d)),
        Rule([eq(line.numbered(1, names[0])[0]), mp(names[0])] + eqs(line.makers(1)), brand(d)),
        Rule(eqs(line.bare(4)), brand(d)),
        Rule(eqs(line.makers(2)), brand(d)),
        Rule(eqs(part13(m, 3)), brand(d)),
        Rule([eq(line.numbered(1, names[1])[0]), mp(names[1])], brand(e)),
        Rule(eqs(line.makers(2)), brand(e)),
    ])

    f = "dc.k4380"
    g[36] = Group(36, [
        Rule(eqs(line.makers(14, longest=21)), brand(f)),
        Rule(eqs(line.makers(33, longest=21)), brand(f)),
        Rule(eqs(cust12(m, 4)), brand(f)),
    ])

    eng = line.engineering("REFRESH M2", ["", "BOOTLOADER", "ROM", "BOOTLOADER TH"])
    f = "dc.k4360"
    g[37] = Group(37, [
        Rule(eqs(eng + line.makers(6)), brand(f)),
        Rule(eqs(line.makers(5)), brand(f)),
        Rule(eqs(line.makers(1) + line.bare(3)), brand(f)),
        Rule(eqs(line.makers(6)), brand(f)),
    ])

    eng = line.engineering("REFRESH QLC", ["", "BL", "ROM", "MULE"])
    a, b, c = "dc.v4320", "dc.v4326", "dc.v4328"
    g[38] = Group(38, [
        Rule(eqs(eng + line.makers(40)), brand(a)),
    ] + maker_rules(line, [(1, a), (1, a), (1, b), (1, b), (1, c)]))

    long_unit = line.engineering("REFRESH QLC 16K IU", ["ROM MULE"])[0]
    assert len(long_unit) == 43, long_unit
    eng = [long_unit, long_unit[:40]] + line.engineering("REFRESH QLC 16K IU", ["", "BL TH", "MULE FPGA"])
    a, b, c = "dc.v4320", "dc.v4326", "dc.v5316"
    g[39] = Group(39, [
        Rule(eqs(eng + line.makers(20)), brand(a)),
    ] + maker_rules(line, [(1, a), (3, a), (8, b), (5, b), (1, b), (3, c), (2, c)]))

    eng = line.engineering("REFRESH 2", ["", "BOOTLOADER", "BOOTLOADER TH"])
    g[40] = Group(40, [Rule(eqs(eng + line.makers(12)), brand("dc.k5210"))])

    f = "dc.k5220"
    g[41] = Group(41, [
        Rule(eqs(line.numbered(2, short_only=True) + line.makers(5, longest=24)), brand(f)),
        Rule(eqs(line.makers(3, longest=24) + line.bare(1)), brand(f)),
    ])
    return [g[n] for n in sorted(g)]


class MakerLine:
    """Model numbers of the maker's own data-centre line of groups 042 to 045: a
    five-letter stem, a letter and a digit or two digits, a letter, three capacity
    digits with a G or T unit letter, and a final letter."""

    def __init__(self, m):
        self.m = m
        self.stem = m.shape("LLLLL")
        self.i = 0

    def number(self):
        self.i += 1
        capacity = CAPACITIES[6 + self.i % 16][0]
        return self.stem + self.m.rand("LD" if self.i % 2 else "DD") + self.m.rand("L") + capacity + self.m.rand("L")

    def makers(self, n, mark=None):
        out = []
        for i in range(n):
            suffix = mark if mark is not None else ("", "S", "QC", "2", "")[i % 5]
            out.append(v(self.number() + suffix))
        return out


def cust16(m, capacity):
    return m.shape("LLLL") + capacity + m.shape("LDLLLLLL")


def groups_042_046(m):
    g = {}
    line = MakerLine(m)
    code = "BRANNOQUEL"
    p = "Brannoquel"
    f1, f2, f3, f4 = "lumora.k4800", "lumora.k4801", "dc.k4800", "dc.k4801"
    mark = "G"
    prefixes = [mp(line.makers(1, mark)[0])] + [mp(line.number() + mark) for _ in range(2)]
    firm = ["KELM SWIFT FABRICS NVME K4800 %s %s" % (c, ff)
            for c, ff in (("1600GB", "SFF"), ("3200GB", "SFF"), ("6400GB", "SFF"), ("3200GB", "AIC"))]
    g[42] = Group(42, [
        Rule(eqs(["VORAX " + code] + line.makers(30)), maker(p, f1, oem="Generic")),
        Rule(eqs(line.makers(4, mark)) + prefixes
             + eqs(line.makers(3, mark) + [line.number() + mark for _ in range(5)]),
             maker(p, f1, oem="G")),
        Rule(eqs(line.makers(7) + [line.number() + "A" for _ in range(3)]
                 + [cust16(m, c) for c in ("0800", "1600", "3200")]
                 + [m.shape("LL") + c + m.shape("LLLLL") for c in ("000800", "001600", "003200", "006400")]),
             maker(p, f1, oem="A")),
        Rule(eqs(line.makers(4)), maker(p, f1, oem="E")),
        Rule(eqs(line.makers(3, "K") + [line.number() + "K" for _ in range(3)]), maker(p, f1, oem="Kelm")),
        Rule(eqs(line.makers(2)), maker(p, f1, oem="H")),
        Rule(eqs(line.makers(1)), maker(p, f2, oem="Generic")),
        Rule(eqs(firm), maker(p, f3, oem="Kelm")),
        Rule(eqs(line.makers(3)), maker(p, f4, oem="Generic")),
    ])

    p = "Brannoquel DP"
    f = "lumora.k4805"
    g[43] = Group(43, [
        Rule(eqs([cust16(m, c) for c in ("0800", "1600", "3200", "6400", "0960", "1920")]), maker(p, f, oem="A")),
        Rule(eqs(["VORAX BRANNOQUEL DUAL PORT", "VORAX BRANNOQUEL DP"] + line.makers(5)),
             maker(p, f, oem="Generic")),
        Rule(eqs(line.makers(12)), maker(p, f, oem="J")),
        Rule(eqs(["K4805" + m.shape("DDDDLLLLDDDD") + "3200" + m.shape("LLDDDDLLLLDDDDLLLLD")]),
             maker(p, f, oem="C")),
        Rule(eqs([line.number() + "J" for _ in range(6)] + line.makers(3)), maker(p, f, oem="K")),
        Rule(eqs(cust12(m, 3)), maker(p, f, oem="L")),
    ])

    p = "Brannoquel M2"
    g[44] = Group(44, [
        Rule(eqs(["VORAX BRANNOQUEL M2"] + line.makers(3, "")), maker(p, f1, oem="Generic")),
        Rule(eqs(line.makers(1, "")), maker(p, f1, oem="B")),
        Rule(eqs(line.makers(1, "")), maker(p, f1, oem="F")),
        Rule(eqs(line.makers(3, "")), maker(p, f2, oem="Generic")),
        Rule(eqs(line.makers(1, "")), maker(p, f2, oem="B")),
        Rule(eqs(line.makers(3, "") + [line.number() for _ in range(3)]), maker(p, f4, oem="Generic")),
    ])

    g[45] = Group(45, [Rule(eqs(["VORAX BRANNOQUEL REFRESH"] + line.makers(7)),
                            maker("Brannoquel Refresh", "generic", oem="Generic"))])

    # A SATA consumer line of the second brand, one model string per rule.
    keys = []
    stems = [m.shape("LLLLL") for _ in range(8)]
    gb_codes = ["080", "120", "180", "240", "360", "480", "960"]
    n = 0

    def number():
        nonlocal n
        n += 1
        stem = stems[n % len(stems)]
        middle = m.shape("LLL" if n % 3 else "DLL")
        return stem + middle + gb_codes[n % len(gb_codes)] + m.rand("LD"), gb_codes[n % len(gb_codes)]

    for i in range(27):
        keys.append(v(number()[0]))
    for i in range(76):
        keys.append(v(number()[0] + "ABCDEFGHJK"[i % 10]))
    for words, count in ((" M.2 2280 ", 14), (" MSATA ", 6), (" 2.5 7MM ", 6)):
        for i in range(count):
            num, capacity = number()
            keys.append(v(num) + words + str(int(capacity)) + "GB")
    g[46] = Group(46, [Rule([eq(k)], brand("client.548r")) for k in keys])
    return [g[n] for n in sorted(g)]
